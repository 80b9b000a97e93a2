/*
 * Turns debug button names into pad button masks and finds the keyboard or gamepad binding row for
 * a button. Each lookup is a linear scan of a small constant table that stops at the first match.
 */
#include "runtime/psx/input/pad_bindings.h"

#include <algorithm>

namespace psx::input {
namespace {

struct ButtonName {
  std::string_view name;
  std::uint16_t button;
};

// Each face button has a short and a long alias, so these 20 rows name 16 buttons.
constexpr std::array<ButtonName, 20> kButtonNames{{
    {"select", kPadSelect}, {"l3", kPadL3},
    {"r3", kPadR3},         {"start", kPadStart},
    {"up", kPadUp},         {"right", kPadRight},
    {"down", kPadDown},     {"left", kPadLeft},
    {"l2", kPadL2},         {"r2", kPadR2},
    {"l1", kPadL1},         {"r1", kPadR1},
    {"t", kPadTriangle},    {"triangle", kPadTriangle},
    {"o", kPadCircle},      {"circle", kPadCircle},
    {"x", kPadCross},       {"cross", kPadCross},
    {"sq", kPadSquare},     {"square", kPadSquare},
}};

// Returns a copy of the first row whose button equals the given mask, or nothing. A mask holding
// several buttons matches only a row with exactly that value.
template <typename Row, std::size_t N>
std::optional<Row> rowFor(const std::array<Row, N>& rows, std::uint16_t button) {
  const auto row = std::find_if(rows.begin(), rows.end(), [button](const Row& r) { return r.button == button; });
  if (row == rows.end()) return std::nullopt;
  return *row;
}

}  // namespace

std::optional<KeyboardBinding> keyboardBindingFor(std::uint16_t button) { return rowFor(kKeyboardBindings, button); }

std::optional<GamepadBinding> gamepadBindingFor(std::uint16_t button) { return rowFor(kGamepadBindings, button); }

// Matching is exact and case-sensitive, so "Start" is not found. An unknown or empty name yields
// 0.
std::uint16_t buttonNamed(std::string_view name) {
  for (const ButtonName& entry : kButtonNames) {
    if (entry.name == name) return entry.button;
  }
  return 0;
}

}  // namespace psx::input
