#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "titles/zolte1/render/sky_cyclorama.h"

class Core;

// Synthetic sky data for the first title's cyclorama and portal tests: sky
// records and sectors in guest RAM, and a GTE that projects a point at depth
// 256 straight ahead to screen (256 + x, 128 + y).
namespace sky_test {

inline constexpr std::uint32_t kPacketHead = 0x80120000;
inline constexpr std::uint32_t kPacketEnd = 0x80130000;
inline constexpr std::uint32_t kGameBins = 0x80140000;
inline constexpr std::uint32_t kFarthestPair = kGameBins + 8 * 2047;
inline constexpr std::uint32_t kSectorList = 0x8006FCF4;
inline constexpr std::uint32_t kPacketCursor = 0x800757B0;
inline constexpr std::uint32_t kPacketEndWord = 0x80075780;
inline constexpr std::uint32_t kPacketsFull = 0x800758B0;
inline constexpr std::uint32_t kBinTable = 0x80075820;
// Depth along the view at which one unit is one pixel.
inline constexpr std::int32_t kUnitDepth = 256;

// The unit rotation in both halves.
zolte1::sky::Rotations identityRotations();

// A vertex word: offsets below (x, y) and beyond (z) the sector's base.
constexpr std::uint32_t vertexWord(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  return y | x << 10 | z << 21;
}
// Three references as a polygon word: each index times four, the first in
// bits 20-31.
constexpr std::uint32_t polygonWord(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
  return 4 * a << 20 | 4 * b << 10 | 4 * c;
}

struct SkyPolygon {
  std::array<std::uint32_t, 3> vertices{};
  std::array<std::uint32_t, 3> colours{};
};

struct SkySector {
  std::int16_t centreX = 0;
  std::int16_t centreY = 0;
  std::int16_t centreZ = 1000;
  std::int16_t radius = 10;
  std::int16_t baseX = 0;
  std::int16_t baseY = 0;
  std::int16_t baseZ = kUnitDepth;
  // The count word's low half; the vertex words placed are `vertices`.
  std::uint32_t vertexCount = 0;
  std::vector<std::uint32_t> vertices;
  std::vector<std::uint32_t> colours;
  std::vector<SkyPolygon> polygons;
};

// Four vertices on screen at (256, 128), (240, 128), (256, 112) and
// (240, 112), three colours; a flat and a Gouraud triangle.
SkySector squareSector();

// The screen word of vertex (x, y) offsets at unit depth from a base at
// the origin. The game forms the vertex's x and y as one sum, so an x below
// the base borrows one from y.
constexpr std::uint32_t screenOf(std::int32_t x, std::int32_t y) {
  const std::int32_t borrow = x > 0 ? 1 : 0;
  return static_cast<std::uint32_t>(128 - y - borrow) << 16 | (static_cast<std::uint32_t>(256 - x) & 0xFFFF);
}

// Lays the sectors out from `at` and a sky record at `record` naming them
// in a sector table, with subset lists `subsets` (byte lists ended here by
// 0xFF) and base colour `colour`.
void placeSky(Core& core, std::uint32_t record, std::uint32_t at, const std::vector<SkySector>& sectors,
              const std::vector<std::vector<std::uint8_t>>& subsets = {}, std::uint32_t colour = 0x00808080);
// The guest address of sector `i` as placeSky lays them out from `at`.
constexpr std::uint32_t sectorAddress(std::uint32_t at, std::uint32_t i) { return at + 0x1000 * i; }

// The projection registers, the packet cursor, buffer end and bin table.
void placeFrame(Core& core);

}  // namespace sky_test
