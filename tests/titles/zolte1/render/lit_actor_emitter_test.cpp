/*
 * Unit tests for LitActorEmitter's reflection mapping and shading, each on a fresh emitter_test
 * Machine. placeTables seeds the guest arctangent and square-root tables and loads the GTE light
 * matrix and translation. Each test then pokes the arcsine, sine or cosine entries its case reads
 * and calls one emitter method. It checks the method's return value, the GTE registers, or the
 * packets and bins the method wrote. directionAngle is checked on its own as a function of a pair
 * of values.
 */
#include "titles/zolte1/render/lit_actor_emitter.h"

#include <gtest/gtest.h>

#include "runtime/psx/cpu/gte.h"
#include "tests/support/native_harness.h"
#include "tests/titles/zolte1/render/emitter_fixture.h"

namespace {

using namespace emitter_test;
using test_support::peek16;
using test_support::peek32;
using test_support::poke16;
using test_support::poke32;
using test_support::poke8;
using zolte1::actors::LitActorEmitter;
using zolte1::actors::LocalBins;
namespace mem = zolte1::actors::emitter_memory;

constexpr zolte::guest_terrain::ScreenBounds kBounds{0, 512, 0x00010000, 0x01000000};
constexpr std::uint32_t kArctangent = 0x8006D908;
constexpr std::uint32_t kArcsine = 0x8006D888;
constexpr std::uint32_t kSine = 0x8006CBF8;
constexpr std::uint32_t kCosine = 0x8006CC78;
constexpr std::uint32_t kSquareRoots = 0x80074B84;
// Depth entries are 8 bytes. Here the halfword at 2 and the word at 4 hold a vertex's coordinates
// until the emitter replaces them with its cached reflection coordinates.
constexpr std::uint32_t kEntry = mem::kLargeDepthTable;

// The arctangent table holds its own index, the square-root table 0x1000
// everywhere (so a length is 4096 << its half shift), the light matrix is
// 4096 on the diagonal, the object sits at `centre`.
void placeTables(Core& core, std::int32_t trx = 0) {
  // Entry i holds i for i up to 64, so an arctangent lookup answers its own index.
  for (std::uint32_t i = 0; i <= 64; ++i) poke8(core, kArctangent + i, static_cast<std::uint8_t>(i));
  // 192 halfwords of 0x1000 cover every square-root entry the tests read.
  for (std::uint32_t i = 0; i < 192; ++i) poke16(core, kSquareRoots + 2 * i, 0x1000);
  const std::uint32_t light[] = {0x1000, 0, 0x1000, 0, 0x1000};
  psx::cpu::Gte& gte = core.gte();
  // Control registers 8 to 12 take the light matrix's packed words; register 13, the first
  // background colour register, is zeroed below.
  for (unsigned i = 0; i < 5; ++i) gte.writeControl(8 + i, light[i]);
  // Only TRX varies between cases; TRY and TRZ stay 0.
  const std::uint32_t translation[3] = {static_cast<std::uint32_t>(trx), 0, 0};
  gte.loadTranslation(translation);
  gte.writeControl(13, 0);
}

TEST(DirectionAngle, TakesTheQuadrantOfThePair) {
  struct Case {
    std::int32_t a, b;
    std::uint32_t angle;
  };
  // A full turn is 256. Each case mirrors the first quadrant's 10 across an axis: 64 - 10, 64 +
  // 10, 128 - 10, 128 + 10, 192 - 10, 192 + 10 and 256 - 10.
  const Case cases[] = {{5, 3, 10},  {3, 5, 54},   {-3, 5, 74},  {-5, 3, 118},
                        {-5, -3, 138}, {-3, -5, 182}, {3, -5, 202}, {5, -3, 246}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << "," << c.b);
    EXPECT_EQ(zolte1::actors::directionAngle(c.a, c.b, 10), c.angle);
  }
}

TEST(LitActorEmitter, MapsAVertexDirectionToReflectionCoordinates) {
  struct Case {
    std::uint32_t reflection;
    std::int32_t x, y, z;
    std::int32_t trx;
    std::uint32_t uv;
  };
  // (3, 5, 7): ratio 38, azimuth 64 - 38 = 26, length 4096 << 3, e = 3584,
  // arcsine index 112. (0, 0, 1): e = 4096, index 128 held at 127.
  // (0, 0, -3): e = -6144, index -192 held at -128. A vertex at the centre
  // takes TRX (200) as its arctangent index, held at 64.
  const Case cases[] = {
      {0x01000000, 3, 5, 7, 0, (0x21u << 8) | 13},
      {0xFF000000, 3, 5, 7, 0, 0x40u + 33 + 0x4000},
      {0x01000000, 0, 0, 1, 0, 0x6600},
      {0x01000000, 0, 0, -3, 0, 0xFFFFC000},
      {0x01000000, 200, 0, 0, 200, (0x21u << 8) | 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y << "," << c.z);
    // Each case gets a fresh Machine, so one case's pokes cannot reach the next.
    Machine m;
    placeTables(m.core, c.trx);
    // Only the arcsine entries the cases index are given bytes. Entry 0 serves the centre vertex,
    // and its 0x21 shows up as that case's high byte.
    poke8(m.core, kArcsine + 112, 0x21);
    poke8(m.core, kArcsine + 127, 0x66);
    poke8(m.core, kArcsine - 128, 0xC0);
    poke8(m.core, kArcsine, 0x21);
    // Arctangent entry 200 gets a byte the table would not otherwise hold, so a lookup at the
    // unclamped index 200 would change the answer.
    poke8(m.core, kArctangent + 200, 0x7F);
    // The cosine and sine of azimuth 26, the one the (3, 5, 7) cases reach, read 1.0 and 0 in 4.12
    // fixed point.
    poke16(m.core, kCosine + 2 * 26, 0x1000);
    poke16(m.core, kSine + 2 * 26, 0);
    LitActorEmitter emitter(m.core, m.emit, kBounds);
    emitter.reflection = c.reflection;
    EXPECT_EQ(emitter.directionUv(c.x, c.y, c.z), c.uv);
  }
}

TEST(LitActorEmitter, CachesCoordinatesInTheDepthEntry) {
  Machine m;
  placeTables(m.core);
  poke8(m.core, kArcsine + 112, 0x21);
  LitActorEmitter emitter(m.core, m.emit, kBounds);
  emitter.reflection = 0x01000000;
  // The entry holds x at the halfword at 2, and y and z as the low and high halves of the word at
  // 4: the vertex (3, 5, 7) used above.
  poke16(m.core, kEntry + 2, 3);
  poke32(m.core, kEntry + 4, (7u << 16) | 5);
  EXPECT_EQ(emitter.reflectionUv(kEntry), 0x210Du);
  // The call marks the entry with 0x4000 in the halfword at 2 and stores the coordinates in the
  // word at 4.
  EXPECT_EQ(peek16(m.core, kEntry + 2), 0x4000u);
  EXPECT_EQ(peek32(m.core, kEntry + 4), 0x210Du);
  // The second face reads the cache, whatever the GTE holds now.
  m.core.gte().writeControl(5, 1000);
  // Control 5 is TRX. A freshly computed direction would move with it, so an unchanged answer
  // shows the cache was read.
  EXPECT_EQ(emitter.reflectionUv(kEntry), 0x210Du);
}

TEST(LitActorEmitter, AimsByModeByte) {
  struct Case {
    std::uint32_t reflection;
    std::uint32_t aimed;
  };
  // Camera angle 80: the turn grows by 80 >> 3.
  const Case cases[] = {{0x02000000, 0xFF00000A}, {0x01000005, 0x0100000F}, {0xFF000000, 0xFF00000A}};
  // Mode 2 becomes mode 0xFF with a turn of 10. Mode 1 keeps its byte and adds 10 to its turn of
  // 5, giving 15. Mode 0xFF adds 10 to 0.
  for (const Case& c : cases) {
    Machine m;
    placeTables(m.core);
    // The camera angle the aim reads, 80, whose 80 >> 3 = 10 is the added turn.
    poke16(m.core, 0x80076E20, 80);
    // The five words 0x200 to 0x204 feed the GTE. Control 12 reading 0x204 afterwards shows the
    // fifth reached the last light matrix register.
    for (std::uint32_t i = 0; i < 5; ++i) poke32(m.core, 0x800770E0 + 4 * i, 0x200 + i);
    LitActorEmitter emitter(m.core, m.emit, kBounds);
    emitter.reflection = c.reflection;
    emitter.aimReflection();
    EXPECT_EQ(emitter.reflection, c.aimed);
    EXPECT_EQ(m.core.gte().readControl(12), 0x204u);
  }
}

TEST(LitActorEmitter, ShadesFlatFacesByTheirNormalsLength) {
  struct Case {
    std::uint16_t rootEntry;
    std::int32_t factor;
  };
  // The normal (0, -16, 0) has length 16 << 12 with root entries 0x1000;
  // strength 4 gives 4 * 0x4000 / 16. A zero root is shorter than 4096.
  const Case cases[] = {{0x1000, 4096}, {0, -1}};
  for (const Case& c : cases) {
    Machine m;
    placeTables(m.core);
    // Overwrites placeTables's square-root entries with the case's root.
    for (std::uint32_t i = 0; i < 192; ++i) poke16(m.core, kSquareRoots + 2 * i, c.rootEntry);
    LitActorEmitter emitter(m.core, m.emit, kBounds);
    emitter.depths = kEntry;
    // The reflection word carries the strength 4 as 4 << 18.
    emitter.reflection = 4u << 18;
    // Vertex indices 4 and 8 reach the entries at bytes 8 and 16, so each index step is 2 bytes of
    // the table.
    poke32(m.core, kEntry + 8 + 4, 0);
    poke16(m.core, kEntry + 8 + 2, 16);
    poke32(m.core, kEntry + 16 + 4, 16);
    // A non-zero background colour that flat shading must leave as it found it.
    m.core.gte().writeControl(13, 0x1234);
    zolte1::actors::ActorEmitter::Triangle t;
    t.vertices = {0, 4, 8};
    emitter.flatColours(t);
    // Data register 8 holds the factor: 4096 with roots of 0x1000, and -1 when the roots are 0.
    EXPECT_EQ(static_cast<std::int32_t>(m.core.gte().readData(8)), c.factor);
    EXPECT_EQ(m.core.gte().readControl(13), 0x1234u);
  }
}

TEST(LitActorEmitter, DrawsReflectiveFacesWithTintAndWrappedCoordinates) {
  struct Case {
    std::uint32_t reflection;
    std::uint32_t colourWords[3];  // at p + 4, 16, 28
    std::uint16_t u[3];
  };
  const Case cases[] = {
      {0x01000000, {0x34112233, 0x00445566, 0x007788F0}, {138, 200, 120}},
      {0xFF000000, {0x34112233, 0x00445566, 0x007788F0}, {10, 200, 120}},
      // Tint 0x30: red up (held at 255), green and blue down (held at 0).
      {0x01300000, {0x34000063, 0x00142596, 0x004758FF}, {138, 200, 120}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reflection);
    Machine m;
    LitActorEmitter emitter(m.core, m.emit, kBounds);
    emitter.depths = kEntry;
    emitter.reflection = c.reflection;
    emitter.depthBase = 1;
    emitter.binShift = 6;
    emitter.binBase = LocalBins::kTable;
    emitter.bins.begin({LocalBins::kTable, kPackets});
    const std::uint16_t us[3] = {10, 200, 120};
    for (std::uint32_t k = 0; k < 3; ++k) {
      // Each vertex entry has depth 100, the 0x4000 cache mark and cached coordinates 0x05xx with
      // u 10, 200 and 120, so drawReflection takes them from the cache.
      poke16(m.core, kEntry + 8 * k, 100);
      poke16(m.core, kEntry + 8 * k + 2, 0x4000);
      poke32(m.core, kEntry + 8 * k + 4, 0x0500u | us[k]);
    }
    // The high halves of these words, 0x7F00 and 0x0012, come out in the top of the first and
    // second coordinate words; their low 0xFFFF halves do not.
    poke32(m.core, 0x800756F0, 0x7F00FFFF);
    poke32(m.core, 0x800756F4, 0x0012FFFF);
    zolte1::actors::ActorEmitter::Triangle t;
    t.vertices = {0, 4, 8};
    emitter.drawReflection(t, {{0x112233, 0x445566, 0x7788F0}});
    // With tint 0x30 the low byte (red) rises by 0x30 and the two bytes above it fall by 0x30,
    // held to 0..255. So 0x112233 gives red 0x63 with green and blue at 0, and 0x7788F0 gives red
    // 0xFF (from 0x120), green 0x58 and blue 0x47. The 0x34 top byte stays with the first colour.
    EXPECT_EQ(peek32(m.core, kPackets + 4), c.colourWords[0]);
    EXPECT_EQ(peek32(m.core, kPackets + 16), c.colourWords[1]);
    EXPECT_EQ(peek32(m.core, kPackets + 28), c.colourWords[2]);
    EXPECT_EQ(peek32(m.core, kPackets + 12), 0x7F000000u | 0x0500u | c.u[0]);
    EXPECT_EQ(peek32(m.core, kPackets + 24), 0x00120000u | 0x0500u | c.u[1]);
    EXPECT_EQ(peek16(m.core, kPackets + 36), 0x0500u | c.u[2]);
    // Depths 100 each: sum 399, bin 6.
    EXPECT_EQ(peek32(m.core, LocalBins::kTable + 48 + 4), kPackets);
    // The cursor moves past the one 40-byte packet, whose last halfword is at 36.
    EXPECT_EQ(emitter.bins.cursor, kPackets + 40);
  }
}

}  // namespace
