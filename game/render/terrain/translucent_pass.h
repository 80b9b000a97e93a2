#pragma once

// The engine titles' semi-transparent terrain (water and the like): the
// sectors of the translucent list, each in one colour darkened with depth,
// as semi-transparent textured Gouraud triangles and quads. Polygons too
// close for one primitive join the split lists, which this pass ends for
// the split passes after it.
namespace zolte::guest_terrain {

struct TerrainFrame;

// Runs after drawDetailSectors, with the cursor, bins, texture table and
// split-list cursors it left in the frame.
void drawTranslucentSectors(TerrainFrame& frame);

}  // namespace zolte::guest_terrain
