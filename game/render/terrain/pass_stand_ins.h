#pragma once

// The terrain passes that follow the classification, and the vegetation
// drawn after them. Stand-in until the passes land: each does nothing.
namespace zolte::guest_terrain {

struct TerrainFrame;

void drawDetailSectors(TerrainFrame& frame);
void drawTranslucentSectors(TerrainFrame& frame);
void drawFarSectors(TerrainFrame& frame);
void drawVegetation(TerrainFrame& frame);

}  // namespace zolte::guest_terrain
