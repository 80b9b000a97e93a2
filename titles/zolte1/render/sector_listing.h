#pragma once

// The first title's sector listing: every sector of the level (or of one
// region) tested against the presented frustum and written to the near and
// far sector lists, the game's visibility table filled from its own 4:3
// view, and the sectors that view sees animated.
namespace zolte::guest_terrain {
struct TerrainFrame;
}

namespace zolte1::terrain {

struct Facts;

// A negative region lists every sector of the level. A sector count above
// the visibility table's 256 bytes, or a region list without its 0xFF end
// within 256 bytes, is a guest-data fault: logged once, the rest is not
// listed.
void listSectors(zolte::guest_terrain::TerrainFrame& frame, const Facts& facts, int region);

}  // namespace zolte1::terrain
