/*
 * Draws the first title's far terrain sectors by handing the shared far-sector pass this title's
 * format, built from the level facts.
 */
#include "titles/zolte1/render/terrain_passes.h"

#include "game/render/terrain/far_pass.h"
#include "titles/zolte1/render/far_format.h"

namespace zolte1::terrain {

void drawFarSectors(zolte::guest_terrain::TerrainFrame& frame, const Facts& facts) {
  const zolte::guest_terrain::FarFormat format = farFormat(facts);
  zolte::guest_terrain::drawFarSectors(frame, format);
}

}  // namespace zolte1::terrain
