#pragma once

// The near, full-detail terrain of the engine titles: every sector of the
// detail list projected, fog-faded and drawn as textured Gouraud triangles
// and quads linked into the depth bins; polygons too close for one primitive
// are deferred to the split lists, polygons the far terrain covers dropped.
namespace zolte::guest_terrain {

struct TerrainFrame;

// Loads the frame's primitive cursor, bins, texture table and split-list
// cursors (the passes after it use them as it leaves them), the camera and
// the fog factor into the GTE, and leaves v0 and v1 in the frame.
void drawDetailSectors(TerrainFrame& frame);

}  // namespace zolte::guest_terrain
