#pragma once
#include <cstdint>

// Filler triangles along the edges of a split polygon whose neighbour was
// drawn with fewer points: the new points on the split edge would otherwise
// open cracks against it. The neighbour states are the polygon slot bytes
// the detail pass keeps in the frame's scratch area.
namespace zolte::guest_terrain {

struct TerrainFrame;

// One byte per edge (edge 0 lowest), and the polygon's crack table (for a
// triangle already offset to its rotation's block).
struct CrackEdges {
  std::uint32_t mask = 0;
  std::uint32_t table = 0;
};

struct CrackPolygon {
  std::uint32_t code = 0;     // taken off the first corner's colour: a quad's 0x3C becomes 0x34
  std::uint32_t texture = 0;  // added to the first and third texture words (CLUT high)
  std::uint32_t page = 0;     // added to the second texture word (page high)
  std::uint32_t bias = 0;     // the depth bias times 4
};

// Fillers per edge in the table; `dropped` of them are left out next to a
// neighbour whose slot byte has bit 0 clear.
struct CrackRun {
  std::uint32_t entries = 0;
  std::uint32_t dropped = 0;
};

inline constexpr std::uint32_t kCrackEntryBytes = 12;

// The neighbours' slot bytes of the polygon record's words, each masked.
std::uint32_t quadNeighbourEdges(TerrainFrame& frame, std::uint32_t word2, std::uint32_t word3, std::uint32_t mask);
std::uint32_t triangleNeighbourEdges(TerrainFrame& frame, std::uint32_t word2, std::uint32_t word1,
                                     std::uint32_t mask);

void drawEdgeCracks(TerrainFrame& frame, CrackEdges edges, const CrackPolygon& polygon, CrackRun run);
// One filler from the table entry at guest address `entry`; never facing
// tested nor measured against the GPU's limits.
void emitCrackTriangle(TerrainFrame& frame, std::uint32_t entry, const CrackPolygon& polygon);

}  // namespace zolte::guest_terrain
