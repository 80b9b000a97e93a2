/*
 * Tests the blob-shadow pass that registerOverrides installs at kRoutine. A Scene builds the
 * effects_test machine with the guest routines, the overrides and the mobile-shadow objects. Each
 * test lists objects, may turn the camera or widen the presented picture, and calls the routine
 * once through callGuest. It then reads back the packets from kPackets, the bins, the scratch
 * words and the cursor. Expected screen words come from project.
 */
#include "titles/zolte1/render/mobile_shadows.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "runtime/psx/core/core.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/present/guest_presentation_state.h"
#include "runtime/psx/present/render_path.h"
#include "tests/support/native_contract.h"
#include "tests/support/native_harness.h"
#include "tests/titles/zolte1/render/effects_scene.h"
#include "tests/titles/zolte1/render/mobile_shadow_scene.h"

namespace {

using namespace effects_test;
using namespace mobile_shadow_test;
using test_support::peek32;
using test_support::peekWords;

constexpr std::uint32_t kRoutine = 0x80059F8C;
// Scratch words where the pass leaves the diamond's projected corners, five of them with the first
// repeated.
constexpr std::uint32_t kCorners = 0x1F800030;

struct Scene : Machine {
  Scene() {
    placeRoutines(core);
    zolte1::shadows::registerOverrides(core);
    placeObjects(core);
  }

  std::uint32_t list(const Shadow& shadow) { return mobile_shadow_test::list(core, shadow); }

  // Narrow sets every width to 320. Wide sets the picture and widened projection to 426 with a
  // margin of (426 - 320) / 2 = 53 on each side. Both route drawing through the record rasterizer.
  void widen(bool wide) {
    psx::present::GuestProjectionPlan& plan = game.guestPresentation().plan;
    plan.native.width = 320;
    plan.picture.width = wide ? 426 : 320;
    plan.projection.width = 320;
    plan.widenedProjection.width = wide ? 426 : 320;
    plan.projectionMargin = wide ? 53 : 0;
    core.renderPath = psx::present::RenderPath::kRecord;
  }

  void run() {
    const auto call = test_support::callGuest(core, kRoutine);
    ASSERT_TRUE(call.result.returned());
  }

  std::uint32_t cursor() { return peek32(core, kCursorWord); }
};

// One 32-byte shadow triangle packet: tag and colour, then the centre, from and to screen words,
// each followed by its texture word kA, kB or kA + 0x1F00.
Words triangle(std::uint32_t tag, std::uint32_t colour, std::uint32_t centre, std::uint32_t from, std::uint32_t to) {
  return {tag, colour, centre, kA, from, kB, to, kA + 0x1F00};
}

TEST(MobileShadows, DrawsADiamondOfFourTrianglesBelowAnObject) {
  Scene s;
  s.list({});
  s.run();
  // Corners: 100 farther, 100 right, 100 nearer, 100 left of the centre.
  const std::uint32_t centre = project(0, 50, 1000);
  const std::uint32_t c[5] = {project(0, 50, 1100), project(100, 50, 1000), project(0, 50, 900),
                              project(-100, 50, 1000), project(0, 50, 1100)};
  Words expected;
  // Bins from the corners' and centre's depths: 32, 30, 30, 32 (pairs 33, 31).
  const std::uint32_t links[4] = {kPackets + 96, kPackets + 64, 0, 0};
  for (std::uint32_t k = 0; k < 4; ++k) {
    const Words t = triangle(0x07000000 | (links[k] & 0xFFFFFF), 0x26808080, centre, c[k], c[k + 1]);
    expected.insert(expected.end(), t.begin(), t.end());
  }
  EXPECT_EQ(peekWords(s.core, kPackets, expected.size()), expected);
  EXPECT_EQ(bin(s.core, 33), (Words{kPackets + 96, kPackets}));
  EXPECT_EQ(bin(s.core, 31), (Words{kPackets + 64, kPackets + 32}));
  EXPECT_EQ(s.cursor(), kPackets + 128);
}

TEST(MobileShadows, FadesWithDistance) {
  struct Case {
    std::int32_t depth;
    std::uint32_t colour;  // 0: not drawn
  };
  // 0x80 * (4096 - depth) / 1024 fits each case: 3584 gives 0x40, 4095 gives 0 but still draws,
  // and 4096 draws nothing.
  const Case cases[] = {{3072, 0x26808080}, {3584, 0x26404040}, {4095, 0x26000000}, {4096, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.depth);
    Scene s;
    s.list({.depth = c.depth, .size = 400});
    s.run();
    // 128 bytes is the four 32-byte triangles.
    EXPECT_EQ(s.cursor(), c.colour != 0 ? kPackets + 128 : kPackets);
    if (c.colour != 0) {
      EXPECT_EQ(peek32(s.core, kPackets + 4), c.colour);
    }
  }
}

TEST(MobileShadows, CastsNoShadowWithoutGroundOrSeenFromBelow) {
  struct Case {
    const char* what;
    bool listed;
    std::uint32_t word;
    bool flipped;  // the camera upside down
  };
  const Case cases[] = {{"an empty near list", false, 0xFFCE, false},
                        {"no ground height", true, 0x0FFF0000, false},
                        {"seen from below", true, 0xFFCE, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene s;
    if (c.listed) s.list({.word = c.word});
    if (c.flipped) {
      test_support::pokeWords(s.core, kCameraRotation, rotationWords({{4096, 0, 0}, {0, -4096, 0}, {0, 0, 4096}}));
    }
    s.run();
    EXPECT_EQ(s.cursor(), kPackets);
    // No bin is written: the first 80 words of the bin table stay zero.
    EXPECT_EQ(peekWords(s.core, kBins, 80), Words(80, 0));
    // The frame is set up all the same.
    EXPECT_EQ(peekWords(s.core, 0x1F800000, 3), (Words{0, static_cast<std::uint32_t>(kAcross), 0}));
    // The three words checked above are the camera's position over 4. At 0x1F800020 the pass
    // stores the two texture words, the packet cursor and the bin table.
    EXPECT_EQ(peekWords(s.core, 0x1F800020, 4), (Words{kA, kB, kPackets, kBins}));
  }
}

// The centre is culled against the presented picture's left and right
// bounds with 8 pixels to spare: 0 and 512, widened by 53 on each side.
TEST(MobileShadows, CullsTheCentreAgainstThePresentedPicture) {
  struct Case {
    bool wide;
    std::int32_t x;  // the centre's screen x
    bool drawn;
  };
  // Wide, the limits move out by 53: -53 - 7 = -60 and 512 + 53 + 7 = 572 are the last x positions
  // drawn.
  const Case cases[] = {{false, -7, true},  {false, -8, false}, {false, 519, true}, {false, 520, false},
                        {true, -60, true},  {true, -61, false}, {true, 572, true},  {true, 573, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.wide ? "wide " : "4:3 ") << c.x);
    Scene s;
    s.widen(c.wide);
    s.list({.across = c.x - static_cast<std::int32_t>(kCentreX)});
    s.run();
    EXPECT_EQ(s.cursor(), c.drawn ? kPackets + 128 : kPackets);
  }
}

// Beyond 1024 the corners move a pixel toward the centre's depth on the
// screen: the far corner up, the near one down.
TEST(MobileShadows, NudgesFarShadowsCornersByDepth) {
  Scene s;
  s.list({.depth = 2000});
  s.run();
  // Screen words pack y in the high half, so 0x10000 is one pixel of y.
  const auto up = [](std::uint32_t word) { return word - 0x10000; };
  const auto down = [](std::uint32_t word) { return word + 0x10000; };
  EXPECT_EQ(peekWords(s.core, kCorners, 5),
            (Words{up(project(0, 50, 2100)), project(100, 50, 2000), down(project(0, 50, 1900)),
                   project(-100, 50, 2000), up(project(0, 50, 2100))}));
  EXPECT_EQ(peek32(s.core, kPackets + 16), up(project(0, 50, 2100)));
}

TEST(MobileShadows, TiltsTheDiamondToTheGround) {
  Scene s;
  // A quarter turn of the second tilt angle stands the diamond up, facing
  // the camera: its corners all at the centre's depth.
  s.list({.word = 16u << 16 | 0xFFCE});
  s.run();
  EXPECT_EQ(s.cursor(), kPackets + 128);
  const Words corners = peekWords(s.core, kCorners, 4);
  // Scratch words from 0x1F800044 hold the four corners' depths, all 1000 once the diamond stands
  // up.
  EXPECT_EQ(peekWords(s.core, 0x1F800044, 4), Words(4, 1000));
  EXPECT_NE(corners[0], project(0, 50, 1100));
  EXPECT_EQ(corners[1], project(100, 50, 1000));
  EXPECT_EQ(corners[3], project(-100, 50, 1000));
}

// Bin -1 is the table's first pair, -2 is dropped, and so is a bin past the
// table's last pair (corners pushed to the deepest depth by a camera
// rotation that stretches depth eightfold).
TEST(MobileShadows, KeepsTrianglesWithinTheBinTable) {
  struct Case {
    const char* what;
    std::int8_t bias;
    bool stretched;
    std::uint32_t linked;
    std::vector<std::uint32_t> firstPairs;  // pair 0, then the first of pair 1
  };
  // The bias is subtracted from bins 32, 30, 30 and 32. Bias 31 gives 1, -1, -1 and 1 and links
  // all four triangles; bias 32 gives 0, -2, -2 and 0 and links only two.
  const Case cases[] = {{"bins -1", 31, false, 4, {kPackets + 64, kPackets + 32}},
                        {"bins -2", 32, false, 2, {0, 0}},
                        {"bin past the table", 0, true, 3, {0, 0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene s;
    if (c.stretched) {
      const Words stretched = rotationWords({{4096, 0, 0}, {0, 4096, 0}, {0x7FFF, 0, 0x7FFF}});
      test_support::pokeWords(s.core, kCameraRotation, stretched);
      s.list({.depth = 400, .size = 10000});
    } else {
      s.list({.bias = c.bias});
    }
    s.run();
    EXPECT_EQ(s.cursor(), kPackets + 32 * c.linked);
    EXPECT_EQ(bin(s.core, 0), c.firstPairs);
    // Every case checks that pairs 1408 to 1699 stay empty.
    for (std::uint32_t pair = 1408; pair < 1700; ++pair) ASSERT_EQ(bin(s.core, pair), (Words{0, 0})) << pair;
  }
}

TEST(MobileShadows, KeepsTheRoutinesContractOnAnEmptyNearList) {
  Scene s;
  test_support::pokeWords(s.core, kCameraRotation, rotationWords({{4096, 5, 6}, {7, 4095, 9}, {10, 11, 4094}}));
  test_support::pokeWords(s.core, kCameraPosition, Words{0x12345, 0xFFFF0000, 0x777});
  const std::int32_t loose[] = {-4, -8, -12, -16, -20, -24, -28, -32, -36, -40, -44, -48, -52};
  const auto report = test_support::checkNativeContract(s.core, {.address = kRoutine, .looseStackOffsets = loose});
  EXPECT_EQ(report.faults, "");
  // v0 and v1 must come back with their seeded values.
  EXPECT_EQ(report.v0, test_support::seededRegister(2));
  EXPECT_EQ(report.v1, test_support::seededRegister(3));
}

}  // namespace
