/*
 * Implements the element tree: owned children, attributes with id and class mirrored into fields,
 * class and pseudo-class state, queries, markup output and inner-markup parsing, local style
 * properties, focus, scroll geometry and listener dispatch. Edits report through markStyleDirty
 * and markLayoutDirty, which flag the element, its ancestors' childStyleDirty_ and the document's
 * layoutDirty_, so the document can recompute later. The document pointer is set on a whole
 * subtree when it is attached; children released from a document are detached from it and handed
 * to its context.
 */
#include "veneer/element.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "veneer/context.h"
#include "veneer/document_builder.h"
#include "veneer/element_document.h"
#include "veneer/element_tags.h"
#include "veneer/fatal.h"
#include "veneer/image_cache.h"
#include "veneer/layout.h"
#include "veneer/markup/entities.h"
#include "veneer/selector_matching.h"

namespace veneer {
namespace {

// Splits on spaces, tabs and line breaks, dropping repeats but keeping first-seen order: "a b  a
// c" gives {a, b, c}; blank text gives none.
std::vector<std::string> splitClasses(std::string_view text) {
  std::vector<std::string> classes;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = text.find_first_not_of(" \t\n\r", pos);
    if (start == std::string_view::npos) break;
    const std::size_t end = std::min(text.find_first_of(" \t\n\r", start), text.size());
    std::string name(text.substr(start, end - start));
    if (std::find(classes.begin(), classes.end(), name) == classes.end()) classes.push_back(std::move(name));
    pos = end;
  }
  return classes;
}

// A malformed selector list is fatal rather than an error result, so query callers must pass valid
// selector text.
std::vector<style::Selector> selectorsOrDie(std::string_view text) {
  std::string error;
  auto selectors = style::parse_selector_list(text, error);
  if (!selectors) fatal(error);
  return std::move(*selectors);
}

bool anyMatches(const std::vector<style::Selector>& selectors, const Element& element) {
  return std::any_of(selectors.begin(), selectors.end(),
                     [&](const style::Selector& selector) { return selector_matches(selector, element); });
}

}  // namespace

Element::Element(std::string tag) : Element(std::move(tag), false) {}

Element::Element(std::string tag, bool text) : tag_(std::move(tag)), text_(text) {}

// Children go after this body, each telling its own listeners.
Element::~Element() {
  // Listeners are moved out before notifying, so an onDetach that touches this element's listener
  // list finds it empty.
  const auto listeners = std::move(listeners_);
  for (const Listener& entry : listeners) entry.listener->onDetach(this);
}

ElementText::ElementText(std::string text) : Element("#text", true), value_(std::move(text)) {}

// Changing text marks only layout dirty, not style.
void ElementText::setText(std::string text) {
  value_ = std::move(text);
  markLayoutDirty();
}

// A textarea is always multi-line whatever its type; a missing or unknown type gives Text.
TextFieldKind ElementFormControl::kind() const {
  if (tagName() == "textarea") return TextFieldKind::MultiLine;
  const std::string type = attributeText("type", "text");
  if (type == "password") return TextFieldKind::Password;
  if (type == "number") return TextFieldKind::Number;
  return TextFieldKind::Text;
}

std::size_t ElementFormControl::maxLength() const {
  const std::string text = attributeText("maxlength", "");
  // Only one to nine decimal digits are accepted, so stoul can neither throw nor overflow; empty,
  // signed, ten-digit or other text gives 0.
  if (text.empty() || text.size() > 9 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return 0;
  }
  return static_cast<std::size_t>(std::stoul(text));
}

void ElementFormControl::applyEdit(std::string value) {
  // The flag brackets setAttribute so attributeChanged can tell an edit from the field apart from
  // an outside change.
  editing_ = true;
  setAttribute("value", std::move(value));
  editing_ = false;
}

void ElementFormControl::attributeChanged(std::string_view name) {
  if (name != "value") return;
  const std::string text = value();
  // During an edit the caret stays where the field has it; an outside change puts it at the end of
  // the new value, e.g. 3 for "abc".
  field_.setCaret(text, editing_ ? field_.caret() : text.size(), editing_);
}

ElementImage::~ElementImage() = default;

void ElementImage::attributeChanged(std::string_view name) {
  // A new source drops the texture held for the old one.
  if (name == "src") texture_.reset();
}

void Element::attributeChanged(std::string_view) {}

void Element::setId(std::string_view id) { setAttribute("id", std::string(id)); }

bool Element::isClassSet(std::string_view name) const {
  return std::find(classes_.begin(), classes_.end(), name) != classes_.end();
}

// Returns early when the state already matches, so the erase below always finds the name. The
// class attribute is rewritten by hand as the classes joined with single spaces (adding "b" to {a}
// gives "a b"; removing the last class removes the attribute), bypassing setAttribute and its
// attributeChanged hook.
void Element::setClass(std::string_view name, bool on) {
  if (isClassSet(name) == on) return;
  if (on) {
    classes_.emplace_back(name);
  } else {
    classes_.erase(std::find(classes_.begin(), classes_.end(), name));
  }
  const std::string joined = fmt::format("{}", fmt::join(classes_, " "));
  auto found = std::find_if(attributes_.begin(), attributes_.end(), [](const ElementAttribute& a) { return a.name == "class"; });
  if (classes_.empty()) {
    if (found != attributes_.end()) attributes_.erase(found);
  } else if (found != attributes_.end()) {
    found->value = joined;
  } else {
    attributes_.push_back({"class", joined});
  }
  markStyleDirty();
}

bool Element::isPseudoClassSet(PseudoClass pseudo) const { return (pseudoClasses_ & style::pseudo_class_bit(pseudo)) != 0; }

void Element::setPseudoClass(PseudoClass pseudo, bool on) {
  if (isPseudoClassSet(pseudo) == on) return;
  // XOR is a correct toggle only because the early return ensures the bit differs from `on`.
  pseudoClasses_ ^= style::pseudo_class_bit(pseudo);
  markStyleDirty();
}

// Returns the first match or null; the pointer points into the attribute vector, so a later
// insertion or removal can invalidate it.
const Variant* Element::attribute(std::string_view name) const {
  for (const ElementAttribute& attribute : attributes_) {
    if (attribute.name == name) return &attribute.value;
  }
  return nullptr;
}

std::string Element::attributeText(std::string_view name, std::string_view fallback) const {
  const Variant* value = attribute(name);
  // An absent attribute, or one holding a non-string value, yields the fallback.
  const std::string* text = value ? std::get_if<std::string>(value) : nullptr;
  return text ? *text : std::string(fallback);
}

// An existing attribute keeps its place and takes the new value; a new one is appended. A
// non-string id or class clears the mirrored id or class list. The hook runs after the mirrors are
// updated, and every attribute change marks layout dirty.
void Element::setAttribute(std::string_view name, Variant value) {
  auto found = std::find_if(attributes_.begin(), attributes_.end(), [&](const ElementAttribute& a) { return a.name == name; });
  if (found != attributes_.end()) {
    found->value = std::move(value);
  } else {
    attributes_.push_back({std::string(name), std::move(value)});
    found = attributes_.end() - 1;
  }
  const std::string* text = std::get_if<std::string>(&found->value);
  if (name == "id") {
    id_ = text ? *text : std::string();
    markStyleDirty();
  } else if (name == "class") {
    classes_ = text ? splitClasses(*text) : std::vector<std::string>();
    markStyleDirty();
  }
  attributeChanged(name);
  markLayoutDirty();
}

void Element::removeAttribute(std::string_view name) {
  auto found = std::find_if(attributes_.begin(), attributes_.end(), [&](const ElementAttribute& a) { return a.name == name; });
  // Removing an absent attribute marks nothing and skips the hook.
  if (found == attributes_.end()) return;
  attributes_.erase(found);
  if (name == "id") {
    id_.clear();
    markStyleDirty();
  } else if (name == "class") {
    classes_.clear();
    markStyleDirty();
  }
  attributeChanged(name);
  markLayoutDirty();
}

Element* Element::child(int index) const {
  if (index < 0 || index >= numChildren()) return nullptr;
  return children_[static_cast<std::size_t>(index)].get();
}

Element* Element::appendChild(std::unique_ptr<Element> child) {
  const TagInfo* info = find_tag(tag_);
  // Text nodes and tags whose content is not Elements are fatal targets; a tag with no TagInfo
  // accepts children.
  if (text_ || (info && info->content != markup::Content::Elements)) {
    fatal(fmt::format("<{}> takes no child elements", tag_));
  }
  Element* raw = child.get();
  raw->parent_ = this;
  children_.push_back(std::move(child));
  // The document is set on the whole new subtree, and marking the child's style dirty also flags
  // its ancestors.
  if (document_) raw->setDocument(document_);
  raw->markStyleDirty();
  return raw;
}

// Inclusive: an element contains itself; null gives false.
bool Element::contains(const Element* other) const {
  for (const Element* e = other; e; e = e->parent_) {
    if (e == this) return true;
  }
  return false;
}

// Depth-first pre-order over descendants only, not this element, stopping as soon as visit returns
// true; returns whether it stopped.
template <typename Visit>
bool Element::visitBelow(Visit&& visit) const {
  for (const auto& child : children_) {
    if (visit(*child) || child->visitBelow(visit)) return true;
  }
  return false;
}

// The first match in document order wins when ids repeat; text nodes are never matched.
Element* Element::getElementById(std::string_view id) const {
  Element* found = nullptr;
  visitBelow([&](Element& e) {
    if (!e.text_ && e.id_ == id) found = &e;
    return found != nullptr;
  });
  return found;
}

std::vector<Element*> Element::getElementsByTagName(std::string_view tag) const {
  std::vector<Element*> found;
  visitBelow([&](Element& e) {
    if (!e.text_ && e.tag_ == tag) found.push_back(&e);
    return false;
  });
  return found;
}

// Tests descendants only; the parsed list matches an element if any one selector in it does.
Element* Element::querySelector(std::string_view selectors) const {
  const auto parsed = selectorsOrDie(selectors);
  Element* found = nullptr;
  visitBelow([&](Element& e) {
    if (anyMatches(parsed, e)) found = &e;
    return found != nullptr;
  });
  return found;
}

std::vector<Element*> Element::querySelectorAll(std::string_view selectors) const {
  const auto parsed = selectorsOrDie(selectors);
  std::vector<Element*> found;
  visitBelow([&](Element& e) {
    if (anyMatches(parsed, e)) found.push_back(&e);
    return false;
  });
  return found;
}

// Attribute values are turned into text and escaped; tags whose content is Empty self-close, and
// every other tag, known or not, gets children and a closing tag.
void Element::writeRml(std::string& out) const {
  if (text_) {
    out += markup::encode_rml(static_cast<const ElementText&>(*this).text());
    return;
  }
  out += '<';
  out += tag_;
  for (const ElementAttribute& attribute : attributes_) {
    fmt::format_to(std::back_inserter(out), " {}=\"{}\"", attribute.name, markup::encode_rml(variant_text(attribute.value)));
  }
  const TagInfo* info = find_tag(tag_);
  if (info && info->content == markup::Content::Empty) {
    out += "/>";
    return;
  }
  out += '>';
  for (const auto& child : children_) child->writeRml(out);
  fmt::format_to(std::back_inserter(out), "</{}>", tag_);
}

std::string Element::innerRml() const {
  std::string out;
  for (const auto& child : children_) child->writeRml(out);
  return out;
}

// Parsing into a holder with this element's tag makes the builder apply this tag's rules to the
// fragment; the old children are released only after parsing succeeds, so on error the element is
// left unchanged.
bool Element::setInnerRml(std::string_view rml, std::string& error) {
  const TagInfo* info = find_tag(tag_);
  if (text_ || (info && info->content != markup::Content::Elements)) {
    error = fmt::format("<{}> holds no markup", tag_);
    return false;
  }
  Element holder(tag_);
  DocumentBuilder builder(holder);
  if (!markup::parse(rml, fmt::format("inner markup of <{}>", tag_), markup::Shape::Fragment, builder, error)) {
    return false;
  }
  releaseChildren();
  // The holder has no document, so each moved child gets this element's document here.
  for (auto& child : holder.children_) {
    child->parent_ = this;
    if (document_) child->setDocument(document_);
    children_.push_back(std::move(child));
  }
  holder.children_.clear();
  markStyleDirty();
  return true;
}

void Element::releaseChildren() {
  // Children are moved out first, so children_ is already empty while listeners and the document
  // are told.
  auto old = std::move(children_);
  children_.clear();
  for (auto& child : old) {
    child->parent_ = nullptr;
    // Inside a document, the order is: drop listeners over the subtree, tell the document, clear
    // the subtree's document, then hand ownership to the context.
    if (!document_) continue;  // destroyed here, telling its listeners
    ElementDocument& document = *document_;
    child->dropListeners();
    document.elementLeaving(*child);
    child->setDocument(nullptr);
    document.context().release(std::move(child));
  }
}

// Covers the whole subtree; each element's listeners are moved out before onDetach runs, as in the
// destructor.
void Element::dropListeners() {
  const auto listeners = std::move(listeners_);
  listeners_.clear();
  for (const Listener& entry : listeners) entry.listener->onDetach(this);
  for (const auto& child : children_) child->dropListeners();
}

void Element::setDocument(ElementDocument* document) {
  document_ = document;
  for (const auto& child : children_) child->setDocument(document);
}

void Element::markLayoutDirty() {
  if (document_) document_->layoutDirty_ = true;
}

// The climb stops at the first ancestor already flagged, since its own ancestors were flagged when
// it was.
void Element::markStyleDirty() {
  markLayoutDirty();
  styleDirty_ = true;
  for (Element* e = parent_; e && !e->childStyleDirty_; e = e->parent_) e->childStyleDirty_ = true;
}

// One declaration can expand into several; each replaces a local declaration with the same id or
// is appended. A parse failure returns false before any change.
bool Element::setProperty(std::string_view name, std::string_view value, std::string& error) {
  std::vector<style::Declaration> parsed;
  if (!style::parse_declaration(name, value, parsed, error)) return false;
  for (style::Declaration& declaration : parsed) {
    auto found = std::find_if(localProperties_.begin(), localProperties_.end(),
                              [&](const style::Declaration& d) { return d.id == declaration.id; });
    if (found != localProperties_.end()) {
      *found = std::move(declaration);
    } else {
      localProperties_.push_back(std::move(declaration));
    }
  }
  markStyleDirty();
  return true;
}

void Element::removeProperty(std::string_view name) {
  // An unknown name changes nothing; every local longhand of the name is removed, and style is
  // marked only if something went.
  const auto ids = style::longhands_of(name);
  if (!ids) return;
  const auto removed = std::erase_if(localProperties_, [&](const style::Declaration& d) {
    return std::find(ids->begin(), ids->end(), d.id) != ids->end();
  });
  if (removed > 0) markStyleDirty();
}

const style::ComputedValues& Element::computedValues() {
  // A detached element returns whatever computed_ last held, without updating.
  if (document_) document_->updateStyle();
  return computed_;
}

// Refuses when detached, for text, when the document is hidden, when a modal is open elsewhere,
// when disabled, or when this element or any ancestor computes to display none after a style
// update.
bool Element::focus(bool focusVisible) {
  ElementDocument* document = document_;
  if (!document || text_) return false;
  Context& context = document->context();
  if (!document->isVisible() || context.modalElsewhere(document) || hasAttribute("disabled")) return false;
  document->updateStyle();
  for (const Element* e = this; e; e = e->parent_) {
    if (e->computed_.display == style::Display::None) return false;
  }
  context.setFocus(this, focusVisible);
  document->lastFocus_ = this;
  return true;
}

void Element::blur() {
  if (!document_) return;
  Context& context = document_->context();
  if (context.focusElement() != this) return;
  // Only the focused element can blur; focus falls back to a visible document, or to nothing when
  // this is the document itself.
  const bool toDocument = this != document_ && document_->isVisible();
  context.setFocus(toDocument ? document_ : nullptr, false);
}

// Each ancestor adds its position minus its scroll; the element's own scroll is not subtracted,
// since it moves only its children. Parent at (0,100) scrolled 30, child at (5,10): (5,80).
Vector2f Element::absoluteOffset() const {
  Vector2f at = layout_.position;
  for (const Element* e = parent_; e; e = e->parent_) {
    at.x += e->layout_.position.x - e->layout_.scroll.x;
    at.y += e->layout_.position.y - e->layout_.scroll.y;
  }
  return at;
}

// Height inside the borders, padding included, never negative.
float Element::clientHeight() const {
  return std::max(0.0f, layout_.size.y - layout_.border[style::kTop] - layout_.border[style::kBottom]);
}

void Element::setScrollTop(float top) {
  // Largest scroll = floor(scrollable - client): scrollable 250.6 with client 100 gives 150, so a
  // request of 170.4 becomes 150 and -3 becomes 0.
  const float most = std::max(0.0f, std::floor(layout_.scrollableSize.y - clientHeight()));
  layout_.scroll.y = std::clamp(std::round(top), 0.0f, most);
}

void Element::scrollIntoView() {
  if (!document_) return;
  document_->updateLayout();
  if (!layout_.displayed) return;
  // The element's box, from each ancestor's border box in turn, unscrolled.
  Rectanglef box{layout_.position, layout_.size};
  // A fragmented inline box is taken from its first fragment's corner to the last fragment's
  // bottom, wide enough to reach the last one's right edge.
  if (!layout_.fragments.empty()) {
    const Rectanglef& first = layout_.fragments.front();
    const Rectanglef& last = layout_.fragments.back();
    box = {first.position, {std::max(first.size.x, last.position.x + last.size.x - first.position.x),
                            last.position.y + last.size.y - first.position.y}};
  }
  for (Element* e = parent_; e; e = e->parent_) {
    LayoutBox& outer = e->layout_;
    // Fields are skipped, since their scroll follows the caret rather than this walk.
    if (Layout::clipsContent(*e) && !e->isText() && e->tagName() != "input" && e->tagName() != "textarea") {
      // Scrolls the least amount: a box that starts above the view or is longer than it aligns its
      // start; one ending below aligns its end. Scroll 0, view 100, start 120, length 30: scroll
      // 50.
      auto nearest = [](float& scroll, float start, float length, float view, float most) {
        if (start < scroll || length > view) {
          scroll = start;
        } else if (start + length > scroll + view) {
          scroll = start + length - view;
        }
        scroll = std::clamp(std::round(scroll), 0.0f, most);
      };
      const Vector2f client{outer.size.x - outer.border[style::kLeft] - outer.border[style::kRight], e->clientHeight()};
      nearest(outer.scroll.x, box.position.x - outer.border[style::kLeft], box.size.x, client.x,
              std::max(0.0f, std::floor(outer.scrollableSize.x - client.x)));
      nearest(outer.scroll.y, box.position.y - outer.border[style::kTop], box.size.y, client.y,
              std::max(0.0f, std::floor(outer.scrollableSize.y - client.y)));
    }
    // The box moves into the next ancestor's coordinates using the scroll just updated, so outer
    // ancestors scroll to where it now lies.
    box.position.x += outer.position.x - outer.scroll.x;
    box.position.y += outer.position.y - outer.scroll.y;
  }
}

// A repeat of the same id, listener and phase is ignored and onAttach is not called again.
void Element::addEventListener(EventId id, EventListener* listener, bool inCapturePhase) {
  for (const Listener& entry : listeners_) {
    if (entry.id == id && entry.listener == listener && entry.inCapturePhase == inCapturePhase) return;
  }
  listeners_.push_back({id, listener, inCapturePhase});
  listener->onAttach(this);
}

void Element::removeEventListener(EventId id, EventListener* listener, bool inCapturePhase) {
  const auto found = std::find_if(listeners_.begin(), listeners_.end(), [&](const Listener& entry) {
    return entry.id == id && entry.listener == listener && entry.inCapturePhase == inCapturePhase;
  });
  // Removing an absent listener does nothing.
  if (found == listeners_.end()) return;
  listeners_.erase(found);
  listener->onDetach(this);
}

// A listener may remove itself or others while it runs: each listener
// registered when the element's turn began runs if it still is.
void Element::callListeners(Event& event, bool targetPhase) {
  // In the target phase both capture and bubble listeners run.
  const bool capturePhase = event.phase_ == EventPhase::Capture;
  std::vector<Listener> due;
  for (const Listener& entry : listeners_) {
    if (entry.id == event.id_ && (targetPhase || entry.inCapturePhase == capturePhase)) due.push_back(entry);
  }
  for (const Listener& entry : due) {
    const bool stillThere = std::any_of(listeners_.begin(), listeners_.end(), [&](const Listener& l) {
      return l.id == entry.id && l.listener == entry.listener && l.inCapturePhase == entry.inCapturePhase;
    });
    if (stillThere) entry.listener->processEvent(event);
  }
}

// The ancestor path is collected before dispatch, so listeners that move elements do not change
// it. Capture runs root first, then the target, then, only if the event bubbles, the nearest
// ancestor first; a stop at any point returns false, otherwise true.
bool Element::dispatchEvent(EventId id, EventParameters parameters) {
  Event event(id, this, std::move(parameters));
  std::vector<Element*> ancestors;
  for (Element* e = parent_; e; e = e->parent_) ancestors.push_back(e);
  event.phase_ = EventPhase::Capture;
  for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) {
    event.current_ = *it;
    (*it)->callListeners(event, false);
    if (event.stopped_) return false;
  }
  event.phase_ = EventPhase::Target;
  event.current_ = this;
  callListeners(event, true);
  if (event.stopped_) return false;
  if (!event_bubbles(id)) return true;
  event.phase_ = EventPhase::Bubble;
  for (Element* e : ancestors) {
    event.current_ = e;
    e->callListeners(event, false);
    if (event.stopped_) return false;
  }
  return true;
}

}  // namespace veneer
