#include "runtime/ui/menu_readouts.h"

#include <SDL3/SDL_gamepad.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "runtime/psx/input/glyph_set.h"
#include "runtime/psx/input/pad_bindings.h"

namespace {

using namespace psx::input;
using psx::ui::menu_prompt;

GlyphSet gamepad(SDL_GamepadType type) {
  GlyphSet glyphs;
  glyphs.noteGamepad(type);
  return glyphs;
}

// A keyboard player is shown the keys the menu itself takes (the arrows,
// Return, Esc), not the port-1 letters that drive the same buttons (K, L);
// buttons the menu has no key of its own for name their port-1 key. With
// the prompt font a key is drawn as the font's glyph of that key, and a key
// the font has no glyph for (Esc) stays a text label rather than leaving
// its prompt blank.
TEST(MenuPrompt, KeyboardPromptsNameTheMenusKeys) {
  struct Case {
    std::uint16_t button;
    const char* label;
    const char* withFont;
    bool fromPromptFont;
  };
  const Case cases[] = {
      {kPadUp, "\u2191", "\u23F6", true},
      {kPadDown, "\u2193", "\u23F7", true},
      {kPadLeft, "\u2190", "\u23F4", true},
      {kPadRight, "\u2192", "\u23F5", true},
      {kPadCross, "Return", "\u242E", true},
      {kPadCircle, "Esc", "Esc", false},
      {kPadStart, "Return", "\u242E", true},
      {kPadSelect, "Shift", "\u2450", true},
      {kPadTriangle, "I", "\uFF29", true},
      {kPadL1, "Q", "\uFF31", true},
      {kPadR1, "E", "\uFF25", true},
      {kPadL2, "1", "\uFF11", true},
      {kPadL3, "", "", false},  // no key drives it
  };
  const GlyphSet glyphs;
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("button {:04X}", c.button));
    const psx::ui::PromptFace label = menu_prompt(glyphs, c.button, false);
    EXPECT_EQ(label.text, c.label);
    EXPECT_FALSE(label.fromPromptFont);
    const psx::ui::PromptFace glyph = menu_prompt(glyphs, c.button, true);
    EXPECT_EQ(glyph.text, c.withFont);
    EXPECT_EQ(glyph.fromPromptFont, c.fromPromptFont);
  }
}

// A controller's prompts are its glyph set's code points while the font is
// loaded, and the names printed on that family's controls otherwise.
TEST(MenuPrompt, ControllersShowTheirGlyphsOrTheirLabels) {
  struct Case {
    SDL_GamepadType type;
    std::uint16_t button;
    const char* label;
    std::uint32_t codePoint;
    const char* glyph;
  };
  const Case cases[] = {
      {SDL_GAMEPAD_TYPE_XBOXONE, kPadCross, "A", 0x21D3, "\u21D3"},
      {SDL_GAMEPAD_TYPE_XBOXONE, kPadCircle, "B", 0x21D2, "\u21D2"},
      {SDL_GAMEPAD_TYPE_XBOXONE, kPadStart, "Menu", 0x21FB, "\u21FB"},
      {SDL_GAMEPAD_TYPE_XBOXONE, kPadUp, "\u2191", 0x219F, "\u219F"},
      {SDL_GAMEPAD_TYPE_XBOXONE, kPadL1, "LB", 0x2198, "\u2198"},
      {SDL_GAMEPAD_TYPE_PS5, kPadR1, "R1", 0x21B1, "\u21B1"},
      {SDL_GAMEPAD_TYPE_PS5, kPadCross, "Cross", 0x21E3, "\u21E3"},
      {SDL_GAMEPAD_TYPE_PS5, kPadStart, "Options", 0x2208, "\u2208"},
      {SDL_GAMEPAD_TYPE_PS4, kPadL2, "L2", 0x21B2, "\u21B2"},
      {SDL_GAMEPAD_TYPE_NINTENDO_SWITCH_PRO, kPadCross, "B", 0x21D2, "\u21D2"},
      {SDL_GAMEPAD_TYPE_NINTENDO_SWITCH_PRO, kPadR1, "R", 0x219D, "\u219D"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("pad type {} button {:04X}", static_cast<int>(c.type), c.button));
    const GlyphSet glyphs = gamepad(c.type);
    const psx::ui::PromptFace label = menu_prompt(glyphs, c.button, false);
    EXPECT_EQ(label.text, c.label);
    EXPECT_FALSE(label.fromPromptFont);
    const psx::ui::PromptFace glyph = menu_prompt(glyphs, c.button, true);
    ASSERT_EQ(glyphs.glyph(c.button), c.codePoint) << "the glyph set's code point";
    EXPECT_EQ(glyph.text, c.glyph);
    EXPECT_TRUE(glyph.fromPromptFont);
  }
}

// With the prompt font loaded, a button the glyph set has no code point for
// writes nothing: no NUL character reaches the prompt's text.
TEST(MenuPrompt, AButtonWithoutAGlyphWritesNothing) {
  struct Case {
    SDL_GamepadType type;
    std::uint16_t button;
  };
  const Case cases[] = {
      {SDL_GAMEPAD_TYPE_XBOXONE, 0},
      {SDL_GAMEPAD_TYPE_XBOXONE, static_cast<std::uint16_t>(kPadCross | kPadCircle)},
      {SDL_GAMEPAD_TYPE_PS5, static_cast<std::uint16_t>(kPadUp | kPadDown)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("pad type {} button {:04X}", static_cast<int>(c.type), c.button));
    const GlyphSet glyphs = gamepad(c.type);
    ASSERT_EQ(glyphs.glyph(c.button), 0u);
    const psx::ui::PromptFace face = menu_prompt(glyphs, c.button, true);
    EXPECT_EQ(face.text, "");
  }
}

}  // namespace
