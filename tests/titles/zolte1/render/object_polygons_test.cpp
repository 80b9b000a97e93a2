#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/gte.h"
#include "tests/support/native_harness.h"
#include "tests/titles/zolte1/render/emitter_fixture.h"
#include "titles/zolte1/render/actor_emitter.h"
#include "titles/zolte1/render/local_bins.h"

namespace {

using namespace emitter_test;
using test_support::peek32;
using test_support::peekWords;
using test_support::poke32;
using zolte1::actors::ActorEmitter;
using zolte1::actors::LocalBins;
namespace mem = zolte1::actors::emitter_memory;
using Words = std::vector<std::uint32_t>;

constexpr zolte::guest_terrain::ScreenBounds kBounds{0, 512, 0x00010000, 0x01000000};
constexpr std::uint32_t kList = 0x80100800;
constexpr std::uint32_t kColours = 0x80100A00;
constexpr std::uint32_t kClip = 0x80000000;
constexpr std::uint32_t kT0 = 0x7F000102;
constexpr std::uint32_t kT1 = 0x00230304;
constexpr std::uint32_t kT2 = 0x06050506;
constexpr std::uint32_t kFade = 0x01000000;

// Screen slots: v0 (0, 0), v1 (10, 0), v2 (0, 10), v3 (10, 10), v4 (0, 1),
// v5 (5, 0). With b = v1 and c = v2, a or d at v0 faces front (NCLIP 100),
// at v3 back (-100); v0, v4, v5 give NCLIP -5.
constexpr std::uint32_t kScreens[] = {0x00000000, 0x0000000A, 0x000A0000, 0x000A000A, 0x00010000, 0x00000005};
// Colour i is 0x111111 times i + 1.
constexpr std::uint32_t colour(std::uint32_t i) { return 0x111111 * (i + 1); }

std::uint32_t face(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t flags) {
  return (a << 22) | (b << 13) | (c << 4) | flags;
}
std::uint32_t second(std::uint32_t ca, std::uint32_t cb, std::uint32_t cc, std::uint32_t top = 0) {
  return (top << 28) | (ca << 19) | (cb << 10) | (cc << 1);
}
std::uint32_t fourth(std::uint32_t d, std::uint32_t cd) { return (d << 2) | (cd << 11); }

struct Scene {
  std::uint32_t control = 0;
  std::uint32_t depth = 100;  // of every vertex
  std::uint32_t bbk = 0;      // depth base BBK x 4, at least 1
  std::vector<std::uint32_t> screens{std::begin(kScreens), std::end(kScreens)};
};

// Lays out the slots, depths, colours and the polygon list, then draws the
// list with local bin 0 at the table's start and a bin shift of 6.
void drawList(Machine& m, ActorEmitter& e, const Words& records, const Scene& s = {}) {
  for (std::uint32_t i = 0; i < s.screens.size(); ++i) {
    poke32(m.core, mem::kScreenWords + 4 * i, s.screens[i]);
    poke32(m.core, mem::kScratchDepthTable + 4 * i, s.depth);
  }
  for (std::uint32_t i = 0; i < 8; ++i) poke32(m.core, kColours + 4 * i, colour(i));
  poke32(m.core, kList, static_cast<std::uint32_t>(4 * records.size()));
  test_support::pokeWords(m.core, kList + 4, records);
  test_support::poke8(m.core, kModel + 8, 6);
  psx::cpu::Gte& gte = m.core.gte();
  gte.writeControl(30, 2000);  // LOD margin: the near model
  gte.writeControl(13, 2);     // bin shift 2 + 4
  gte.writeControl(15, s.bbk);
  e.model = kModel;
  e.control = s.control;
  e.polygons = kList;
  e.colours = kColours;
  e.cursor = kPackets;
  e.fadeWord = kFade;
  e.drawPolygons();
}

Words pair(Core& core, std::uint32_t bin) { return peekWords(core, LocalBins::kTable + 8 * bin, 2); }
Words packet(Core& core, std::uint32_t at, std::size_t words) { return peekWords(core, at, words); }

TEST(ObjectPolygons, WritesTrianglePackets) {
  struct Case {
    const char* name;
    Words records;
    Words packet;
  };
  const Case cases[] = {
      {"Gouraud",
       {face(0, 1, 2, 0), second(0, 1, 2)},
       {0x06000000, 0x30111111, kScreens[0], colour(1), kScreens[1], colour(2), kScreens[2]}},
      {"textured, semi-transparent",
       {face(0, 1, 2, 2), second(0, 1, 2) | 1, kT0, kT1, kT2},
       {0x09000000, 0x36111111, kScreens[0], kT0 + kFade, colour(1), kScreens[1], kT1, colour(2), kScreens[2],
        kT2}},
      {"double-sided back face",
       {face(0, 4, 5, 1), second(2, 1, 0)},
       {0x06000000, 0x30333333, kScreens[0], colour(1), kScreens[4], colour(0), kScreens[5]}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    ActorEmitter e(m.core, m.emit, kBounds);
    drawList(m, e, c.records);
    // Depths 100: 399 over shift 6 is bin 6.
    EXPECT_EQ(packet(m.core, kPackets, c.packet.size()), c.packet);
    EXPECT_EQ(pair(m.core, 6), (Words{kPackets, kPackets}));
    EXPECT_EQ(e.bins.cursor, kPackets + 4 * c.packet.size());
    EXPECT_EQ(e.polygons, kList + 4 + 4 * c.records.size());
  }
}

TEST(ObjectPolygons, DropsCulledTrianglesAfterWritingTheirVertices) {
  struct Case {
    const char* name;
    std::uint32_t w0;
  };
  const Case cases[] = {
      {"hidden", face(0, 1, 2, 8)},
      {"back face", face(0, 2, 1, 0)},
      {"single-sided edge-on", face(0, 0, 1, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    ActorEmitter e(m.core, m.emit, kBounds);
    drawList(m, e, {c.w0, second(0, 1, 2)});
    EXPECT_EQ(peek32(m.core, kPackets + 8), kScreens[(c.w0 >> 22) & 0x1FF]);
    EXPECT_EQ(e.bins.cursor, kPackets);
    EXPECT_TRUE(e.bins.empty());
  }
}

TEST(ObjectPolygons, BinsByTheWeightedDepthAndBias) {
  struct Case {
    std::uint32_t top;
    std::uint32_t depth;
    std::uint32_t bbk;
    std::optional<std::uint32_t> bin;
  };
  // Depths of 100 weigh 100 + 50 + 100 + 50 + 100, less the base.
  const Case cases[] = {
      {0, 100, 0, 6}, {0xF, 100, 0, 4}, {0x1, 100, 0, 8}, {0, 100, 101, std::nullopt}, {0xF, 20, 0, std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.top << " " << c.depth << " " << c.bbk);
    Machine m;
    ActorEmitter e(m.core, m.emit, kBounds);
    drawList(m, e, {face(0, 1, 2, 0), second(0, 1, 2, c.top)}, {.depth = c.depth, .bbk = c.bbk});
    if (c.bin) {
      EXPECT_EQ(pair(m.core, *c.bin), (Words{kPackets, kPackets}));
    } else {
      EXPECT_TRUE(e.bins.empty());
    }
  }
}

TEST(ObjectPolygons, DrawsQuadsByFacing) {
  struct Case {
    const char* name;
    std::uint32_t a, d;
    bool doubleSided;
    bool textured;
    Words packet;  // empty: nothing linked
  };
  const std::uint32_t cb = colour(1), cc = colour(2), cd = colour(3);
  const std::uint32_t s0 = kScreens[0], s1 = kScreens[1], s2 = kScreens[2], s3 = kScreens[3];
  const std::uint32_t uv3 = kT0 + kFade - (kT0 & 0xFFFF) + (kT2 >> 16);
  const Case cases[] = {
      {"front a, back d: nothing", 0, 3, false, false, {}},
      {"back a only: triangle a b c", 3, 3, false, false, {0x06000000, 0x30000000 + cd, s3, cb, s1, cc, s2}},
      {"front d only: triangle d b c", 0, 0, false, false, {0x06000000, 0x30000000 + cd, s0, cb, s1, cc, s2}},
      {"both: whole quad", 3, 0, false, false, {0x08000000, 0x38000000 + cd, s3, cb, s1, cc, s2, cd, s0}},
      {"textured triangle a b c", 3, 3, false, true,
       {0x09000000, 0x34000000 + cd, s3, kT0 + kFade, cb, s1, kT1, cc, s2, kT2}},
      {"textured triangle d b c takes UV3", 0, 0, false, true,
       {0x09000000, 0x34000000 + cd, s0, uv3, cb, s1, kT1, cc, s2, kT2}},
      {"textured whole quad", 3, 0, false, true,
       {0x0C000000, 0x3C000000 + cd, s3, kT0 + kFade, cb, s1, kT1, cc, s2, kT2, cd, s0, kT2 >> 16}},
      {"double-sided front a, back d: whole", 0, 3, true, false,
       {0x08000000, 0x38000000 + cd, s0, cb, s1, cc, s2, cd, s3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    ActorEmitter e(m.core, m.emit, kBounds);
    // Colour a is colour 3 as well, so the first colour word is the same
    // whichever vertex leads.
    Words records{0x80000000u | face(c.a, 1, 2, (c.textured ? 2 : 0) | (c.doubleSided ? 1 : 0)),
                  second(3, 1, 2), fourth(c.d, 3)};
    if (c.textured) records.insert(records.end(), {kT0, kT1, kT2});
    drawList(m, e, records);
    EXPECT_EQ(e.polygons, kList + 4 + 4 * records.size());
    if (c.packet.empty()) {
      EXPECT_TRUE(e.bins.empty());
      EXPECT_EQ(e.bins.cursor, kPackets);
      continue;
    }
    EXPECT_EQ(packet(m.core, kPackets, c.packet.size()), c.packet);
    EXPECT_EQ(e.bins.cursor, kPackets + 4 * c.packet.size());
    // Four depths of 100 (400 - 1) or the triangle's weighting (399): bin 6.
    EXPECT_EQ(pair(m.core, 6), (Words{kPackets, kPackets}));
  }
}

TEST(ObjectPolygons, SkipsClippedFacesWhollyBeyondOneEdge) {
  for (const bool textured : {false, true}) {
    SCOPED_TRACE(textured);
    Machine m;
    ActorEmitter e(m.core, m.emit, kBounds);
    // Every slot right of the right bound (bit 3), but for v0 and v1, which
    // are inside: the quad over v2 v3 v4 v5 is skipped whole, the triangle
    // v0 v1 v2 is drawn from the shifted words.
    Scene scene{.control = kClip};
    for (std::uint32_t i = 0; i < scene.screens.size(); ++i) scene.screens[i] = (kScreens[i] << 5) | (i < 2 ? 0 : 8);
    Words records{0x80000000u | face(2, 3, 4, textured ? 2 : 0), second(0, 1, 2), fourth(5, 3)};
    if (textured) records.insert(records.end(), {kT0, kT1, kT2});
    records.insert(records.end(), {face(0, 1, 2, 0), second(0, 1, 2)});
    drawList(m, e, records, scene);
    EXPECT_EQ(packet(m.core, kPackets, 7),
              (Words{0x06000000, 0x30111111, kScreens[0], colour(1), kScreens[1], colour(2), kScreens[2]}));
    EXPECT_EQ(e.bins.cursor, kPackets + 28);
  }
}

TEST(ObjectPolygons, DrawsScreenFacingSprites) {
  Machine m;
  ActorEmitter e(m.core, m.emit, kBounds);
  // A focal length equal to the depth makes the size factor 1: the sprite
  // spans its width and height on each side of the centre (100, 50).
  m.core.gte().writeControl(26, 100);
  Scene scene;
  scene.screens[1] = 0x00320064;
  const std::uint32_t sprite = 0x80000004u | (1u << 22);
  const std::uint32_t size = (2u << 19) | (6u << 10) | (4u << 1) | 1;
  drawList(m, e, {sprite, size, kT0, kT1, kT2, sprite | 8, size, kT0, kT1, kT2}, scene);
  const Words expected{0x09000000 | ((kPackets + 40) & 0xFFFFFF), 0x2E333333, (46u << 16) | 94,  kT0, (46u << 16) | 106, kT1,
                       (54u << 16) | 94, kT2, (54u << 16) | 106, kT2 >> 16};
  EXPECT_EQ(packet(m.core, kPackets, 10), expected);
  // 4 x 100 - 1 = 399 is bin 6; bit 3 adds 8: 407 is bin 6 as well.
  EXPECT_EQ(pair(m.core, 6), (Words{kPackets + 40, kPackets}));
  EXPECT_EQ(e.bins.cursor, kPackets + 80);
  EXPECT_EQ(m.core.gte().readControl(7), 100u);
}

TEST(ObjectPolygons, LinksNoSpriteAtADepthSumOfZero) {
  Machine m;
  ActorEmitter e(m.core, m.emit, kBounds);
  // Depth 2, base 8: 4 x 2 - 8 = 0.
  drawList(m, e, {0x80000004u, (6u << 10) | (4u << 1), kT0, kT1, kT2}, {.depth = 2, .bbk = 2});
  EXPECT_TRUE(e.bins.empty());
  EXPECT_EQ(e.bins.cursor, kPackets);
  EXPECT_EQ(e.polygons, kList + 24);
}

TEST(ObjectPolygons, StopsAListWhoseLengthOverrunsItsRecords) {
  Machine m;
  ActorEmitter e(m.core, m.emit, kBounds);
  // A length of 12 over two 8-byte triangles: the second ends past the
  // list's end, and the walk stops there instead of running on.
  poke32(m.core, kList + 16, second(0, 1, 2));
  drawList(m, e, {face(0, 1, 2, 0), second(0, 1, 2), face(0, 1, 2, 0)});
  EXPECT_EQ(e.bins.cursor, kPackets + 56);
  EXPECT_EQ(e.polygons, kList + 20);
}

}  // namespace
