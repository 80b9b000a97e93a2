#pragma once

#include "game/render/terrain/detail_pass.h"
#include "game/render/terrain/far_pass.h"
#include "game/render/terrain/translucent_pass.h"

// The vegetation drawn after the terrain passes. Stand-in until it lands:
// it does nothing.
namespace zolte::guest_terrain {

struct TerrainFrame;

void drawVegetation(TerrainFrame& frame);

}  // namespace zolte::guest_terrain
