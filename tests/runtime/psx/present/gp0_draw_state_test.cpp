/*
 * Drives Gp0DrawState, which runs GP0 command words against the draw registers it inherits from
 * Gp0DrawRegisters, and checks what each command leaves there. setControl must come first: it sets
 * whether texture disable may be taken and the displayed field's skip parity. execute then reports
 * whether it may have changed a register. Cases compare whole register sets through describe or
 * through the base class, so a stray write to any field fails them. Later tests cover building
 * from a RecordDrawState, stamping primitives with apply, and a seeded sweep over every command
 * byte.
 */
#include "runtime/psx/present/gp0_draw_state.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

using psx::gpu::Gp0DrawRegisters;
using psx::gpu::Gp0DrawState;
using psx::present::DrawPrimitive;
using psx::present::PrimitiveKind;
using psx::present::RecordDrawState;
using Words = std::vector<std::uint32_t>;

// Control is set before executing because texture-disable bits in the words are taken only when
// allowed was set first; skip parity -1 keeps the field out of play.
Gp0DrawState executed(const Words& words, bool allowed = false) {
  Gp0DrawState state;
  state.setControl(allowed, -1);
  state.execute(words);
  return state;
}

TEST(Gp0DrawState, EnvironmentCommandsSetTheirRegisters) {
  // expect edits a default-controlled state into the registers the words should produce, so each
  // case names only the fields it turns.
  struct Case {
    Words words;
    bool allowed;
    std::function<void(Gp0DrawRegisters&)> expect;
  };
  const Case cases[] = {
      {{0xE1000000 | 0x1F | 3 << 5 | 1 << 7}, false,
       [](auto& r) {
         // Page x is the low four bits times 64, so 0xF gives 960. Bit 4 gives y 256, bits 5-6 the
         // blend and bits 7-8 the mode.
         r.pageX = 960;
         r.pageY = 256;
         r.blendMode = 3;
         r.textureMode = 1;
       }},
      // The reserved depth 3 is 15-bit direct.
      {{0xE1000180}, false, [](auto& r) { r.textureMode = 2; }},
      // Texture disable only while GP1(09h) allows it; flips and dfe always.
      {{0xE1003800}, false,
       [](auto& r) {
         // Bit 11 is set here too, but with allowed false texture disable stays off while both
         // flips are taken.
         r.flipX = true;
         r.flipY = true;
       }},
      {{0xE1000800}, true,
       [](auto& r) {
         // With allowed true, bit 11 sets textureDisable, and textureDisableAllowed mirrors the
         // control setting.
         r.textureDisable = true;
         r.textureDisableAllowed = true;
       }},
      {{0xE1000400}, false, [](auto& r) { r.drawToDisplay = true; }},
      {{0xE2000000 | 1 | 2 << 5 | 3 << 10 | 4 << 15}, false,
       [](auto& r) {
         // Mask x sits in bits 0-4, mask y in 5-9, offset x in 10-14 and offset y in 15-19.
         r.windowMaskX = 1;
         r.windowMaskY = 2;
         r.windowOffsetX = 3;
         r.windowOffsetY = 4;
       }},
      {{0xE3000000 | 17 | 300 << 10}, false,
       [](auto& r) {
         // Left comes from bits 0-9 and top from bit 10 up.
         r.areaLeft = 17;
         r.areaTop = 300;
       }},
      {{0xE4000000 | 1023 | 511 << 10}, false,
       [](auto& r) {
         // 1023 fills all ten bits of the right field.
         r.areaRight = 1023;
         r.areaBottom = 511;
       }},
      {{0xE5000400}, false, [](auto& r) { r.offsetX = -1024; }},
      {{0xE5200000}, false, [](auto& r) { r.offsetY = -1024; }},
      {{0xE53FF800 | 5}, false,
       [](auto& r) {
         // Offsets are 11-bit signed, with x in bits 0-10 and y in bits 11-21. Here 0x3FF800 fills
         // y's field, giving -1, while x reads 5. The two cases above set only each field's sign
         // bit, giving -1024.
         r.offsetX = 5;
         r.offsetY = -1;
       }},
      {{0xE6000003}, false,
       [](auto& r) {
         // Bit 0 is maskSet and bit 1 maskCheck; the describe test confirms this with 0xE6000001.
         r.maskSet = true;
         r.maskCheck = true;
       }},
      // A textured polygon takes its page from its second texture word: word
      // 4 when flat, word 5 when Gouraud, with texture disable when allowed.
      {{0x2C000000, 0, 0x7FFF0000, 0, 0x09A50000, 0, 0}, true,
       [](auto& r) {
         // Page word 0x09A5 gives x 5 * 64 = 320, y 0 and blend 1. Its mode bits read 3 and land
         // as 2, and bit 11 sets texture disable. Seven words are fewer than the nine a 0x2C quad
         // takes, yet word 4 is present, so the page is still taken.
         r.pageX = 320;
         r.pageY = 0;
         r.blendMode = 1;
         r.textureMode = 2;
         r.textureDisable = true;
         r.textureDisableAllowed = true;
       }},
      {{0x34000000, 0, 0, 0, 0, 0x00110000, 0, 0, 0}, false,
       [](auto& r) {
         // The Gouraud layout puts the page in word 5: 0x0011 gives x 64 and y 256.
         r.pageX = 64;
         r.pageY = 256;
       }},
      // Untextured, cut short, or no command at all: nothing changes.
      {{0x28000000, 0, 0x7FFF0000, 0, 0x09A50000}, false, [](auto&) {}},
      {{0x2C000000, 0, 0, 0}, false, [](auto&) {}},
      {{0x02FFFFFF, 0, 0x00100010}, false, [](auto&) {}},
      {{}, false, [](auto&) {}},
  };
  // expected gets the same setControl as the executed state, so only the lambda's fields should
  // differ from a fresh one.
  for (const Case& c : cases) {
    // An empty packet has no command byte, so the trace shows 0.
    SCOPED_TRACE(fmt::format("{:08X} allowed {}", c.words.empty() ? 0 : c.words[0], c.allowed));
    Gp0DrawState expected;
    expected.setControl(c.allowed, -1);
    c.expect(expected);
    EXPECT_EQ(describe(executed(c.words, c.allowed)), describe(expected));
  }
}

TEST(Gp0DrawState, SkipParityFollowsDrawingToTheDisplayedField) {
  Gp0DrawState state;
  state.setControl(false, 1);
  // setControl sets the displayed field's skip, and with no draw-to-display in force skipParity
  // follows it.
  EXPECT_EQ(state.skipParity, 1);
  // Bit 10, drawing to the displayed field, drops skipParity to -1 while displaySkip keeps 1.
  state.execute(Words{0xE1000400});
  EXPECT_EQ(state.skipParity, -1);
  EXPECT_EQ(state.displaySkip, 1);
  // Clearing bit 10 restores the displayed skip.
  state.execute(Words{0xE1000000});
  EXPECT_EQ(state.skipParity, 1);
  // A new displayed skip of -1 passes straight through while draw-to-display is off.
  state.setControl(false, -1);
  EXPECT_EQ(state.skipParity, -1);
}

TEST(Gp0DrawState, BuiltFromARecordStateKeepsItsSkipAsTheDisplays) {
  RecordDrawState record;
  record.offsetX = 7;
  record.skipParity = 0;
  // Construction takes the register fields from the record, and the record's skipParity becomes
  // displaySkip.
  const Gp0DrawState state(record);
  EXPECT_EQ(state.record(), record);
  EXPECT_EQ(state.displaySkip, 0);
  // A built state starts with each of these fields off.
  EXPECT_FALSE(state.textureDisable || state.textureDisableAllowed || state.flipX || state.flipY ||
               state.drawToDisplay);
  Gp0DrawState reset = state;
  reset.softReset();
  // softReset returns every register to its default, including those the record supplied; the cast
  // limits the comparison to register fields.
  EXPECT_EQ(static_cast<const Gp0DrawRegisters&>(reset), Gp0DrawRegisters{});
}

TEST(Gp0DrawState, ApplyWrapsOnlySpritesAndFlipsOnlyTexturedOnes) {
  // Bits 12-13 set both flips, then offset x becomes 100.
  Gp0DrawState state = executed({0xE1003000});
  state.execute(Words{0xE5000000 | 100});
  struct Case {
    PrimitiveKind kind;
    bool textured;
    std::int32_t x;
    bool flipped;
  };
  // A sprite's x goes 1000 + 100 = 1100, which wraps as an 11-bit signed value to 1100 - 2048 =
  // -948. Polygons and lines keep 1100. Only textured sprites take the flips.
  const Case cases[] = {
      {PrimitiveKind::kSprite, true, -948, true},
      {PrimitiveKind::kSprite, false, -948, false},
      {PrimitiveKind::kPolygon, true, 1100, false},
      {PrimitiveKind::kLine, false, 1100, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("kind {} textured {}", static_cast<int>(c.kind), c.textured));
    DrawPrimitive primitive;
    primitive.kind = c.kind;
    primitive.textured = c.textured;
    // apply moves only the first vertexCount vertices, so the sprite's second vertex stays at 1000
    // while a two-vertex line moves both.
    primitive.vertexCount = c.kind == PrimitiveKind::kSprite ? 1 : 2;
    primitive.vertices[0].x = 1000;
    primitive.vertices[1].x = 1000;
    state.apply(primitive);
    EXPECT_EQ(primitive.vertices[0].x, c.x);
    EXPECT_EQ(primitive.vertices[1].x, c.kind == PrimitiveKind::kSprite ? 1000 : 1100);
    EXPECT_EQ(primitive.flipX, c.flipped);
    EXPECT_EQ(primitive.flipY, c.flipped);
    // Each primitive also takes the full recorded state.
    EXPECT_EQ(primitive.state, state.record());
  }
}

TEST(Gp0DrawState, DescribeNamesEveryRegister) {
  // Bits 10-13 set draw-to-display, texture disable (allowed here) and both flips. 0x15 gives page
  // (320,256), with blend 2 and mode 1.
  Gp0DrawState state = executed({0xE1003C00 | 0x15 | 2 << 5 | 1 << 7}, true);
  // Offset word 0x7FF reads back as x -1, y 0.
  for (const std::uint32_t word : {0xE3000000u | 1 | 2 << 10, 0xE4000000u | 3 | 4 << 10, 0xE5000000u | 0x7FF,
                                   0xE2000000u | 1 | 2 << 5 | 3 << 10 | 4 << 15, 0xE6000001u}) {
    state.execute(Words{word});
  }
  // Skip reads -1 because setControl passed -1, and draw-to-display also gives -1.
  EXPECT_EQ(describe(state),
            "area (1,2)-(3,4) offset (-1,0) page (320,256) mode 1 blend 2 window 1/2 3/4 mask set true check false "
            "skip -1 texDisable true/true flip xy dfe true displaySkip -1");
}

// A textured polygon's page against the page in force, each field of the
// attribute turned alone: the report and the registers must be what taking
// the page outright gives.
TEST(Gp0DrawState, APolygonPageReportsEachFieldItTurns) {
  // changes is what execute must report; the register comparison applies either way.
  struct Case {
    const char* what;
    std::uint16_t inForce;
    std::uint16_t polygon;
    bool allowed;
    bool changes;
  };
  // 0x0125 is x 5, blend 1 and mode 2. Each other value turns one field, such as 0x0124 for x 4 or
  // 0x00A5 for mode 1. 0xF725 differs only in bits 9, 10 and 12-15.
  const Case cases[] = {
      {"the same page", 0x0125, 0x0125, true, false},
      {"x", 0x0125, 0x0124, true, true},
      {"y", 0x0125, 0x0135, true, true},
      {"blend", 0x0125, 0x0145, true, true},
      {"mode", 0x0125, 0x00A5, true, true},
      {"the reserved mode is the 15-bit one in force", 0x0105, 0x0185, true, false},
      {"texture disable, allowed", 0x0125, 0x0925, true, true},
      {"texture disable, refused", 0x0125, 0x0925, false, false},
      {"texture disable turned off", 0x0925, 0x0125, true, true},
      {"bits a page does not hold", 0x0125, 0xF725, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The page in force comes from an E1 word run under the case's control setting.
    Gp0DrawState state = executed({0xE1000000u | c.inForce}, c.allowed);
    Gp0DrawState expected = state;
    // setTexPage is the reference for what taking the polygon's page outright must do.
    expected.setTexPage(c.polygon);
    for (const bool gouraud : {false, true}) {
      // Flat: colour, then vertex and texture words; the page rides in
      // the second texture word.
      Words words = gouraud ? Words{0x34000000, 0, 0x7FFF0000, 0, 0, 0, 0, 0, 0}
                            : Words{0x24000000, 0, 0x7FFF0000, 0, 0, 0, 0};
      // The page rides in the upper half; the lower half is filled with ones.
      words[gouraud ? 5 : 4] = std::uint32_t{c.polygon} << 16 | 0xFFFF;
      Gp0DrawState taking = state;
      // Each layout starts from its own copy of the same state.
      EXPECT_EQ(taking.execute(words), c.changes) << (gouraud ? "gouraud" : "flat");
      EXPECT_EQ(static_cast<const Gp0DrawRegisters&>(taking), static_cast<const Gp0DrawRegisters&>(expected));
    }
  }
}

// The recorder compares its state with the core's only after a command
// that reports it may have changed it: one that reports no change must leave
// every register as it was. Every command byte, random words, varied states.
TEST(Gp0DrawState, ExecuteReportsEveryChange) {
  // A fixed xorshift seed makes the sweep the same on every run.
  std::uint32_t seed = 0x2545F491u;
  const auto random = [&] {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    return seed;
  };
  int unchanged = 0;
  // 256 command bytes with 32 trials each gives 8192 packets in all.
  for (std::uint32_t command = 0; command < 256; ++command) {
    for (int trial = 0; trial < 32; ++trial) {
      Gp0DrawState state;
      // Texture-disable permission is random, and skip parity is -1, 0 or 1.
      state.setControl((random() & 1) != 0, static_cast<std::int32_t>(random() % 3) - 1);
      // Three random E1-E6 words vary the registers in force.
      for (int i = 0; i < 3; ++i) state.execute(Words{(0xE1 + random() % 6) << 24 | (random() & 0xFFFFFF)});
      // Half the time a polygon's page repeats the one in force, now and
      // then with only its texture-disable bit turned.
      const std::uint32_t page = (random() & 1) ? (0xE1000000 | (random() & 0xFFF)) : 0;
      if (page != 0) state.execute(Words{page});
      Words words{command << 24 | (random() & 0xFFFFFF)};
      for (int i = 0; i < 11; ++i) words.push_back(random());
      // Takes the page's low half, with bit 11 toggled half the time; the mask drops the E1
      // command byte.
      const std::uint32_t repeated = (page ^ (random() & 1) << 11) & 0xFFFF;
      // Command bit 0x10 picks word 5, as in Gouraud layouts, and word 4 otherwise; for other
      // commands it is just one more word.
      if (page != 0) words[(command & 0x10) ? 5 : 4] = repeated << 16 | (random() & 0xFFFF);
      const Gp0DrawRegisters before = state;
      // Only packets that report no change are checked.
      if (state.execute(words)) continue;
      ++unchanged;
      EXPECT_EQ(static_cast<const Gp0DrawRegisters&>(state), before) << fmt::format("0x{:08X}", words[0]);
    }
  }
  // This keeps the check from passing vacuously, as it would if execute reported a change for
  // almost every packet.
  EXPECT_GT(unchanged, 4000);
}

}  // namespace
