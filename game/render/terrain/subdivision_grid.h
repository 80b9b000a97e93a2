#pragma once
#include <array>
#include <cstdint>

// The grids a split polygon is cut along: its corners, edge midpoints and
// inner points in the scratchpad grid slots, with colours interpolated in the
// games' own integer arithmetic; and, after projection, the moves that make a
// split quad at the far end of its range coincide with the quad it replaces
// (the GPU draws a whole quad as two triangles on the corner-1/corner-2
// diagonal).
namespace zolte::guest_terrain {

struct TerrainFrame;
struct GridPoint;

// Moves the screen vertex at `target` toward the midpoint of `from` and `to`:
// own x target + pair x (from + to), in 1/256 units.
struct GridPull {
  std::uint32_t target = 0;
  std::uint32_t from = 0;
  std::uint32_t to = 0;
  std::uint32_t own = 0;
  std::uint32_t pair = 0;
};
void pullTowardPair(TerrainFrame& frame, const GridPull& pull);

namespace grid {

// Mean of two positions, rounded toward minus infinity.
std::int32_t mid(std::int32_t a, std::int32_t b);
// Mean of two colour words, each channel's carry kept out of the next one
// (blue and green lose their lowest bit first); the command byte survives
// when both carry the same even code.
std::uint32_t average(std::uint32_t a, std::uint32_t b);

// Corners in the pass's corner order, colours with their command byte.
void storeCoarseQuad(TerrainFrame& frame, const std::array<GridPoint, 4>& corners,
                     const std::array<std::uint32_t, 4>& colours);
void storeCoarseTriangle(TerrainFrame& frame, const std::array<GridPoint, 3>& corners,
                         const std::array<std::uint32_t, 3>& colours);
void storeFineQuad(TerrainFrame& frame, const std::array<GridPoint, 4>& corners,
                   const std::array<std::uint32_t, 4>& colours);
void storeFineTriangle(TerrainFrame& frame, const std::array<GridPoint, 3>& corners,
                       const std::array<std::uint32_t, 3>& colours);

// After projecting a coarse quad: the centre slides onto the diagonal as its
// depth goes from 1,792 to 2,048.
void refineCoarseCentre(TerrainFrame& frame);
// After projecting a fine quad: the four inner points listed at guest
// address `list` slide onto their neighbours' midpoints as the nearest
// corner comes from 64 to 320.
void refineFineInnerPoints(TerrainFrame& frame, std::uint32_t list);

}  // namespace grid
}  // namespace zolte::guest_terrain
