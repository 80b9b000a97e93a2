#pragma once
#include <cstdint>

// The engine titles' far terrain: beyond the detail range each sector of
// the far list is drawn from its low-detail mesh as untextured Gouraud
// triangles and quads, its corner colours fog-faded, linked into the depth
// bins from bin 48 on; the game's deepest-bin mark is raised to cover the
// bins newly filled.
namespace zolte::guest_terrain {

struct TerrainFrame;

// The first bin the far pass may not fill, from the word at the facts'
// `farLimit` (unsigned: a word below 128 lets every bin through).
constexpr std::uint32_t farBinLimit(std::uint32_t word) { return word / 128 - 1; }

// Runs last of the passes, with the cursor and bins the detail pass loaded
// and the fog factor it left in the GTE. Ends early, leaving the packet at
// the cursor written but unlinked, once the cursor passes the packet
// buffer's limit.
void drawFarSectors(TerrainFrame& frame);

}  // namespace zolte::guest_terrain
