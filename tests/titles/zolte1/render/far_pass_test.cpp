/*
 * Tests the first title's far terrain pass. Each test builds a sector of four far vertices, four
 * colours and one word pair per polygon, lists the sector, and draws it with t1::drawFarSectors.
 * The tests then inspect the packets, the bins, the frame cursor and the projected vertex table in
 * the scratchpad. The last test runs the generic terrain::drawFarSectors once with an
 * engine-titles format and once with the first title's format, and lists where their packets, bins
 * and depths differ.
 */
#include "game/render/terrain/far_pass.h"

#include <gtest/gtest.h>
#include <fmt/format.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "game/render/terrain/terrain_facts.h"
#include "runtime/psx/cpu/vertex_places.h"
#include "tests/support/native_harness.h"
#include "tests/titles/zolte1/render/terrain_scene.h"
#include "titles/zolte1/render/far_format.h"
#include "titles/zolte1/render/terrain_facts.h"
#include "titles/zolte1/render/terrain_lists.h"
#include "titles/zolte1/render/terrain_passes.h"

namespace {

namespace t1 = zolte1::terrain;
namespace terrain = zolte::guest_terrain;
using namespace title1_terrain_test;
using test_support::peek32;
using Words = std::vector<std::uint32_t>;

// The projected vertex table has 8 bytes per vertex: the screen word, then the depth. The test at
// the bottom reads vertex 3's depth at +28.
constexpr std::uint32_t kTable = 0x1F800000;
// The engine format raises the word at this address to the deepest bin it used; the first title's
// format leaves it alone.
constexpr std::uint32_t kLastBinWord = 0x80104000;
const Words kColours = {0x00102030, 0x00405060, 0x00708090, 0x00A0B0C0};

// Six-bit corner indices of the first title's far polygon words.
constexpr std::uint32_t farCorners(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  // Corner a sits in bits 26-31, b in 20-25, c in 14-19 and d in 8-13, which leaves the low byte
  // free for flags. For example, farCorners(0, 1, 2, 2) gives 0x108200.
  return a << 26 | b << 20 | c << 14 | d << 8;
}
// This flag is set in a polygon's vertex word, while kSemiTransparent is set in its shade word.
constexpr std::uint32_t kDoubleSidedFar = 0x80;
constexpr std::uint32_t kSemiTransparent = 0x4;

// Each polygon is appended to the far data as its vertex word followed by its shade word.
struct FarPolygon {
  std::uint32_t vertices = 0;
  std::uint32_t shades = 0;
};

// Four vertices at these depths spread into a square, and these polygons.
Sector farSector(const std::array<std::uint32_t, 4>& depths, const std::vector<FarPolygon>& polygons,
                 std::uint32_t up = 10) {
  Sector sector;
  // Vertices 0 and 1 form the lower row and vertices 2 and 3 sit 50 higher, at the same two across
  // positions.
  const std::array<std::uint32_t, 4> across = {10, 60, 10, 60};
  const std::array<std::uint32_t, 4> ups = {up, up, up + 50, up + 50};
  for (unsigned k = 0; k < 4; ++k) sector.farData.push_back(farVertex(depths[k], across[k], ups[k]));
  // The four colours follow the vertices, and the polygon pairs follow the colours.
  sector.farData.insert(sector.farData.end(), kColours.begin(), kColours.end());
  for (const FarPolygon& p : polygons) {
    sector.farData.push_back(p.vertices);
    sector.farData.push_back(p.shades);
  }
  // The low byte holds 4, the next byte holds 4, and the polygon count starts at bit 16.
  sector.farWord = 4 | 4 << 8 | static_cast<std::uint32_t>(polygons.size()) << 16;
  return sector;
}

// Sector 0 is the only entry of the far sector list, so each call draws exactly this sector.
void draw(Scene& s, const Sector& sector) {
  s.placeSector(0, sector);
  s.placeList(t1::kFarSectorList, {sectorAddress(0)});
  t1::drawFarSectors(s.frame, t1::kFacts);
}

std::uint32_t entry(Scene& s, unsigned k) { return peek32(s.core, kTable + 8 * k); }

TEST(Title1FarPass, SendsASemiTransparentPolygonsBlendModeAheadOfIt) {
  Scene s;
  s.setDrawDistance(4096);
  // The shade word's low byte is 0x04 | 0x02 | 0x10 = 0x16. Masking with 0xF8 leaves a bin bias of
  // 0x10.
  const std::uint32_t shades = farCorners(0, 1, 2, 2) | kSemiTransparent | 2 | 0x10;
  draw(s, farSector({1024, 1024, 1024, 1024}, {{farCorners(0, 1, 2, 2) | kDoubleSidedFar, shades}}));

  // The three-word draw-mode packet is counted as 2 in its tag byte and links to the triangle 12
  // bytes later. The triangle's tag ends the chain.
  EXPECT_EQ(s.packet(kPackets, 3), (Words{0x02000000 | ((kPackets + 12) & 0xFFFFFF), 0xE1000640, 0}))
      << "the draw-mode packet, chained to the polygon";
  // Command 0x32 is the GPU's semi-transparent Gouraud triangle, added onto colour 0.
  EXPECT_EQ(s.packet(kPackets + 12, 7), (Words{0x06000000, kColours[0] + 0x32000000, entry(s, 0), kColours[1],
                                               entry(s, 1), kColours[2], entry(s, 2)}));
  // A triangle counts its third depth twice; the bin bias is word 1 & 0xF8.
  EXPECT_EQ(s.bin((4096 >> 5) + 0x10 + 64), (Words{kPackets + 12, kPackets}));
  // The cursor has moved past 12 bytes of mode packet and 28 bytes of triangle.
  EXPECT_EQ(s.frame.cursor, kPackets + 12 + 28);
}

TEST(Title1FarPass, LeavesPolygonsWithinTheDrawDistanceToTheDetailPass) {
  // Four corners summing to 4,096: bin 128; nearBin = distance / 128 - 32.
  struct Case {
    std::string name;
    std::uint32_t distance;
    std::array<std::uint32_t, 4> depths;
    bool drawn;
  };
  const Case cases[] = {
      {"beyond the overlap", 160 * 128, {1024, 1024, 1024, 1024}, true},
      {"e = -31, no corner reaching 8 nearBin", 191 * 128, {1024, 1024, 1024, 1024}, false},
      {"e = -31, one corner reaching 8 nearBin", 191 * 128, {1272, 1024, 1024, 776}, true},
      {"e = -32", 192 * 128, {1400, 1024, 1024, 648}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s;
    // The distance sets nearBin: 160 * 128 gives 128, 191 * 128 gives 159 and 192 * 128 gives 160.
    s.setDrawDistance(c.distance);
    // The quad is double-sided, so only the draw distance decides whether it is drawn.
    draw(s, farSector(c.depths, {{farCorners(0, 1, 3, 2) | kDoubleSidedFar, farCorners(0, 1, 2, 3)}}));
    // A drawn quad takes 36 bytes of packet; a skipped one leaves the cursor where it started.
    EXPECT_EQ(s.frame.cursor, kPackets + (c.drawn ? 36 : 0));
  }
}

TEST(Title1FarPass, CullsByWindingWithItsOwnRules) {
  struct Case {
    std::string name;
    std::uint32_t vertices;
    bool drawn;
  };
  // Corners 0, 1, 2 of the square face the camera; 1, 0, 2 face away.
  const Case cases[] = {
      {"facing triangle", farCorners(0, 1, 2, 2), true},
      {"single-sided triangle facing away", farCorners(1, 0, 2, 2), false},
      {"double-sided triangle facing away", farCorners(1, 0, 2, 2) | kDoubleSidedFar, true},
      {"quad facing away in its first triangle only", farCorners(1, 0, 2, 3), true},
      {"single-sided quad facing away", farCorners(1, 0, 3, 2), false},
      {"double-sided quad facing away", farCorners(1, 0, 3, 2) | kDoubleSidedFar, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s;
    s.setDrawDistance(4096);
    // Only the vertex word changes between cases; all four corners are at equal depth, so the
    // outcome follows from winding alone.
    draw(s, farSector({1024, 1024, 1024, 1024}, {{c.vertices, farCorners(0, 1, 2, 3)}}));
    // Whether the polygon was drawn is judged only by whether the cursor moved.
    EXPECT_EQ(s.frame.cursor != kPackets, c.drawn);
  }
}

TEST(Title1FarPass, ProjectsASectorWithoutPolygonsAndDrawsNothing) {
  Scene s;
  s.setDrawDistance(4096);
  draw(s, farSector({1024, 1100, 1200, 1300}, {}));
  // Vertex 0's depth at +4 and vertex 3's depth at 8 * 3 + 4 show that projection runs even when
  // there are no polygons.
  EXPECT_EQ(peek32(s.core, kTable + 4), 1024u) << "the mesh is projected";
  EXPECT_EQ(peek32(s.core, kTable + 28), 1300u);
  EXPECT_EQ(s.frame.cursor, kPackets);
}

// The far pass of each title over the same triangle (corners at depth
// 1,024, the first two at height 40), each in its own record format: the
// rows of the two passes' differences. The packets go below the engine
// titles' packet limit (the work area + 0x1000).
TEST(Title1FarPass, DiffersFromTheEngineTitlesPassAsItsFormatSays) {
  struct Case {
    std::string name;
    terrain::FarFormat format;
    std::uint32_t vertices;
    std::uint32_t shades;
    std::uint32_t bin;
    bool drawMode;
    std::uint32_t lastBin;
    std::uint32_t firstY;
    float depth;
  };
  // The engine format is copied and pointed at the first title's far list and level-header bin
  // limit, so that both passes read the same placed sector.
  terrain::FarFormat engine = terrain::kEngineFarFormat;
  engine.list = t1::kFarSectorList;
  engine.binLimitWord = t1::kFacts.levelHeader + t1::kFarBinLimit;
  // The engine titles pack their 7-bit indices at bits 24, 17, 10 and 3.
  const std::uint32_t engineCorners = 0u << 24 | 1u << 17 | 2u << 10 | 2u << 3;
  // The trailing 1 is the engine's bias, which the first case's expected bin counts once.
  const std::uint32_t engineShades = 0u << 25 | 1u << 18 | 2u << 11 | 2u << 4 | 1;
  // The packets start at the work area, which keeps them below the engine titles' packet limit.
  const std::uint32_t cursor = t1::kFacts.workArea;
  const Case cases[] = {
      // 7-bit indices, heights doubled, bias 1 once plus 48, the deepest
      // bin raised, no depth extra.
      {"engine titles", engine, engineCorners | 0x80000000, engineShades, 128 + 1 + 48, false,
       kBins + 8 * (128 + 1 + 48), 99, 0.0f},
      // 6-bit indices, raw heights, word 1 & 0xF8 plus 64, a draw-mode
      // packet, the mark untouched, depth 4z + 2048.
      {"first title", t1::farFormat(t1::kFacts), farCorners(0, 1, 2, 2) | kDoubleSidedFar,
       farCorners(0, 1, 2, 2) | 0x08 | kSemiTransparent, 128 + 8 + 64, true, kBins, 109, 4.0f * 1024 + 2048},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s;
    s.core.vertexPlaces().track(true);
    s.setDrawDistance(4096);
    // The last-bin word is preset to kBins, so any raise by the pass shows as a change.
    test_support::poke32(s.core, kLastBinWord, kBins);
    zolte::guest_render_globals::Globals globals = t1::kRenderGlobals;
    globals.lastBin = kLastBinWord;
    // The frame is built by hand so that its cursor is the work area and its bins are the test
    // bins.
    terrain::TerrainFrame frame{.core = s.core,
                                .facts = s.frame.facts,
                                .globals = globals,
                                .bounds = s.frame.bounds,
                                .emit = s.emit,
                                .scratch = s.frame.scratch,
                                .cursor = cursor,
                                .bins = kBins};
    Sector sector = farSector({1024, 1024, 1024, 1024}, {{c.vertices, c.shades}}, 40);
    s.placeSector(0, sector);
    s.placeList(t1::kFarSectorList, {sectorAddress(0)});
    terrain::drawFarSectors(frame, c.format);

    // When a draw-mode packet is sent it takes the first 12 bytes, and the polygon follows it.
    const std::uint32_t polygon = cursor + (c.drawMode ? 12 : 0);
    // The top byte is the packet's word count: 2 for the mode packet, 6 for the triangle.
    EXPECT_EQ(peek32(s.core, cursor) >> 24, c.drawMode ? 0x02u : 0x06u);
    EXPECT_EQ(s.packet(polygon + 4, 6),
              (Words{kColours[0] + (c.drawMode ? 0x32000000 : 0x30000000), entry(s, 0), kColours[1], entry(s, 1),
                     kColours[2], entry(s, 2)}));
    EXPECT_EQ(s.bin(c.bin)[0], polygon);
    EXPECT_EQ(peek32(s.core, kLastBinWord), c.lastBin);
    EXPECT_EQ(entry(s, 0) >> 16, c.firstY) << "the first corner's height";
    // The depth recorded with the first screen word, at polygon + 8, tells the two formats' depth
    // rules apart.
    std::array<std::optional<psx::cpu::GtePlace>, 1> place;
    s.emit.readPlaces(polygon + 8, place);
    ASSERT_TRUE(place[0].has_value());
    EXPECT_FLOAT_EQ(place[0]->depth, c.depth);
  }
}

}  // namespace
