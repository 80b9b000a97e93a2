#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

// The console pad's buttons and how the host keyboard and gamepads drive them.
namespace psx::input {

// One bit per button of a PSX pad mask. Masks are active low: a cleared bit
// is a pressed button and 0xFFFF is nothing pressed.
inline constexpr std::uint16_t kPadSelect = 0x0001;
inline constexpr std::uint16_t kPadL3 = 0x0002;
inline constexpr std::uint16_t kPadR3 = 0x0004;
inline constexpr std::uint16_t kPadStart = 0x0008;
inline constexpr std::uint16_t kPadUp = 0x0010;
inline constexpr std::uint16_t kPadRight = 0x0020;
inline constexpr std::uint16_t kPadDown = 0x0040;
inline constexpr std::uint16_t kPadLeft = 0x0080;
inline constexpr std::uint16_t kPadL2 = 0x0100;
inline constexpr std::uint16_t kPadR2 = 0x0200;
inline constexpr std::uint16_t kPadL1 = 0x0400;
inline constexpr std::uint16_t kPadR1 = 0x0800;
inline constexpr std::uint16_t kPadTriangle = 0x1000;
inline constexpr std::uint16_t kPadCircle = 0x2000;
inline constexpr std::uint16_t kPadCross = 0x4000;
inline constexpr std::uint16_t kPadSquare = 0x8000;
inline constexpr std::uint16_t kPadReleased = 0xFFFF;
inline constexpr std::uint16_t kPadDirections = kPadUp | kPadRight | kPadDown | kPadLeft;

// A stick or trigger counts as pressed from this magnitude on; a resting
// stick stays well below it.
inline constexpr int kAxisPressed = 22001;

// Every keyboard row drives port 1. Codes are SDL scancodes; 0 is no
// alternative key.
struct KeyboardBinding {
  std::uint32_t button;
  std::uint32_t scancode;
  std::uint32_t alternative;
};

inline constexpr std::array<KeyboardBinding, 14> kKeyboardBindings{{
    {kPadUp, 82, 26},       // Up arrow, W
    {kPadRight, 79, 7},     // Right arrow, D
    {kPadDown, 81, 22},     // Down arrow, S
    {kPadLeft, 80, 4},      // Left arrow, A
    {kPadStart, 40, 0},     // Return
    {kPadSelect, 229, 43},  // Right Shift, Tab
    {kPadCross, 14, 0},     // K
    {kPadCircle, 15, 0},    // L
    {kPadTriangle, 12, 0},  // I
    {kPadSquare, 13, 0},    // J
    {kPadL1, 20, 0},        // Q
    {kPadR1, 8, 0},         // E
    {kPadL2, 30, 0},        // 1
    {kPadR2, 32, 0},        // 3
}};

// A row names an SDL gamepad button or, with button -1, an SDL gamepad axis.
struct GamepadBinding {
  std::uint32_t button;
  std::int32_t gamepadButton;
  std::int32_t gamepadAxis;
};

inline constexpr std::array<GamepadBinding, 16> kGamepadBindings{{
    {kPadUp, 11, -1},       // d-pad up
    {kPadRight, 14, -1},    // d-pad right
    {kPadDown, 12, -1},     // d-pad down
    {kPadLeft, 13, -1},     // d-pad left
    {kPadStart, 6, -1},     // start
    {kPadSelect, 4, -1},    // back
    {kPadCross, 0, -1},     // south
    {kPadCircle, 1, -1},    // east
    {kPadSquare, 2, -1},    // west
    {kPadTriangle, 3, -1},  // north
    {kPadL1, 9, -1},        // left shoulder
    {kPadR1, 10, -1},       // right shoulder
    {kPadL3, 7, -1},        // left stick
    {kPadR3, 8, -1},        // right stick
    {kPadL2, -1, 4},        // left trigger
    {kPadR2, -1, 5},        // right trigger
}};

// The row of one PSX button bit, or none.
std::optional<KeyboardBinding> keyboardBindingFor(std::uint16_t button);
std::optional<GamepadBinding> gamepadBindingFor(std::uint16_t button);

// The bit of a button name ("cross", "x", "l1", ...: exact, lower case), or 0.
std::uint16_t buttonNamed(std::string_view name);

}  // namespace psx::input
