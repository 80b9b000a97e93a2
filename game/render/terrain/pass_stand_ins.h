#pragma once

// The terrain passes that follow the classification. Stand-in until the
// passes land: each does nothing.
namespace zolte::guest_terrain {

struct TerrainFrame;

void drawDetailSectors(TerrainFrame& frame);
void drawTranslucentSectors(TerrainFrame& frame);
void splitCoarsePolygons(TerrainFrame& frame);
void splitFinePolygons(TerrainFrame& frame);
void resplitOversizedPrimitives(TerrainFrame& frame);
void drawFarSectors(TerrainFrame& frame);

}  // namespace zolte::guest_terrain
