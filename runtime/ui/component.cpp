/*
 * Helpers that set an element's markup, text and display, and a Component tree that mirrors menu
 * elements. A component owns the child components made through adopt and the listeners made
 * through listen. Each ScopedEventListener registers on construction and unregisters on
 * destruction unless its element detached first. Members check for a null element before touching
 * it.
 */
#include "runtime/ui/component.h"

#include "quorin/log.h"
#include "runtime/ui/markup_text.h"
#include "veneer/element.h"
#include "veneer/markup/entities.h"

namespace psx::ui {
namespace {

constexpr std::string_view kChannel = "rmlui";

// "#id" when the element has an id, else its tag name, for log lines.
std::string elementName(const veneer::Element& element) {
  return element.id().empty() ? element.tagName() : "#" + element.id();
}

}  // namespace

void set_markup(veneer::Element* element, std::string_view rml) {
  if (element == nullptr) return;
  // Comparing first avoids reparsing and replacing the content when the markup is unchanged.
  const std::string current = element->innerRml();
  if (current == rml) return;
  std::string error;
  if (!element->setInnerRml(rml, error)) {
    quorin::error(kChannel, "markup for {} refused: {}", elementName(*element), error);
    return;
  }
  // Built once; the decode for the log line runs only when this channel is enabled.
  static const quorin::Channel channel{"rmlui"};
  if (channel.enabled()) {
    const std::optional<std::string> text = veneer::markup::decode_rml(element->innerRml(), error);
    // Falls back to the raw markup when decoding fails.
    quorin::debug(channel, "text {} = \"{}\"", elementName(*element), text ? *text : element->innerRml());
  }
}

void set_text(veneer::Element* element, std::string_view text) { set_markup(element, rmlTextMarkup(text)); }

void set_displayed(veneer::Element* element, bool displayed) {
  if (element == nullptr) return;
  if (displayed) {
    // Removing the inline value lets the style sheet's display apply again instead of forcing one.
    element->removeProperty("display");
    return;
  }
  std::string ignored;  // a value the engine reads
  element->setProperty("display", "none", ignored);
}

ScopedEventListener::ScopedEventListener(veneer::Element* element, veneer::EventId id, Handler handler,
                                         bool inCapturePhase)
    : element_(element), id_(id), inCapturePhase_(inCapturePhase), handler_(std::move(handler)) {
  // The destructor removes the listener with this same id and phase.
  if (element_ != nullptr) element_->addEventListener(id_, this, inCapturePhase_);
}

ScopedEventListener::~ScopedEventListener() {
  if (element_ != nullptr) element_->removeEventListener(id_, this, inCapturePhase_);
}

void ScopedEventListener::processEvent(veneer::Event& event) {
  if (handler_) handler_(event);
}

void ScopedEventListener::onDetach(veneer::Element* element) {
  // Only its own element is forgotten, so the destructor then skips the removal.
  if (element == element_) element_ = nullptr;
}

// Listeners go first, then children, each vector emptied from the back, so later-added ones are
// destroyed first.
Component::~Component() {
  while (!listeners_.empty()) listeners_.pop_back();
  while (!children_.empty()) children_.pop_back();
}

void Component::update() {
  for (const auto& child : children_) child->update();
}

// Tries the own element first, then each child depth-first; a disabled component refuses for its
// whole subtree.
bool Component::focus() {
  if (disabled()) return false;
  if (element_ != nullptr && element_->focus(true)) {
    element_->scrollIntoView();
    return true;
  }
  for (const auto& child : children_) {
    if (child->focus()) return true;
  }
  return false;
}

bool Component::selected() const { return element_ != nullptr && element_->isPseudoClassSet(veneer::PseudoClass::Selected); }

void Component::set_selected(bool selected) {
  // The pseudo-class is touched only when the value changes.
  if (element_ != nullptr && element_->isPseudoClassSet(veneer::PseudoClass::Selected) != selected) {
    element_->setPseudoClass(veneer::PseudoClass::Selected, selected);
  }
}

bool Component::disabled() const {
  return element_ != nullptr && element_->isPseudoClassSet(veneer::PseudoClass::Disabled);
}

void Component::set_disabled(bool disabled) {
  if (element_ == nullptr || element_->isPseudoClassSet(veneer::PseudoClass::Disabled) == disabled) return;
  if (disabled) {
    // The attribute and the pseudo-class are kept in step, and blurring keeps a disabled element
    // from holding the focus.
    element_->setAttribute("disabled", std::string());
    element_->setPseudoClass(veneer::PseudoClass::Disabled, true);
    element_->blur();
  } else {
    element_->removeAttribute("disabled");
    element_->setPseudoClass(veneer::PseudoClass::Disabled, false);
  }
}

bool Component::contains(const veneer::Element* element) const {
  return element_ != nullptr && element != nullptr && element_->contains(element);
}

void Component::listen(veneer::Element* element, veneer::EventId id, ScopedEventListener::Handler handler,
                       bool inCapturePhase) {
  // The listener lives until this component is destroyed; with no element at all nothing is
  // registered.
  veneer::Element* target = element != nullptr ? element : element_;
  if (target == nullptr) return;
  listeners_.push_back(std::make_unique<ScopedEventListener>(target, id, std::move(handler), inCapturePhase));
}

}  // namespace psx::ui
