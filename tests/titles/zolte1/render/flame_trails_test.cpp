/*
 * Tests the first title's flame-trail override. Scene places the guest routines, registers the
 * flame overrides and writes the shared scene, in that order. Each test places parts, calls the
 * routine at kRoutine, and checks the packets, bins, cursor, returned v0 and v1, and GTE
 * registers. expectedFlame rebuilds the tip triangles and ribbon quads that placeFlame should
 * produce, so each test compares against the whole packet stream.
 */
#include "titles/zolte1/render/flame_trails.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/gte.h"
#include "tests/support/native_contract.h"
#include "tests/support/native_harness.h"
#include "tests/titles/zolte1/render/effects_scene.h"
#include "tests/titles/zolte1/render/flame_scene.h"

namespace {

using namespace effects_test;
using namespace flame_test;
using test_support::peek32;
using test_support::peekWords;
using test_support::poke32;
using test_support::poke8;

// The flame scene over the effects view, with the flame's override.
struct Scene : Machine {
  Scene() {
    // The routines are placed before registering, because the overrides need a code image to be
    // installed in.
    placeRoutines(core);
    zolte1::flame::registerOverrides(core);
    placeScene(core);
  }

  void placeFlame(std::uint32_t part) { flame_test::placeFlame(core, part); }

  void run() {
    // The test fails unless the guest call returns. The returned v0 and v1 are kept for the
    // checks.
    const auto call = test_support::callGuest(core, kRoutine);
    ASSERT_TRUE(call.result.returned());
    v0 = call.v0;
    v1 = call.v1;
  }

  std::uint32_t v0 = 0;
  std::uint32_t v1 = 0;
};

}  // namespace

namespace {

// What placeFlame draws: two front-facing tip triangles in bin 13 (the
// apex at depth 2000), then three ribbon quadrilaterals, the first in bin 5
// and the last two, the second a half step, in bin 4.
struct DrawnFlame {
  Words tips;
  Words quads;
  std::uint32_t lastRight = 0;
  std::uint32_t lastLeftUv = 0;
};

DrawnFlame expectedFlame(bool wide, std::uint32_t at) {
  // e is the half-width: 44 when narrow, 64 when wide.
  const std::int32_t e = wide ? 64 : 44;
  // i = e * 4096 >> 11 = 2e, which is 88 when narrow and 128 when wide.
  const std::int32_t i = e * 4096 >> 11;
  const std::array<std::uint32_t, 4> colours = wide ? kWideTipColours : kTipColourWords;
  const std::uint32_t apex = project(400, 0, 2000);
  // The wide tip's first base point lies only half as far, at -64 rather than -128.
  const std::uint32_t p0 = project(0, wide ? -i >> 1 : -i, 1250);
  const std::uint32_t p1 = project(i, 0, 1250);
  const std::uint32_t p2 = project(-i, 0, 1250);
  DrawnFlame d;
  // Each triangle is seven words, and the first links to the second at at + 28.
  d.tips = {0x06000000 | ((at + 28) & 0xFFFFFF), colours[0], apex, colours[2], p1, colours[1], p0,
            0x06000000, colours[1], p0, colours[2], p1, colours[3], p2};
  const std::uint32_t left = wide ? kWideLeftUv : kLeftUv;
  const std::uint32_t right = wide ? kWideRightUv : kRightUv;
  const std::uint32_t pairs[4][2] = {{project(i, 0, 1250), project(-i, 0, 1250)},
                                     {project(i, 0, 1000), project(-i, 0, 1000)},
                                     {project(i, 0, 800), project(-i, 0, 800)},
                                     {project(16, 0, 800), project(-16, 0, 800)}};
  const std::uint32_t grey[4] = {0x3E767676, 0x3E6C6C6C, 0x3E626262, 0x3E5D5D5D};
  const std::uint32_t uv[4] = {0xA00, 0x1400, 0x1E00, 0x2300};
  for (std::uint32_t q = 0; q < 3; ++q) {
    // The quads start at at + 56 and take 52 bytes each, so only the middle quad links forward, to
    // the last one at at + 160.
    const std::uint32_t tag = q == 1 ? 0x0C000000 | ((at + 160) & 0xFFFFFF) : 0x0C000000;
    const std::uint32_t n = q + 1;
    const Words quad = {tag,     grey[q],        pairs[q][0],  left + uv[q], grey[q], pairs[q][1], right + uv[q],
                        grey[n], pairs[n][0],    left + uv[n], grey[n],      pairs[n][1], right + uv[n]};
    d.quads.insert(d.quads.end(), quad.begin(), quad.end());
  }
  // The routine's v0 and v1 end as the last quad's right point and left UV.
  d.lastRight = pairs[3][1];
  d.lastLeftUv = left + uv[3];
  return d;
}

TEST(FlameTrails, DrawsNothingAndPlacesTheAnchorWhileNoPartIsLive) {
  // A zero or negative stage leaves every part unlive.
  for (const std::int8_t stage : {0, -1, -128}) {
    SCOPED_TRACE(stage);
    Scene s;
    for (std::uint32_t p = 0; p < 8; ++p) {
      s.placeFlame(p);
      poke8(s.core, kStages + p, static_cast<std::uint8_t>(stage));
    }
    test_support::pokeWords(s.core, kAnchor, Words{1000, static_cast<std::uint32_t>(-30), 50});
    // This rotation differs from the identity, so the check below shows that it is loaded.
    const Words turned = rotationWords({{0, -4096, 0}, {4096, 0, 0}, {0, 0, 4096}});
    test_support::pokeWords(s.core, kPartRotation, turned);
    s.run();
    EXPECT_EQ(peek32(s.core, kCursorWord), kPackets);
    EXPECT_EQ(peekWords(s.core, kBins, 32), Words(32, 0));
    // The anchor in view space: y 0 - -30, z 0 - 50, x 1000.
    EXPECT_EQ(s.v0, static_cast<std::uint32_t>(-50));
    EXPECT_EQ(s.v1, 1000u);
    psx::cpu::Gte& gte = s.core.gte();
    // GTE control registers 5-7 are the translation and 0-4 are the rotation. Both are loaded even
    // though nothing is drawn.
    EXPECT_EQ((Words{gte.readControl(5), gte.readControl(6), gte.readControl(7)}),
              (Words{30, static_cast<std::uint32_t>(-50), 1000}));
    EXPECT_EQ((Words{gte.readControl(0), gte.readControl(1), gte.readControl(2), gte.readControl(3),
                     gte.readControl(4)}),
              turned)
        << "the flame is drawn in the stored rotation of the player model's part 1";
  }
}

// Each part reads its own stage word (the later four from the second half of
// the table) and its own samples.
TEST(FlameTrails, DrawsATipAndARibbonForALivePart) {
  // Parts 0 and 3 use the first half of the stage table and samples, and parts 4 and 7 use the
  // second half.
  for (const std::uint32_t part : {0u, 3u, 4u, 7u}) {
    for (const bool wide : {false, true}) {
      SCOPED_TRACE(testing::Message() << "part " << part << (wide ? " wide" : " narrow"));
      Scene s;
      s.placeFlame(part);
      poke32(s.core, kWideSwitch, wide ? 1 : 0);
      s.run();
      const DrawnFlame d = expectedFlame(wide, kPackets);
      EXPECT_EQ(peekWords(s.core, kPackets, d.tips.size()), d.tips);
      EXPECT_EQ(peekWords(s.core, kPackets + 56, d.quads.size()), d.quads);
      // Bin pairs are {last, first}. Bin 5 holds only the first quad, and bin 4 holds the other
      // two, from +108 to +160.
      EXPECT_EQ(bin(s.core, 13), (Words{kPackets + 28, kPackets}));
      EXPECT_EQ(bin(s.core, 5), (Words{kPackets + 56, kPackets + 56}));
      EXPECT_EQ(bin(s.core, 4), (Words{kPackets + 160, kPackets + 108}));
      // 56 bytes of tips plus 3 * 52 bytes of quads give 212.
      EXPECT_EQ(peek32(s.core, kCursorWord), kPackets + 212);
      EXPECT_EQ(s.v0, d.lastRight);
      EXPECT_EQ(s.v1, d.lastLeftUv);
    }
  }
}

TEST(FlameTrails, DrawsPartsFromSevenDownToZero) {
  Scene s;
  s.placeFlame(0);
  s.placeFlame(7);
  // Part 0's tip further right, to tell the parts apart.
  placeSample(s.core, 0, 7, {.x = -600, .z = 1000});
  s.run();
  // Part 7's two tip triangles come first in the bin, part 0's after them.
  EXPECT_EQ(chain(s.core, 13), (Words{kPackets, kPackets + 28, kPackets + 212, kPackets + 240}));
  EXPECT_EQ(peek32(s.core, kPackets + 8), project(400, 0, 2000));
  EXPECT_EQ(peek32(s.core, kPackets + 212 + 8), project(600, 0, 2000));
  // Two full flames of 212 bytes each.
  EXPECT_EQ(peek32(s.core, kCursorWord), kPackets + 424);
}

// A tip past the tail, or at the end of the part's history, is not drawn;
// the ribbon then starts narrow, is full width in the middle and ends narrow
// after a half step.
TEST(FlameTrails, StartsTheRibbonNarrowWithoutATip) {
  struct Case {
    std::uint32_t part;
    std::int8_t tail;
    std::uint32_t tipIndex;
  };
  // Each case puts the tip past the tail or at the end of the part's history.
  const Case cases[] = {{2, 6, 7}, {2, 30, 24}, {5, 40, 32}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "part " << c.part << " tail " << int{c.tail} << " tip " << c.tipIndex);
    Scene s;
    // Every sample is zero: on the view axis, 1000 ahead.
    placeStage(s.core, c.part, c.tipIndex, c.tail, 3, 0);
    s.run();
    const Words expected = {
        0x0C000000 | ((kPackets + 52) & 0xFFFFFF), 0x3E808080, project(16, 0, 1000), kLeftUv,
        0x3E808080, project(-16, 0, 1000), kRightUv,
        0x3E767676, project(88, 0, 1000), kLeftUv + 0xA00,
        0x3E767676, project(-88, 0, 1000), kRightUv + 0xA00,
        0x0C000000, 0x3E767676, project(88, 0, 1000), kLeftUv + 0xA00,
        0x3E767676, project(-88, 0, 1000), kRightUv + 0xA00,
        0x3E717171, project(16, 0, 1000), kLeftUv + 0xF00,
        0x3E717171, project(-16, 0, 1000), kRightUv + 0xF00};
    EXPECT_EQ(peekWords(s.core, kPackets, expected.size()), expected);
    EXPECT_EQ(bin(s.core, 5), (Words{kPackets + 52, kPackets}));
    // Two quads of 52 bytes each, with no tip.
    EXPECT_EQ(peek32(s.core, kCursorWord), kPackets + 104);
  }
}

TEST(FlameTrails, SkipsThePartWhenItsTipIsTooNear) {
  Scene s;
  s.placeFlame(3);
  // The tip at z -801 makes the part too near, so nothing is drawn.
  placeSample(s.core, 3, 7, {.z = -801});
  s.run();
  EXPECT_EQ(peek32(s.core, kCursorWord), kPackets);
  EXPECT_EQ(peekWords(s.core, kBins, 32), Words(32, 0));
  // With the part skipped, v0 and v1 still hold tip colours 1 and 2.
  EXPECT_EQ(s.v0, 0x30804000u);
  EXPECT_EQ(s.v1, 0x30402000u);
}

TEST(FlameTrails, KeepsTheRoutinesContractWhileNoPartIsLive) {
  Scene s;
  test_support::pokeWords(s.core, kAnchor, Words{1000, static_cast<std::uint32_t>(-30), 50});
  test_support::pokeWords(s.core, kPartRotation, rotationWords({{0, -4096, 0}, {4096, 0, 0}, {0, 0, 4096}}));
  for (std::uint32_t p = 0; p < 8; ++p) poke8(s.core, kStages + p, 0);
  // The thirteen words below the stack pointer are excused from the contract check.
  const std::int32_t loose[] = {-4, -8, -12, -16, -20, -24, -28, -32, -36, -40, -44, -48, -52};
  const auto report = test_support::checkNativeContract(s.core, {.address = kRoutine, .looseStackOffsets = loose});
  EXPECT_EQ(report.faults, "");
  EXPECT_EQ(report.v0, static_cast<std::uint32_t>(-50));
  EXPECT_EQ(report.v1, 1000u);
  // Word 11 of the save area holds ra, which shows that the routine spilled it there.
  EXPECT_EQ(peek32(s.core, kSaveArea + 4 * 11), test_support::kCallReturn) << "ra spilled";
}

}  // namespace
