/*
 * Tests the particle list walk by running the native drawList routine on a pool built with
 * particle_scene.h and then reading back the packet buffer, the depth bins, the cursor and each
 * record's seen byte. Each case builds a fresh Machine, fills the pool, walks it once and checks
 * the result. Together the cases cover depth binning less a per-record bias, the seen flag in a
 * widened picture, line culling, end and skipped records, a pool with no end record, and a full
 * packet buffer.
 */
#include "titles/zolte1/render/particle_list.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <vector>

#include "runtime/psx/core/core.h"
#include "tests/support/log_capture.h"
#include "tests/support/native_harness.h"
#include "tests/titles/zolte1/render/effect_fixture.h"
#include "tests/titles/zolte1/render/particle_scene.h"

namespace {

using namespace effect_test;
using namespace particle_test;
using test_support::peek32;
using test_support::peek8;
using test_support::peekWords;
using test_support::poke32;

constexpr std::uint32_t kRoutine = 0x800573C8;
// The walk sets this word to 1 when it stops for lack of packet room; the full-buffer test below
// reads it.
constexpr std::uint32_t kOutOfSpaceWord = 0x800758B0;
constexpr std::uint32_t kColour = kDotColour;

using Words = Record;

// Records are 32 bytes apart from kPool, so index 2 starts at kPool + 64.
std::uint32_t record(std::uint32_t index) { return kPool + 32 * index; }

// v0 and v1 are preset to markers so the end-record test can check that a walk that draws nothing
// hands them back unchanged, and the full-buffer test can see v0 become 1.
test_support::CallOutcome walk(Machine& m) {
  m.core.gpr[2] = 0x1111;
  m.core.gpr[3] = 0x2222;
  return test_support::callNative(m.core, kRoutine, &zolte1::particles::drawList);
}

// Byte 3 of word 0 starts at 0x77 from kUnseen; the walk overwrites it with 1 or 0 for shapes it
// handles and leaves 0x77 on records it skips.
std::uint32_t seen(Core& core, std::uint32_t index) { return peek8(core, record(index) + 3); }

TEST(ParticleList, BinsDotsByDepthLessTheirBias) {
  struct Case {
    std::int32_t depth;
    std::uint32_t bias;
    std::optional<std::uint32_t> bin;
    std::uint32_t seen;  // a dot on screen is seen even when its bin drops it
  };
  // The bin is depth / 32 less the bias: 1024 / 32 - 29 = 3 is kept, 1024 / 32 - 30 = 2 is
  // dropped, and 95 / 32 = 2 is dropped too. 8191 lands in bin 255, while 8192 and depth 0 are
  // dropped and also leave seen at 0.
  const Case cases[] = {{95, 0, std::nullopt, 1}, {96, 0, 3, 1},         {1024, 0, 32, 1},
                        {1024, 29, 3, 1},         {1024, 30, std::nullopt, 1}, {8191, 0, 255, 1},
                        {8192, 0, std::nullopt, 0}, {0, 0, std::nullopt, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "depth " << c.depth << " bias " << c.bias);
    Machine m;
    placePool(m.core, {dot(c.depth, 256, c.bias)});
    walk(m);
    if (c.bin) {
      // A drawn dot is a 4-word packet with the given header, its colour and two screen words one
      // pixel apart, so the cursor moves 16 bytes and the packet is both the first and the last
      // entry of its bin.
      EXPECT_EQ(peekWords(m.core, kPackets, 4),
                (std::vector<std::uint32_t>{0x03000000, kColour, screenWord(256, 128), screenWord(257, 128)}));
      EXPECT_EQ(binLast(m.core, *c.bin), kPackets);
      EXPECT_EQ(binFirst(m.core, *c.bin), kPackets);
      EXPECT_EQ(peek32(m.core, kCursorWord), kPackets + 16);
    } else {
      EXPECT_EQ(peek32(m.core, kCursorWord), kPackets);
    }
    EXPECT_EQ(seen(m.core, 0), c.seen);
  }
}

TEST(ParticleList, KeepsTheRetailSeenFlagInAWidenedPicture) {
  struct Case {
    std::int32_t margin;
    std::int32_t screenX;
    bool drawn;
    std::uint32_t seen;
  };
  // With a margin the dot is drawn at x 600 or -50, yet seen stays 0, because seen follows the
  // unwidened picture. Without a margin the same dots are not drawn at all.
  const Case cases[] = {{100, 600, true, 0}, {100, 300, true, 1}, {0, 600, false, 0},
                        {100, -50, true, 0}, {0, -50, false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "margin " << c.margin << " x " << c.screenX);
    Machine m;
    if (c.margin != 0) widen(m, c.margin);
    placePool(m.core, {dot(1024, c.screenX)});
    walk(m);
    EXPECT_EQ(peek32(m.core, kCursorWord), c.drawn ? kPackets + 16 : kPackets);
    EXPECT_EQ(seen(m.core, 0), c.seen);
  }
}

TEST(ParticleList, CullsLinesByTheirFirstPointOnly) {
  struct Case {
    std::int32_t first;
    std::int32_t second;
    bool drawn;
  };
  // A line whose second point is off screen is still drawn, but one whose first point is off
  // screen is dropped, whatever its second point does.
  for (const Case& c : {Case{300, 900, true}, Case{900, 300, false}}) {
    SCOPED_TRACE(c.first);
    Machine m;
    // Both points at depth 1024; the colour of point 2 carries bias 2.
    const std::uint32_t second = 0x02304050;
    placePool(m.core, {{0x0100 | kUnseen, at(1024, c.first), 1024u << 16, acrossFor(c.second, 1024), kColour,
                        second}});
    walk(m);
    if (c.drawn) {
      // A line packet is five words: header, first colour, first point, second colour (with its
      // bias byte) and second point. Bias 2 moves it from bin 32 to 30.
      EXPECT_EQ(peekWords(m.core, kPackets, 5), (std::vector<std::uint32_t>{0x04000000, kColour, screenWord(300, 128),
                                                                            second, screenWord(900, 128)}));
      EXPECT_EQ(binLast(m.core, 30), kPackets);
      EXPECT_EQ(seen(m.core, 0), 1u);
    } else {
      EXPECT_EQ(peek32(m.core, kCursorWord), kPackets);
      EXPECT_EQ(seen(m.core, 0), 0u);
    }
  }
}

TEST(ParticleList, LinksPlacedLinesBelowBinZeroIntoBinZero) {
  struct Case {
    std::uint32_t bias;
    std::uint32_t bin;
  };
  // Bias 40 against bin 31 would give a negative bin, so the line goes into bin 0; bias 1 gives
  // bin 30.
  for (const Case& c : {Case{40, 0}, Case{1, 30}}) {
    SCOPED_TRACE(c.bias);
    Machine m;
    // View-space points (0, 0, 1000) and (10, 0, 1000): depth bin 31.
    placePool(m.core, {{0x0400 | kUnseen, 0, 1000u | (10u << 16), 1000u << 16, kColour, c.bias << 24}});
    walk(m);
    EXPECT_EQ(binLast(m.core, c.bin), kPackets);
    EXPECT_EQ(peek32(m.core, kPackets + 8), screenWord(256, 128));
    EXPECT_EQ(seen(m.core, 0), 1u);
    // The walk leaves the translation at zero behind a placed line.
    EXPECT_EQ(test_support::GteRegisters::read(m.core.gte()).control[7], 0u);
  }
}

TEST(ParticleList, EndsAtTheEndRecordAndSkipsOtherNegativeKinds) {
  {
    Machine m;
    placePool(m.core, {});
    const auto call = walk(m);
    EXPECT_EQ(call.v0, 0x1111u);
    EXPECT_EQ(call.v1, 0x2222u);
    EXPECT_EQ(peek32(m.core, kCursorWord), kPackets);
  }
  {
    Machine m;
    // Kinds 0x8000 and 0xFEFF are skipped with their seen bytes left at 0x77, but the walk goes on
    // and draws the dot after them; only the 0xFF00 kind that placePool appends ends the walk.
    placePool(m.core, {{0x8000 | kUnseen}, {0xFEFF | kUnseen}, dot(1024, 256)});
    walk(m);
    EXPECT_EQ(seen(m.core, 0), 0x77u);
    EXPECT_EQ(seen(m.core, 1), 0x77u);
    EXPECT_EQ(peek32(m.core, kCursorWord), kPackets + 16);
  }
}

TEST(ParticleList, StopsAPoolWithoutAnEndRecord) {
  Machine m;
  poke32(m.core, kPoolWord, kPool);
  // Every 32-byte slot up to 0x80200000 gets a skipped kind, so nothing ends the pool. The walk
  // must still return and log the warning exactly once.
  for (std::uint32_t r = kPool; r < 0x80200000; r += 32) poke32(m.core, r, 0x8000);
  const test_support::LogCapture log;
  const auto call = walk(m);
  EXPECT_TRUE(call.result.returned());
  std::size_t warnings = 0;
  for (const std::string& body : log.bodies()) warnings += body.find("no end record") != std::string::npos;
  EXPECT_EQ(warnings, 1u);
}

TEST(ParticleList, StopsWhenThePacketBufferIsFull) {
  // Every shape checks the room first, before reading the rest of its data.
  const std::uint32_t kinds[] = {0x0000, 0x0100, 0x0201, 0x0301, 0x0400, 0x0501, 0x0601};
  for (const std::uint32_t kind : kinds) {
    for (const std::uint32_t room : {0u, 4u}) {
      SCOPED_TRACE(testing::Message() << "kind " << kind << " room " << room);
      Machine m;
      // A buffer end 1024 bytes past the cursor already counts as full, while 4 more bytes leave
      // room, so each kind is tried at both sides of that limit.
      poke32(m.core, kBufferEndWord, kPackets + 1024 + room);
      const Words shape{kind | kUnseen, at(1024, 256), 1024u << 16, 0, kColour, 0};
      if (room == 0) {
        placePool(m.core, {shape, dot(1024, 256)});
        const auto call = walk(m);
        // When full, the walk stops at the first shape. Nothing is written, neither record's seen
        // byte changes, and v0 returns 1.
        EXPECT_EQ(peek32(m.core, kOutOfSpaceWord), 1u);
        EXPECT_EQ(call.v0, 1u);
        EXPECT_EQ(peek32(m.core, kCursorWord), kPackets);
        EXPECT_EQ(seen(m.core, 0), 0x77u);
        EXPECT_EQ(seen(m.core, 1), 0x77u);
      } else {
        placePool(m.core, {shape});
        walk(m);
        EXPECT_EQ(peek32(m.core, kOutOfSpaceWord), 0u);
      }
    }
  }
}

}  // namespace
