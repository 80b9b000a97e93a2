#pragma once
#include <cstdint>

#include "veneer/input.h"

union SDL_Event;
struct SDL_Window;

namespace veneer {
class Context;
}

namespace veneer::sdl {

// The engine's key for an SDL keycode; Unknown for keys it does not name.
KeyIdentifier key_identifier(std::uint32_t keycode);
// KeyModifier bits for SDL's modifier state.
int key_modifiers(std::uint16_t keymod);

// Hands one SDL event to the context: keys with their modifiers, typed
// text, the mouse (window positions times the window's pixel density, or as
// they stand without a window), the wheel, and the pointer leaving the
// window. False when a listener stopped the event; true for the rest and
// for events the engine does not take.
bool process_event(Context& context, const SDL_Event& event, SDL_Window* window);

}  // namespace veneer::sdl
