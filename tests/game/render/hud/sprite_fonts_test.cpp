/*
 * Tests how the title's HUD fonts are built from a digit sprite table in guest RAM, and how
 * emitted sprite primitives get tagged with a font. layOutFont writes a table pointer, a
 * first-record index and eleven 8-byte records (ten digits, then a slash) into the machine's
 * memory. Fonts::follow reads them back on each call. sprite_fonts::emitted tags the primitives
 * written between a start address and the HUD cursor word, and PacketLayers gives those tags back
 * once a flatten has sealed the frame.
 */
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "game/core/session.h"
#include "game/render/hud/zolte3_sprite_fonts.h"
#include "game/render/hud/zolte3_title_state.h"
#include "tests/game/render/hud/guest/hud_guest.h"
#include "tests/game/render/hud/hud_machine.h"
#include "tests/support/native_harness.h"

namespace {

using hud_test::Machine;
using test_support::poke16;
using test_support::poke32;
using test_support::poke8;

// Base of the sprite record table: record i sits at kSprites + 8 * i, so digit j is record kFirst
// + j.
constexpr std::uint32_t kSprites = 0x80140000;
constexpr std::int16_t kFirst = 3;

// Digit j at u 10j .. 10j + 5, v 4 .. 13, in texture page 4 (x 256), the
// slash in page 5 of the lower half (x 320, y 256).
void layOutFont(Machine& m, std::uint32_t table) {
  poke32(m.core, 0x8006C788, table);
  poke16(m.core, 0x800719CC, static_cast<std::uint16_t>(kFirst));
  for (std::uint32_t j = 0; j < 11; ++j) {
    // Bytes 0 and 1 hold a record's first texel column and row, and bytes 4 and 5 its last; the
    // halfword at 6 is the texture attribute. The slash (j = 10) gets 0x0015 where the digits get
    // 0x0004.
    const std::uint32_t at = kSprites + 8 * (kFirst + j);
    poke8(m.core, at, static_cast<std::uint8_t>(10 * j));
    poke8(m.core, at + 1, 4);
    poke8(m.core, at + 4, static_cast<std::uint8_t>(10 * j + 5));
    poke8(m.core, at + 5, 13);
    poke16(m.core, at + 6, j < 10 ? 0x0004 : 0x0015);
  }
}

TEST(SpriteFonts, FollowTheGamesCurrentDigitFont) {
  Machine m;
  layOutFont(m, kSprites);
  const auto fonts = zolte3::titleState(m.core).fonts.follow(m.core);
  ASSERT_EQ(fonts.size(), 3u);
  EXPECT_EQ(std::string(fonts[0].file), "text.ttf");
  EXPECT_EQ(std::string(fonts[1].file), "atlas.ttf");
  const psx::present::OutlineFont& digits = fonts[2];
  EXPECT_EQ(digits.textureX, 256u);
  EXPECT_EQ(digits.textureY, 0u);
  ASSERT_EQ(digits.glyphs.size(), 11u);
  // Digit 3 is record kFirst + 3, with u 30..35 and v 4..13. Both ends count, so the width is 35 -
  // 30 + 1 = 6 and the height is 13 - 4 + 1 = 10.
  const psx::present::OutlineFontGlyph& three = digits.glyphs[3];
  EXPECT_EQ(three.x, 30);
  EXPECT_EQ(three.y, 4);
  EXPECT_EQ(three.width, 6);
  EXPECT_EQ(three.height, 10);
  EXPECT_EQ(three.codePoint, static_cast<std::uint32_t>('3'));
  const psx::present::OutlineFontGlyph& slash = digits.glyphs[10];
  EXPECT_EQ(slash.x, 100 + 64 * 4) << "a page to the right, in 4-bit texels";
  EXPECT_EQ(slash.y, 4 + 256);
  EXPECT_EQ(slash.codePoint, static_cast<std::uint32_t>('/'));
  EXPECT_EQ(std::vector<std::uint32_t>(digits.shadowIndices.begin(), digits.shadowIndices.end()),
            (std::vector<std::uint32_t>{2, 7, 13}));
}

TEST(SpriteFonts, AnUnusableDigitFontHasNoGlyphs) {
  struct Case {
    const char* name;
    std::uint32_t table;
    std::uint32_t record;  // a record index to spoil, or 11 for none
    std::uint16_t attribute;
    std::uint8_t u1;
  };
  // The first case clears the top address bit, so even the first follow finds no glyphs. The other
  // two start from a good font and then spoil record 4 (first column 40): one with the 8-bit texel
  // attribute 0x0084, the other with a last column of 39, below its first.
  const Case cases[] = {
      {"a table outside KSEG0", kSprites & 0x7FFFFFFF, 11, 0, 0},
      {"8-bit texels", kSprites, 4, 0x0084, 45},
      {"a glyph narrower than nothing", kSprites, 4, 0x0004, 39},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    layOutFont(m, c.table);
    zolte3::sprite_fonts::Fonts& fonts = zolte3::titleState(m.core).fonts;
    // follow reads guest memory again on every call. The first call sees the font before spoiling,
    // and the second must see the change: one bad record empties the whole digit font and resets
    // its texture origin.
    ASSERT_EQ(fonts.follow(m.core)[2].glyphs.size(), c.table == kSprites ? 11u : 0u);
    if (c.record < 11) {
      const std::uint32_t at = kSprites + 8 * (kFirst + c.record);
      poke8(m.core, at + 4, c.u1);
      poke16(m.core, at + 6, c.attribute);
    }
    const auto digits = fonts.follow(m.core)[2];
    EXPECT_TRUE(digits.glyphs.empty());
    EXPECT_EQ(digits.textureX, 0u);
  }
}

TEST(SpriteFonts, EmittedPrimitivesJoinTheFontOfTheirSprite) {
  constexpr std::uint32_t kText = 0x80160000;
  // Address of the '0' record. The eleven digit and slash records run through digitFont + 80.
  const std::uint32_t digitFont = kSprites + 8 * kFirst;
  struct Case {
    const char* name;
    std::uint32_t sprite;
    std::optional<std::uint8_t> font;
  };
  // Text sprites are 8-byte records from kText + 0x210 through kText + 0x510. An address 4 bytes
  // into one, or the record just past either range, joins no font.
  const Case cases[] = {
      {"first text sprite", kText + 0x210, 1}, {"last text sprite", kText + 0x510, 1},
      {"between text sprites", kText + 0x214, std::nullopt}, {"past the text sprites", kText + 0x518, std::nullopt},
      {"a digit", digitFont, 2}, {"the slash", digitFont + 80, 2},
      {"past the slash", digitFont + 88, std::nullopt}, {"before the digits", digitFont - 8, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    layOutFont(m, kSprites);
    poke32(m.core, 0x80070108, kText);
    // The cursor word marks where this sprite's emitted primitives end. Glyphs at 0x80120000 and
    // 0x80120028 lie below it and take the sprite's font; the cursor address itself does not.
    poke32(m.core, HUD3_CURSOR_WORD, 0x80120050);
    zolte3::sprite_fonts::emitted(m.core, c.sprite, 0x80120000);
    zolte::PacketLayers& layers = zolte::session(m.core).packetLayers;
    // Glyph fonts are answered only after a flatten seals the frame's layers.
    layers.flattened(false);
    EXPECT_EQ(layers.glyphFont(0x80120000), c.font);
    EXPECT_EQ(layers.glyphFont(0x80120028), c.font);
    EXPECT_EQ(layers.glyphFont(0x80120050), std::nullopt) << "the cursor is past the last";
  }
}

}  // namespace
