/*
 * Checks how GlyphSet picks the glyph code and face colour shown for each pad button, first for
 * the keyboard and then for each SDL gamepad type. Every case goes through noteGamepad or
 * noteKeyboard and then reads glyph, faceColour, family, generation or sdlType. The generation
 * test also captures the log to show that a real switch writes one line and a repeated switch
 * writes nothing. A last test covers padFamilyName, including an out-of-range family value.
 */
#include "runtime/psx/input/glyph_set.h"

#include <SDL3/SDL_gamepad.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "runtime/psx/input/pad_bindings.h"
#include "tests/support/log_capture.h"

namespace psx::input {
namespace {

// Builds a fresh set for each case, so no case inherits the family, type or generation left by an
// earlier one.
GlyphSet onGamepad(SDL_GamepadType type) {
  GlyphSet glyphs;
  glyphs.noteGamepad(type);
  return glyphs;
}

TEST(GlyphSet, KeyboardShowsTheDrivingKey) {
  // A set that has never noted a gamepad answers with the keyboard glyphs, so this needs no note
  // call.
  const GlyphSet glyphs;
  struct Case {
    std::uint16_t button;
    std::uint32_t glyph;
  };
  const Case cases[] = {
      {kPadCross, 0xFF2B},   // K
      {kPadSquare, 0xFF2A},  // J
      {kPadL1, 0xFF31},      // Q
      {kPadL2, 0xFF11},      // 1
      {kPadR2, 0xFF13},      // 3
      {kPadSelect, 0x2450},  // Right Shift, not its Tab alternative
      {kPadStart, 0x242E},   // Return
      {kPadUp, 0x23F6},
      {kPadDown, 0x23F7},
      {kPadLeft, 0x23F4},
      {kPadRight, 0x23F5},
      // No key drives the stick presses.
      {kPadL3, 0},
      {kPadR3, 0},
      {kPadCross | kPadCircle, 0},
      {0, 0},
  };
  for (const Case& c : cases) {
    // Labels any failure with the button mask in four hex digits, because the loop would otherwise
    // report every case at the same line.
    SCOPED_TRACE(fmt::format("button {:04X}", c.button));
    EXPECT_EQ(glyphs.glyph(c.button), c.glyph);
  }
}

TEST(GlyphSet, ControllerFamiliesShowTheirOwnControls) {
  struct Case {
    SDL_GamepadType type;
    std::uint16_t button;
    std::uint32_t glyph;
  };
  const Case cases[] = {
      // Face buttons follow SDL's label of the bound button.
      {SDL_GAMEPAD_TYPE_XBOXONE, kPadCross, 0x21D3},     // A
      {SDL_GAMEPAD_TYPE_XBOXONE, kPadTriangle, 0x21D1},  // Y
      {SDL_GAMEPAD_TYPE_PS4, kPadCross, 0x21E3},
      {SDL_GAMEPAD_TYPE_PS4, kPadSquare, 0x21E0},
      {SDL_GAMEPAD_TYPE_NINTENDO_SWITCH_PRO, kPadCross, 0x21D2},  // B sits south
      {SDL_GAMEPAD_TYPE_UNKNOWN, kPadCircle, 0x21D2},
      // Shoulders, triggers, START and SELECT come from the family record.
      {SDL_GAMEPAD_TYPE_XBOX360, kPadL1, 0x2198},
      {SDL_GAMEPAD_TYPE_XBOX360, kPadR2, 0x2197},
      {SDL_GAMEPAD_TYPE_PS3, kPadStart, 0x21F8},
      {SDL_GAMEPAD_TYPE_PS4, kPadStart, 0x21E8},
      {SDL_GAMEPAD_TYPE_PS5, kPadStart, 0x2208},
      {SDL_GAMEPAD_TYPE_PS5, kPadSelect, 0x2206},
      {SDL_GAMEPAD_TYPE_PS5, kPadL2, 0x21B2},
      {SDL_GAMEPAD_TYPE_NINTENDO_SWITCH_JOYCON_PAIR, kPadR1, 0x219D},
      {SDL_GAMEPAD_TYPE_NINTENDO_SWITCH_JOYCON_LEFT, kPadSelect, 0x21FD},
      // Every family shares the d-pad and stick presses.
      {SDL_GAMEPAD_TYPE_PS4, kPadUp, 0x219F},
      {SDL_GAMEPAD_TYPE_STANDARD, kPadLeft, 0x219E},
      {SDL_GAMEPAD_TYPE_NINTENDO_SWITCH_PRO, kPadL3, 0x21BA},
      {SDL_GAMEPAD_TYPE_XBOXONE, kPadR3, 0x21BB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("type {} button {:04X}", static_cast<int>(c.type), c.button));
    // A combined mask or zero is only covered for the keyboard; each row here passes a single
    // button bit.
    EXPECT_EQ(onGamepad(c.type).glyph(c.button), c.glyph);
  }
}

TEST(GlyphSet, FaceColoursOnlyOnTheXboxFamily) {
  // The expected value packs three bytes from low to high with the 0x01000000 bit set on top; a
  // result of zero means no colour.
  EXPECT_EQ(onGamepad(SDL_GAMEPAD_TYPE_XBOXONE).faceColour(kPadCross), 0x01000000u | 92 | 184 << 8 | 60 << 16);
  EXPECT_EQ(onGamepad(SDL_GAMEPAD_TYPE_XBOXONE).faceColour(kPadCircle), 0x01000000u | 224 | 60 << 8 | 50 << 16);
  EXPECT_EQ(onGamepad(SDL_GAMEPAD_TYPE_XBOXONE).faceColour(kPadSquare), 0x01000000u | 46 | 110 << 8 | 224 << 16);
  EXPECT_EQ(onGamepad(SDL_GAMEPAD_TYPE_XBOXONE).faceColour(kPadTriangle), 0x01000000u | 240 | 192 << 8 | 30 << 16);
  EXPECT_EQ(onGamepad(SDL_GAMEPAD_TYPE_XBOXONE).faceColour(kPadL1), 0u);
  EXPECT_EQ(onGamepad(SDL_GAMEPAD_TYPE_PS4).faceColour(kPadCross), 0u);
  EXPECT_EQ(onGamepad(SDL_GAMEPAD_TYPE_NINTENDO_SWITCH_PRO).faceColour(kPadCross), 0u);
  // Like every other family but Xbox, the default keyboard set returns zero for a face button.
  EXPECT_EQ(GlyphSet().faceColour(kPadCross), 0u);
}

TEST(GlyphSet, FamilySwitchesMoveTheGenerationAndLogOnce) {
  test_support::LogCapture log;
  GlyphSet glyphs;
  glyphs.noteGamepad(SDL_GAMEPAD_TYPE_PS5);
  EXPECT_EQ(glyphs.family(), PadFamily::kPlayStation);
  // The first switch away from the default moves the generation from 0 to 1.
  EXPECT_EQ(glyphs.generation(), 1u);
  // Same family, another type: START changes, so readers must refresh.
  glyphs.noteGamepad(SDL_GAMEPAD_TYPE_PS4);
  EXPECT_EQ(glyphs.family(), PadFamily::kPlayStation);
  // The family stays the same but the type changes, and that still counts as a change: the
  // generation rises and a log line is written.
  EXPECT_EQ(glyphs.generation(), 2u);
  EXPECT_EQ(glyphs.glyph(kPadStart), 0x21E8u);
  glyphs.noteKeyboard();
  EXPECT_EQ(glyphs.family(), PadFamily::kKeyboard);
  // Going to the keyboard keeps the last gamepad type, so sdlType still reads PS4.
  EXPECT_EQ(glyphs.sdlType(), SDL_GAMEPAD_TYPE_PS4) << "the type stays";
  EXPECT_EQ(glyphs.glyph(kPadCross), 0xFF2Bu);
  glyphs.noteKeyboard();
  glyphs.noteGamepad(SDL_GAMEPAD_TYPE_NINTENDO_SWITCH_JOYCON_RIGHT);
  // Trace: PS5 gives 1, PS4 gives 2, keyboard gives 3, the second keyboard note changes nothing,
  // and the right Joy-Con gives 4.
  EXPECT_EQ(glyphs.generation(), 4u);

  const std::vector<std::string> expected = {
      "[input] button prompts show the playstation glyphs",
      "[input] button prompts show the playstation glyphs",
      "[input] button prompts show the keyboard glyphs",
      "[input] button prompts show the nintendo glyphs",
  };
  // Four lines for four generation steps; the repeated keyboard note adds none.
  EXPECT_EQ(log.bodies(), expected);
}

TEST(PadFamilyName, NamesEachFamilyAndReadsUnknownAsKeyboard) {
  EXPECT_STREQ(padFamilyName(PadFamily::kKeyboard), "keyboard");
  EXPECT_STREQ(padFamilyName(PadFamily::kXbox), "xbox");
  EXPECT_STREQ(padFamilyName(PadFamily::kPlayStation), "playstation");
  EXPECT_STREQ(padFamilyName(PadFamily::kNintendo), "nintendo");
  // Seven matches no enumerator, and the name falls back to "keyboard".
  EXPECT_STREQ(padFamilyName(static_cast<PadFamily>(7)), "keyboard");
}

}  // namespace
}  // namespace psx::input
