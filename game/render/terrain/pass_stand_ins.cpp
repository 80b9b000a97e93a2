/*
 * Each of the four terrain pass functions declared here takes the frame and returns without doing
 * anything.
 */
#include "game/render/terrain/pass_stand_ins.h"

namespace zolte::guest_terrain {

void splitCoarsePolygons(TerrainFrame&) {}
void splitFinePolygons(TerrainFrame&) {}
void resplitOversizedPrimitives(TerrainFrame&) {}
void drawVegetation(TerrainFrame&) {}

}  // namespace zolte::guest_terrain
