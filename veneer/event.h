#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veneer/variant.h"

namespace veneer {

class Element;

enum class EventId : std::uint8_t {
  Click,
  MouseDown,
  MouseUp,
  MouseMove,
  KeyDown,
  KeyUp,
  TextInput,
  Change,
  Focus,  // does not bubble
  Blur,   // does not bubble
};

// Whether an event travels back up through the target's ancestors.
bool event_bubbles(EventId id);

enum class EventPhase : std::uint8_t { Capture, Target, Bubble };

using EventParameters = std::vector<std::pair<std::string, Variant>>;

// One dispatch: first down from the root to the target's parent (capture),
// then at the target, then back up (bubble) when the event bubbles.
class Event {
 public:
  Event(EventId id, Element* target, EventParameters parameters)
      : id_(id), target_(target), parameters_(std::move(parameters)) {}

  EventId id() const { return id_; }
  Element* targetElement() const { return target_; }
  Element* currentElement() const { return current_; }
  EventPhase phase() const { return phase_; }

  const Variant* parameter(std::string_view name) const {
    for (const auto& [key, value] : parameters_) {
      if (key == name) return &value;
    }
    return nullptr;
  }
  // The parameter when it holds a T, else the fallback.
  template <typename T>
  T parameter(std::string_view name, T fallback) const {
    const Variant* value = parameter(name);
    const T* held = value ? std::get_if<T>(value) : nullptr;
    return held ? *held : fallback;
  }

  // The listeners of the current element still run; no element after it.
  void stopPropagation() { stopped_ = true; }
  bool propagationStopped() const { return stopped_; }

 private:
  friend class Element;
  EventId id_;
  Element* target_;
  Element* current_ = nullptr;
  EventPhase phase_ = EventPhase::Capture;
  bool stopped_ = false;
  EventParameters parameters_;
};

// Registered on an element for one event id and phase. An element tells its
// listeners when it lets go of them: when they are removed, when the element
// leaves its document and when it is destroyed.
class EventListener {
 public:
  virtual ~EventListener() = default;
  virtual void processEvent(Event& event) = 0;
  virtual void onAttach(Element* element);
  virtual void onDetach(Element* element);
};

}  // namespace veneer
