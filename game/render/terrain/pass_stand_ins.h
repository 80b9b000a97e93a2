#pragma once

#include "game/render/terrain/detail_pass.h"
#include "game/render/terrain/far_pass.h"
#include "game/render/terrain/translucent_pass.h"

// The terrain passes that follow the classification, and the vegetation
// drawn after them. Stand-in until the passes land: each does nothing.
namespace zolte::guest_terrain {

struct TerrainFrame;

void splitCoarsePolygons(TerrainFrame& frame);
void splitFinePolygons(TerrainFrame& frame);
void resplitOversizedPrimitives(TerrainFrame& frame);
void drawVegetation(TerrainFrame& frame);

}  // namespace zolte::guest_terrain
