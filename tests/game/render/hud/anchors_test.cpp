/*
 * Checks that HUD pieces move by the display margin. The checks cover the generic anchor
 * correction, the second title's sprite emitter and its anchor overrides, and the third title's
 * widget overrides. Each case builds a fresh Machine, widens or crops its picture, lays out guest
 * memory with pokes and sets argument registers. It then runs either a native routine or guest
 * code through registered overrides. Finally it reads back packet words, saved registers, vertex
 * places and the session's packet layers.
 */
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <vector>

#include "game/core/session.h"
#include "game/render/hud/ui_anchor.h"
#include "game/render/hud/zolte2_hud_anchor.h"
#include "game/render/hud/zolte3_hud_anchor.h"
#include "game/render/hud/zolte3_hud_slide.h"
#include "game/render/hud/zolte3_title_state.h"
#include "runtime/psx/core/code_module.h"
#include "runtime/psx/cpu/vertex_places.h"
#include "tests/game/render/hud/guest/hud_guest.h"
#include "tests/game/render/hud/hud_machine.h"
#include "tests/support/native_harness.h"

namespace {

using hud_test::Machine;
using test_support::peek32;
using test_support::peekWords;
using test_support::poke32;
using test_support::poke8;
using zolte::ui_anchor::Anchor;
using Words = std::vector<std::uint32_t>;

// With margin 53, the left edge's correction is -53, the right edge's is +53 and the centred
// element's is 0. A margin of 0 gives 0 for every anchor.
TEST(UiAnchor, MovesEdgeElementsByTheDisplayMargin) {
  struct Case {
    std::int32_t margin;
    Anchor anchor;
    std::int32_t correction;
  };
  const Case cases[] = {
      {0, Anchor::kLeftEdge, 0},   {0, Anchor::kRightEdge, 0},  {0, Anchor::kCentred, 0},
      {53, Anchor::kLeftEdge, -53}, {53, Anchor::kRightEdge, 53}, {53, Anchor::kCentred, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("margin {}, {}", c.margin, zolte::ui_anchor::anchorName(c.anchor)));
    Machine m;
    m.widen(c.margin);
    EXPECT_EQ(zolte::ui_anchor::correction(m.core, {"test", 1}, c.anchor), c.correction);
    m.core.gpr[6] = 10;
    zolte::ui_anchor::shiftArgument(m.core, 6, {"test", 1}, c.anchor);
    // The register is unsigned, so for the left edge 10 - 53 = -43 must come back as its 32-bit
    // wrap rather than saturating at zero.
    EXPECT_EQ(m.core.gpr[6], static_cast<std::uint32_t>(10 + c.correction)) << "wraps below zero";
  }
}

// The second title's HUD sprite emitter.
constexpr std::uint32_t kCursor = 0x80067030;
// This word holds the address of the overlay bin's pair, whose first word gets the new packet.
constexpr std::uint32_t kBin = 0x80067000;
constexpr std::uint32_t kPair = 0x80110000;
// The cursor points here, so the emitted primitive starts at this address.
constexpr std::uint32_t kPacket = 0x80120000;
// A draw of this record is tagged with glyph font 1, while the record 40 bytes past it gets no
// glyph font.
constexpr std::uint32_t kDigitRecord = 0x80062E1C;

// The arguments are a0 = record, a1 = x, a2 = y and a3 = size index 2. s0 and ra are set to known
// values so the test can see them saved below sp.
void layOutElement(Machine& m, std::uint32_t record) {
  poke32(m.core, kCursor, kPacket);
  poke32(m.core, kBin, kPair);
  poke8(m.core, 0x800634B8 + 2, 12);  // size 2: 12 x 9
  poke8(m.core, 0x800634D0 + 2, 9);
  // The record's bytes are poked through KSEG0 even when the record is given below it, as in the
  // 0x00062E1C case.
  const std::uint32_t at = record | 0x80000000u;
  poke8(m.core, at, 0x10);      // u
  poke8(m.core, at + 1, 0x20);  // v
  poke8(m.core, at + 2, 0x81);  // semi-transparent, CLUT x bit 0
  poke8(m.core, at + 3, 5);     // CLUT row
  m.core.gpr[4] = record;
  m.core.gpr[5] = 0xFFFFFFFD;  // x -3
  m.core.gpr[6] = 40;
  m.core.gpr[7] = 2;
  // The emitter must save this at sp - 8, which the test checks after the draw.
  m.core.gpr[16] = 0x5005;
  m.core.gpr[29] = test_support::kCallStack;
  m.core.gpr[31] = 0x80052000;
}

// A KSEG0 record gives a 5-word sprite and returns its packet in v0. A record below KSEG0 gives a
// 9-word quad, returns 0, and has its u mirrored: the left corners take u 0x1B = 0x10 + 12 - 1 and
// the right corners 0x10. The quad's corners are (-3,40), (9,40), (-3,49) and (9,49), from width
// 12 and height 9.
TEST(Zolte2HudElement, DrawsASpriteOrAMirroredQuadWithSlidPlaces) {
  struct Case {
    const char* name;
    std::uint32_t record;
    Words words;
    std::uint32_t v0;
    std::uint32_t next;
    std::vector<std::uint32_t> corners;
    std::optional<std::uint8_t> glyphFont;
  };
  // y 40 sits in the high halfword and x -3 in the low halfword as 0xFFFD.
  const std::uint32_t vertex = (40u << 16) | 0xFFFD;
  const std::uint32_t clut = 0x4161;
  const Case cases[] = {
      {"a digit sprite",
       kDigitRecord,
       {0x04000000, 0x66808080, vertex, clut << 16 | 0x2010, 9u << 16 | 12},
       kPacket,
       kPacket + 20,
       {8},
       1},
      {"a sprite past the digits",
       kDigitRecord + 40,
       {0x04000000, 0x66808080, vertex, clut << 16 | 0x2010, 9u << 16 | 12},
       kPacket,
       kPacket + 20,
       {8},
       std::nullopt},
      {"an element outside KSEG0",
       0x00062E1C,
       {0x09000000, 0x2E808080, vertex, clut << 16 | 0x201B, (40u << 16) | 9, 0x38u << 16 | 0x2010,
        (49u << 16) | 0xFFFD, 0x281B, (49u << 16) | 9, 0x2810},
       0,
       kPacket + 40,
       {8, 16, 24, 32},
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    // Without the crop the interface layers are not collected, and glyphFont/uiPacket would have
    // nothing to report.
    m.crop();
    m.core.vertexPlaces().track(true);
    layOutElement(m, c.record);
    // The 0.25 is the fraction added to each placed y, checked below.
    zolte2::hud_element::draw(m.core, 0.25f);
    EXPECT_EQ(peekWords(m.core, kPacket, c.words.size()), c.words);
    EXPECT_EQ(m.core.gpr[2], c.v0);
    EXPECT_EQ(m.core.gpr[3], c.next);
    EXPECT_EQ(peek32(m.core, kCursor), c.next);
    EXPECT_EQ(peek32(m.core, kPair), kPacket) << "appended to the overlay bin";
    EXPECT_EQ(peek32(m.core, test_support::kCallStack - 4), 0x80052000u);
    EXPECT_EQ(peek32(m.core, test_support::kCallStack - 8), 0x5005u);
    // A corner at 0xFFFD with y 40 must be placed at x -3.0 and y 40.25: x is the halfword read as
    // signed, and y gains the fraction.
    for (const std::uint32_t corner : c.corners) {
      const std::uint32_t word = peek32(m.core, kPacket + corner);
      const auto place = m.core.vertexPlaces().at(kPacket + corner, word);
      ASSERT_TRUE(place.has_value()) << "corner +" << corner;
      EXPECT_EQ(place->x, static_cast<float>(static_cast<std::int16_t>(word)));
      EXPECT_EQ(place->y, static_cast<float>(word >> 16) + 0.25f);
    }
    zolte::PacketLayers& layers = zolte::session(m.core).packetLayers;
    // The layers are flattened before they are queried.
    layers.flattened(false);
    EXPECT_EQ(layers.glyphFont(kPacket), c.glyphFont);
    EXPECT_TRUE(layers.uiPacket(kPacket, 0));
  }
}

// Only returns to 0x80052E94 and 0x80052F3C count as meters and gain the 53 margin. A call from
// 0x80052E90 keeps x 100.
TEST(Zolte2HudAnchor, MovesOnlyTheMetersToTheRightEdge) {
  struct Case {
    std::uint32_t ra;
    std::uint32_t x;
  };
  const Case cases[] = {{0x80052E94, 100 + 53}, {0x80052F3C, 100 + 53}, {0x80052E90, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("called from 0x{:08X}", c.ra));
    Machine m;
    m.widen(53);
    layOutElement(m, 0x80150000);
    // Replaces layOutElement's x of -3 so the shift is easy to read.
    m.core.gpr[5] = 100;
    m.core.gpr[31] = c.ra;
    zolte2::hud_anchor::spriteEmitter(m.core);
    // The vertex word at packet + 8 holds y 40 high and the shifted x low.
    EXPECT_EQ(peek32(m.core, kPacket + 8), (40u << 16) | c.x);
  }
}

// The counter drawer moves the left counter's x to the left edge and the
// right one's to the right edge before the game's routine draws them.
TEST(Zolte2HudAnchor, MovesTheCountersToTheirEdges) {
  struct Case {
    const char* name;
    std::uint32_t counter;
    std::uint32_t x;
  };
  // Counter 0x8006765C goes left by 53 and 0x80067664 goes right by 53. The counter between them
  // keeps x 100.
  const Case cases[] = {
      {"left", 0x8006765C, 100 - 53}, {"right", 0x80067664, 100 + 53}, {"another", 0x80067660, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    m.widen(53);
    const std::vector<std::uint8_t> code(0x1000, 0);
    // The ZOLTE2 module is activated over that address range, with a digest of the zero-filled
    // bytes, before registerOverrides runs.
    psx::code_module::activate(m.core, "ZOLTE2", {0x00052000, 0x00053000}, psx::code_module::digest(code));
    // The game's drawer stood in for: notes the x (a2) it was given.
    const std::uint32_t notesX[] = {0x3C19800A, 0xAF260000, 0x03E00008, 0x00000000};
    // This is the address the overrides wrap and the test calls.
    test_support::pokeWords(m.core, 0x8005251C, notesX);
    zolte2::hud_anchor::registerOverrides(m.core);
    // a0 is the counter, a1 is 0 and a2 is x 100.
    const std::uint32_t arguments[] = {c.counter, 0, 100};
    ASSERT_TRUE(test_support::callGuest(m.core, 0x8005251C, arguments).result.returned());
    // The guest routine writes the x it received at 0x800A0000.
    EXPECT_EQ(peek32(m.core, 0x800A0000), c.x);
  }
}

// The third title's widgets, drawn by the test program: an icon at x 100,
// then the value 42 at x 200, each at y 20.
constexpr std::uint32_t kSprites = 0x80140000;

// The sprite table at kSprites starts its eleven 8-byte digit entries at index 2, matching the
// halfword 2 written here. The widget test's digit2 and digit4 use the same 2 + j offset.
void layOutDigitFont(Machine& m) {
  poke32(m.core, 0x8006C788, kSprites);
  test_support::poke16(m.core, 0x800719CC, 2);
  for (std::uint32_t j = 0; j < 11; ++j) {
    const std::uint32_t at = kSprites + 8 * (2 + j);
    poke32(m.core, at, (0u << 8) | (8 * j));           // u0, v0 = 0
    poke32(m.core, at + 4, (10u << 8) | (8 * j + 7));  // u1 = u0 + 7, v1 = 10
  }
  // icon_body writes one 40-byte primitive per call from this cursor. So the icon lands at
  // 0x80120000 and the two digits at 0x80120028 and 0x80120050.
  poke32(m.core, HUD3_CURSOR_WORD, 0x80120000);
}

// The log holds a count followed by three words per call, so 3 * count words are read.
Words iconCalls(Machine& m) { return peekWords(m.core, HUD_ICON_LOG + 4, 3 * peek32(m.core, HUD_ICON_LOG)); }

// Value 42 is drawn right to left. Digit 2 goes at 200 + 7 = 207, then digit 4 at 200, both at y
// 20 - 5 = 15. The widget's shift moves the icon and the value's x once, and the digits inherit it
// without moving again.
TEST(Zolte3HudAnchor, WidgetsMoveTheirIconsAndValuesOnce) {
  struct Case {
    const char* name;
    std::uint32_t widget;
    std::int32_t shift;
  };
  const Case cases[] = {
      {"left", 0x80067248, -53}, {"right", 0x800672F0, 53}, {"centred", 0x8006729C, 0}, {"another", 0x80067000, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    m.widen(53);
    layOutDigitFont(m);
    zolte3::hud_anchor::registerOverrides(m.core);
    ASSERT_TRUE(test_support::callGuest(m.core, 0x80029904, std::array{c.widget}).result.returned());
    const auto x = [&](std::int32_t at) { return static_cast<std::uint32_t>(at + c.shift); };
    const std::uint32_t digit2 = kSprites + 8 * (2 + 2);
    const std::uint32_t digit4 = kSprites + 8 * (2 + 4);
    // Digits advance 7 and drop 5; the value's x is moved once, its digits not again.
    EXPECT_EQ(iconCalls(m), (Words{HUD_WIDGET_ICON, x(100), 20, digit2, x(207), 15, digit4, x(200), 15}));
    // After the widget returns, the title's HUD state is cleared: no current widget and not inside
    // a value.
    EXPECT_EQ(zolte3::titleState(m.core).hud.widget, 0u);
    EXPECT_FALSE(zolte3::titleState(m.core).hud.inValue);
    zolte::PacketLayers& layers = zolte::session(m.core).packetLayers;
    layers.flattened(false);
    // Only the digit primitives carry glyph font 2; the icon primitive has none.
    EXPECT_EQ(layers.glyphFont(0x80120000), std::nullopt) << "the icon is no glyph";
    EXPECT_EQ(layers.glyphFont(0x80120028), std::optional<std::uint8_t>(2));
    EXPECT_EQ(layers.glyphFont(0x80120050), std::optional<std::uint8_t>(2));
  }
}

}  // namespace
