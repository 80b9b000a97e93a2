/*
 * Translates SDL events into calls on the engine's context. Keycodes become KeyIdentifier values,
 * SDL modifier bits become the engine's modifier bits, and mouse positions are scaled by the
 * window's pixel density. process_event is the entry point; key_identifier and key_modifiers can
 * also be called on their own.
 */
#include "veneer/sdl/sdl_input.h"

#include <SDL3/SDL.h>

#include <array>

#include "veneer/context.h"

namespace veneer::sdl {
namespace {

struct KeyName {
  SDL_Keycode keycode;
  KeyIdentifier key;
};
// Keys outside the letter, digit and F1–F12 ranges are found by a linear search of this table.
constexpr std::array<KeyName, 18> kKeys = {{
    {SDLK_SPACE, KeyIdentifier::Space},
    {SDLK_RETURN, KeyIdentifier::Return},
    {SDLK_KP_ENTER, KeyIdentifier::NumpadEnter},
    {SDLK_ESCAPE, KeyIdentifier::Escape},
    {SDLK_BACKSPACE, KeyIdentifier::Backspace},
    {SDLK_TAB, KeyIdentifier::Tab},
    {SDLK_DELETE, KeyIdentifier::Delete},
    {SDLK_INSERT, KeyIdentifier::Insert},
    {SDLK_HOME, KeyIdentifier::Home},
    {SDLK_END, KeyIdentifier::End},
    {SDLK_PAGEUP, KeyIdentifier::PageUp},
    {SDLK_PAGEDOWN, KeyIdentifier::PageDown},
    {SDLK_LEFT, KeyIdentifier::Left},
    {SDLK_RIGHT, KeyIdentifier::Right},
    {SDLK_UP, KeyIdentifier::Up},
    {SDLK_DOWN, KeyIdentifier::Down},
    {SDLK_F1, KeyIdentifier::F1},
    {SDLK_F12, KeyIdentifier::F12},
}};

// Returns the enumerator `by` places after `first`. key_identifier uses it for ranges where the
// SDL codes and the engine keys run in step.
KeyIdentifier offset(KeyIdentifier first, std::uint32_t by) {
  return static_cast<KeyIdentifier>(static_cast<std::uint32_t>(first) + by);
}

// Left, right and middle map to the engine's constants. Any other SDL button number n becomes n -
// 1, so SDL button 4 gives 3.
int mouseButton(std::uint8_t button) {
  switch (button) {
    case SDL_BUTTON_LEFT: return kMousePrimary;
    case SDL_BUTTON_RIGHT: return kMouseSecondary;
    case SDL_BUTTON_MIDDLE: return kMouseMiddle;
    default: return button - 1;
  }
}

}  // namespace

KeyIdentifier key_identifier(std::uint32_t keycode) {
  // The ranges are checked first. SDLK_C gives SDLK_C - SDLK_A = 2, which is the enumerator two
  // places after KeyA.
  if (keycode >= SDLK_A && keycode <= SDLK_Z) return offset(KeyIdentifier::KeyA, keycode - SDLK_A);
  if (keycode >= SDLK_0 && keycode <= SDLK_9) return offset(KeyIdentifier::Key0, keycode - SDLK_0);
  if (keycode >= SDLK_F1 && keycode <= SDLK_F12) return offset(KeyIdentifier::F1, keycode - SDLK_F1);
  for (const KeyName& entry : kKeys) {
    if (entry.keycode == keycode) return entry.key;
  }
  return KeyIdentifier::Unknown;
}

int key_modifiers(std::uint16_t keymod) {
  int modifiers = 0;
  // SDL_KMOD_CTRL and the others cover both the left and right keys, so either side sets the bit.
  if (keymod & SDL_KMOD_CTRL) modifiers |= kModifierCtrl;
  if (keymod & SDL_KMOD_SHIFT) modifiers |= kModifierShift;
  if (keymod & SDL_KMOD_ALT) modifiers |= kModifierAlt;
  if (keymod & SDL_KMOD_GUI) modifiers |= kModifierMeta;
  return modifiers;
}

bool process_event(Context& context, const SDL_Event& event, SDL_Window* window) {
  // Positions are left unscaled when there is no window or the density is not positive. At density
  // 2, a motion at x 100.7 becomes pixel 201 after truncation.
  const float density = window ? SDL_GetWindowPixelDensity(window) : 1.0f;
  auto pixel = [&](float at) { return static_cast<int>(at * (density > 0 ? density : 1.0f)); };
  switch (event.type) {
    case SDL_EVENT_KEY_DOWN: return context.processKeyDown(key_identifier(event.key.key), key_modifiers(event.key.mod));
    case SDL_EVENT_KEY_UP: return context.processKeyUp(key_identifier(event.key.key), key_modifiers(event.key.mod));
    // SDL text may be null; in that case an empty string is passed.
    case SDL_EVENT_TEXT_INPUT: return context.processTextInput(event.text.text ? event.text.text : "");
    case SDL_EVENT_MOUSE_MOTION:
      // Motion events carry no modifiers, so SDL's current modifier state is read instead.
      return context.processMouseMove(pixel(event.motion.x), pixel(event.motion.y), key_modifiers(SDL_GetModState()));
    case SDL_EVENT_MOUSE_BUTTON_DOWN:
      // The position is sent first so the context sees the press where it happened. That move's
      // result is dropped, and only the button's result is returned.
      context.processMouseMove(pixel(event.button.x), pixel(event.button.y), key_modifiers(SDL_GetModState()));
      return context.processMouseButtonDown(mouseButton(event.button.button), key_modifiers(SDL_GetModState()));
    case SDL_EVENT_MOUSE_BUTTON_UP:
      context.processMouseMove(pixel(event.button.x), pixel(event.button.y), key_modifiers(SDL_GetModState()));
      return context.processMouseButtonUp(mouseButton(event.button.button), key_modifiers(SDL_GetModState()));
    case SDL_EVENT_MOUSE_WHEEL: {
      // Flipped wheels report reversed values, so y is negated back. The sign is then inverted
      // once more for the context, so an unflipped y of 1 is passed as -1.
      const float toward = event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -event.wheel.y : event.wheel.y;
      return context.processMouseWheel(-toward, key_modifiers(SDL_GetModState()));
    }
    // Leaving the window has nothing a listener could stop, so this case reports true.
    case SDL_EVENT_WINDOW_MOUSE_LEAVE: context.processMouseLeave(); return true;
    default: return true;
  }
}

}  // namespace veneer::sdl
