/*
 * Implements the input tests' SDL helpers. ForeignPad attaches a virtual gamepad-type joystick on
 * construction and detaches it on destruction, and its button and axis calls set that joystick's
 * state. The free functions find a gamepad by name, read one axis through SDL's gamepad layer and
 * peek at queued events. Failures are reported through EXPECT checks with SDL_GetError, so the
 * test goes on running.
 */
#include "tests/runtime/psx/input/sdl_devices.h"

#include <gtest/gtest.h>

namespace input_test {

ForeignPad::ForeignPad() {
  EXPECT_TRUE(SDL_InitSubSystem(SDL_INIT_GAMEPAD)) << SDL_GetError();
  SDL_VirtualJoystickDesc desc;
  // SDL_INIT_INTERFACE fills in the version field that the attach call checks. The masks mark
  // every index as present: with n axes, (1u << n) - 1 sets bits 0 to n-1.
  SDL_INIT_INTERFACE(&desc);
  desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
  desc.naxes = SDL_GAMEPAD_AXIS_COUNT;
  desc.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
  desc.axis_mask = (1u << SDL_GAMEPAD_AXIS_COUNT) - 1;
  desc.button_mask = (1u << SDL_GAMEPAD_BUTTON_COUNT) - 1;
  desc.name = "test pad";
  id_ = SDL_AttachVirtualJoystick(&desc);
  EXPECT_NE(id_, 0u) << SDL_GetError();
  // The set calls drive this handle; if attaching or opening failed, id_ stays 0 or joystick_
  // stays null.
  joystick_ = SDL_OpenJoystick(id_);
  EXPECT_NE(joystick_, nullptr) << SDL_GetError();
}

ForeignPad::~ForeignPad() {
  // Undoes construction in reverse order, quitting the subsystem last to balance the init.
  SDL_CloseJoystick(joystick_);
  SDL_DetachVirtualJoystick(id_);
  SDL_QuitSubSystem(SDL_INIT_GAMEPAD);
}

void ForeignPad::button(SDL_GamepadButton button, bool down) {
  EXPECT_TRUE(SDL_SetJoystickVirtualButton(joystick_, button, down)) << SDL_GetError();
}

void ForeignPad::axis(SDL_GamepadAxis axis, std::int16_t value) {
  EXPECT_TRUE(SDL_SetJoystickVirtualAxis(joystick_, axis, value)) << SDL_GetError();
}

SDL_JoystickID gamepadNamed(const char* name) {
  int count = 0;
  SDL_JoystickID* ids = SDL_GetGamepads(&count);
  SDL_JoystickID found = 0;
  // Stops at the first name that matches; the id array comes from SDL and is released with
  // SDL_free.
  for (int i = 0; i < count && found == 0; ++i) {
    const char* padName = SDL_GetGamepadNameForID(ids[i]);
    if (padName != nullptr && std::string_view(padName) == name) found = ids[i];
  }
  SDL_free(ids);
  return found;
}

int gamepadAxisReading(SDL_JoystickID id, SDL_GamepadAxis axis) {
  SDL_Gamepad* gamepad = SDL_OpenGamepad(id);
  if (gamepad == nullptr) return -1;
  // Refreshes the gamepad state so the reading includes values set since the last update.
  SDL_UpdateGamepads();
  const int value = SDL_GetGamepadAxis(gamepad, axis);
  SDL_CloseGamepad(gamepad);
  return value;
}

std::vector<SDL_Event> queued(SDL_EventType type) {
  SDL_PumpEvents();
  std::vector<SDL_Event> events(64);
  // SDL_PEEKEVENT copies up to 64 events of the type without removing them; a negative count on
  // error becomes an empty vector.
  const int count = SDL_PeepEvents(events.data(), static_cast<int>(events.size()), SDL_PEEKEVENT, type, type);
  events.resize(count > 0 ? count : 0);
  return events;
}

}  // namespace input_test
