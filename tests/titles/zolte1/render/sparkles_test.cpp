/*
 * Tests the first title's sparkle pass by placing one live sparkle record on a fresh machine per
 * case, passing the tick count in the first argument register and running drawSparkles. The checks
 * read back the record's life byte at offset 12, its phase byte at offset 14, and the packet
 * cursor word. The cursor moves 32 bytes when the two 16-byte line packets of a drawn sparkle are
 * written. The depth bin's first and last links show where those packets were placed.
 */
#include "titles/zolte1/render/sparkles.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "game/render/presented_view.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/present/emit_memory.h"
#include "tests/support/native_harness.h"
#include "tests/titles/zolte1/render/effect_fixture.h"
#include "tests/titles/zolte1/render/glow_scene.h"

namespace {

using namespace effect_test;
using namespace glow_test;
using test_support::peek32;
using test_support::peek8;
using test_support::peekWords;

constexpr std::uint32_t kRecords = kSparkles;
constexpr std::uint32_t kColour = kSparkleColour;

// Runs the whole pass over one sparkle (the others spent) with the ticks.
void run(Machine& m, const Sparkle& s, std::uint32_t ticks) {
  placeOneSparkle(m.core, s);
  // gpr[4] is the MIPS a0 register, which carries the pass's tick count.
  m.core.gpr[4] = ticks;
  zolte1::glows::drawSparkles(m.core);
}

TEST(Sparkles, RetireWhatTheRetailScreenWouldNotShow) {
  struct Case {
    std::int32_t margin;
    std::int32_t screenX;
    bool drawn;
    std::uint8_t lifeAfter;
  };
  // At x 600 a sparkle is drawn only when the picture is widened by a margin of 100, and even then
  // its life drops to 0. At x 700 it lies past even the widened picture.
  const Case cases[] = {
      {0, 300, true, 8},
      {100, 300, true, 8},
      // Shown only by the widened picture: drawn once, then retired.
      {100, 600, true, 0},
      {0, 600, false, 0},
      {100, 700, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "margin " << c.margin << " x " << c.screenX);
    Machine m;
    if (c.margin != 0) widen(m, c.margin);
    run(m, {.screenX = c.screenX}, 2);
    // Depth 1024: bin 32 - 6.
    EXPECT_EQ(binLast(m.core, 26), c.drawn ? kPackets : 0u);
    EXPECT_EQ(peek32(m.core, kCursorWord), c.drawn ? kPackets + 32 : kPackets);
    EXPECT_EQ(peek8(m.core, kRecords + 12), c.lifeAfter);
  }
}

TEST(Sparkles, AgeTurnAndDieAsTheirLifeRunsOut) {
  struct Case {
    Sparkle sparkle;
    std::uint32_t ticks;
    bool drawn;
    std::uint8_t lifeAfter;
    std::uint8_t phaseAfter;
  };
  // Life drops by the ticks, and phase moves by spin times ticks modulo 256: 250 + 5 x 2 = 260
  // wraps to 4, and 3 - 2 x 2 = -1 wraps to 255. A life of 1 spent by one tick retires the sparkle
  // undrawn. So does the default depth of 1024 lying past a limit of 4.
  const Case cases[] = {
      {{.life = 1, .phase = 7}, 1, false, 0, 7},
      {{.life = 5, .phase = 250, .spin = 5}, 2, true, 3, 4},
      {{.life = 5, .phase = 3, .spin = -2}, 2, true, 3, 255},
      // A full life of 0 divides by zero as the console does.
      {{.life = 5, .full = 0}, 1, true, 4, 0},
      {{.depthLimit = 4}, 1, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "life " << int{c.sparkle.life} << " ticks " << c.ticks);
    Machine m;
    run(m, c.sparkle, c.ticks);
    EXPECT_EQ(peek32(m.core, kCursorWord), c.drawn ? kPackets + 32 : kPackets);
    EXPECT_EQ(peek8(m.core, kRecords + 12), c.lifeAfter);
    EXPECT_EQ(peek8(m.core, kRecords + 14), c.phaseAfter);
  }
}

TEST(Sparkles, DrawTwoLinkedLinesInTheirDepthBin) {
  struct Case {
    std::int32_t depth;
    std::uint32_t bin;
  };
  // Depths 8415 and 200 land in bin depth >> 5 minus 6 (262 - 6 and 6 - 6), but one more unit,
  // 8416, lands in bin 327.
  const Case cases[] = {{8416, 327}, {8415, 256}, {200, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.depth);
    Machine m;
    run(m, {.depth = c.depth}, 1);
    ASSERT_EQ(peek32(m.core, kCursorWord), kPackets + 32);
    EXPECT_EQ(binLast(m.core, c.bin), kPackets);
    EXPECT_EQ(binFirst(m.core, c.bin), kPackets + 16);
    const std::vector<std::uint32_t> words = peekWords(m.core, kPackets, 8);
    // Word 0 is a three-word tag with a zero link, and word 4's tag carries the first packet's low
    // 24 address bits. The second line therefore sits first in the bin and chains to the first
    // line.
    EXPECT_EQ(words[0], 0x03000000u);
    EXPECT_EQ(words[1], 0x40000000u | kColour);
    EXPECT_EQ(words[4], kPackets ^ 0x83000000u);
    EXPECT_EQ(words[5], 0x40000000u | kColour);
    // After a drawn sparkle the GTE holds the camera again.
    const test_support::GteRegisters gte = test_support::GteRegisters::read(m.core.gte());
    EXPECT_EQ(gte.control[0], 0x1000u);
    EXPECT_EQ(gte.control[2], 0x1000u);
    EXPECT_EQ(gte.control[5], 0u);
    EXPECT_EQ(gte.control[7], 0u);
  }
}

}  // namespace
