/*
 * Tests the textured quad shapes of the particle walk: turned, scaled, placed turned and ground
 * quads. Each case places texture entry 2 with the pool, runs drawList once and reads back the
 * single 10-word packet, its four corner words, its bin, the seen byte and the GTE registers it
 * leaves behind. Corners are read as signed 16-bit x and y halves of packet words 2, 4, 6 and 8.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runtime/psx/core/core.h"
#include "tests/support/log_capture.h"
#include "tests/support/native_harness.h"
#include "tests/titles/zolte1/render/effect_fixture.h"
#include "tests/titles/zolte1/render/particle_scene.h"
#include "titles/zolte1/render/particle_list.h"

namespace {

using namespace effect_test;
using namespace particle_test;
using test_support::peek32;
using test_support::peek8;
using test_support::peekWords;

constexpr std::uint32_t kRoutine = 0x800573C8;
constexpr std::uint32_t kColour = kQuadColour;

using Words = Record;

struct Corner {
  std::int16_t x;
  std::int16_t y;
};

// Hides the shared placePool so that every test here also gets the texture entry that the textured
// records refer to.
void placePool(Core& core, const std::vector<Words>& records) {
  placeTextures(core);
  particle_test::placePool(core, records);
}

void walk(Machine& m) { test_support::callNative(m.core, kRoutine, &zolte1::particles::drawList); }

// One textured packet is 10 words, so a drawn quad moves the cursor exactly 40 bytes.
bool drawn(Core& core) { return peek32(core, kCursorWord) == kPackets + 40; }

std::array<Corner, 4> corners(Core& core) {
  std::array<Corner, 4> out{};
  for (std::uint32_t i = 0; i < 4; ++i) {
    // Corner i's screen word is packet word 2 + 2i; the words between hold texture coordinates.
    const std::uint32_t w = peek32(core, kPackets + 8 + 8 * i);
    out[i] = {static_cast<std::int16_t>(w), static_cast<std::int16_t>(w >> 16)};
  }
  return out;
}

std::uint32_t seen(Core& core) { return peek8(core, kPool + 3); }

TEST(ParticleQuads, WriteTheTexturedPacketOfEachShape) {
  struct Case {
    const char* name;
    Words record;
    std::uint32_t bin;
  };
  // Each record carries bias 2, so its depth-1024 bin 32 becomes bin 30.
  const Case cases[] = {
      {"turned", textured(2, at(1024, 256), 0, 16, 0, 2), 30},
      {"scaled", textured(3, at(1024, 256), 0, 32, 16, 2), 30},
      {"placed turned", textured(5, 0, 1024, 16, 0, 2), 30},
      {"ground", textured(6, at(1024, 256), 0, 16, 0, 2), 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    placePool(m.core, {c.record});
    walk(m);
    ASSERT_TRUE(drawn(m.core));
    const std::vector<std::uint32_t> words = peekWords(m.core, kPackets, 10);
    // The header, the colour and both texture words from placeTextures are checked for every
    // shape. Words 5 and 7 are expected to hold the same fixed values for all four shapes.
    EXPECT_EQ(words[0], 0x09000000u);
    EXPECT_EQ(words[1], kColour);
    EXPECT_EQ(words[3], kUvA);
    EXPECT_EQ(words[5], 0x00143020u);
    EXPECT_EQ(words[7], 0x00004010u);
    EXPECT_EQ(words[9], kUvB);
    EXPECT_EQ(binLast(m.core, c.bin), kPackets);
  }
}

TEST(ParticleQuads, TurnTheirCornersByTheAngleAndAnEighthTurn) {
  enum class Shape { kPoint, kSquare, kDiamond };
  struct Case {
    std::uint32_t size;
    std::uint32_t angle;
    Shape shape;
  };
  // Size 0 collapses all corners onto the centre. Size 64 at angle 0 gives an upright square whose
  // corners run top-left, top-right, bottom-left, bottom-right. Angle 32 turns that square onto
  // its points.
  for (const Case& c : {Case{0, 0, Shape::kPoint}, Case{64, 0, Shape::kSquare}, Case{64, 32, Shape::kDiamond}}) {
    SCOPED_TRACE(testing::Message() << "size " << c.size << " angle " << c.angle);
    Machine m;
    placePool(m.core, {textured(2, at(1024, 256), 0, c.size, c.angle)});
    walk(m);
    ASSERT_TRUE(drawn(m.core));
    const auto k = corners(m.core);
    switch (c.shape) {
      case Shape::kPoint:
        for (const Corner& corner : k) {
          EXPECT_EQ(corner.x, kCentreX);
          EXPECT_EQ(corner.y, kCentreY);
        }
        break;
      case Shape::kSquare:
        EXPECT_EQ(k[0].x, k[2].x);
        EXPECT_EQ(k[1].x, k[3].x);
        EXPECT_EQ(k[0].y, k[1].y);
        EXPECT_EQ(k[2].y, k[3].y);
        EXPECT_LT(k[0].x, k[1].x);
        EXPECT_LT(k[0].y, k[2].y);
        break;
      case Shape::kDiamond:
        EXPECT_EQ(k[0].y, kCentreY);
        EXPECT_EQ(k[3].y, kCentreY);
        EXPECT_EQ(k[1].x, kCentreX);
        EXPECT_EQ(k[2].x, kCentreX);
        EXPECT_LT(k[0].x, k[3].x);
        EXPECT_LT(k[1].y, k[2].y);
        break;
    }
    // A drawn turned quad leaves the camera rotation and no translation.
    const test_support::GteRegisters gte = test_support::GteRegisters::read(m.core.gte());
    // GTE control words 2 and 7 are read back to check that a drawn turned quad leaves the camera
    // rotation and no translation.
    EXPECT_EQ(gte.control[2], 0x1000u);
    EXPECT_EQ(gte.control[7], 0u);
  }
}

TEST(ParticleQuads, StartScaledQuadsAtDepth128AndScaleThemByPerspective) {
  // Depth 127 is not drawn and 128 is. Only depth 1024 gets its corners measured.
  for (const std::int32_t depth : {127, 128, 1024}) {
    SCOPED_TRACE(depth);
    Machine m;
    placePool(m.core, {textured(3, at(depth, 256), 0, 32, 16)});
    walk(m);
    ASSERT_EQ(drawn(m.core), depth >= 128);
    if (depth != 1024) continue;
    // 32 by 16 units at depth 1024 under H 256: 8 by 4 pixels about the centre.
    const auto k = corners(m.core);
    EXPECT_EQ(k[0].x, k[2].x);
    EXPECT_EQ(k[1].x, k[3].x);
    EXPECT_EQ(k[0].y, k[1].y);
    EXPECT_EQ(k[2].y, k[3].y);
    EXPECT_EQ(k[1].x - k[0].x, 8);
    EXPECT_EQ(k[2].y - k[0].y, 4);
    EXPECT_EQ(k[3].x, kCentreX + 4);
    EXPECT_EQ(k[3].y, kCentreY + 2);
  }
}

TEST(ParticleQuads, DrawGroundQuadsInViewByTheirSummedDepth) {
  struct Case {
    std::int32_t depth;
    std::int32_t screenX;
    std::uint32_t size;
    std::uint32_t bias;
    std::optional<std::uint32_t> bin;
    std::uint32_t seen;
  };
  // A ground quad's bin is its four corner depths summed and divided by 128: 4 * 128 = 512 gives
  // bin 4, and 4 * 1024 = 4096 gives bin 32, so bias 32 reaches bin 0 and bias 33 is dropped. A
  // sum of 508 is dropped. Quads wholly off either side are dropped and leave seen at 0.
  const Case cases[] = {
      {127, 256, 0, 0, std::nullopt, 0},  // four depths summing to 508
      {128, 256, 0, 0, 4, 1},
      {1024, 256, 100, 33, std::nullopt, 0},
      {1024, 256, 100, 32, 0, 1},
      {1024, 0, 100, 0, 32, 1},  // partly left of the view
      {1024, -100, 100, 0, std::nullopt, 0},
      {1024, 560, 100, 0, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "depth " << c.depth << " x " << c.screenX << " bias " << c.bias);
    Machine m;
    placePool(m.core, {textured(6, at(c.depth, c.screenX), 0, c.size, 0, c.bias)});
    walk(m);
    EXPECT_EQ(drawn(m.core), c.bin.has_value());
    if (c.bin) {
      EXPECT_EQ(binLast(m.core, *c.bin), kPackets);
    }
    EXPECT_EQ(seen(m.core), c.seen);
  }
}

TEST(ParticleQuads, DrawPlacedTurnedQuadsAnywhereWithoutTheSeenFlag) {
  Machine m;
  // View-space x 12,000 at depth 4,096: far right of any picture.
  placePool(m.core, {textured(5, 3000, 1024, 16, 0)});
  walk(m);
  ASSERT_TRUE(drawn(m.core));
  EXPECT_EQ(binLast(m.core, 32), kPackets);
  EXPECT_EQ(seen(m.core), 0x77u);
}

TEST(ParticleQuads, SkipAPlacedQuadBehindTheEye) {
  Machine m;
  // Depth -1024 read as unsigned would put it in bin 0x1FFFFE0, far past
  // the ordering table.
  placePool(m.core, {textured(5, 0, 0xFC00, 16, 0), textured(5, 0, 1024, 16, 0)});
  const test_support::LogCapture log;
  walk(m);
  EXPECT_EQ(binLast(m.core, 32), kPackets);
  EXPECT_EQ(peek32(m.core, kCursorWord), kPackets + 40);
  std::size_t warnings = 0;
  for (const std::string& body : log.bodies()) warnings += body.find("beyond the ordering table") != std::string::npos;
  EXPECT_EQ(warnings, 1u);
}

TEST(ParticleQuads, KeepTheGamesGteLeftoverAfterATurnedQuadThatIsNotDrawn) {
  std::optional<std::uint32_t> alone;
  // The false pass runs first so that alone holds the dot's word before the true pass compares
  // against it.
  for (const bool quadFirst : {false, true}) {
    SCOPED_TRACE(quadFirst);
    Machine m;
    // The quad's bias 40 exceeds its bin 32.
    const Words quad = quadFirst ? textured(2, at(1024, 256), 0, 16, 0, 40) : Words{0x8000};
    const Words dot{0, at(1024, 300), 0, 0x40FFFFFF, 0};
    placePool(m.core, {quad, dot});
    walk(m);
    const std::uint32_t dotWord = peek32(m.core, kPackets + 8);
    const test_support::GteRegisters gte = test_support::GteRegisters::read(m.core.gte());
    if (!quadFirst) {
      alone = dotWord;
      EXPECT_EQ(dotWord, screenWord(300, 128));
      EXPECT_EQ(gte.control[2], 0x1000u);
      EXPECT_EQ(gte.control[7], 0u);
    } else {
      // The screen rotation and the quad's translation stay for the dot.
      EXPECT_EQ(gte.control[2], 0xA00u);
      EXPECT_EQ(gte.control[7], 4096u);
      EXPECT_NE(dotWord, *alone);
    }
  }
}

}  // namespace
