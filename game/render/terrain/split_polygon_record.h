#pragma once
#include <array>
#include <cstdint>

#include "game/render/terrain/face_culling.h"
#include "game/render/terrain/split_projection.h"

// The engine titles' 16-byte polygon record as the split passes read it:
// vertex and colour indices, neighbour slots, and the flag word (texture,
// depth bias, winding, rotation).
namespace zolte::guest_terrain {

struct TerrainFrame;
struct SplitSector;
struct SplitPolygon;

struct SplitRecord {
  std::uint32_t address = 0;  // guest address of the record
  std::array<std::uint32_t, 4> words{};

  std::uint32_t binBias() const { return (words[3] >> 5) & 0x1C; }
  Sidedness sidedness() const { return ((words[3] >> 2) & 0x100) | ((words[3] >> 11) & 1); }
  std::uint32_t rotation() const { return (words[3] >> 12) & 3; }
  std::uint32_t texture(const TerrainFrame& frame) const;
};

// A polygon's corners in the pass's corner order, their colours with the
// command byte and faded (`loadCornerColours`).
template <std::size_t N>
struct SplitCorners {
  SplitRecord record;
  std::uint32_t texture = 0;  // guest address of the texture record
  std::uint32_t pageWord = 0;  // the texture record's second word
  std::array<GridPoint, N> points{};
  std::array<std::uint32_t, N> colours{};
};

// Triangles take command 0x34 and quads 0x3C, or 0x36 and 0x3E when the
// texture's page word is 0 or less (semi-transparent).
SplitCorners<3> readSplitTriangle(TerrainFrame& frame, const SplitSector& sector, const SplitPolygon& polygon);
SplitCorners<4> readSplitQuad(TerrainFrame& frame, const SplitSector& sector, const SplitPolygon& polygon);

}  // namespace zolte::guest_terrain
