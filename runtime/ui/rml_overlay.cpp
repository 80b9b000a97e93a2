#include "runtime/ui/rml_overlay.h"

#include <SDL3/SDL_events.h>

void RmlOverlay::event(const SDL_Event* event) {
  if (event == nullptr) return;
  if (event->type == SDL_EVENT_KEY_DOWN && !event->key.repeat && event->key.scancode == SDL_SCANCODE_ESCAPE) {
    setVisible(!visible());
  }
}
