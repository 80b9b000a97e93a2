/*
 * Tests the translucent terrain pass. Each test places sector records and a translucent list in
 * emulated memory with the shared scene helpers, runs drawTranslucentSectors, and reads back the
 * GPU packets, depth bins, split lists and frame results it wrote. The helpers build one-polygon
 * sectors with chosen corner depths, find a polygon's record inside a placed sector, and compute
 * the expected depth-cued colour by running the same GTE command on a fresh machine. The cases
 * cover packet layout, depth-cue clamping, how a polygon's depth sum sends it to drawing, to the
 * coarse or fine list or nowhere, back-facing polygons, list terminators and sectors whose vertex
 * counts are refused.
 */
#include "game/render/terrain/translucent_pass.h"

#include <gtest/gtest.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "game/render/terrain/colour_fades.h"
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
constexpr std::uint32_t kColour = 0x00405060;

// The sector colour darkened toward black by the depth cue `factor`.
std::uint32_t darkened(std::uint32_t factor) {
  // A separate machine keeps the scene's GTE registers untouched. The colour goes into data
  // register 6 and the factor into register 8, which DepthCueClampsByTwoBits reads back as IR0.
  // The cued colour is read from register 22.
  render_test::Machine m;
  psx::cpu::Gte& gte = m.core.gte();
  gte.writeData(6, kColour);
  gte.writeData(8, factor);
  gte.execute(terrain::kDpcs);
  return gte.readData(22);
}

// Skips the 28-byte header, then one word for each farData entry, vertex, near colour and far
// colour, then 16 bytes per polygon. For a sector with no farData, three vertices and one colour
// in each list, polygon 0 sits at kSector + 48.
std::uint32_t polygonAddress(const Sector& sector, std::uint32_t n) {
  return kSector + 28 + 4 * static_cast<std::uint32_t>(sector.farData.size() + sector.vertices.size() +
                                                       sector.nearColours.size() + sector.farColours.size()) +
         16 * n;
}

// Three depths make a triangle whose last corner is repeated. Any other count is drawn as a quad
// over corners 0 to 3, so depths must hold three or four entries.
Sector onePolygon(const std::vector<std::uint32_t>& depths, std::uint32_t flags = 0) {
  Sector sector;
  // For example, depths of {2100, 2100, 2100} give an origin of 1050.
  sector.depthOrigin = *std::min_element(depths.begin(), depths.end()) / 2;
  for (std::uint32_t k = 0; k < depths.size(); ++k) {
    // Spreads the corners on screen: x runs 10, 40, 70, 100 and y alternates between 20 and 60.
    sector.vertices.push_back(detailVertex(sector.depthOrigin, depths[k], 10 + 30 * k, 20 + 40 * (k % 2)));
  }
  // The pass reads only the first colour, but steps over two lists.
  sector.nearColours = {kColour};
  sector.farColours = {0x00FFFFFF};
  const bool triangle = depths.size() == 3;
  sector.polygons.push_back({triangle ? corners(0, 1, 2, 2) : corners(0, 1, 2, 3), 0, flags});
  return sector;
}

// The translucent list holds the sector addresses that the pass walks.
void draw(Scene& s, const Words& sectorWords) {
  placeList(s.core, kTranslucentList, sectorWords);
  terrain::drawTranslucentSectors(s.frame);
}

TEST(TranslucentPass, DrawsSemiTransparentPolygonsDarkenedByDepth) {
  Scene s;
  s.trackPlaces();
  Sector sector;
  // The expected factors fit 2 × (depth − 4096), clamped. For example, 5000 gives 1808 and 6143
  // gives 4094, while 6144 would give 4096 and is held at 4095. Depth 2100 gives no darkening.
  const std::array<std::uint32_t, 4> depths = {2100, 5000, 6143, 6144};
  for (std::uint32_t k = 0; k < 4; ++k) sector.vertices.push_back(detailVertex(0, depths[k], 10 + 30 * k, 5 * k));
  sector.vertices.push_back(detailVertex(0, 2100, 60, 40));
  sector.vertices.push_back(detailVertex(0, 2100, 90, 10));
  sector.nearColours = {kColour};
  sector.farColours = {0x00FFFFFF};
  // The triangle uses vertices 0, 4 and 5, all at depth 2100, so it keeps the plain colour. The
  // quad spans the four graded depths.
  sector.polygons = {{corners(0, 4, 5, 5), 0, 1 | 0x2000}, {corners(0, 1, 2, 3), 0, 2 | 2 << 7}};
  placeSector(s.core, kSector, sector);
  draw(s, {kSector});

  const Words table = test_support::peekWords(s.core, kTable, 6);
  const std::uint32_t a1 = peek32(s.core, kTextures + 48), b1 = peek32(s.core, kTextures + 52);
  const std::uint32_t a2 = peek32(s.core, kTextures + 96), b2 = peek32(s.core, kTextures + 100);
  // The triangle packet is 10 words (40 bytes), so the quad's packet follows it directly.
  const std::uint32_t p0 = kPackets, p1 = kPackets + 40;
  EXPECT_EQ(s.packet(p0, 10), (Words{0x09000000, kColour | 0x36000000, table[0], a1 + 0x1F1F, kColour, table[4],
                                     b1 - 0x1F, kColour, table[5], a1 + 0x1F}));
  // The quad's vertices in GPU order, its colours by corner.
  EXPECT_EQ(s.packet(p1, 13), (Words{0x0C000000, kColour | 0x3E000000, table[0], a2, darkened(1808), table[1],
                                     b2 - 0x1F00, darkened(4094), table[3], a2 + 0x1F00, darkened(4095), table[2],
                                     b2 & 0xFFFF}));
  EXPECT_EQ(s.cursor(), p1 + 52);
  // The quad's corner depths sum to 2100 + 5000 + 6143 + 6144 = 19,387. Its bin is that sum
  // shifted down by seven (151) plus eight, which is 159.
  EXPECT_EQ(s.bin(65), (Words{p0, p0}));
  EXPECT_EQ(s.bin((19387 >> 7) + 8), (Words{p1, p1}));
  // result1 equals the quad packet's third texture word.
  EXPECT_EQ(s.frame.result0, p1 >> 16);
  EXPECT_EQ(s.frame.result1, a2 + 0x1F00);

  // The places are the projector's, not sorted back by the bias.
  std::array<std::optional<psx::cpu::GtePlace>, 1> packetPlace, tablePlace;
  // Reads the place stored for the quad's first screen word, packet word 2.
  s.emit.readPlaces(p1 + 8, packetPlace);
  s.emit.readPlaces(kTable, tablePlace);
  ASSERT_TRUE(packetPlace[0].has_value());
  EXPECT_EQ(packetPlace[0], tablePlace[0]);
}

TEST(TranslucentPass, DepthCueClampsByTwoBits) {
  struct Case {
    std::uint32_t depth;
    std::uint32_t factor;
  };
  // 12,288 gives 16,384, which has neither bit 12 nor 13 and passes.
  const Case cases[] = {{4095, 0}, {4096, 0}, {6143, 4094}, {6144, 4095}, {8000, 4095}, {12288, 16384}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("depth {}", c.depth));
    Scene s;
    // A quad whose sum stays drawable: the deep corner is paired with shallow ones.
    const std::uint32_t shallow = c.depth > 6144 ? 2100 : 4000;
    placeSector(s.core, kSector, onePolygon({shallow, shallow, shallow, c.depth}));
    draw(s, {kSector});
    ASSERT_EQ(s.cursor(), kPackets + 52);
    // Colours go by corner, so packet word 10 carries the fourth corner's colour, which is the
    // deep one.
    EXPECT_EQ(peek32(s.core, kPackets + 40), darkened(c.factor));
    // Data register 8 keeps the factor of the last corner cued, which here is the deep one.
    EXPECT_EQ(test_support::GteRegisters::read(s.core.gte()).data[8], c.factor) << "IR0 of the last corner";
  }
}

TEST(TranslucentPass, SortsPolygonsByTheirDepthSum) {
  enum class Outcome { drawn, coarse, fine, dropped };
  struct Case {
    std::string name;
    std::vector<std::uint32_t> depths;
    Outcome outcome;
  };
  const Case cases[] = {
      {"triangle summing to 8,191", {2049, 2048, 2047}, Outcome::coarse},
      {"triangle with a corner at 319", {319, 2048, 2912}, Outcome::fine},
      {"triangle at depth 0", {0, 0, 0}, Outcome::dropped},
      {"triangle summing to 8,192", {2050, 2048, 2047}, Outcome::drawn},
      {"quad summing to 24,575", {6143, 6144, 6144, 6144}, Outcome::drawn},
      {"quad summing to 24,576", {6144, 6144, 6144, 6144}, Outcome::dropped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s;
    const Sector sector = onePolygon(c.depths);
    placeSector(s.core, kSector, sector);
    draw(s, {kSector});
    const bool triangle = c.depths.size() == 3;
    // The header drops the KSEG0 bits: the split passes take it as unscaled.
    const Words filed = {(kSector >> 2) & 0x1FFFFFFF, polygonAddress(sector, 0) | (triangle ? 2 : 0), 0};
    const Words none = {0, 0, 0};
    // Only a drawn polygon writes a packet: 40 bytes for a triangle and 52 for a quad.
    EXPECT_EQ(s.cursor() - kPackets, c.outcome == Outcome::drawn ? (triangle ? 40u : 52u) : 0u);
    EXPECT_EQ(test_support::peekWords(s.core, kCoarseList, 3), c.outcome == Outcome::coarse ? filed : none);
    EXPECT_EQ(test_support::peekWords(s.core, kFineList, 3), c.outcome == Outcome::fine ? filed : none);
  }
}

TEST(TranslucentPass, DrawsPolygonsFacingAway) {
  // Runs with and without flag 0x400, and both must yield the same 40-byte triangle packet.
  for (const std::uint32_t flags : {0u, 0x400u}) {
    Scene s;
    placeSector(s.core, kSector, onePolygon({2100, 2100, 2100}, flags));
    draw(s, {kSector});
    EXPECT_EQ(s.cursor(), kPackets + 40);
  }
}

TEST(TranslucentPass, EndsBothSplitListsEvenWithoutSectors) {
  Scene s;
  // The lists are prefilled with all-ones words. The pass writes a zero at each cursor, at index 2
  // of the fine list and index 1 of the coarse list, and leaves the rest alone.
  test_support::pokeWords(s.core, kFineList, Words(4, 0xFFFFFFFF));
  test_support::pokeWords(s.core, kCoarseList, Words(4, 0xFFFFFFFF));
  s.frame.fineList = kFineList + 8;
  s.frame.coarseList = kCoarseList + 4;
  draw(s, {});
  EXPECT_EQ(test_support::peekWords(s.core, kFineList, 4), (Words{0xFFFFFFFF, 0xFFFFFFFF, 0, 0xFFFFFFFF}));
  EXPECT_EQ(test_support::peekWords(s.core, kCoarseList, 4), (Words{0xFFFFFFFF, 0, 0xFFFFFFFF, 0xFFFFFFFF}));
  EXPECT_EQ(s.frame.fineList, kFineList + 8) << "the terminators do not move the cursors";
  EXPECT_EQ(s.frame.coarseList, kCoarseList + 4);
}

TEST(TranslucentPass, SkipsSectorsWhoseVerticesDoNotFitTheTable) {
  for (const std::uint32_t count : {0u, 171u}) {
    SCOPED_TRACE(fmt::format("{} vertices", count));
    Scene s;
    Sector odd = onePolygon({2100, 2100, 2100});
    // The vertex list keeps at least three copies of vertex 0 so the polygon's corners exist,
    // while vertexCount alone carries the refused count.
    odd.vertices.resize(std::max<std::uint32_t>(count, 3), odd.vertices[0]);
    odd.vertexCount = count;
    placeSector(s.core, kSector, odd);
    placeSector(s.core, sectorAddress(1), onePolygon({2100, 2100, 2100}));
    draw(s, {kSector, sectorAddress(1)});
    EXPECT_EQ(s.cursor(), kPackets + 40) << "only the sector after it";
  }
}

}  // namespace
