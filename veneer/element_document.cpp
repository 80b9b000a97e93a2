/*
 * Keeps a document's styles and layout in step with its elements and its context, and handles
 * showing, hiding and focus. updateLayout runs updateStyle first, which runs refreshMedia first,
 * so media results are current before any rule is matched. Style passes walk only the branches
 * flagged dirty. A layout pass runs only when something marked the layout dirty or the context's
 * size changed. hide, close and elementLeaving make sure the focus does not stay on an element
 * that is hidden or leaving.
 */
#include "veneer/element_document.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "veneer/context.h"
#include "veneer/document_renderer.h"
#include "veneer/element_tags.h"
#include "veneer/engine.h"
#include "veneer/layout.h"
#include "veneer/selector_matching.h"

namespace veneer {

ElementDocument::ElementDocument(Context& context, std::string sourceUrl)
    : Element("body"), context_(context), sourceUrl_(std::move(sourceUrl)),
      renderer_(std::make_unique<DocumentRenderer>()) {
  // The document is its own owner document.
  setDocument(this);
}

ElementDocument::~ElementDocument() = default;

void ElementDocument::updateLayout() {
  updateStyle();
  const Vector2i size = context_.dimensions();
  // Both the flag and the size are checked, because a resize of the context needs a new layout
  // even when no element changed.
  if (!layoutDirty_ && size == layoutSize_) return;
  Engine& engine = context_.engine();
  const LayoutEnvironment environment{engine.fontEngine(), &context_.images_, &engine.system(),
                                      {static_cast<float>(size.x), static_cast<float>(size.y)}};
  Layout(environment).run(*this);
  layoutDirty_ = false;
  layoutSize_ = size;
  // Advances only when a pass actually ran.
  ++layoutGeneration_;
}

void ElementDocument::show(ModalFlag modal, FocusFlag focus) {
  visible_ = true;
  // With Keep, modal_ stays as the last show set it.
  if (modal != ModalFlag::Keep) modal_ = modal == ModalFlag::Modal;
  switch (focus) {
    case FocusFlag::None: break;
    // The parameter named focus hides the member, so this-> is needed to reach Element::focus.
    case FocusFlag::Document: this->focus(); break;
    case FocusFlag::Auto:
      // Falls back to the document when nothing in it was focused before, or when that element now
      // refuses the focus (for example, it became disabled or is no longer displayed).
      if (!lastFocus_ || !lastFocus_->focus()) this->focus();
      break;
  }
}

void ElementDocument::hide() {
  visible_ = false;
  context_.forget(*this);
  Element* focused = context_.focusElement();
  // Only a focus inside this document is dropped, and it passes to nobody rather than to the
  // hidden document.
  if (focused && focused->ownerDocument() == this) context_.setFocus(nullptr, false);
}

void ElementDocument::close() {
  hide();
  // The order matters. hide moves the focus out while the context still holds the document, and
  // lastFocus_ is cleared so that no later show tries to refocus an element of it. Only then does
  // the context detach it.
  dropListeners();
  lastFocus_ = nullptr;
  context_.detach(this);
}

std::unique_ptr<Element> ElementDocument::createElement(std::string_view tag, std::string& error) const {
  const TagInfo* info = find_tag(tag);
  // A known tag that belongs elsewhere, such as "title" in the head, gets the same refusal as an
  // unknown tag.
  if (!info || info->place != TagPlace::Body) {
    error = fmt::format("<{}> is not an element of a document's body", tag);
    return nullptr;
  }
  return make_element(*info);
}

std::unique_ptr<ElementText> ElementDocument::createTextNode(std::string_view text) const {
  return std::make_unique<ElementText>(std::string(text));
}

void ElementDocument::elementLeaving(Element& element) {
  context_.forget(element);
  // contains covers the element and everything below it, so a focus on any descendant of the
  // leaving element is moved too. It goes back to the document while the document is shown, else
  // to nobody.
  if (element.contains(lastFocus_)) lastFocus_ = nullptr;
  if (element.contains(context_.focusElement())) context_.setFocus(visible_ ? this : nullptr, false);
}

void ElementDocument::refreshMedia() {
  const Vector2i size = context_.dimensions();
  const float ratio = context_.densityIndependentPixelRatio();
  // mediaSize_ starts at {-1, -1}, so the first call always evaluates every query.
  if (size == mediaSize_ && ratio == mediaRatio_) return;
  const auto& queries = sheet_.mediaQueries();
  std::vector<bool> active(queries.size());
  for (std::size_t i = 0; i < queries.size(); ++i) {
    active[i] = queries[i].matches(static_cast<float>(size.x), static_cast<float>(size.y), ratio);
  }
  // A restyle is needed when any query's result flipped, or when the ratio moved even with the
  // same results, because compute_values also takes the ratio. A resize that flips no query leaves
  // the styles alone.
  if (active != mediaActive_ || ratio != mediaRatio_) {
    mediaActive_ = std::move(active);
    markStyleDirty();
  }
  mediaSize_ = size;
  mediaRatio_ = ratio;
}

void ElementDocument::updateStyle() {
  refreshMedia();
  // This check must come after refreshMedia, which may have just set styleDirty_.
  if (!styleDirty_ && !childStyleDirty_) return;
  computeSubtree(*this, nullptr, false);
}

// Once an element is recomputed, force stays true for its whole subtree, so each descendant is
// recomputed against the new parent values. Without force, only branches flagged childStyleDirty_
// are visited.
void ElementDocument::computeSubtree(Element& element, const style::ComputedValues* parent, bool force) {
  if (force || element.styleDirty_) {
    computeElement(element, parent);
    force = true;
  }
  if (force || element.childStyleDirty_) {
    for (const auto& child : element.children_) computeSubtree(*child, &element.computed_, force);
  }
  // The flags are cleared after the children, so every visited element ends up clean.
  element.styleDirty_ = false;
  element.childStyleDirty_ = false;
}

// Rules apply in order of specificity, then of their place in the sheets;
// the element's own properties come last and so win.
void ElementDocument::computeElement(Element& element, const style::ComputedValues* parent) {
  // Holds one pointer per property, null where nothing declared it. Each later write overwrites
  // the earlier one, so the declaration applied last wins.
  std::array<const style::Value*, style::kPropertyCount> winners{};
  // Text nodes match no rules, so they get only what compute_values derives from the parent and
  // the ratio.
  if (!element.text_) {
    const auto& rules = sheet_.rules();
    candidates_.clear();
    // candidateRules only prefilters by tag, id and classes; full selector matching follows.
    sheet_.candidateRules(element.tag_, element.id_, element.classes_, candidates_);
    std::erase_if(candidates_, [&](std::uint32_t index) {
      const style::Rule& rule = rules[index];
      // A negative media index means the rule has no query. Otherwise the rule drops out while its
      // query does not match.
      if (rule.media >= 0 && !mediaActive_[static_cast<std::size_t>(rule.media)]) return true;
      return !selector_matches(rule.selector, element);
    });
    // Sorted ascending so that the strongest rule is applied last. For example, rule A
    // (specificity 1, order 5) and rule B (specificity 10, order 2): A is applied first, B
    // overwrites it, and B wins.
    std::sort(candidates_.begin(), candidates_.end(), [&](std::uint32_t a, std::uint32_t b) {
      if (rules[a].specificity != rules[b].specificity) return rules[a].specificity < rules[b].specificity;
      return rules[a].order < rules[b].order;
    });
    for (const std::uint32_t index : candidates_) {
      for (const style::Declaration& declaration : sheet_.declarations(rules[index])) {
        winners[static_cast<std::size_t>(declaration.id)] = &declaration.value;
      }
    }
    for (const style::Declaration& declaration : element.localProperties_) {
      winners[static_cast<std::size_t>(declaration.id)] = &declaration.value;
    }
  }
  style::compute_values(element.computed_, winners, parent, mediaRatio_);
}

}  // namespace veneer
