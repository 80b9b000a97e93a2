#pragma once
#include <cstdint>

namespace veneer {

// Keys as the engine and its listeners name them: the "key_identifier"
// parameter of key events. Letters and digits run in order from KeyA and
// Key0; F1 to F12 from F1.
enum class KeyIdentifier : std::uint16_t {
  Unknown = 0,
  Space = 1,
  Key0 = 2,
  Key9 = 11,
  KeyA = 12,
  KeyC = 14,
  KeyV = 33,
  KeyX = 35,
  KeyZ = 37,
  NumpadEnter = 61,
  Backspace = 69,
  Tab = 70,
  Return = 72,
  Escape = 81,
  PageUp = 86,
  PageDown = 87,
  End = 88,
  Home = 89,
  Left = 90,
  Up = 91,
  Right = 92,
  Down = 93,
  Insert = 98,
  Delete = 99,
  F1 = 107,
  F12 = 118,
};

// Modifier keys held during an input event, as a set of bits.
enum KeyModifier : int {
  kModifierCtrl = 1 << 0,
  kModifierShift = 1 << 1,
  kModifierAlt = 1 << 2,
  kModifierMeta = 1 << 3,
};

// Mouse buttons as the engine counts them.
enum MouseButton : int {
  kMousePrimary = 0,
  kMouseSecondary = 1,
  kMouseMiddle = 2,
};

}  // namespace veneer
