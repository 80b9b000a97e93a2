#pragma once
#include <cstdint>
#include <vector>

#include <SDL3/SDL.h>

// Real SDL devices and queue inspection for the input tests; nothing here
// stands in for SDL.
namespace input_test {

// A game controller the host input did not make, so to it a player's
// physical pad: an SDL virtual joystick of gamepad type with the full set of
// buttons and axes.
class ForeignPad {
 public:
  ForeignPad();
  ~ForeignPad();
  ForeignPad(const ForeignPad&) = delete;
  ForeignPad& operator=(const ForeignPad&) = delete;

  SDL_JoystickID id() const { return id_; }
  void button(SDL_GamepadButton button, bool down);
  void axis(SDL_GamepadAxis axis, std::int16_t value);

 private:
  SDL_JoystickID id_ = 0;
  SDL_Joystick* joystick_ = nullptr;
};

// The joystick id of the connected gamepad with that name, or 0.
SDL_JoystickID gamepadNamed(const char* name);

// What SDL's gamepad layer reads for an axis of a connected gamepad now.
int gamepadAxisReading(SDL_JoystickID id, SDL_GamepadAxis axis);

// The events of one type waiting in SDL's queue, left in place.
std::vector<SDL_Event> queued(SDL_EventType type);

}  // namespace input_test
