/*
 * Checks how GlowFans turns one glow record into shaded triangle packets. Each test writes a glow
 * with placeGlow and runs drawOne. drawOne calls begin, draw and end on a GlowFans, which answers
 * the bin it linked into. The test then reads back the packets written from kPackets, the bin's
 * first and last links, the cursor word and the float vertex places. The cases cover the fan
 * layout, binning by depth plus offset, culling above the view, a view depth of zero and an
 * oversized rim count.
 */
#include "titles/zolte1/render/glow_fans.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/vertex_places.h"
#include "runtime/psx/present/emit_memory.h"
#include "tests/support/native_harness.h"
#include "tests/titles/zolte1/render/effect_fixture.h"
#include "tests/titles/zolte1/render/glow_scene.h"

namespace {

using namespace effect_test;
using namespace glow_test;
using test_support::peek32;
using test_support::peekWords;

constexpr std::uint32_t kRecord = kGlow;
constexpr std::uint32_t kColour = kGlowColour;
constexpr zolte::guest_terrain::ScreenBounds kRetail{0, 512, 0x00010000, 0x01000000};

// Vertex-place tracking is switched on before drawing so that tests can look up the float position
// behind a written screen word. The result is nullopt when nothing is drawn.
std::optional<std::uint32_t> drawOne(Machine& m) {
  m.core.vertexPlaces().track(true);
  const psx::present::EmitMemory emit{m.core};
  zolte1::glows::GlowFans fans(m.core, emit, kRetail);
  fans.begin();
  const auto bin = fans.draw(kRecord);
  fans.end();
  return bin;
}

// The top byte 6 is the triangle packet's word count after the tag. The low 24 bits link to the
// next packet, and 0 ends the chain.
std::uint32_t triangleTag(std::uint32_t next) { return 0x06000000u | (next & 0xFFFFFF); }

TEST(GlowFans, DrawsAFanBehindItsAdditiveModePacket) {
  Machine m;
  placeGlow(m.core, {.rim = {{64, 0}, {0, 64}, {-64, 0}}});
  ASSERT_EQ(drawOne(m), 8u);
  // The three-word (12-byte) mode packet comes first. Each triangle packet is 7 words (28 bytes),
  // so the second triangle starts 28 bytes after the first and the cursor ends 28 bytes after
  // that.
  const std::uint32_t first = kPackets + 12;
  const std::uint32_t second = first + 28;
  const std::uint32_t shaded = 0x32000000u | kColour;
  // With radius 256 and depth 1024, a rim offset of 64 scales to 16 pixels. Rim (64,0) lands at
  // (272,128), (0,64) at (256,144) and (-64,0) at (240,128). The centre vertex carries the glow
  // colour, and the rim vertices have colour 0.
  EXPECT_EQ(peekWords(m.core, kPackets, 3), (std::vector<std::uint32_t>{0x02000000u | (first & 0xFFFFFF), 0xE1000220, 0}));
  EXPECT_EQ(peekWords(m.core, first, 7),
            (std::vector<std::uint32_t>{triangleTag(second), shaded, screenWord(256, 128), 0, screenWord(272, 128), 0,
                                        screenWord(256, 144)}));
  EXPECT_EQ(peekWords(m.core, second, 7),
            (std::vector<std::uint32_t>{triangleTag(0), shaded, screenWord(256, 128), 0, screenWord(256, 144), 0,
                                        screenWord(240, 128)}));
  // Bin 8 starts at the mode packet and ends at the second triangle, so the mode packet is linked
  // ahead of the fan in the same bin.
  EXPECT_EQ(binFirst(m.core, 8), kPackets);
  EXPECT_EQ(binLast(m.core, 8), second);
  EXPECT_EQ(peek32(m.core, kCursorWord), second + 28);
  // The rim's places follow the float scale radius / depth.
  const auto place = m.core.vertexPlaces().at(first + 16, screenWord(272, 128));
  ASSERT_TRUE(place);
  EXPECT_FLOAT_EQ(place->x, 272.0f);
}

// Depth 1024 gives 8, so each offset yields a sum of 8 plus the offset. A sum of 0 draws nothing,
// and 255 stays 255. Sums of 256 and 300 land 64 bins higher, at 320 and 364. A sum of 5000 is
// held at 2047.
TEST(GlowFans, BinsTheGlowByItsDepthAndOffset) {
  struct Case {
    std::int32_t offset;  // added to depth 1024's 8
    std::optional<std::uint32_t> bin;
  };
  const Case cases[] = {{0, 8}, {-8, std::nullopt}, {247, 255}, {248, 320}, {292, 364}, {4992, 2047}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    Machine m;
    // A count of 1 still draws one triangle, from rim points 0 and 1.
    placeGlow(m.core, {.rim = {{64, 0}, {0, 64}}, .n = 1, .depthOffset = c.offset});
    EXPECT_EQ(drawOne(m), c.bin);
    if (c.bin) {
      // The single triangle follows the mode packet at once. When nothing is drawn, the cursor
      // stays at kPackets, so not even the mode packet is written.
      EXPECT_EQ(binLast(m.core, *c.bin), kPackets + 12);
      EXPECT_EQ(peek32(m.core, kCursorWord), kPackets + 12 + 28);
    } else {
      EXPECT_EQ(peek32(m.core, kCursorWord), kPackets);
    }
  }
}

// With up -520 scaled by 256/1024, the centre lands at 128 - 130 = -2. Triangles with every vertex
// at y -18 or -2 are dropped. The one from rim points 2 and 3 reaches y 14 and is kept.
TEST(GlowFans, DropsOnlyTrianglesWhollyAboveTheView) {
  Machine m;
  // The centre at y -2, above the view; the rim at y -2, -18, -2 and 14.
  placeGlow(m.core, {.rim = {{64, 0}, {0, -64}, {-64, 0}, {0, 64}}, .up = -520});
  ASSERT_EQ(drawOne(m), 8u);
  const std::uint32_t kept = kPackets + 12;
  EXPECT_EQ(peek32(m.core, kCursorWord), kept + 28);
  EXPECT_EQ(binLast(m.core, 8), kept);
  EXPECT_EQ(peekWords(m.core, kept + 16, 3),
            (std::vector<std::uint32_t>{screenWord(240, -2), 0, screenWord(256, 14)}));
}

// Depth 0 plus offset 10 bins at 10. The zero divisor leaves 0xFFFFFFFF in lo and in GTE data
// register 8. Even so, the recorded float place of the third vertex (offset 24) must stay finite.
TEST(GlowFans, TakesTheConsoleQuotientAtViewDepthZero) {
  Machine m;
  placeGlow(m.core, {.rim = {{64, 0}, {0, 64}}, .depth = 0, .depthOffset = 10});
  ASSERT_EQ(drawOne(m), 10u);
  EXPECT_EQ(m.core.lo, 0xFFFFFFFFu);
  EXPECT_EQ(test_support::GteRegisters::read(m.core.gte()).data[8], 0xFFFFFFFFu);
  const std::uint32_t rim = kPackets + 12 + 24;
  const auto place = m.core.vertexPlaces().at(rim, peek32(m.core, rim));
  ASSERT_TRUE(place);
  EXPECT_TRUE(std::isfinite(place->x));
  EXPECT_TRUE(std::isfinite(place->y));
}

// Only two rim points exist, but the count claims 0x40000000. The whole glow is skipped, and the
// cursor shows that no packet at all was written.
TEST(GlowFans, SkipsAGlowWithARunawayRimCount) {
  Machine m;
  placeGlow(m.core, {.rim = {{64, 0}, {0, 64}}, .n = 0x40000000});
  EXPECT_EQ(drawOne(m), std::nullopt);
  EXPECT_EQ(peek32(m.core, kCursorWord), kPackets);
}

}  // namespace
