/*
 * Tests drawDetailSectors, which walks the sector words at kDetailList and decides each polygon's
 * fate. A polygon is drawn as a textured packet, filed on the coarse or fine split list, or
 * dropped, by its corner depths, clipping, winding and overflow. placeSector lays out a sector's
 * header, vertices, colour lists and 16-byte polygon records. The pass leaves projected vertex
 * words in the table at kTable and one slot byte per polygon at kSlots, and tests read both back
 * to build expected packets. Fogged sectors have their colours faded before drawing, and the test
 * for that compares them with a DPCS loop run on a separate machine. writeTriangleUvs and the fade
 * are also checked alone.
 */
#include "game/render/terrain/detail_pass.h"

#include <gtest/gtest.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "game/render/terrain/colour_fades.h"
#include "game/render/terrain/sector_packets.h"
#include "game/render/terrain/split_pieces.h"
#include "runtime/psx/cpu/gte.h"
#include "runtime/psx/present/emit_memory.h"
#include "tests/game/render/terrain/sector_pass_scene.h"
#include "tests/support/native_harness.h"

namespace {

namespace terrain = zolte::guest_terrain;
using namespace sector_passes_test;
using test_support::peek32;
using test_support::peek8;
using Words = std::vector<std::uint32_t>;

constexpr std::uint32_t kSector = sectorAddress(0);
// One byte per polygon: 1 when drawn, 2 when filed coarse, 0 when filed fine or dropped.
constexpr std::uint32_t kSlots = kScratch + 0x100;
constexpr std::uint32_t kTable = 0x1F800000;

// Top bytes are 0, so command bytes in the packets come from the pass.
const Words kNear = {0x00102030, 0x00405060, 0x00708090, 0x00A0B0C0};
const Words kFar = {0x00010203, 0x00040506, 0x00070809, 0x000A0B0C};

// Texture records are 48 bytes from 0x80040000.
std::uint32_t textureWord(unsigned texture, unsigned word) { return 0x80040000 + 48 * texture + 4 * word; }

// The record of polygon n of a sector placed with `sector`.
std::uint32_t polygonAddress(const Sector& sector, std::uint32_t n) {
  // Polygon records follow a 28-byte header and the sector's four word arrays, at 16 bytes each.
  return kSector + 28 + 4 * static_cast<std::uint32_t>(sector.farData.size() + sector.vertices.size() +
                                                       sector.nearColours.size() + sector.farColours.size()) +
         16 * n;
}

// A sector of one polygon whose corners lie at these depths.
Sector onePolygon(const std::vector<std::uint32_t>& depths, std::uint32_t flags = kDoubleSided) {
  Sector sector;
  sector.depthOrigin = *std::min_element(depths.begin(), depths.end()) / 2;
  for (std::uint32_t k = 0; k < depths.size(); ++k) {
    sector.vertices.push_back(detailVertex(sector.depthOrigin, depths[k], 10 + 30 * k, 20 + 40 * (k % 2)));
  }
  sector.nearColours = kNear;
  sector.farColours = kFar;
  const bool triangle = depths.size() == 3;
  // A triangle repeats its third corner as the fourth.
  sector.polygons.push_back({triangle ? corners(0, 1, 2, 2) : corners(0, 1, 2, 3),
                             triangle ? corners(0, 1, 2, 2) : corners(0, 1, 2, 3), flags});
  return sector;
}

void draw(Scene& s, const std::vector<std::uint32_t>& sectorWords) {
  placeList(s.core, kDetailList, sectorWords);
  terrain::drawDetailSectors(s.frame);
}

TEST(DetailPass, DrawsTrianglesAndQuadsAsTheGamesPackets) {
  Scene s;
  s.trackPlaces();
  Sector sector;
  // All corners sit at depth 2,100, so every corner is near and the sum of four is 8,400.
  for (std::uint32_t k = 0; k < 4; ++k) sector.vertices.push_back(detailVertex(0, 2100, 10 + 30 * k, 20 + 17 * k));
  sector.nearColours = kNear;
  sector.farColours = kFar;
  // The low flag bits pick textures 1, 2 and 3, and 1 << 7 gives the quad bias 1.
  sector.polygons = {{corners(0, 1, 2, 2), corners(0, 1, 2, 2), 1 | kDoubleSided},
                     {corners(0, 1, 2, 3), corners(3, 2, 1, 0), 2 | 1 << 7 | kDoubleSided},
                     {corners(3, 2, 1, 1), corners(1, 1, 1, 1), 3 | kDoubleSided}};
  placeSector(s.core, kSector, sector);
  draw(s, {kSector});

  const Words table = test_support::peekWords(s.core, kTable, 4);
  ASSERT_NE(table[0], table[1]);
  ASSERT_NE(table[2], table[3]);
  // Every corner is near: the near colours and the near texture variant.
  const std::uint32_t a1 = peek32(s.core, textureWord(1, 2)), b1 = peek32(s.core, textureWord(1, 3));
  const std::uint32_t a2 = peek32(s.core, textureWord(2, 2)), b2 = peek32(s.core, textureWord(2, 3));
  const std::uint32_t a3 = peek32(s.core, textureWord(3, 2)), b3 = peek32(s.core, textureWord(3, 3));
  // Triangles take 40 bytes and the quad 52, so the second triangle starts at 40 + 52 = 92.
  const std::uint32_t p0 = kPackets, p1 = kPackets + 40, p2 = kPackets + 92;
  // Both triangles share bin 65, so the first links to the second, which ends its chain. A
  // triangle's first colour carries 0x34 and the quad's 0x3C.
  EXPECT_EQ(s.packet(p0, 10), (Words{0x09000000 | (p2 & 0xFFFFFF), kNear[0] | 0x34000000, table[0], a1, kNear[1],
                                     table[1], b1 - 0x1F00, kNear[2], table[2], a1 + 0x1F00}));
  EXPECT_EQ(s.packet(p1, 13), (Words{0x0C000000, kNear[3] | 0x3C000000, table[0], a2, kNear[2], table[1],
                                     b2 - 0x1F00, kNear[0], table[3], a2 + 0x1F00, kNear[1], table[2], b2 & 0xFFFF}));
  EXPECT_EQ(s.packet(p2, 10), (Words{0x09000000, kNear[1] | 0x34000000, table[3], a3, kNear[1], table[2],
                                     b3 - 0x1F00, kNear[1], table[1], a3 + 0x1F00}));
  EXPECT_EQ(s.cursor(), p2 + 40);
  // Sum 8,400: bin 65, the quad's bias 1 four bins further.
  EXPECT_EQ(s.bin(65), (Words{p2, p0}));
  EXPECT_EQ(s.bin(69), (Words{p1, p1}));
  // result0 holds the last packet's address shifted down by 16, and result1 holds its last texture
  // word.
  EXPECT_EQ(s.frame.result0, p2 >> 16);
  EXPECT_EQ(s.frame.result1, a3 + 0x1F00);
  // Three drawn polygons mark three slot bytes with 1.
  EXPECT_EQ(test_support::peekWords(s.core, kSlots, 1)[0] & 0xFFFFFF, 0x010101u);

  // The quad's corners keep their projected places, sorted back by its bias.
  std::array<std::optional<psx::cpu::GtePlace>, 1> place;
  // The place recorded with each packet's second screen word shows the bias: 128 for the quad's
  // bias 1, and 0 for the unbiased triangle.
  s.emit.readPlaces(p1 + 20, place);
  ASSERT_TRUE(place[0].has_value());
  EXPECT_EQ(place[0]->step, 128.0f);
  s.emit.readPlaces(p0 + 20, place);
  ASSERT_TRUE(place[0].has_value());
  EXPECT_EQ(place[0]->step, 0.0f);
}

TEST(DetailPass, SortsPolygonsByTheirDepthSum) {
  enum class Outcome { drawn, coarse, fine, dropped };
  struct Case {
    std::string name;
    std::vector<std::uint32_t> depths;
    Outcome outcome;
  };
  const Case cases[] = {
      {"triangle summing to 8,191", {2049, 2048, 2047}, Outcome::coarse},
      {"triangle summing to 8,192", {2050, 2048, 2047}, Outcome::drawn},
      {"triangle at depth 0", {0, 0, 0}, Outcome::dropped},
      {"triangle with a corner at 319", {0, 0, 319}, Outcome::fine},
      {"triangle with every corner at 320", {320, 320, 320}, Outcome::coarse},
      {"quad summing to 34,816", {8704, 8704, 8704, 8704}, Outcome::dropped},
      {"quad summing to 34,815 with a corner at 7,935", {7935, 8960, 8960, 8960}, Outcome::drawn},
      {"quad with every corner at 7,936", {7936, 7936, 7936, 7936}, Outcome::dropped},
      {"quad summing to 31,743", {7935, 7936, 7936, 7936}, Outcome::drawn},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s;
    const Sector sector = onePolygon(c.depths);
    placeSector(s.core, kSector, sector);
    draw(s, {kSector});
    const bool triangle = c.depths.size() == 3;
    // A list entry is the sector word (address >> 2) followed by the polygon record's address,
    // with bit 1 set for a triangle.
    const std::uint32_t code = polygonAddress(sector, 0) | (triangle ? 2 : 0);
    const Words filed = {kSector >> 2, code};
    const Words none = {0, 0};
    // Only a drawn polygon moves the cursor: 40 bytes for a triangle, 52 for a quad.
    EXPECT_EQ(s.cursor() - kPackets, c.outcome == Outcome::drawn ? (triangle ? 40u : 52u) : 0u);
    EXPECT_EQ(test_support::peekWords(s.core, kCoarseList, 2), c.outcome == Outcome::coarse ? filed : none);
    EXPECT_EQ(test_support::peekWords(s.core, kFineList, 2), c.outcome == Outcome::fine ? filed : none);
    EXPECT_EQ(s.frame.coarseList, kCoarseList + (c.outcome == Outcome::coarse ? 8 : 0));
    EXPECT_EQ(s.frame.fineList, kFineList + (c.outcome == Outcome::fine ? 8 : 0));
    const std::uint8_t slot = c.outcome == Outcome::drawn ? 1 : c.outcome == Outcome::coarse ? 2 : 0;
    EXPECT_EQ(peek8(s.core, kSlots), slot);
  }
}

TEST(DetailPass, FilesEachSectorsHeaderOncePerList) {
  Scene s;
  Sector first;
  // Corner 3 sits at 100 and the rest at 1,000, so polygons using corner 3 are filed fine and the
  // others coarse.
  for (std::uint32_t k = 0; k < 4; ++k) first.vertices.push_back(detailVertex(0, k == 3 ? 100 : 1000, 10 * k, k));
  first.nearColours = kNear;
  first.farColours = kFar;
  first.polygons = {{corners(0, 1, 2, 2), 0, kDoubleSided},   // coarse
                    {corners(0, 1, 3, 3), 0, kDoubleSided},   // fine
                    {corners(0, 1, 2, 3), 0, kDoubleSided},   // fine
                    {corners(2, 1, 0, 0), 0, kDoubleSided}};  // coarse
  placeSector(s.core, kSector, first);
  Sector second = first;
  // The second sector keeps only polygon 0, a coarse triangle.
  second.polygons.resize(1);
  placeSector(s.core, sectorAddress(1), second);
  draw(s, {kSector, sectorAddress(1)});

  const auto at = [&](std::uint32_t n) { return polygonAddress(first, n); };
  // Each list names a sector once before its first polygon on that list and ends in 0. corners(0,
  // 1, 3, 3) repeats a corner, so it is filed as a triangle.
  EXPECT_EQ(test_support::peekWords(s.core, kCoarseList, 6),
            (Words{kSector >> 2, at(0) | 2, at(3) | 2, sectorAddress(1) >> 2, (sectorAddress(1) + at(0) - kSector) | 2,
                   0}));
  EXPECT_EQ(test_support::peekWords(s.core, kFineList, 4), (Words{kSector >> 2, at(1) | 2, at(2), 0}));
  EXPECT_EQ(test_support::peekWords(s.core, kSlots, 1)[0], 0x02000002u) << "coarse deferrals mark their slots";
}

std::uint32_t fade(std::uint32_t near, std::uint32_t far, std::uint32_t factor) {
  // A fresh machine, so no GTE state left by the scene reaches the reference fade.
  render_test::Machine m;
  return terrain::fadeColour(m.core.gte(), {near, far, factor});
}

TEST(DetailPass, ShadesCornersAndChoosesThePaletteByTheirFade) {
  struct Case {
    std::array<std::uint32_t, 3> depths;
    std::array<std::uint32_t, 3> colours;
    std::uint32_t variant;  // 0 or 1 (the entry at +8)
    std::uint32_t level;
  };
  // fade's first argument is the far field of ColourFade, so factor 0 gives kFar and depth 3,840
  // gives 7,936 - 3,840 = 4,096, which is kNear.
  const auto faded = [](unsigned i, std::uint32_t depth) { return fade(kNear[i], kFar[i], 7936 - depth); };
  const Case cases[] = {
      {{3840, 3840, 3840}, {kNear[0], kNear[1], kNear[2]}, 1, 0},
      {{3840, 4000, 7936}, {kNear[0], faded(1, 4000), kFar[2]}, 0, 0},
      {{6000, 7000, 7936}, {faded(0, 6000), faded(1, 7000), kFar[2]}, 0, 8},
      {{7000, 6000, 5000}, {faded(0, 7000), faded(1, 6000), faded(2, 5000)}, 0, 4},
      {{3841, 5000, 5000}, {faded(0, 3841), faded(1, 5000), faded(2, 5000)}, 1, 0},
      {{7936, 5000, 3840}, {kFar[0], faded(1, 5000), kNear[2]}, 1, 0},
      {{7936, 7935, 5000}, {kFar[0], faded(1, 7935), faded(2, 5000)}, 0, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("depths {} {} {}", c.depths[0], c.depths[1], c.depths[2]));
    Scene s;
    placeSector(s.core, kSector, onePolygon({c.depths.begin(), c.depths.end()}, 4 | kDoubleSided));
    draw(s, {kSector});
    ASSERT_EQ(s.cursor(), kPackets + 40);
    const Words packet = s.packet(kPackets, 10);
    EXPECT_EQ(packet[1], c.colours[0] | 0x34000000);
    EXPECT_EQ(packet[4], c.colours[1]);
    EXPECT_EQ(packet[7], c.colours[2]);
    // The texture word is word 0 or word 2 of texture 4 by variant, with the level added at bit
    // 22.
    EXPECT_EQ(packet[3], peek32(s.core, textureWord(4, 2 * c.variant)) + (c.level << 22));
    EXPECT_EQ(packet[6], peek32(s.core, textureWord(4, 2 * c.variant + 1)) - 0x1F00);
  }
}

TEST(DetailPass, MarksSemiTransparentTexturesInTheCommandByte) {
  for (const std::size_t count : {3u, 4u}) {
    Scene s;
    // Setting the top bit of texture 6's word 3 turns the commands from 0x34 and 0x3C into 0x36
    // and 0x3E.
    test_support::poke32(s.core, textureWord(6, 3), peek32(s.core, textureWord(6, 3)) | 0x80000000);
    placeSector(s.core, kSector, onePolygon(std::vector<std::uint32_t>(count, 2100), 6 | kDoubleSided));
    draw(s, {kSector});
    EXPECT_EQ(peek8(s.core, kPackets + 7), count == 3 ? 0x36 : 0x3E);
  }
}

TEST(TriangleUvs, TurnTheTexelsByTheRotation) {
  // The return value varies by rotation, so each case names which written word it equals.
  constexpr std::uint32_t a = 0x78010020, b = 0x00110000 | 0x1F3F;
  struct Case {
    std::uint32_t rotation;
    Words words;
    std::uint32_t result;
  };
  // An offset of 0x1F moves the low texel byte and 0x1F00 moves the next one; each step of 0x1000
  // moves these offsets to other corners.
  const Case cases[] = {
      {0x0000, {a, b - 0x1F00, a + 0x1F00}, a + 0x1F00},
      {0x1000, {a + 0x1F, b, a}, a + 0x1F},
      {0x2000, {a + 0x1F1F, b - 0x1F, a + 0x1F}, a + 0x1F},
      {0x3000, {a + 0x1F00, b - 0x1F1F, b}, b - 0x1F1F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("rotation {:04X}", c.rotation));
    render_test::Machine m;
    const std::uint32_t result = terrain::writeTriangleUvs({m.core}, kPackets, {a, b}, c.rotation);
    EXPECT_EQ(result, c.result);
    const Words packet = test_support::peekWords(m.core, kPackets, 10);
    EXPECT_EQ((Words{packet[3], packet[6], packet[9]}), c.words);
  }
}

TEST(DetailPass, FadesFoggedSectorsTowardTheFogColour) {
  constexpr std::uint32_t kFog = 0x800;
  const Words fogRegisters = {0x100, 0x200, 0x300};
  struct Case {
    std::string name;
    std::uint32_t farWord;
    bool faded;
  };
  const Case cases[] = {{"fogged", 0, true}, {"unfaded", 0x80000000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s;
    test_support::poke32(s.core, kFogFactorWord, kFog);
    test_support::pokeWords(s.core, kFogColour, fogRegisters);
    Sector drawn = onePolygon({2100, 2100, 2100}, 1 | kDoubleSided);
    // A far word with its top bit set leaves the sector unfaded.
    drawn.farWord = c.farWord;
    Sector empty = drawn;
    empty.polygons.clear();
    placeSector(s.core, kSector, drawn);
    placeSector(s.core, sectorAddress(1), empty);
    draw(s, {kSector});

    // The game's loop: both colour lists, faded in one run.
    render_test::Machine reference;
    psx::cpu::Gte& gte = reference.core.gte();
    for (unsigned r = 0; r < 3; ++r) gte.writeControl(21 + r, fogRegisters[r]);
    Words fadedColours;
    Words source = kNear;
    source.insert(source.end(), kFar.begin(), kFar.end());
    // The trailing 0 is the look-ahead loaded after the last far colour.
    source.push_back(0);
    gte.writeData(8, kFog);
    gte.writeData(6, source[0]);
    // The next word is loaded only after the faded result has been read from data register 22.
    for (std::size_t i = 1; i < source.size(); ++i) {
      gte.execute(terrain::kDpcs);
      fadedColours.push_back(gte.readData(22));
      gte.writeData(6, source[i]);
    }
    const Words colours = c.faded ? fadedColours : kNear;
    const Words packet = s.packet(kPackets, 10);
    EXPECT_EQ((Words{packet[1], packet[4], packet[7]}), (Words{colours[0] | 0x34000000, colours[1], colours[2]}));
    // All eight faded colours, near then far, land at kFadedColours; an unfaded sector leaves them
    // zero.
    EXPECT_EQ(test_support::peekWords(s.core, kFadedColours, 8), c.faded ? fadedColours : Words(8, 0));

    // A sector without polygons shows what the fade leaves in v0 and v1.
    draw(s, {sectorAddress(1)});
    const std::uint32_t next = sectorAddress(1) + 36 + 4 * 3;
    EXPECT_EQ(s.frame.result0, next + 8 * 4 - 4);
    // When faded, result1 points one past the eighth faded word; when not, it holds the far word
    // itself.
    EXPECT_EQ(s.frame.result1, c.faded ? kFadedColours + 4 * 8 : c.farWord);
  }
}

TEST(DetailPass, WithoutFogLeavesTheProjectorsResults) {
  Scene s;
  Sector empty = onePolygon({2100, 2100, 2100});
  empty.polygons.clear();
  empty.farWord = 0x12345678;
  placeSector(s.core, kSector, empty);
  draw(s, {kSector});
  EXPECT_EQ(s.frame.result1, 2100u) << "the last vertex's depth, not the far word";
  // result0 is the third table word, which belongs to the last of the three vertices.
  EXPECT_EQ(s.frame.result0, peek32(s.core, kTable + 8));
}

TEST(DetailPass, CullsSingleSidedPolygonsByTheirWinding) {
  std::array<bool, 2> drawn{};
  for (const std::uint32_t reversed : {0u, 1u}) {
    Scene s;
    // 0x400 reverses the winding; without kDoubleSided, one of the two windings is culled.
    placeSector(s.core, kSector, onePolygon({2100, 2100, 2100}, reversed ? 0x400 : 0));
    draw(s, {kSector});
    drawn[reversed] = s.cursor() != kPackets;
    if (!drawn[reversed]) {
      EXPECT_EQ(s.frame.result0, 0x1F8002A8u + 2 * 1);
      EXPECT_EQ(s.frame.result1, 0x1F8002A8u + 2 * 2);
    }
  }
  EXPECT_NE(drawn[0], drawn[1]) << "one winding faces the camera";
}

TEST(DetailPass, SkipsClippedPolygonsWhollyBeyondAnEdge) {
  Scene s;
  Sector sector;
  // Corners 0-2 on screen; corner 3 and 4 far above the top.
  for (std::uint32_t k = 0; k < 3; ++k) sector.vertices.push_back(detailVertex(0, 2100, 10 + 30 * k, 10 * k));
  sector.vertices.push_back(detailVertex(0, 2100, 10, 900));
  sector.vertices.push_back(detailVertex(0, 2100, 60, 950));
  sector.nearColours = kNear;
  sector.farColours = kFar;
  sector.polygons = {{corners(3, 4, 3, 3), 0, kDoubleSided}, {corners(0, 1, 2, 2), 0, kDoubleSided}};
  placeSector(s.core, kSector, sector);
  // Bit 0 of the list word selects the clipped treatment this test exercises.
  draw(s, {kSector | 1});

  const Words table = test_support::peekWords(s.core, kTable, 5);
  // Bit 0 of the table words for corners 3 and 4 marks them above the top, so the first polygon is
  // skipped.
  ASSERT_EQ(table[3] & table[4] & 1, 1u) << "both above the top";
  EXPECT_EQ(s.cursor(), kPackets + 40) << "only the second polygon";
  const Words packet = s.packet(kPackets, 10);
  for (unsigned k = 0; k < 3; ++k) {
    // In this mode each packet screen word is the table word shifted right by 5 with its sign
    // kept.
    EXPECT_EQ(packet[2 + 3 * k], static_cast<std::uint32_t>(static_cast<std::int32_t>(table[k]) >> 5));
  }
  // The skipped polygon leaves its slot byte at 0, and the drawn one sets 1.
  EXPECT_EQ(peek8(s.core, kSlots), 0);
  EXPECT_EQ(peek8(s.core, kSlots + 1), 1);
}

// A close sector whose corner overflowed in the GTE: the winding is not
// trusted, so either winding is deferred and the split pass is asked to test
// its pieces' facing.
TEST(DetailPass, OverflowedCornersLeaveTheWindingToTheSplitPass) {
  for (const std::uint32_t flags : {0u, 0x400u}) {
    SCOPED_TRACE(fmt::format("flags {:03X}", flags));
    Scene s;
    Sector sector;
    sector.depthOrigin = 150;
    // Corner 2 lies so far aside that its screen x saturates.
    sector.vertices = {detailVertex(150, 300, 2, 0), detailVertex(150, 300, 4, 10), detailVertex(150, 300, 120, 5)};
    sector.nearColours = kNear;
    sector.farColours = kFar;
    sector.polygons = {{corners(0, 1, 2, 2), 0, flags}};
    placeSector(s.core, kSector, sector);
    draw(s, {kSector | 2});
    // Bit 4 of corner 2's table word flags the overflow.
    ASSERT_EQ(peek32(s.core, kTable + 8) & 0x10, 0x10u) << "the corner overflowed";
    // Either winding is filed fine with bits 1 and 0 set on the record address.
    EXPECT_EQ(test_support::peekWords(s.core, kFineList, 2), (Words{kSector >> 2, polygonAddress(sector, 0) | 3}));
  }
}

TEST(DetailPass, SkipsSectorsWhoseVerticesDoNotFitTheTable) {
  struct Case {
    std::uint32_t count;
    bool drawn;
  };
  // Counts of 0, 171 and 255 are skipped and 170 fits.
  const Case cases[] = {{0, false}, {171, false}, {255, false}, {170, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} vertices", c.count));
    Scene s;
    Sector odd = onePolygon({2100, 2100, 2100});
    // resize keeps at least three vertices in memory, while vertexCount sets the count the header
    // gives.
    odd.vertices.resize(std::max<std::uint32_t>(c.count, 3), odd.vertices[0]);
    odd.vertexCount = c.count;
    placeSector(s.core, kSector, odd);
    placeSector(s.core, sectorAddress(1), onePolygon({2100, 2100, 2100}));
    draw(s, {kSector, sectorAddress(1)});
    // The second sector always adds one 40-byte packet; the first adds one only when it fits.
    EXPECT_EQ(s.cursor(), kPackets + (c.drawn ? 80 : 40));
    EXPECT_EQ(peek8(s.core, kSlots), 1) << "the sector after it is drawn";
  }
}

TEST(DetailPass, StopsAtAListThatDoesNotEnd) {
  Scene s;
  placeSector(s.core, kSector, onePolygon({2100, 2100, 2100}));
  // 1,100 copies of one sector word with no terminating 0; the expected cursor shows the walk
  // stopping after 1,024 of them, at 40 bytes each.
  placeList(s.core, kDetailList, Words(1100, kSector));
  terrain::drawDetailSectors(s.frame);
  EXPECT_EQ(s.cursor(), kPackets + 40 * 1024);
}

}  // namespace
