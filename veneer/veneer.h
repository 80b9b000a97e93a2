#pragma once
// veneer: the program's own document engine for its menus, the bug-report
// form and the first-run setup screen. Hosts make an Engine with their
// interfaces (render, system, file, font), create Contexts on it, load
// ElementDocuments into those and work on their Elements: ids, classes,
// attributes, states, queries, inner markup, event listeners and the focus.
// Once a frame a host feeds a context its input, calls update() (styles and
// layout) and then render() (geometry through the render interface).
//
// Areas: veneer/markup reads markup text (veneer::markup), veneer/style reads
// style sheets and computes values (veneer::style), veneer itself holds the
// document model, contexts, layout, drawing, input and the host interfaces
// (veneer). Beside it: veneer/font, a font engine over FreeType
// (veneer::font); veneer/sdl, the SDL system interface, the translation of
// SDL events and image files read with SDL_image (veneer::sdl);
// veneer/software, a render interface drawing into memory (veneer::software).
//
// The engine reads a fixed subset of markup and style, the one its documents
// use. Anything outside it is refused when a document, a sheet or inner
// markup is read, with "<source>:<line>: <what>"; nothing is skipped quietly.
//
// Markup
// - UTF-8 (a leading byte-order mark is allowed), at most 4 MiB; tabs and
//   line breaks are the only control characters.
// - Elements with quoted attributes, self-closing tags and comments. Entities
//   &amp; &lt; &gt; &quot; &apos; and numeric ones (&#183; &#xB7;); a bare
//   '&' is refused. No doctype, CDATA or processing instruction.
// - Bounds: 64 levels of nesting, names of 64 bytes, attribute values of
//   16 KiB.
// - Text made only of white space between tags is dropped; other text is
//   kept as written (collapsing white space is for layout).
// - A document is <rml>, holding an optional <head> and then a <body>. The
//   head holds <title> (text), <link type="text/rcss" href="..."/> (a sheet
//   found beside the document) and <style> (a sheet as text, read as is).
// - Body elements: div, p, span, h1, label, button, img (src required),
//   input (type text, password or number; maxlength a count), textarea (its
//   text is its value), and the menu's tab-bar, tab, pane, select-button,
//   key, value, glyph. Attributes are the code's data; id and class also
//   name the element for selectors; a style attribute is refused (elements
//   are styled by sheets and by code through setProperty).
//
// Style sheets
// - Rules "selectors { declarations }" and "@media" blocks; comments; no
//   other at-rule, no escapes, no !important.
// - Selectors: a tag or *, #id, .class and the states :hover, :active,
//   :focus, :focus-visible, :checked, :disabled, :selected, :shown, joined by
//   descendant (" ") and child (">") combinators, in comma lists; at most 16
//   steps.
// - Media queries: (min-width|max-width|min-height|max-height: <px or dp>)
//   joined by "and", against the context's size; dp by the context's pixel
//   ratio.
// - Lengths: px, dp (px times the pixel ratio), em (the element's font size;
//   the parent's for font-size), % where layout resolves it, and a bare 0.
//   Colours: #rgb, #rgba, #rrggbb, #rrggbbaa, transparent.
// - Properties: display (none block inline inline-block flex); position
//   (static relative absolute); top right bottom left; width height min-width
//   min-height max-width max-height; margin and padding with their sides;
//   border (a width and/or a colour), border-width, border-color and their
//   sides; border-radius (one length); box-sizing (content-box border-box);
//   overflow, overflow-x, overflow-y (visible hidden auto scroll); visibility
//   (visible hidden); background-color; color; font-family (one family);
//   font-size (px dp em); font-weight (normal bold 100-900); text-align (left
//   center right); flex-direction (row column); flex-wrap (nowrap wrap);
//   justify-content (flex-start flex-end center space-between); align-items
//   (stretch flex-start flex-end center); cursor (a name for the host).
// - Cascade: rules by specificity (ids, then classes and states, then tags),
//   then by place (linked and inline sheets in document order); properties
//   set on the element by code win over every rule. Inherited: color,
//   font-family, font-size, font-weight, visibility, text-align, cursor.
//   Initial display is inline: documents state every element's display.
//
// Layout
// - Block flow with lines of inline content; flex rows (wrapping) and
//   columns; absolute and relative positions. The root is laid out as a
//   block (or a flex container) the size of the context and contains every
//   absolute element without a positioned ancestor. Vertical margins do not
//   collapse, flex items do not grow, and a block inside an inline element
//   is laid out as an inline-block (see veneer/layout.h).
// - Text: white space collapses, lines break at blanks, text-align places
//   them. The font engine matches families and weights (the built-in one
//   takes the family's face of the nearest weight).
// - img shows its src, found beside the document, at its own size unless
//   width or height set one (the other keeping the picture's proportions).
//   input and textarea are text fields: about ten characters wide and one
//   (input) or two (textarea) lines high unless sized; a password shows
//   '*' for each character.
// - overflow other than visible clips to the padding box; auto and scroll
//   scroll with the wheel and scrollIntoView. No scrollbar is drawn.
//
// Drawing
// - Backgrounds fill the padding box; borders take their own widths and
//   colours per side, mitred at the corners; border-radius rounds the outer
//   corners. visibility: hidden leaves an element out but not what it holds
//   when that is visible again. Elements are drawn in document order.
//
// Input
// - The primary button focuses (input, textarea, button, select-button) and
//   clicks; Tab and Shift+Tab move the focus through those in document
//   order; the wheel scrolls. Key events carry "key_identifier" (the
//   KeyIdentifier) and "ctrl_key", "shift_key", "alt_key", "meta_key";
//   pointer events "mouse_x", "mouse_y" and "button". A focused field takes
//   text, the arrows, Home, End, Backspace, Delete, Return (textarea),
//   Ctrl+A and the clipboard's Ctrl+C, Ctrl+X and Ctrl+V, and sends "change"
//   with the "value". A listener that stops an event also stops the engine's
//   own action for it.

#include "veneer/context.h"
#include "veneer/debugger.h"
#include "veneer/element.h"
#include "veneer/element_document.h"
#include "veneer/engine.h"
#include "veneer/event.h"
#include "veneer/file_interface.h"
#include "veneer/font_engine_interface.h"
#include "veneer/input.h"
#include "veneer/render_interface.h"
#include "veneer/system_interface.h"
