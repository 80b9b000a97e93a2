/*
 * Drives the far terrain pass through a test Scene. Each test builds a FarMesh of vertex depths,
 * screen positions and colours, places it as a sector, lists sector addresses at kFarList (low
 * bits tagging the kind), and runs drawFarSectors. Results are read back from memory: the Gouraud
 * polygon packets from kPackets on, the bins they are linked into, the last-bin word, and the
 * per-vertex table at the start of the scratchpad, whose 8-byte entries hold a packed screen word
 * followed by the vertex depth. Most tests set the bin limit first, since polygons in a bin at or
 * past it are skipped.
 */
#include "game/render/terrain/far_pass.h"

#include <gtest/gtest.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "game/render/terrain/far_projection.h"
#include "runtime/psx/cpu/gte.h"
#include "runtime/psx/present/emit_memory.h"
#include "tests/game/render/terrain/sector_pass_scene.h"
#include "tests/support/native_harness.h"

namespace {

namespace terrain = zolte::guest_terrain;
using namespace sector_passes_test;
using test_support::peek32;
using Words = std::vector<std::uint32_t>;

constexpr std::uint32_t kSector = sectorAddress(0);
constexpr std::uint32_t kTable = 0x1F800000;
// High bit of a polygon's corner word; polygons with it set are drawn in either winding.
constexpr std::uint32_t kDoubleSidedFar = 0x80000000;
const Words kColours = {0x00102030, 0x00405060, 0x00708090, 0x00A0B0C0};

// Four vertices at these depths, spread into a square.
FarMesh square(const std::array<std::uint32_t, 4>& depths) {
  FarMesh mesh;
  // The vertices sit at (10,10), (60,10), (10,60) and (60,60), so swapping 0 with 1 and 2 with 3
  // mirrors every polygon's winding.
  const std::array<std::uint32_t, 4> across = {10, 60, 10, 60};
  const std::array<std::uint32_t, 4> up = {10, 10, 60, 60};
  for (unsigned k = 0; k < 4; ++k) mesh.vertices.push_back(farVertex(depths[k], across[k], up[k]));
  mesh.colours = kColours;
  return mesh;
}

Sector farSector(const FarMesh& mesh) {
  Sector sector;
  setFarMesh(sector, mesh);
  return sector;
}

// The limit is stored as 128 * (limit + 1), so limitBins(s, 1000) writes 128128.
void limitBins(Scene& s, std::uint32_t limit) { test_support::poke32(s.core, kFarLimitWord, 128 * (limit + 1)); }

void draw(Scene& s, const Words& sectorWords) {
  placeList(s.core, kFarList, sectorWords);
  terrain::drawFarSectors(s.frame);
}

// The table word of far vertex k.
std::uint32_t entry(Scene& s, unsigned k) { return peek32(s.core, kTable + 8 * k); }

TEST(FarPass, DrawsUntexturedPolygonsIntoTheFarBins) {
  Scene s;
  s.trackPlaces();
  limitBins(s, 1000);
  test_support::poke32(s.core, kLastBinWord, kBins + 8 * 190);
  // A nonstandard depth unit set before drawing, which must be back in place afterwards.
  s.core.gte().baseDepthScale = 2.0f;
  FarMesh mesh = square({1000, 1100, 1200, 1300});
  mesh.polygons = {{farCorners(0, 1, 2, 2) | kDoubleSidedFar, farShades(0, 1, 2, 2, 1)},
                   {farCorners(0, 1, 2, 3) | kDoubleSidedFar, farShades(3, 2, 1, 0, 1)}};
  placeSector(s.core, kSector, farSector(mesh));
  draw(s, {kSector});

  // A triangle packet is 7 words (28 bytes) and a quad packet is 9 words (36 bytes), so the quad
  // follows at +28 and the cursor ends 36 bytes after it.
  const std::uint32_t p0 = kPackets, p1 = kPackets + 28;
  // The header's top byte counts the words after it (6 or 8). 0x30 and 0x38 are the GPU's shaded
  // triangle and shaded quad commands. The quad's shade indices 3, 2, 1, 0 take the colours in
  // reverse order.
  EXPECT_EQ(s.packet(p0, 7), (Words{0x06000000, kColours[0] + 0x30000000, entry(s, 0), kColours[1], entry(s, 1),
                                    kColours[2], entry(s, 2)}));
  EXPECT_EQ(s.packet(p1, 9), (Words{0x08000000, kColours[3] + 0x38000000, entry(s, 0), kColours[2], entry(s, 1),
                                    kColours[1], entry(s, 2), kColours[0], entry(s, 3)}));
  EXPECT_EQ(s.cursor(), p1 + 36);
  // A triangle counts its third depth twice and its bias once; a quad its
  // bias eight times.
  EXPECT_EQ(s.bin(((3300 + 1200) >> 5) + 1 + 48), (Words{p0, p0}));
  // 4600 >> 5 = 143, plus 8 x 1 and 48, gives bin 199.
  EXPECT_EQ(s.bin((4600 >> 5) + 8 + 48), (Words{p1, p1}));
  EXPECT_EQ(peek32(s.core, kLastBinWord), kBins + 8 * 199) << "raised past 190 by the quad only";
  EXPECT_EQ(s.frame.result0, p1 >> 16);

  EXPECT_EQ(peek32(s.core, kTable + 4), 1000u) << "the depth beside each word";
  std::array<std::optional<psx::cpu::GtePlace>, 1> place;
  s.emit.readPlaces(p1 + 8, place);
  ASSERT_TRUE(place[0].has_value());
  EXPECT_EQ(place[0]->depth, 0.0f) << "projected with no high-precision depth";
  EXPECT_EQ(s.core.gte().baseDepthScale, 2.0f) << "the depth unit is put back";
}

TEST(FarPass, SkipsPolygonsFromTheBinLimitOn) {
  // With bias 0 the triangle lands in 140 + 48 = bin 188: a limit of 188 skips it, and 189 lets
  // its 28 bytes through.
  const std::uint32_t bin = ((3300 + 1200) >> 5) + 48;
  struct Case {
    std::uint32_t limit;
    bool drawn;
  };
  const Case cases[] = {{bin, false}, {bin + 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("limit {}", c.limit));
    Scene s;
    limitBins(s, c.limit);
    FarMesh mesh = square({1000, 1100, 1200, 1300});
    mesh.polygons = {{farCorners(0, 1, 2, 2) | kDoubleSidedFar, farShades(0, 1, 2, 2, 0)}};
    placeSector(s.core, kSector, farSector(mesh));
    draw(s, {kSector});
    EXPECT_EQ(s.cursor(), kPackets + (c.drawn ? 28 : 0));
  }
}

TEST(FarPass, CullsSingleSidedPolygonsByWinding) {
  struct Case {
    std::string name;
    std::uint32_t vertices;
    bool quad;
  };
  const Case cases[] = {{"triangle", farCorners(0, 1, 2, 2), false}, {"quad", farCorners(0, 1, 2, 3), true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::array<bool, 2> drawn{};
    std::array<std::uint32_t, 2> sxy0{};
    // Mirroring reverses the winding of both the triangle and the quad, so exactly one of the two
    // versions is drawn.
    for (const unsigned mirrored : {0u, 1u}) {
      Scene s;
      limitBins(s, 1000);
      FarMesh mesh = square({1000, 1000, 1000, 1000});
      if (mirrored) {
        std::swap(mesh.vertices[0], mesh.vertices[1]);
        std::swap(mesh.vertices[2], mesh.vertices[3]);
      }
      mesh.polygons = {{c.vertices, farShades(0, 1, 2, 3, 0)}};
      placeSector(s.core, kSector, farSector(mesh));
      draw(s, {kSector});
      drawn[mirrored] = s.cursor() != kPackets;
      sxy0[mirrored] = test_support::GteRegisters::read(s.core.gte()).data[12];
      if (c.quad) {
        EXPECT_EQ(sxy0[mirrored], entry(s, 3)) << "a single-sided quad's fourth point goes to SXY0";
      }
    }
    EXPECT_NE(drawn[0], drawn[1]);
  }
}

// Vertices 0 and 1 are swapped and the second quad lists its corners in the other order, so the
// two quads wind opposite ways. Being double-sided, both are drawn, 2 x 36 = 72 bytes. SXY0 ends
// on entry 1, the first corner of the last quad, not on a fourth point.
TEST(FarPass, DrawsDoubleSidedQuadsWithoutTheSecondWinding) {
  Scene s;
  limitBins(s, 1000);
  FarMesh mesh = square({1000, 1000, 1000, 1000});
  std::swap(mesh.vertices[0], mesh.vertices[1]);
  mesh.polygons = {{farCorners(0, 1, 2, 3) | kDoubleSidedFar, farShades(0, 1, 2, 3, 0)},
                   {farCorners(1, 0, 3, 2) | kDoubleSidedFar, farShades(0, 1, 2, 3, 0)}};
  placeSector(s.core, kSector, farSector(mesh));
  draw(s, {kSector});
  EXPECT_EQ(s.cursor(), kPackets + 72) << "both windings drawn";
  EXPECT_EQ(test_support::GteRegisters::read(s.core.gte()).data[12], entry(s, 1)) << "SXY0 keeps the first point";
}

TEST(FarPass, StopsAtThePrimitiveLimitAndStillMarksTheDeepestBin) {
  struct Case {
    std::string name;
    std::uint32_t cursor;
    std::uint32_t linked;  // packets linked before the stop
  };
  // A packet starting exactly at kScratch + 0x1000 is still linked. One starting past that point
  // is written but not linked, the cursor stays on it, and nothing after it is written.
  const Case cases[] = {{"first packet at the limit", kScratch + 0x1000, 1},
                        {"first packet past the limit", kScratch + 0x1004, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s;
    limitBins(s, 1000);
    s.frame.cursor = c.cursor;
    FarMesh mesh = square({1000, 1100, 1200, 1300});
    mesh.polygons = {{farCorners(0, 1, 2, 2) | kDoubleSidedFar, farShades(0, 1, 2, 2, 0)},
                     {farCorners(0, 1, 2, 2) | kDoubleSidedFar, farShades(0, 1, 2, 2, 0)}};
    placeSector(s.core, kSector, farSector(mesh));
    placeSector(s.core, sectorAddress(1), farSector(mesh));
    draw(s, {kSector, sectorAddress(1)});

    const std::uint32_t bin = ((3300 + 1200) >> 5) + 48;
    const std::uint32_t unlinked = c.cursor + 28 * c.linked;
    EXPECT_EQ(s.cursor(), unlinked) << "the cursor stops at the unlinked packet";
    EXPECT_EQ(peek32(s.core, unlinked), 0x06000000u) << "which is written";
    EXPECT_EQ(peek32(s.core, unlinked + 28), 0u) << "and is the last";
    const Words linkedBin = {c.cursor, c.cursor};
    const Words emptyBin = {0, 0};
    EXPECT_EQ(s.bin(bin), c.linked ? linkedBin : emptyBin);
    // With one packet linked the last-bin word marks bin 188; with none linked it reads kBins.
    EXPECT_EQ(peek32(s.core, kLastBinWord), kBins + 8 * (c.linked ? bin : 0));
  }
}

TEST(FarPass, CloseSectorsMarkNearVerticesButNoBounds) {
  struct Case {
    std::uint32_t selector;
    std::uint32_t depth;
    bool near;
  };
  // The near threshold drops 512 per selector (1888, 1376, 864, 352). Selector 2, for example,
  // marks depth 863 but not 864, and a near vertex gets 8 in the low five bits of its table word.
  const Case cases[] = {{0, 1887, true}, {0, 1888, false}, {1, 1375, true}, {1, 1376, false},
                        {2, 863, true},  {2, 864, false},  {3, 351, true},  {3, 352, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("selector {} depth {}", c.selector, c.depth));
    Scene s;
    limitBins(s, 1000);
    // Vertex 1 lies left of the screen, which only a bounds test would mark.
    FarMesh mesh;
    mesh.vertices = {farVertex(c.depth, 10, 10), farVertex(1900, 255, 10), farVertex(1900, 20, 40)};
    mesh.colours = kColours;
    mesh.selector = c.selector;
    placeSector(s.core, kSector, farSector(mesh));
    draw(s, {kSector | 2});
    // Shifting off the five flag bits leaves x in the low half, and it must be negative for this
    // case to test anything.
    ASSERT_LT(static_cast<std::int16_t>(entry(s, 1) >> 5), 0);
    EXPECT_EQ(entry(s, 0) & 0x1F, c.near ? 8u : 0u);
    EXPECT_EQ(entry(s, 1) & 0x1F, 0u);
  }
}

TEST(FarPass, EdgeSectorsTestTheBoundsAndRejectWhollyOutsideSectors) {
  Scene s;
  limitBins(s, 1000);
  FarMesh outside;
  // Every vertex sits at across 240 to 255, off screen, so this sector is rejected and only the
  // second one, tagged the same way, emits a packet.
  outside.vertices = {farVertex(1700, 255, 10), farVertex(1700, 250, 40), farVertex(1700, 240, 10)};
  outside.colours = kColours;
  outside.selector = 3;
  outside.polygons = {{farCorners(0, 1, 2, 2) | kDoubleSidedFar, 0}};
  placeSector(s.core, kSector, farSector(outside));
  FarMesh inside = square({2000, 2000, 2000, 2000});
  inside.polygons = {{farCorners(0, 1, 2, 2) | kDoubleSidedFar, 0}};
  placeSector(s.core, sectorAddress(1), farSector(inside));
  draw(s, {kSector | 1, sectorAddress(1) | 1});
  EXPECT_EQ(s.cursor(), kPackets + 28) << "only the second sector";
  const Words packet = s.packet(kPackets, 7);
  // The packet vertex is the table word shifted arithmetically right by 5, which drops the flag
  // bits and keeps the sign.
  EXPECT_EQ(packet[2], static_cast<std::uint32_t>(static_cast<std::int32_t>(entry(s, 0)) >> 5));
}

TEST(FarPass, FadesFoggedSectorColours) {
  Scene s;
  limitBins(s, 1000);
  // The GTE control write and the fog colour make the pass fade this sector's colours, so shades
  // 3, 2 and 1 must come from the faded copy at kFadedColours.
  s.core.gte().writeControl(11, 0x800);
  test_support::pokeWords(s.core, kFogColour, Words{0xFF0, 0xFF0, 0xFF0});
  FarMesh mesh = square({1000, 1100, 1200, 1300});
  mesh.polygons = {{farCorners(0, 1, 2, 2) | kDoubleSidedFar, farShades(3, 2, 1, 1, 0)}};
  placeSector(s.core, kSector, farSector(mesh));
  draw(s, {kSector});
  const Words faded = test_support::peekWords(s.core, kFadedColours, 4);
  EXPECT_NE(faded[3], kColours[3]);
  const Words packet = s.packet(kPackets, 7);
  EXPECT_EQ((Words{packet[1], packet[3], packet[5]}), (Words{faded[3] + 0x30000000, faded[2], faded[1]}));
}

TEST(FarPass, SkipsSectorsWhoseVerticesDoNotFitTheTable) {
  struct Case {
    std::uint32_t count;
    bool drawn;
  };
  // 128 vertices fit; 0, 129 and 255 skip the second sector, even though its polygons could read
  // the first sector's entries. The first sector always adds 28 bytes.
  const Case cases[] = {{0, false}, {129, false}, {255, false}, {128, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} vertices", c.count));
    Scene s;
    limitBins(s, 1000);
    // The sector before it leaves its vertices in the table.
    FarMesh plain = square({1000, 1100, 1200, 1300});
    plain.polygons = {{farCorners(0, 1, 2, 2) | kDoubleSidedFar, 0}};
    placeSector(s.core, kSector, farSector(plain));
    FarMesh odd = plain;
    // resize pads the mesh with copies of vertex 3, or empties it for a count of 0.
    odd.vertices.resize(c.count, plain.vertices[3]);
    placeSector(s.core, sectorAddress(1), farSector(odd));
    draw(s, {kSector, sectorAddress(1)});
    EXPECT_EQ(s.cursor(), kPackets + (c.drawn ? 56 : 28));
  }
}

// With no vertices to project, only the bounds flag decides the answer: the mesh is seen without
// the bounds test and unseen with it, and the word poked into the table stays untouched.
TEST(FarProjection, AnEmptyMeshIsSeenOnlyWithoutTheBoundsTest) {
  for (const bool bounds : {false, true}) {
    Scene s;
    test_support::poke32(s.core, kTable, 0x12345678);
    const bool seen = terrain::projectFarVertices(s.frame, {sectorAddress(0) + 28, 0, 0, 0, 0},
                                                  {true, bounds, 0, true}, terrain::FarHeight::doubled);
    EXPECT_EQ(seen, !bounds);
    EXPECT_EQ(peek32(s.core, kTable), 0x12345678u) << "nothing projected";
  }
}

}  // namespace
