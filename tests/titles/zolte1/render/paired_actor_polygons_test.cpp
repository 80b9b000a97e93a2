#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/gte.h"
#include "runtime/psx/cpu/vertex_places.h"
#include "tests/support/native_harness.h"
#include "tests/titles/zolte1/render/emitter_fixture.h"
#include "tests/titles/zolte1/render/paired_actor_fixture.h"
#include "titles/zolte1/render/local_bins.h"
#include "titles/zolte1/render/paired_actor.h"

namespace {

using emitter_test::Machine;
using test_support::peek32;
using test_support::peekWords;
using test_support::poke32;
using zolte1::actors::LocalBins;
using zolte1::actors::PairedActor;
using Words = std::vector<std::uint32_t>;

constexpr std::uint32_t kHeader = 0x80100000;
constexpr std::uint32_t kList = 0x80100800;
constexpr std::uint32_t kColours = 0x80100A00;
constexpr std::uint32_t kPackets = 0x80120000;
constexpr std::uint32_t kGameBins = 0x80130000;
constexpr std::uint32_t kScreens = 0x1F800000;
constexpr std::uint32_t kRecords = 0x800705F4;
constexpr std::uint32_t kT0 = 0x7F001020;
constexpr std::uint32_t kT1 = 0x00230030;
constexpr std::uint32_t kT2 = 0x60504000;

// Colour k: its index in every channel and 0xA0 in the top byte, which only
// the first corner's colour loses to the command byte.
constexpr std::uint32_t colour(std::uint32_t k) { return 0xA0000000 | (0x010101 * k); }
constexpr std::uint32_t bin(std::uint32_t index) { return LocalBins::kTable + 8 * index; }
std::uint32_t screen(std::int32_t x, std::int32_t y) {
  return static_cast<std::uint32_t>(y) << 16 | (static_cast<std::uint32_t>(x) & 0xFFFF);
}

struct Vertex {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t depth = 100;
  std::int32_t height = 0;  // above the cut level
};

struct Corners {
  std::uint32_t i0, i1, i2;
};

std::uint32_t w0Of(Corners c, bool quad, bool twoSided) {
  return (quad ? 0x80000000u : 0u) | c.i0 << 22 | c.i1 << 13 | c.i2 << 4 | (twoSided ? 1u : 0u);
}
// Colour k of corner n is k = 10 + n (corner 3: 13).
std::uint32_t w1Of(std::int32_t bias, bool semi) {
  return static_cast<std::uint32_t>(bias) << 28 | 10u << 19 | 11u << 10 | 12u << 1 | (semi ? 1u : 0u);
}
Words triangle(Corners c, bool twoSided = false, std::int32_t bias = 0, bool semi = false) {
  return {w0Of(c, false, twoSided), w1Of(bias, semi), kT0, kT1, kT2};
}
Words quad(Corners c, std::uint32_t i3, bool twoSided = false, bool semi = false) {
  return {w0Of(c, true, twoSided), w1Of(0, semi), i3 << 2 | 13u << 11, kT0, kT1, kT2};
}

// Screen layouts. Triangle 0, 1, 2 faces the camera (NCLIP 100); of the
// quadrilateral 0, 1, 2, 3 the first half has NCLIP -100 (front, for a
// first half) and the half 3, 1, 2 NCLIP 100 (front).
const std::vector<Vertex> kSquare = {{0, 0}, {0, 10}, {10, 0}, {10, 10}};

struct Polygons {
  Machine m;
  PairedActor actor{m.core, m.emit};

  // Lays out the vertices, the colours and the list; binShift 5, merge
  // shift 1 and merge depth 20.
  Polygons(const std::vector<Vertex>& vertices, const std::vector<Words>& records, std::uint32_t bbk = 0) {
    for (std::uint32_t i = 0; i < vertices.size(); ++i) {
      poke32(m.core, kScreens + 4 * i, screen(vertices[i].x, vertices[i].y));
      poke32(m.core, kRecords + 16 * i, vertices[i].depth);
      poke32(m.core, kRecords + 16 * i + 4, static_cast<std::uint32_t>(vertices[i].height));
    }
    for (std::uint32_t k = 0; k < 16; ++k) poke32(m.core, kColours + 4 * k, colour(k));
    std::uint32_t at = kList + 4;
    for (const Words& record : records) {
      test_support::pokeWords(m.core, at, record);
      at += 4 * static_cast<std::uint32_t>(record.size());
    }
    poke32(m.core, kList, at - kList - 4);
    poke32(m.core, kHeader + 0x14, kList);
    poke32(m.core, 0x800757B0, kPackets);
    poke32(m.core, 0x80075820, kGameBins);
    psx::cpu::Gte& gte = m.core.gte();
    gte.writeControl(13, 1);
    gte.writeControl(14, 20);
    gte.writeControl(15, bbk);
    m.core.vertexPlaces().track(true);
    actor.header = kHeader;
    actor.colours = kColours;
    actor.beginPolygons();
  }

  Words packet(std::uint32_t at, std::uint32_t words) { return peekWords(m.core, at, words); }
};

TEST(PairedActorPolygons, EmitsWholeTrianglesAndQuadsIntoTheirLocalBins) {
  // Triangle at depth 100 each: 150 + 150 + 100 = 400, bin 400 >> 5 = 12;
  // the semi-transparent quadrilateral at 200 each: 800, bin 25.
  std::vector<Vertex> vertices = {{0, 0}, {10, 0}, {0, 10}};
  for (Vertex v : kSquare) vertices.push_back({v.x + 20, v.y, 200});
  Polygons p(vertices, {triangle({0, 1, 2}), quad({3, 4, 5}, 6, false, true)});
  p.actor.drawWhole();
  EXPECT_EQ(p.packet(kPackets, 10), (Words{0x09000000, 0x340A0A0A, screen(0, 0), kT0, colour(11), screen(10, 0), kT1,
                                           colour(12), screen(0, 10), kT2}));
  EXPECT_EQ(p.packet(kPackets + 40, 13),
            (Words{0x0C000000, 0x3E0A0A0A, screen(20, 0), kT0, colour(11), screen(20, 10), kT1, colour(12),
                   screen(30, 0), kT2, colour(13), screen(30, 10), kT2 >> 16}));
  EXPECT_EQ(p.actor.bins.cursor, kPackets + 92);
  EXPECT_EQ(peekWords(p.m.core, bin(12), 2), (Words{kPackets, kPackets}));
  EXPECT_EQ(peekWords(p.m.core, bin(25), 2), (Words{kPackets + 40, kPackets + 40}));
  // Every screen word keeps a place.
  EXPECT_TRUE(p.m.core.vertexPlaces().at(kPackets + 84, screen(30, 10)));

  // The merge (shift 1, depth 20) hands both bins to game bin 13 in
  // decreasing local order and writes the cursor back.
  EXPECT_TRUE(p.actor.mergeBins());
  EXPECT_EQ(peek32(p.m.core, 0x800757B0), kPackets + 92);
  EXPECT_EQ(peekWords(p.m.core, kGameBins + 8 * 13, 2), (Words{kPackets, kPackets + 40}));
  EXPECT_EQ(peek32(p.m.core, kPackets + 40), 0x0C000000u | (kPackets & 0xFFFFFF));
  EXPECT_EQ(peekWords(p.m.core, bin(12), 2), (Words{0, 0}));
}

TEST(PairedActorPolygons, DrawsEachFacingOfAQuadrilateral) {
  struct Case {
    const char* name;
    std::vector<Vertex> vertices;
    bool twoSided;
    std::optional<Words> packetHead;  // header, colour 0, screen 0, t0 of the one packet; none: nothing
  };
  const Case cases[] = {
      {"both halves front: the whole quadrilateral", kSquare, false,
       Words{0x0C000000, 0x3C0A0A0A, screen(0, 0), kT0}},
      {"first half only: triangle 0, 1, 2", {{0, 0}, {0, 10}, {10, 0}, {-10, -10}}, false,
       Words{0x09000000, 0x340A0A0A, screen(0, 0), kT0}},
      // Corner 3's colour and u, v take corner 0's place.
      {"second half only: triangle 3, 1, 2", {{20, 20}, {0, 10}, {10, 0}, {10, 10}}, false,
       Words{0x09000000, 0x340D0D0D, screen(10, 10), (kT0 & 0xFFFF0000) | kT2 >> 16}},
      {"first half edge-on: triangle 3, 1, 2", {{5, 5}, {0, 10}, {10, 0}, {10, 10}}, false,
       Words{0x09000000, 0x340D0D0D, screen(10, 10), (kT0 & 0xFFFF0000) | kT2 >> 16}},
      {"both halves back: nothing", {{0, 0}, {10, 0}, {0, 10}, {10, 10}}, false, std::nullopt},
      {"two-sided and back: the whole quadrilateral", {{0, 0}, {10, 0}, {0, 10}, {10, 10}}, true,
       Words{0x0C000000, 0x3C0A0A0A, screen(0, 0), kT0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Polygons p(c.vertices, {quad({0, 1, 2}, 3, c.twoSided)});
    p.actor.drawWhole();
    if (!c.packetHead) {
      EXPECT_TRUE(p.actor.bins.empty());
      continue;
    }
    EXPECT_EQ(p.packet(kPackets, 4), *c.packetHead);
    EXPECT_EQ(p.actor.bins.cursor, kPackets + ((*c.packetHead)[0] == 0x0C000000 ? 52 : 40));
  }
}

TEST(PairedActorPolygons, SortsWholePolygonsByTheirWeightedDepth) {
  struct Case {
    const char* name;
    std::uint32_t z0, z1, z2;
    std::int32_t bias;   // the record's nibble
    std::uint32_t bbk;   // the depth bias is 4 x BBK
    std::optional<std::uint32_t> index;
  };
  const Case cases[] = {
      // 33 + 16 + 0 + 0 + 15 = 64: floor halving of the first two corners.
      {"first two corners weigh 1.5", 33, 0, 15, 0, 0, 2},
      {"third corner weighs 1", 0, 0, 63, 0, 0, 1},
      {"nibble bias in steps of 4 << shift", 0, 0, 32, -1, 0, std::nullopt},
      {"nibble bias raises", 0, 0, 32, 1, 0, 5},
      {"depth bias lowers", 0, 0, 64, 0, 4, 1},
      {"a sum of exactly 0 is not drawn", 0, 0, 16, 0, 4, std::nullopt},
      // 0xFFFF x 4 >> 5 is bin 8,191: held to the table's last bin.
      {"beyond the table: the last bin", 0xFFFF, 0xFFFF, 0xFFFF, 7, 0, LocalBins::kPairs - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Polygons p({{0, 0, c.z0}, {10, 0, c.z1}, {0, 10, c.z2}}, {triangle({0, 1, 2}, false, c.bias)}, c.bbk);
    p.actor.drawWhole();
    if (!c.index) {
      EXPECT_TRUE(p.actor.bins.empty());
      EXPECT_EQ(p.actor.bins.cursor, kPackets);
      continue;
    }
    EXPECT_EQ(peekWords(p.m.core, bin(*c.index), 2), (Words{kPackets, kPackets}));
  }
}

TEST(PairedActorPolygons, EndsAnEmptyListWithTheWordAfterIt) {
  Polygons p({}, {});
  poke32(p.m.core, kList + 4, 0x12345678);
  p.actor.result = {7, 7};
  p.actor.drawWhole();
  EXPECT_EQ(p.actor.result[0], 0x12345678u >> 20);
  EXPECT_FALSE(p.actor.mergeBins());
  EXPECT_EQ(peek32(p.m.core, 0x800757B0), kPackets);
}

TEST(PairedActorPolygons, StopsAListThatStepsOverItsEnd) {
  for (const bool cut : {false, true}) {
    SCOPED_TRACE(cut);
    // Three front triangles, the list's size saying 28 bytes: the second
    // record straddles the end, after it the walk has passed the end and
    // stops; the third is never drawn.
    Polygons p({{0, 0}, {10, 0}, {0, 10}}, {triangle({0, 1, 2}), triangle({0, 1, 2}), triangle({0, 1, 2})});
    poke32(p.m.core, kList, 28);
    p.actor.beginPolygons();
    cut ? p.actor.drawCut() : p.actor.drawWhole();
    EXPECT_EQ(p.actor.bins.cursor, kPackets + 80);
  }
}

// Cut triangles: corner 0 (0, 0), corner 1 (40, 0), corner 2 (0, 40);
// colours 0x804020, 0, 0x408000; u, v (0x20, 0x10), (0x30, 0), (0, 0x40); the
// high half of the third texture word is written only by an uncut triangle.
struct CutCase {
  const char* name;
  std::array<std::int32_t, 3> heights;
  std::optional<Words> packet;
};

TEST(PairedActorPolygons, CutsTrianglesAtTheCutLevel) {
  const CutCase cases[] = {
      {"every corner at the level: the triangle uncut",
       {0, 0, 0},
       Words{0x09000000, 0x34804020, screen(0, 0), kT0, 0x00000000, screen(40, 0), (kT1 & 0xFFFF0000) | 0x0030,
             0x00408000, screen(0, 40), 0x12344000}},
      {"all corners under: nothing", {-1, -100, -300}, std::nullopt},
      // Crossings half way along 0-1 and three quarters along 2-0.
      {"one corner above: a triangle of it and two crossings",
       {100, -100, -300},
       Words{0x09000000, 0x34804020, screen(0, 0), kT0, 0x00402010, screen(20, 0), (kT1 & 0xFFFF0000) | 0x0828,
             0x00705018, screen(0, 10), 0x00001C18}},
      // Corners 0, 1, crossing 1-2, crossing 2-0: the last two exchanged.
      {"two corners above: a quadrilateral",
       {100, 100, -100},
       Words{0x0C000000, 0x3C804020, screen(0, 0), kT0, 0x00000000, screen(40, 0), (kT1 & 0xFFFF0000) | 0x0030,
             0x00606010, screen(0, 20), 0x00002810, 0x00204000, screen(20, 20), 0x00002018}},
      // t = 0 on 0-1 and t = 1 on 2-0: both crossings are corner 0.
      {"a corner at the level counts as above",
       {0, -100, -100},
       Words{0x09000000, 0x34804020, screen(0, 0), kT0, 0x00804020, screen(0, 0), (kT1 & 0xFFFF0000) | 0x1020,
             0x00804020, screen(0, 0), 0x00001020}},
  };
  for (const CutCase& c : cases) {
    SCOPED_TRACE(c.name);
    Polygons p({{0, 0, 100, c.heights[0]}, {40, 0, 100, c.heights[1]}, {0, 40, 100, c.heights[2]}}, {});
    test_support::pokeWords(p.m.core, kColours, Words{0x00804020, 0x00000000, 0x00408000});
    p.actor.cutTriangle({0x00000000, 0, {0, 16, 32}, {0, 4, 8}, {kT0, (kT1 & 0xFFFF0000) | 0x0030, 0x12344000}});
    if (!c.packet) {
      EXPECT_TRUE(p.actor.bins.empty());
      continue;
    }
    EXPECT_EQ(p.packet(kPackets, static_cast<std::uint32_t>(c.packet->size())), *c.packet);
    EXPECT_EQ(p.actor.bins.cursor, kPackets + 4 * static_cast<std::uint32_t>(c.packet->size()));
  }
}

TEST(PairedActorPolygons, DrawsCutQuadrilateralsAsTwoFacingTriangles) {
  // Every corner above the cut: both halves face the camera (the first by
  // the opposite sign), semi-transparency is dropped, the second half takes
  // corner 3's colour and u, v.
  std::vector<Vertex> vertices = kSquare;
  for (Vertex& v : vertices) v.height = 5;
  Polygons p(vertices, {quad({0, 1, 2}, 3, false, true)});
  p.actor.drawCut();
  // Both halves share a bin: the first links to the second.
  EXPECT_EQ(p.packet(kPackets, 10), (Words{0x09120028, 0x340A0A0A, screen(0, 0), kT0, colour(11), screen(0, 10), kT1,
                                           colour(12), screen(10, 0), kT2}));
  EXPECT_EQ(p.packet(kPackets + 40, 4),
            (Words{0x09000000, 0x340D0D0D, screen(10, 10), (kT0 & 0xFFFF0000) | kT2 >> 16}));

  // Mirrored, both halves face away.
  Polygons back({{0, 0, 100, 5}, {10, 0, 100, 5}, {0, 10, 100, 5}, {10, 10, 100, 5}}, {quad({0, 1, 2}, 3)});
  back.actor.drawCut();
  EXPECT_TRUE(back.actor.bins.empty());
}

TEST(PairedActorPolygons, CutsAnEndlessListAtItsBound) {
  // A list size far beyond any model, of records that draw nothing: the
  // walk is cut at its polygon bound instead of running through memory.
  Polygons p({}, {});
  poke32(p.m.core, kList, 0x7FFFFFF0);
  p.actor.beginPolygons();
  p.actor.drawWhole();
  EXPECT_TRUE(p.actor.bins.empty());
  EXPECT_LT(p.actor.polygonCursor - kList, 0x80000u);
}

// The packets chained from the game's bins, in bin order.
std::vector<std::uint32_t> chainedPackets(Core& core) {
  std::vector<std::uint32_t> packets;
  for (std::uint32_t b = 0; b < 1408; ++b) {
    const std::uint32_t last = peek32(core, paired_test::kGameBins + 8 * b);
    std::uint32_t at = peek32(core, paired_test::kGameBins + 8 * b + 4);
    for (unsigned n = 0; at != 0 && n < 64; ++n) {
      packets.push_back(at);
      if (at == last) break;
      at = 0x80000000 | (peek32(core, at) & 0xFFFFFF);
    }
  }
  return packets;
}

// The synthetic three-part model, drawn by the override: one two-sided
// triangle in each part and a two-sided quadrilateral across the parts.
TEST(PairedActorPolygons, DrawsAThreePartModelThroughTheOverride) {
  struct Case {
    const char* name;
    std::int32_t cutLevel;  // every vertex lies at height -cutLevel
    std::uint32_t packets;
    std::uint32_t bytes;
  };
  const Case cases[] = {
      {"whole", 0, 4, 3 * 40 + 52},
      {"cut, every corner above", -1, 5, 5 * 40},
      {"cut, every corner under", 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    std::string error;
    const auto entry = test_support::placeGuestProgram(
        m.core, std::string(GUEST_DIR) + "/zolte1_paired_actor_guest.exe", "paired_actor_guest", error);
    ASSERT_EQ(entry.value_or(0), 0x80023AC4u) << error;
    paired_test::placeModel(m.core);
    zolte1::actors::registerPairedActorOverrides(m.core);
    poke32(m.core, 0x80078A88, static_cast<std::uint32_t>(c.cutLevel));
    for (std::uint32_t k = 10; k < 14; ++k) poke32(m.core, paired_test::kColours + 4 * k, colour(k));
    const Words list[] = {triangle({0, 1, 2}, true), triangle({3, 4, 5}, true), triangle({6, 7, 8}, true),
                          quad({0, 3, 6}, 8, true)};
    std::uint32_t at = paired_test::kPolygons + 4;
    for (const Words& record : list) {
      test_support::pokeWords(m.core, at, record);
      at += 4 * static_cast<std::uint32_t>(record.size());
    }
    poke32(m.core, paired_test::kPolygons, at - paired_test::kPolygons - 4);

    const auto call = test_support::callGuest(m.core, 0x80023AC4);
    ASSERT_TRUE(call.result.returned());
    EXPECT_EQ(peek32(m.core, 0x800757B0), paired_test::kPackets + c.bytes);
    const std::vector<std::uint32_t> packets = chainedPackets(m.core);
    ASSERT_EQ(packets.size(), c.packets);
    // Each packet is one the stage wrote, and its corners are the slots the
    // vertex stage projected.
    std::set<std::uint32_t> slots;
    for (std::uint32_t i = 0; i < 9; ++i) slots.insert(peek32(m.core, 0x1F800000 + 4 * i));
    for (const std::uint32_t packet : packets) {
      EXPECT_GE(packet, paired_test::kPackets);
      EXPECT_LT(packet, paired_test::kPackets + c.bytes);
      const bool isQuad = (peek32(m.core, packet) >> 24) == 12;
      for (std::uint32_t corner = 0; corner < (isQuad ? 4u : 3u); ++corner) {
        EXPECT_TRUE(slots.contains(peek32(m.core, packet + 8 + 12 * corner))) << corner;
      }
    }
  }
}

}  // namespace
