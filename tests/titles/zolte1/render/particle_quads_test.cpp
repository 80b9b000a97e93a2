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
#include "titles/zolte1/render/particle_list.h"

namespace {

using namespace effect_test;
using test_support::peek32;
using test_support::peek8;
using test_support::peekWords;
using test_support::poke32;

constexpr std::uint32_t kRoutine = 0x800573C8;
constexpr std::uint32_t kPoolWord = 0x80075824;
constexpr std::uint32_t kPool = 0x80100000;
constexpr std::uint32_t kGroupTable = 0x80076278;
constexpr std::uint32_t kGroup = 0x80110000;
constexpr std::uint32_t kUnseen = 0x77000000;
constexpr std::uint32_t kColour = 0x2C808080;
// Texture entry 2 of group 1.
constexpr std::uint32_t kUvA = 0x7C003010;
constexpr std::uint32_t kUvB = 0x00144020;
constexpr std::uint32_t kEntry = 2;

using Words = std::array<std::uint32_t, 5>;

struct Corner {
  std::int16_t x;
  std::int16_t y;
};

// The camera's y in quarters, so that points right of the centre enter the
// GTE without a borrow from VX into VY.
constexpr std::int32_t kCameraQuarterY = 0x4000;

std::uint32_t at(std::int32_t depth, std::int32_t screenX) {
  const auto across = static_cast<std::uint16_t>(kCameraQuarterY - (screenX - kCentreX) * depth / 256);
  return static_cast<std::uint32_t>(depth) | (static_cast<std::uint32_t>(across) << 16);
}

// A textured shape of group 1: kind, position, size and angle (or width
// and height), texture entry 2 and the depth bias.
Words textured(std::uint32_t shape, std::uint32_t position, std::uint32_t z, std::uint32_t size,
               std::uint32_t angle, std::uint32_t bias = 0) {
  return {(shape << 8) | 1 | kUnseen, position, z | (size << 16) | (angle << 24), kColour, kEntry | (bias << 8)};
}

void placePool(Core& core, const std::vector<Words>& records) {
  poke32(core, kCameraPosition + 4, 4 * kCameraQuarterY);
  poke32(core, kPoolWord, kPool);
  poke32(core, kGroupTable + 4, kGroup);
  poke32(core, kGroup + 4 + 8 * kEntry, kUvA);
  poke32(core, kGroup + 8 + 8 * kEntry, kUvB);
  for (std::uint32_t i = 0; i < records.size(); ++i) {
    for (std::uint32_t w = 0; w < 5; ++w) poke32(core, kPool + 32 * i + 4 * w, records[i][w]);
  }
  poke32(core, kPool + 32 * static_cast<std::uint32_t>(records.size()), 0xFF00);
}

void walk(Machine& m) { test_support::callNative(m.core, kRoutine, &zolte1::particles::drawList); }

bool drawn(Core& core) { return peek32(core, kCursorWord) == kPackets + 40; }

std::array<Corner, 4> corners(Core& core) {
  std::array<Corner, 4> out{};
  for (std::uint32_t i = 0; i < 4; ++i) {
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
    EXPECT_EQ(gte.control[2], 0x1000u);
    EXPECT_EQ(gte.control[7], 0u);
  }
}

TEST(ParticleQuads, StartScaledQuadsAtDepth128AndScaleThemByPerspective) {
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
