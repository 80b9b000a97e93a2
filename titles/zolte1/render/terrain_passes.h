#pragma once

// The first title's terrain passes, run in this order by its terrain image
// once the sectors are listed and the cursor and bins loaded.
namespace zolte::guest_terrain {
struct TerrainFrame;
}

namespace zolte1::terrain {

struct Facts;

// The far sectors, before the detail pass reuses their list's area.
void drawFarSectors(zolte::guest_terrain::TerrainFrame& frame, const Facts& facts);
// The near sectors; polygons too close for one primitive go to the split
// lists, which it ends with 0 words.
void drawDetailSectors(zolte::guest_terrain::TerrainFrame& frame, const Facts& facts);
// The coarse split list, then the start of the resplit queue.
void splitCoarsePolygons(zolte::guest_terrain::TerrainFrame& frame, const Facts& facts);
// The fine split list, quads then triangles.
void splitFinePolygons(zolte::guest_terrain::TerrainFrame& frame, const Facts& facts);

}  // namespace zolte1::terrain
