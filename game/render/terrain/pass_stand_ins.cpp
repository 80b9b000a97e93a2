#include "game/render/terrain/pass_stand_ins.h"

namespace zolte::guest_terrain {

void drawDetailSectors(TerrainFrame&) {}
void drawTranslucentSectors(TerrainFrame&) {}
void splitCoarsePolygons(TerrainFrame&) {}
void splitFinePolygons(TerrainFrame&) {}
void resplitOversizedPrimitives(TerrainFrame&) {}
void drawFarSectors(TerrainFrame&) {}

}  // namespace zolte::guest_terrain
