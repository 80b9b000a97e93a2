#include "game/render/terrain/pass_stand_ins.h"

namespace zolte::guest_terrain {

void drawVegetation(TerrainFrame&) {}

}  // namespace zolte::guest_terrain
