/*
 * Gives listeners empty attach and detach hooks, and tells which events bubble.
 */
#include "veneer/event.h"

namespace veneer {

void EventListener::onAttach(Element*) {}
void EventListener::onDetach(Element*) {}

bool event_bubbles(EventId id) { return id != EventId::Focus && id != EventId::Blur; }

}  // namespace veneer
