/*
 * Compiles a laid-out element tree into geometry pieces once per build, then draws those pieces
 * each frame. build releases the previous pieces and walks the tree depth-first in document order:
 * each element's box, image, field or text geometry is gathered in the shared scratch buffer
 * `geometry_`, which emit compiles into one item and clears. Each item records its owner element
 * and the nearest clipping element. Pieces are in the owner's border-box coordinates, and draw
 * adds the owner's current absolute offset and works out the scissor from the clip chain each
 * frame, so a scroll offset change moves pieces without recompiling them.
 */
#include "veneer/document_renderer.h"

#include <algorithm>
#include <cmath>

#include "veneer/element.h"
#include "veneer/element_document.h"
#include "veneer/image_cache.h"
#include "veneer/layout.h"
#include "veneer/render_interface.h"

namespace veneer {
namespace {

// Borders stay at least a pixel wide, so a thin one never vanishes.
float snapBorder(float width) { return width > 0 ? std::max(1.0f, std::round(width)) : 0; }

// Top of a line box: the baseline origin, minus the ascent, minus half the leading left over by
// lineHeight. E.g. origin.y 20, ascent 12, descent 4, lineHeight 20: leading 4, top = 20 - 12 - 2
// = 6.
float lineTop(const TextFieldLine& line, const FontMetrics& metrics) {
  return line.origin.y - metrics.ascent - (metrics.lineHeight - metrics.ascent - metrics.descent) / 2;
}

// When the two rectangles do not overlap the result is empty or inverted (bottomRight not past
// topLeft); draw skips items whose clip comes out that way.
Rectanglei intersect(const Rectanglei& a, const Rectanglei& b) {
  return {{std::max(a.topLeft.x, b.topLeft.x), std::max(a.topLeft.y, b.topLeft.y)},
          {std::min(a.bottomRight.x, b.bottomRight.x), std::min(a.bottomRight.y, b.bottomRight.y)}};
}

}  // namespace

DocumentRenderer::~DocumentRenderer() { release(); }

// Handles can only have been compiled through `render_`, so items never exist without it. The
// generation goes back to its initial all-ones value, so it no longer names the layout pass these
// pieces came from.
void DocumentRenderer::release() {
  if (render_) {
    for (const Item& item : items_) render_->releaseGeometry(item.geometry);
  }
  items_.clear();
  generation_ = ~std::uint64_t{0};
}

// Releasing first returns the old handles through the old render interface before `render_` is
// replaced. The walk starts with no clip element.
void DocumentRenderer::build(ElementDocument& document, RenderInterface& render, FontEngineInterface* fonts) {
  release();
  render_ = &render;
  fonts_ = fonts;
  visit(document, nullptr);
}

// One item holds everything appended to `geometry_` since the last emit, e.g. all fragments of an
// inline box. The buffer is cleared even when compiling fails, so failed vertices never leak into
// the next item; a null handle just drops the piece.
void DocumentRenderer::emit(Element& owner, Element* clip, Source source, int page, TextureHandle texture) {
  if (geometry_.empty()) return;
  const CompiledGeometryHandle handle = render_->compileGeometry(geometry_.vertices, geometry_.indices);
  geometry_.clear();
  if (handle) items_.push_back({handle, &owner, clip, source, page, texture});
}

// One item per mesh, because each mesh belongs to a glyph atlas page whose texture is only looked
// up at draw time; the item keeps the page and a zero texture.
void DocumentRenderer::emitText(Element& owner, Element* clip, std::span<const TextMesh> meshes) {
  for (const TextMesh& mesh : meshes) {
    const CompiledGeometryHandle handle = render_->compileGeometry(mesh.vertices, mesh.indices);
    if (handle) items_.push_back({handle, &owner, clip, Source::GlyphPage, mesh.page, 0});
  }
}

// An undisplayed element is skipped with its whole subtree, while an invisible one still recurses,
// since its children are visited on their own.
void DocumentRenderer::visit(Element& element, Element* clip) {
  const LayoutBox& box = element.layout_;
  if (!box.displayed) return;
  const style::ComputedValues& values = element.computed_;
  const bool visible = values.visibility == style::Visibility::Visible;
  // Text elements are leaves here: their lines become glyph meshes in the reused `meshes_` scratch
  // and the walk returns.
  if (element.isText()) {
    auto& text = static_cast<ElementText&>(element);
    if (!visible || !fonts_ || !text.face_) return;
    meshes_.clear();
    const ColourPremultiplied colour = premultiply(values.colour);
    for (const TextLine& line : text.lines_) fonts_->generateString(text.face_, line.text, line.origin, colour, meshes_);
    emitText(element, clip, meshes_);
    return;
  }
  if (visible) {
    std::array<float, 4> border{};
    std::array<ColourPremultiplied, 4> colours{};
    for (std::size_t side = 0; side < 4; ++side) {
      border[side] = snapBorder(box.border[side]);
      colours[side] = premultiply(values.borderColour[side]);
    }
    const ColourPremultiplied background = premultiply(values.backgroundColour);
    // An inline box broken across lines has fragments; append_box builds each at the origin, so
    // its new vertices are shifted by the fragment's rounded position. Borders are snapped and
    // sizes rounded first, so edges land on whole pixels.
    if (!box.fragments.empty()) {
      for (const Rectanglef& fragment : box.fragments) {
        const std::size_t first = geometry_.vertices.size();
        append_box(geometry_, {std::round(fragment.size.x), std::round(fragment.size.y)}, border, values.borderRadius,
                   background, colours);
        for (std::size_t i = first; i < geometry_.vertices.size(); ++i) {
          geometry_.vertices[i].position.x += std::round(fragment.position.x);
          geometry_.vertices[i].position.y += std::round(fragment.position.y);
        }
      }
    } else {
      append_box(geometry_, {std::round(box.size.x), std::round(box.size.y)}, border, values.borderRadius, background,
                 colours);
    }
    // The box is emitted before the image or field content, so that content draws over the
    // background and border.
    emit(element, clip, Source::Untextured);
    if (element.tagName() == "img") {
      const ImageTexture* image = static_cast<ElementImage&>(element).texture();
      if (image && image->handle) {
        // The image quad covers the content box, inside border and padding, in opaque white with
        // texture coordinates spanning the whole image.
        const Rectanglef content{{border[style::kLeft] + box.padding[style::kLeft], border[style::kTop] + box.padding[style::kTop]},
                                 {box.size.x - box.border[style::kLeft] - box.border[style::kRight] - box.padding[style::kLeft] - box.padding[style::kRight],
                                  box.size.y - box.border[style::kTop] - box.border[style::kBottom] - box.padding[style::kTop] - box.padding[style::kBottom]}};
        append_rectangle(geometry_, content, {255, 255, 255, 255}, {{0, 0}, {1, 1}});
        emit(element, clip, Source::Image, 0, image->handle);
      }
    } else if (element.tagName() == "input" || element.tagName() == "textarea") {
      visitField(element);
    }
  }
  // Children are clipped by this element when it clips its content, otherwise by the inherited
  // clip; only the nearest clip element is stored, and clipRectangle intersects the rest.
  Element* inner = Layout::clipsContent(element) ? &element : clip;
  for (const auto& child : element.children_) visit(*child, inner);
}

// A field's selection, text and caret, clipped to its content box.
void DocumentRenderer::visitField(Element& element) {
  // Every field piece uses the field itself as its clip element, and clipRectangle insets fields
  // by their padding too. `origin` is the content-box corner minus the field's scroll, so scrolled
  // text moves left or up.
  auto& control = static_cast<ElementFormControl&>(element);
  const TextField& field = control.field();
  if (!fonts_ || !field.face()) return;
  const LayoutBox& box = element.layout_;
  const Vector2f origin{box.border[style::kLeft] + box.padding[style::kLeft] - field.scroll().x,
                        box.border[style::kTop] + box.padding[style::kTop] - field.scroll().y};
  const style::Colour colour = element.computed_.colour;
  const FontMetrics& metrics = field.metrics();
  const std::string_view shown = field.shownText();
  const bool focused = element.isPseudoClassSet(PseudoClass::Focus);
  auto widthOf = [&](std::size_t begin, std::size_t end) {
    return fonts_->stringWidth(field.face(), shown.substr(begin, end - begin));
  };

  // Selection offsets are mapped into the shown text. Each line draws the overlap of its range
  // with [from, to); its x bounds are the widths of the shown text from the line start. The
  // highlight is the text colour at a third of its alpha, e.g. 255 becomes 85.
  if (focused && field.hasSelection()) {
    const std::size_t from = field.shownOffset(field.selectionBegin());
    const std::size_t to = field.shownOffset(field.selectionEnd());
    const ColourPremultiplied highlight = premultiply({colour.r, colour.g, colour.b, static_cast<std::uint8_t>(colour.a / 3)});
    for (const TextFieldLine& line : field.lines()) {
      const std::size_t begin = std::max(line.begin, from);
      const std::size_t end = std::min(line.end, to);
      if (begin >= end) continue;
      const float x0 = line.origin.x + widthOf(line.begin, begin);
      const float x1 = line.origin.x + widthOf(line.begin, end);
      append_rectangle(geometry_, {{origin.x + x0, origin.y + lineTop(line, metrics)}, {x1 - x0, metrics.lineHeight}},
                       highlight);
    }
    emit(element, &element, Source::Untextured);
  }

  meshes_.clear();
  // All lines go into one mesh set, which emitText splits into one item per glyph page.
  for (const TextFieldLine& line : field.lines()) {
    fonts_->generateString(field.face(), shown.substr(line.begin, line.end - line.begin),
                           {origin.x + line.origin.x, origin.y + line.origin.y}, premultiply(colour), meshes_);
  }
  emitText(element, &element, meshes_);

  // The caret is a one-pixel bar with its x rounded, and is tagged Caret so draw can blink it.
  if (focused) {
    const Vector2f caret = field.caretPosition();
    append_rectangle(geometry_, {{std::round(origin.x + caret.x), origin.y + caret.y}, {1, metrics.lineHeight}},
                     premultiply(colour));
    emit(element, &element, Source::Caret);
  }
}

// Walks from the clip element through every ancestor and intersects the inner area of each one
// that clips, in absolute pixels; if none clips, the result is empty and no scissor applies. E.g.
// at (10,20), size 100x50, border 2: area (12,22)-(108,68).
std::optional<Rectanglei> DocumentRenderer::clipRectangle(Element* clip) const {
  std::optional<Rectanglei> result;
  for (Element* element = clip; element; element = element->parentNode()) {
    if (!Layout::clipsContent(*element)) continue;
    const LayoutBox& box = element->layout_;
    const bool field = element->tagName() == "input" || element->tagName() == "textarea";
    const Vector2f at = element->absoluteOffset();
    std::array<float, 4> inset{};
    for (std::size_t side = 0; side < 4; ++side) inset[side] = box.border[side] + (field ? box.padding[side] : 0);
    const Rectanglei area{
        {static_cast<int>(std::lround(at.x + inset[style::kLeft])), static_cast<int>(std::lround(at.y + inset[style::kTop]))},
        {static_cast<int>(std::lround(at.x + box.size.x - inset[style::kRight])),
         static_cast<int>(std::lround(at.y + box.size.y - inset[style::kBottom]))}};
    result = result ? intersect(*result, area) : area;
  }
  return result;
}

// Scissor state starts disabled and is tracked locally, so enable and region calls reach the
// render interface only when they change.
void DocumentRenderer::draw(std::span<const TextureHandle> glyphPages, double now) {
  if (!render_) return;
  bool scissor = false;
  Rectanglei region{};
  render_->enableScissorRegion(false);
  for (const Item& item : items_) {
    TextureHandle texture = item.texture;
    if (item.source == Source::GlyphPage) {
      // A glyph page with no texture yet, or one past the given pages, skips the item.
      texture = static_cast<std::size_t>(item.page) < glyphPages.size() ? glyphPages[static_cast<std::size_t>(item.page)] : 0;
      if (!texture) continue;
    } else if (item.source == Source::Caret) {
      const double since = now - static_cast<ElementFormControl*>(item.owner)->field().lastActivity();
      // The caret shows during the first half of each second since the field's last activity: 1.3
      // s gives 0.3, drawn; 1.7 s gives 0.7, skipped. A negative interval counts as 0, drawn.
      if (std::fmod(std::max(0.0, since), 1.0) >= 0.5) continue;
    }
    const std::optional<Rectanglei> clip = clipRectangle(item.clip);
    // A clip that leaves no area hides the item entirely.
    if (clip && (clip->bottomRight.x <= clip->topLeft.x || clip->bottomRight.y <= clip->topLeft.y)) continue;
    if (clip.has_value() != scissor) {
      scissor = clip.has_value();
      render_->enableScissorRegion(scissor);
    }
    if (clip && *clip != region) {
      region = *clip;
      render_->setScissorRegion(region);
    }
    const Vector2f at = item.owner->absoluteOffset();
    render_->renderGeometry(item.geometry, {std::round(at.x), std::round(at.y)}, texture);
  }
  if (scissor) render_->enableScissorRegion(false);
}

}  // namespace veneer
