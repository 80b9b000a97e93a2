/*
 * Checks the PSX pad binding tables and the button-name lookup: names match only exactly, each
 * gamepad row binds one button bit to either an SDL button or an axis, together those rows cover
 * every bit of kPadReleased, and the keyboard rows cover all of them but L3 and R3.
 */
#include "runtime/psx/input/pad_bindings.h"

#include <bit>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace psx::input {
namespace {

// Upper case, trailing spaces, plurals and unknown names all map to 0.
TEST(ButtonNamed, MapsEveryNameAndOnlyExactOnes) {
  struct Case {
    const char* name;
    std::uint16_t button;
  };
  const Case cases[] = {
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
      {"Cross", 0},           {"X", 0},
      {"cross ", 0},          {"", 0},
      {"squares", 0},         {"home", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("name '{}'", c.name));
    EXPECT_EQ(buttonNamed(c.name), c.button);
  }
}

TEST(PadBindings, EveryButtonHasOneGamepadRowAndKeysDriveAllButStickPresses) {
  std::uint16_t gamepadButtons = 0;
  for (const GamepadBinding& row : kGamepadBindings) {
    EXPECT_TRUE(std::has_single_bit(row.button));
    // Exactly one of the two indices is non-negative; a negative index marks the unused one.
    EXPECT_NE(row.gamepadButton < 0, row.gamepadAxis < 0) << "a row names a button or an axis";
    gamepadButtons |= static_cast<std::uint16_t>(row.button);
  }
  // OR-ing every row's bit must give kPadReleased, every button bit.
  EXPECT_EQ(gamepadButtons, kPadReleased);

  std::uint16_t keyButtons = 0;
  for (const KeyboardBinding& row : kKeyboardBindings) keyButtons |= static_cast<std::uint16_t>(row.button);
  EXPECT_EQ(keyButtons, kPadReleased & ~(kPadL3 | kPadR3));
  EXPECT_FALSE(keyboardBindingFor(kPadL3));
  EXPECT_FALSE(gamepadBindingFor(kPadCross | kPadCircle));
  // R2 is bound through an axis, index 5, rather than a button.
  EXPECT_EQ(gamepadBindingFor(kPadR2)->gamepadAxis, 5);
}

}  // namespace
}  // namespace psx::input
