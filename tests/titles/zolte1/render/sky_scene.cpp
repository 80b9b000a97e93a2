/*
 * Writes synthetic sky data and frame state into a core's guest memory for the first title's sky
 * tests. placeSky fills a sky record with a sector count, a sector table and a subset table. It
 * then writes each sector's head, vertex words, colour words and two-word polygons, with sectors
 * 0x1000 bytes apart. placeFrame sets the GTE screen offset and projection distance, and points
 * the packet cursor, buffer end and bin table words at fixed buffers.
 */
#include "tests/titles/zolte1/render/sky_scene.h"

#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/gte.h"
#include "tests/support/native_harness.h"

namespace sky_test {

namespace {
std::uint32_t u32(std::int32_t value) { return static_cast<std::uint32_t>(value); }
// Low goes to bits 0-15 and high to bits 16-31, each as a 16-bit two's complement value, so
// halves(-1, 2) is 0x0002FFFF.
std::uint32_t halves(std::int16_t low, std::int16_t high) {
  return static_cast<std::uint16_t>(low) | static_cast<std::uint32_t>(static_cast<std::uint16_t>(high)) << 16;
}
}  // namespace

zolte1::sky::Rotations identityRotations() {
  // Each half is the GTE's packed five-value rotation layout, with 0x1000 (1.0 in 4.12 fixed
  // point) on the diagonal and zero elsewhere.
  return {{0x1000, 0, 0x1000, 0, 0x1000, 0x1000, 0, 0x1000, 0, 0x1000}};
}

SkySector squareSector() {
  SkySector sector;
  sector.vertices = {vertexWord(0, 0, 0), vertexWord(16, 0, 0), vertexWord(0, 16, 0), vertexWord(16, 16, 0)};
  sector.vertexCount = 4;
  sector.colours = {0x30112233, 0x30445566, 0x30778899};
  sector.polygons = {{{0, 1, 2}, {0, 0, 0}}, {{1, 3, 2}, {0, 1, 2}}};
  return sector;
}

void placeSky(Core& core, std::uint32_t record, std::uint32_t at, const std::vector<SkySector>& sectors,
              const std::vector<std::vector<std::uint8_t>>& subsets, std::uint32_t colour) {
  // The tables sit just below `at`: 0x100 bytes each for the sector and subset pointer tables,
  // then 0x200 bytes for subset lists at 0x40 apiece. So eight lists of up to 63 bytes, each plus
  // its 0xFF end, fit before the first sector.
  const std::uint32_t table = at - 0x400;
  const std::uint32_t subsetTable = at - 0x300;
  const std::uint32_t subsetLists = at - 0x200;
  const std::uint32_t words[] = {static_cast<std::uint32_t>(sectors.size()), table, 0, subsetTable, colour};
  test_support::pokeWords(core, record, words);
  for (std::uint32_t k = 0; k < subsets.size(); ++k) {
    const std::uint32_t list = subsetLists + 0x40 * k;
    test_support::poke32(core, subsetTable + 4 * k, list);
    for (std::uint32_t b = 0; b < subsets[k].size(); ++b) test_support::poke8(core, list + b, subsets[k][b]);
    test_support::poke8(core, list + static_cast<std::uint32_t>(subsets[k].size()), 0xFF);
  }
  for (std::uint32_t i = 0; i < sectors.size(); ++i) {
    const SkySector& s = sectors[i];
    const std::uint32_t sector = sectorAddress(at, i);
    test_support::poke32(core, table + 4 * i, sector);
    const std::uint32_t colourBytes = 4 * static_cast<std::uint32_t>(s.colours.size());
    // In the fifth word, colourBytes << 14 equals the colour count << 16, so squareSector's two
    // polygons and three colours give 0x00030002.
    const std::uint32_t head[] = {halves(s.centreX, s.centreY),
                                  halves(s.radius, s.centreZ),
                                  halves(s.baseX, s.baseY),
                                  (s.vertexCount & 0xFFFF) | halves(0, s.baseZ),
                                  static_cast<std::uint32_t>(s.polygons.size()) | colourBytes << 14,
                                  0};
    test_support::pokeWords(core, sector, head);
    std::uint32_t cursor = sector + 24;
    test_support::pokeWords(core, cursor, s.vertices);
    // The colour table follows the counted vertices, whatever was placed.
    cursor = sector + 24 + 4 * (s.vertexCount & 0xFFFF);
    test_support::pokeWords(core, cursor, s.colours);
    cursor += colourBytes;
    for (const SkyPolygon& p : s.polygons) {
      test_support::poke32(core, cursor, polygonWord(p.vertices[0], p.vertices[1], p.vertices[2]));
      test_support::poke32(core, cursor + 4, polygonWord(p.colours[0], p.colours[1], p.colours[2]));
      cursor += 8;
    }
  }
}

void placeFrame(Core& core) {
  psx::cpu::Gte& gte = core.gte();
  // Registers 24 and 25 take the screen offset as 16.16 fixed point, hence the shift by 16; 26 is
  // the projection distance.
  gte.writeControl(24, u32(256 << 16));
  gte.writeControl(25, u32(128 << 16));
  gte.writeControl(26, u32(kUnitDepth));
  test_support::poke32(core, kPacketCursor, kPacketHead);
  test_support::poke32(core, kPacketEndWord, kPacketEnd);
  test_support::poke32(core, kBinTable, kGameBins);
}

}  // namespace sky_test
