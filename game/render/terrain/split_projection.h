#pragma once
#include <cstdint>
#include <span>

namespace psx::present {
struct EmitMemory;
}

// The grid points of a split polygon: decoded from the sector's packed
// vertex words, laid into the scratchpad grid slots, their colours faded and
// the whole grid projected through the GTE, with the register traffic of the
// games' split routines.
namespace zolte::guest_terrain {

struct TerrainFrame;
struct SplitSector;

// Depth, horizontal and vertical, the GTE input axes VZ, VX, VY.
struct GridPoint {
  std::int32_t depth = 0;
  std::int32_t horizontal = 0;
  std::int32_t vertical = 0;

  bool operator==(const GridPoint&) const = default;
};

// The engine titles' header decoder: the sector's camera-relative origin,
// height scale and word addresses; sets GTE control 12 to the sector's
// unfaded flag and the frame's result words as the game leaves them.
SplitSector readSplitHeader(TerrainFrame& frame, std::uint32_t headerWord);

// The vertex word at the sector's vertex words + `offset`.
GridPoint unpackGridVertex(const TerrainFrame& frame, const SplitSector& sector, std::uint32_t offset);
// The low halves of the three components at slot + 0, + 2, + 4.
void storeGridPoint(TerrainFrame& frame, std::uint32_t slot, const GridPoint& point);

// Fades the corner colours in place toward the far colour by the fog factor
// (GTE control 11), unless the sector is unfaded (control 12).
void loadCornerColours(TerrainFrame& frame, std::span<std::uint32_t> colours);

// The GTE input of one grid slot. Points near the camera are projected with
// four more bits of precision (times 16, `scaled`).
struct GridVertex {
  std::uint32_t vz = 0;
  std::uint32_t vxy = 0;
  bool scaled = false;
};
GridVertex loadGridVertex(const psx::present::EmitMemory& emit, std::uint32_t slotAddress);

// Projects slots 0 .. count - 1: each slot then holds its screen word (with
// its place noted) at +0 and its depth word with edge bits at +4. With
// `clampNear`, a point at or behind the camera plane gets all four edge bits.
void projectGrid(TerrainFrame& frame, std::uint32_t count, bool clampNear);

}  // namespace zolte::guest_terrain
