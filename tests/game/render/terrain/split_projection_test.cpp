/*
 * Tests how grid points are loaded into GTE vectors, how a run of slots is projected into screen
 * and depth words with edge bits, and how corner colours fade toward a far colour. putPoint lays a
 * point's depth, x and y as halfwords in a slot, and each case builds a fresh SplitFrame.
 */
#include "game/render/terrain/split_projection.h"

#include <gtest/gtest.h>
#include <fmt/format.h>

#include <array>
#include <vector>

#include "game/render/terrain/colour_fades.h"
#include "runtime/psx/cpu/gte.h"
#include "tests/game/render/terrain/split_frame.h"
#include "tests/support/native_harness.h"

namespace {

namespace terrain = zolte::guest_terrain;
using split_test::screen;
using split_test::slot;
using split_test::SplitFrame;

// A slot holds the depth at offset 0, x at 2 and y at 4.
void putPoint(Core& core, std::uint32_t index, std::int16_t d, std::int16_t x, std::int16_t y) {
  test_support::poke16(core, slot(index), static_cast<std::uint16_t>(d));
  test_support::poke16(core, slot(index) + 2, static_cast<std::uint16_t>(x));
  test_support::poke16(core, slot(index) + 4, static_cast<std::uint16_t>(y));
}

// Points within [-256, 255] go into the GTE 16 times larger; the vertical
// half is one sum with the sign-extended horizontal part.
TEST(GridVertex, SmallPointsAreScaledBySixteen) {
  struct Case {
    std::int16_t d, x, y;
    terrain::GridVertex expected;
  };
  // Take (3, -1, 7): vz is 3 × 16 = 48, and x becomes -16, whose sign extension borrows from the
  // upper half, giving (112 << 16) - 16. Any component outside [-256, 255], such as 256 or -300,
  // leaves the whole point unscaled.
  const Case cases[] = {
      {3, -1, 7, {48, (112u << 16) - 16, true}},
      {-256, 255, -256, {0xFFFFF000, 0xF0000FF0, true}},
      {256, 0, 0, {256, 0, false}},
      {0, 0, 256, {0, 256u << 16, false}},
      {0, -300, 1, {0, (1u << 16) - 300, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("({}, {}, {})", c.d, c.x, c.y));
    SplitFrame f;
    putPoint(f.core, 0, c.d, c.x, c.y);
    const terrain::GridVertex v = terrain::loadGridVertex(f.emit, slot(0));
    EXPECT_EQ(v.vz, c.expected.vz);
    EXPECT_EQ(v.vxy, c.expected.vxy);
    EXPECT_EQ(v.scaled, c.expected.scaled);
  }
}

TEST(GridProjection, WritesScreenAndDepthWordsWithEdgeBits) {
  // Only the point on the camera plane differs between the modes: it gets 0x5000 unclamped and
  // 0xF000 clamped.
  for (const bool clampNear : {false, true}) {
    SCOPED_TRACE(clampNear ? "clamping near points" : "not clamping");
    SplitFrame f;
    putPoint(f.core, 0, 512, 512, 0);  // not scaled: x 256, depth 512, above the top
    putPoint(f.core, 1, 64, 0, 32);    // scaled: x 0 (at left), y 128
    putPoint(f.core, 2, 0, 0, 0);      // on the camera plane
    putPoint(f.core, 3, 64, 128, 32);  // x 512 (at right)
    // Slot 4 is seeded with a non-zero word so the test can show that projecting four points
    // clears the word after them.
    test_support::poke32(f.core, slot(4), 0xDEADBEEF);
    terrain::projectGrid(f.frame, 4, clampNear);

    EXPECT_EQ(test_support::peek32(f.core, slot(0)), screen(256, 0));
    EXPECT_EQ(test_support::peek32(f.core, slot(0) + 4), 0x1000u | 512);
    EXPECT_EQ(test_support::peek32(f.core, slot(1)), screen(0, 128));
    EXPECT_EQ(test_support::peek32(f.core, slot(1) + 4), 0x4000u | 64);
    // Beside the depth, 0x1000 marks a point above the top, 0x4000 one at the left and 0x8000 one
    // at the right.
    EXPECT_EQ(test_support::peek32(f.core, slot(2) + 4), clampNear ? 0xF000u : 0x5000u);
    EXPECT_EQ(test_support::peek32(f.core, slot(3)), screen(512, 128));
    EXPECT_EQ(test_support::peek32(f.core, slot(3) + 4), 0x8000u | 64);
    EXPECT_EQ(test_support::peek32(f.core, slot(4)), 0u) << "the look-ahead word after the last point";
  }
}

// A scaled point's precise depth is in the grid's own units, and the GTE's
// depth unit is the same afterwards.
TEST(GridProjection, ScaledPointsKeepTheirDepthInUnscaledUnits) {
  SplitFrame f;
  putPoint(f.core, 0, 100, 0, 50);
  putPoint(f.core, 1, 400, 0, 200);
  terrain::projectGrid(f.frame, 2, false);
  EXPECT_FLOAT_EQ(f.emit.loadVertex(slot(0)).depth, 100.0f);
  EXPECT_FLOAT_EQ(f.emit.loadVertex(slot(1)).depth, 400.0f);
  // Projection leaves the GTE's depth scale at 1 and its bias at 0.
  EXPECT_EQ(f.core.gte().baseDepthScale, 1.0f);
  EXPECT_EQ(f.core.gte().baseDepthBias, 0.0f);
}

TEST(CornerColours, FadeTowardTheFarColourUnlessTheSectorIsUnfaded) {
  struct Case {
    const char* name;
    std::uint32_t factor;
    std::uint32_t unfaded;
    std::array<std::uint32_t, 2> expected;
    std::uint32_t ir0;
    std::uint32_t rgbc;
  };
  const std::array<std::uint32_t, 2> colours = {0x3C405060, 0x3C000000};
  // With factor 0 nothing is touched. An unfaded sector keeps its colours but sets IR0 to 4096 and
  // RGBC to the first colour. A whole fade turns both corners into the far colour under their own
  // command byte 0x3C and leaves RGBC as the last corner's colour.
  const Case cases[] = {
      {"no fog", 0, 0, colours, 0x123, 0x456},
      {"unfaded sector", 4096, 1, colours, 4096, colours[0]},
      {"whole fade", 4096, 0, {0x3C102030, 0x3C102030}, 4096, colours[1]},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SplitFrame f;
    psx::cpu::Gte& gte = f.core.gte();
    // The far colour goes in before the fade registers and the saved IR0/RGBC values, so each case
    // starts from the same far colour.
    terrain::loadFarColour(gte, 0x00102030);
    gte.writeControl(11, c.factor);
    gte.writeControl(12, c.unfaded);
    gte.writeData(8, 0x123);
    gte.writeData(6, 0x456);
    std::array<std::uint32_t, 2> faded = colours;
    terrain::loadCornerColours(f.frame, faded);
    EXPECT_EQ(faded, c.expected);
    EXPECT_EQ(gte.readData(8), c.ir0);
    EXPECT_EQ(gte.readData(6), c.rgbc);
  }
}

}  // namespace
