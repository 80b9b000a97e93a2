#include "game/render/terrain/pass_stand_ins.h"

namespace zolte::guest_terrain {

void drawDetailSectors(TerrainFrame&) {}
void drawTranslucentSectors(TerrainFrame&) {}
void drawFarSectors(TerrainFrame&) {}
void drawVegetation(TerrainFrame&) {}

}  // namespace zolte::guest_terrain
