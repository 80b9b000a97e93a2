/*
 * Drives the first title's detail terrain pass over small hand-built sectors and checks what it
 * leaves. Each test places a sector of polygons with corners at chosen depths and lists it as a
 * near sector. It runs drawDetailSectors, then reads the GPU packets from kPackets, their depth
 * bins and the coarse and fine split lists. It also reads the slot byte at scratch + 0x100 and the
 * frame's result words. The last test runs the engine titles' pass on the same polygon to show
 * where the two record formats part.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "game/render/terrain/detail_pass.h"
#include "game/render/terrain/terrain_frame.h"
#include "runtime/psx/cpu/gte.h"
#include "tests/support/native_harness.h"
#include "tests/titles/zolte1/render/terrain_scene.h"
#include "titles/zolte1/render/terrain_facts.h"
#include "titles/zolte1/render/terrain_lists.h"
#include "titles/zolte1/render/terrain_passes.h"

namespace {

namespace t1 = zolte1::terrain;
namespace terrain = zolte::guest_terrain;
using namespace title1_terrain_test;
using test_support::peek32;
using test_support::peek8;
using Words = std::vector<std::uint32_t>;

constexpr std::uint32_t kSector = sectorAddress(0);
// Scratch table where the pass leaves each vertex's screen word; vertex() reads entry i from it.
constexpr std::uint32_t kTable = 0x1F800000;
constexpr std::uint32_t kDepths = 0x1F8002A8;
const Words kNear = {0x00102030, 0x00405060, 0x00708090, 0x00A0B0C0};
const Words kFar = {0x00010203, 0x00040506, 0x00070809, 0x000A0B0C};
// Texture index for a polygon drawn without texture words, as the 0x30 and 0x38 packets below
// show.
constexpr std::uint32_t kUntextured = 0xFF;

// Word w of detail texture entry i (the fixture's table).
std::uint32_t texture(Scene& s, unsigned index, unsigned word) { return peek32(s.core, kDetailTextures + 16 * index + 4 * word); }

// A sector of one polygon with corners at these depths.
Sector onePolygon(const std::vector<std::uint32_t>& depths, Polygon polygon) {
  Sector sector;
  // The origin is half the nearest depth, so every corner lies above it.
  sector.depthOrigin = *std::min_element(depths.begin(), depths.end()) / 2;
  for (std::uint32_t k = 0; k < depths.size(); ++k) {
    // Corners step 30 apart in x and alternate between two rows in y.
    sector.vertices.push_back(detailVertex(sector.depthOrigin, depths[k], 10 + 30 * k, 20 + 40 * (k % 2)));
  }
  sector.nearColours = kNear;
  sector.farColours = kFar;
  sector.polygons = {polygon};
  return sector;
}

void draw(Scene& s, const Sector& sector) {
  s.placeSector(0, sector);
  // Only near sectors are listed, so every polygon goes through the detail pass.
  s.placeList(t1::kNearSectorList, {kSector});
  t1::drawDetailSectors(s.frame, t1::kFacts);
}

std::uint32_t vertex(Scene& s, unsigned i) { return peek32(s.core, kTable + 4 * i); }

TEST(Title1DetailPass, DrawsTexturedAndUntexturedPolygons) {
  Scene s;
  Sector sector;
  for (std::uint32_t k = 0; k < 4; ++k) sector.vertices.push_back(detailVertex(0, 2100, 10 + 30 * k, 20 + 17 * k));
  sector.nearColours = kNear;
  sector.farColours = kFar;
  // Depth sum 8,400 draws whole; bias b adds 4 b bins.
  sector.polygons = {{corners(0, 1, 2, 2), corners(0, 1, 2, 2), 0x001, kDoubleSided},
                     {corners(0, 1, 2, 3), corners(0, 1, 2, 3), 0x082, kDoubleSided | 1 << 3},
                     {corners(0, 1, 2, 2), corners(1, 2, 3, 3), kUntextured, kDoubleSided | 2 << 3},
                     {corners(0, 1, 2, 3), corners(3, 2, 1, 0), kUntextured, kDoubleSided | 3 << 3}};
  draw(s, sector);

  // Every corner is well inside the fade reference (16,384): the first
  // colour list, and the texture variant at +8 with palette row 0.
  const std::uint32_t a1 = texture(s, 1, 2), b1 = texture(s, 1, 3);
  const std::uint32_t a2 = texture(s, 2, 2), b2 = texture(s, 2, 3);
  // Each packet's top header byte counts the words after it: 9, 12, 6 and 8, so the packets take
  // 40, 52, 28 and 36 bytes.
  const std::uint32_t p0 = kPackets, p1 = p0 + 40, p2 = p1 + 52, p3 = p2 + 28;
  // Texture 1's first variant word goes with corner 0 and its second with corner 1; the third
  // corner takes the first word plus 0x1F00.
  EXPECT_EQ(s.packet(p0, 10), (Words{0x09000000, kNear[0] | 0x34000000, vertex(s, 0), a1, kNear[1], vertex(s, 1), b1,
                                     kNear[2], vertex(s, 2), a1 + 0x1F00}));
  // A quad's corners go out as 0, 1, 3, 2. Texture index 0x082 reads entry 2 and gives the
  // semi-transparent form 0x3E.
  EXPECT_EQ(s.packet(p1, 13),
            (Words{0x0C000000, kNear[0] | 0x3E000000, vertex(s, 0), a2, kNear[1], vertex(s, 1), b2, kNear[3],
                   vertex(s, 3), a2 + 0x1F00, kNear[2], vertex(s, 2), a2 + 0x1F1F}))
      << "semi-transparent";
  // Untextured packets take their colours from the colour corners (1, 2, 3 here), not the vertex
  // corners.
  EXPECT_EQ(s.packet(p2, 7), (Words{0x06000000, kNear[1] | 0x30000000, vertex(s, 0), kNear[2], vertex(s, 1), kNear[3],
                                    vertex(s, 2)}));
  EXPECT_EQ(s.packet(p3, 9), (Words{0x08000000, kNear[3] | 0x38000000, vertex(s, 0), kNear[2], vertex(s, 1), kNear[0],
                                    vertex(s, 3), kNear[1], vertex(s, 2)}));
  EXPECT_EQ(s.frame.cursor, p3 + 36);
  for (std::uint32_t b = 0; b < 4; ++b) {
    const std::uint32_t packet = std::vector<std::uint32_t>{p0, p1, p2, p3}[b];
    // 8400 >> 7 = 65, so biases 0 to 3 land in bins 65, 69, 73 and 77, each holding its lone
    // packet as both ends.
    EXPECT_EQ(s.bin((8400 >> 7) + 4 * b), (Words{packet, packet})) << "bias " << b;
    // Each polygon marks its own slot byte: 1 means drawn whole.
    EXPECT_EQ(peek8(s.core, s.frame.scratch + 0x100 + b), 1u) << "drawn whole";
  }
  EXPECT_EQ(s.frame.result1, vertex(s, 2)) << "an untextured quad leaves its third corner's word";
}

TEST(Title1DetailPass, DrawsDefersOrDropsEachPolygonByItsDepthsAndFlags) {
  enum class Outcome { drawn, coarse, fine, dropped };
  struct Case {
    std::string name;
    std::vector<std::uint32_t> depths;
    std::uint32_t flags;
    std::uint32_t distance;
    Outcome outcome;
  };
  // The triangle repeats its third corner, so three depths of 2100 sum to 8400 over four corners.
  // A sum at or past the distance drops it. Flag 0x80 never splits, and flag 0x40 prefers the
  // coarse split. A corner at 300 counts as near where 1000 does not.
  const Case cases[] = {
      {"sum at the draw distance", {2100, 2100, 2100}, 0, 8400, Outcome::dropped},
      {"sum below the draw distance", {2100, 2100, 2100}, 0, 8401, Outcome::drawn},
      {"never split", {25, 25, 25}, 0x80, 0x10000, Outcome::drawn},
      {"coarse preferred, no corner near", {1000, 1000, 1000}, 0x40, 0x10000, Outcome::drawn},
      {"coarse preferred, a corner near", {300, 1000, 1000}, 0x40, 0x10000, Outcome::coarse},
      {"no corner near", {1000, 1000, 1000}, 0, 0x10000, Outcome::coarse},
      {"a corner near", {300, 1000, 1000}, 0, 0x10000, Outcome::fine},
      {"every corner at 0", {0, 0, 0}, 0, 0x10000, Outcome::dropped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s;
    s.setDrawDistance(c.distance);
    // Sentinel: a dropped polygon leaves its slot byte untouched.
    test_support::poke8(s.core, s.frame.scratch + 0x100, 0x5A);
    const Sector sector = onePolygon(c.depths, {corners(0, 1, 2, 2), corners(0, 1, 2, 2), 0, kDoubleSided | c.flags});
    draw(s, sector);
    // A deferred entry is the sector address >> 2, this code, and a terminating 0.
    const std::uint32_t code = polygonAddress(kSector, sector, 0) | 2;
    const Words deferred{kSector >> 2, code, 0};
    // Only a polygon drawn whole writes packets and moves the cursor.
    EXPECT_EQ(s.frame.cursor != kPackets, c.outcome == Outcome::drawn);
    EXPECT_EQ(s.list(t1::kCoarseSplitList), c.outcome == Outcome::coarse ? deferred : Words{0});
    EXPECT_EQ(s.list(t1::kFineSplitList), c.outcome == Outcome::fine ? deferred : Words{0});
    // Slot bytes in Outcome order: drawn 1, coarse 2, fine 4, dropped leaves the sentinel.
    const std::uint8_t slot[] = {1, 2, 4, 0x5A};
    EXPECT_EQ(peek8(s.core, s.frame.scratch + 0x100), slot[static_cast<int>(c.outcome)]);
  }
}

TEST(Title1DetailPass, ChoosesTheTextureVariantAndPaletteRowByDepth) {
  // Sum 8,400: Z = 2,080 - distance / 4 + 4,096.
  struct Case {
    std::uint32_t distance;
    std::uint32_t word;  // the variant's first word
    std::uint32_t row;
  };
  // 24704 / 4 = 6176, so Z is 2080 - 6176 + 4096 = 0, giving variant word 2 and row 0; 23680 gives
  // Z 256, variant word 0 and row 1.
  const Case cases[] = {{24704, 2, 0}, {23680, 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.distance);
    Scene s;
    s.setDrawDistance(c.distance);
    draw(s, onePolygon({2100, 2100, 2100}, {corners(0, 1, 2, 2), corners(0, 1, 2, 2), 3, kDoubleSided}));
    // The palette row is added at bit 22 of the first texture word.
    EXPECT_EQ(peek32(s.core, kPackets + 12), texture(s, 3, c.word) + (c.row << 22));
    EXPECT_EQ(peek32(s.core, kPackets + 24), texture(s, 3, c.word + 1));
  }
}

TEST(Title1DetailPass, ACulledTriangleLeavesItsSecondDepthAndThirdDepthAddress) {
  Scene s;
  // Flags 0 leave the triangle one-sided, so it is culled and writes no packet.
  const Sector sector = onePolygon({2100, 2200, 2300}, {corners(0, 1, 2, 2), corners(0, 1, 2, 2), 0, 0});
  draw(s, sector);
  EXPECT_EQ(s.frame.cursor, kPackets);
  EXPECT_EQ(s.frame.result0, 2200u);
  EXPECT_EQ(s.frame.result1, kDepths + 4);
}

// Both titles' detail passes over one polygon with a corner near the
// camera, each in its own record format: the rows of their differences.
TEST(Title1DetailPass, DiffersFromTheEngineTitlesPassAsItsFormatSays) {
  struct Case {
    std::string name;
    std::uint32_t list;
    std::uint32_t flags;
    unsigned cameraRegister;
    std::uint32_t fineList;
    std::uint8_t slotByte;
    bool terminators;
  };
  // The engine titles list at 0x2000, mark double-sided with 0x800, keep the camera from control
  // register 8 and leave the slot byte alone. The first title differs in each and writes list
  // terminators.
  const Case cases[] = {
      {"engine titles", 0x2000, 0x800, 8, 0x2300, 0x5A, false},
      {"first title", t1::kNearSectorList, kDoubleSided, 13, t1::kFineSplitList, 4, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s;
    // Camera position 4, 8, 12 reaches the GTE shifted right by 2: 1 and 3 for the first and third
    // words.
    test_support::pokeWords(s.core, t1::kRenderGlobals.cameraPosition, Words{4, 8, 12});
    test_support::poke8(s.core, s.frame.scratch + 0x100, 0x5A);
    // Fill the lists' area with a stray pattern, so a terminator stored past the fine entry shows
    // as 0.
    test_support::pokeWords(s.core, s.frame.scratch + 0x1E00, Words(0x200, 0xEEEEEEEE));
    Sector sector = onePolygon({300, 1000, 1000}, {corners(0, 1, 2, 2), corners(0, 1, 2, 2), 0, c.flags});
    sector.depthOrigin = 0;
    s.placeSector(0, sector);
    s.placeList(c.list, {kSector});
    if (c.terminators) {
      t1::drawDetailSectors(s.frame, t1::kFacts);
    } else {
      terrain::drawDetailSectors(s.frame);
    }
    const test_support::GteRegisters gte = test_support::GteRegisters::read(s.core.gte());
    EXPECT_EQ(gte.control[c.cameraRegister], 1u);
    EXPECT_EQ(gte.control[c.cameraRegister + 2], 3u);
    EXPECT_EQ(peek32(s.core, s.frame.scratch + c.fineList), kSector >> 2);
    EXPECT_EQ(peek32(s.core, s.frame.scratch + c.fineList + 8), c.terminators ? 0 : 0xEEEEEEEE);
    EXPECT_EQ(peek8(s.core, s.frame.scratch + 0x100), c.slotByte);
  }
}

}  // namespace
