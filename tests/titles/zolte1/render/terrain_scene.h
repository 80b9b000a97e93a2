#pragma once
#include <cstdint>
#include <vector>

#include "game/render/terrain/terrain_frame.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/present/emit_memory.h"
#include "titles/zolte1/core/runtime.h"

// A synthetic level of the first title in guest RAM at the title's own
// addresses (level header, work area, render globals), with test places
// for the sector array, regions, records, textures, packets and bins, and a
// GTE whose projection the tests can steer: the camera sits at the origin
// and a detail vertex's depth SZ3 is 2 VZ + VX / 4. The level is written by
// free functions over any machine; `Scene` is a machine of its own with the
// level placed and a terrain frame over it.
namespace title1_terrain_test {

inline constexpr std::uint32_t kSectorArray = 0x80100000;
inline constexpr std::uint32_t kRegions = 0x80100400;
inline constexpr std::uint32_t kRegionBytes = 0x80100500;
inline constexpr std::uint32_t kDetailTextures = 0x80101000;
inline constexpr std::uint32_t kSplitTextures = 0x80102000;
inline constexpr std::uint32_t kPackets = 0x80120000;
inline constexpr std::uint32_t kBins = 0x80130000;
constexpr std::uint32_t sectorAddress(unsigned n) { return 0x80140000 + 0x800 * n; }

// Polygon record of the detail pass.
struct Polygon {
  std::uint32_t vertices = 0;  // i0..i3 from bits 24-31; i2 == i3 makes a triangle
  std::uint32_t colours = 0;
  std::uint32_t texture = 0;  // index, semi-transparency, rotation; 0xFF untextured
  std::uint32_t flags = 0;    // wide zone 1, reversed 2, double-sided 4, bias << 3, coarse 0x40, whole 0x80
};
constexpr std::uint32_t corners(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  return a << 24 | b << 16 | c << 8 | d;
}
inline constexpr std::uint32_t kDoubleSided = 0x4;

struct Sector {
  // Sphere words: x high, y low; z high, flags and radius low.
  std::uint32_t sphere0 = 0;
  std::uint32_t sphere1 = 0;
  std::uint32_t depthOrigin = 0;  // the word at +8 is it << 14
  std::uint32_t slotIndex = 0x100;
  std::uint32_t farWord = 0;
  std::uint32_t slots = 0xFFFFFFFF;
  std::vector<std::uint32_t> farData;
  std::vector<std::uint32_t> vertices;
  std::vector<std::uint32_t> nearColours;
  std::vector<std::uint32_t> farColours;
  std::vector<Polygon> polygons;
};

// A detail vertex word at depth `depth` in a sector of depth origin
// `origin` (at most depth / 2), spread across the screen by `across`
// (below 256) and `up`.
std::uint32_t detailVertex(std::uint32_t origin, std::uint32_t depth, std::uint32_t across, std::uint32_t up);
// A far vertex word at depth `depth` (below 3,600), spread by `across` and
// `up`.
std::uint32_t farVertex(std::uint32_t depth, std::uint32_t across, std::uint32_t up);

// The address of polygon n of the sector placed at `address`.
std::uint32_t polygonAddress(std::uint32_t address, const Sector& sector, std::uint32_t n);

// The level header (no sectors yet), the render globals (cursor at
// kPackets, bins at kBins), the camera and the GTE projection.
void placeLevel(Core& core);
// Writes the record and names it in the sector array at `index`.
void placeSector(Core& core, unsigned index, const Sector& sector);
void setSectorCount(Core& core, std::uint32_t count);
void setDrawDistance(Core& core, std::uint32_t distance);

// Over a placed level, two sectors the drawer takes through the listing and
// every pass (drawn with argument -1): sector 0 near, a whole quad (texture
// 1) and a triangle split coarsely (bias 1, split texture 2); sector 1 far,
// one triangle of its far mesh.
void placeNearAndFarSectors(Core& core);

struct Scene {
  Scene();

  zolte1::Runtime runtime;
  Game game{runtime};
  Core& core = *game.core;
  psx::present::EmitMemory emit{core};
  zolte::guest_terrain::TerrainFrame frame;

  // Writes the record and names it in the sector array at `index`.
  void placeSector(unsigned index, const Sector& sector);
  void setSectorCount(std::uint32_t count);
  void setDrawDistance(std::uint32_t distance);
  // Writes a list of words ending with 0 at scratch + offset.
  void placeList(std::uint32_t offset, const std::vector<std::uint32_t>& words);
  // The words at scratch + offset up to and with the first 0 (at most 64).
  std::vector<std::uint32_t> list(std::uint32_t offset);
  // A widescreen picture whose projection is widened by `margin` on each
  // side of a 320-unit projection.
  void widen(std::int32_t margin);
  std::vector<std::uint32_t> packet(std::uint32_t address, std::size_t words);
  // {last, first} of bin i.
  std::vector<std::uint32_t> bin(std::uint32_t index);
};

}  // namespace title1_terrain_test
