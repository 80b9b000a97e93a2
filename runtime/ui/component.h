#pragma once
#include <functional>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "veneer/event.h"

namespace veneer {
class Element;
}

namespace psx::ui {

// Replaces the element's content with markup, unless it already is exactly
// that; nothing without an element.
void set_markup(veneer::Element* element, std::string_view rml);
// The same with plain text, encoded as markup.
void set_text(veneer::Element* element, std::string_view text);
// Hides the element, or shows it again with the display its style sheet
// gives it; nothing without an element.
void set_displayed(veneer::Element* element, bool displayed);

// A listener that removes itself from its element when it goes, and
// forgets an element that went first.
class ScopedEventListener final : public veneer::EventListener {
 public:
  using Handler = std::function<void(veneer::Event&)>;
  ScopedEventListener(veneer::Element* element, veneer::EventId id, Handler handler, bool inCapturePhase);
  ~ScopedEventListener() override;
  ScopedEventListener(const ScopedEventListener&) = delete;
  ScopedEventListener& operator=(const ScopedEventListener&) = delete;

  void processEvent(veneer::Event& event) override;
  void onDetach(veneer::Element* element) override;

 private:
  veneer::Element* element_;
  veneer::EventId id_;
  bool inCapturePhase_;
  Handler handler_;
};

// One element of the menu document with the components below it. The
// engine owns the elements; a component owns its children and its
// listeners, and tolerates a null element (it then does nothing).
class Component {
 public:
  explicit Component(veneer::Element* element) : element_(element) {}
  virtual ~Component();
  Component(const Component&) = delete;
  Component& operator=(const Component&) = delete;

  // Updates every child in order.
  virtual void update();
  // Gives this component, or the first child that takes it, the keyboard
  // focus; a disabled component refuses.
  virtual bool focus();
  virtual bool selected() const;
  virtual void set_selected(bool selected);
  virtual bool disabled() const;
  virtual void set_disabled(bool disabled);

  veneer::Element* element() const { return element_; }
  // The element is this component's or lies below it.
  bool contains(const veneer::Element* element) const;
  // Null `element` means the component's own.
  void listen(veneer::Element* element, veneer::EventId id, ScopedEventListener::Handler handler,
              bool inCapturePhase = false);

  template <typename T, typename... Args>
  T& adopt(veneer::Element* element, Args&&... args) {
    auto child = std::make_unique<T>(element, std::forward<Args>(args)...);
    T& made = *child;
    children_.push_back(std::move(child));
    return made;
  }

 protected:
  const std::vector<std::unique_ptr<Component>>& children() const { return children_; }

 private:
  veneer::Element* element_;
  std::vector<std::unique_ptr<Component>> children_;
  std::vector<std::unique_ptr<ScopedEventListener>> listeners_;
};

}  // namespace psx::ui
