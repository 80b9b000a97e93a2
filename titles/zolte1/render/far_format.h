#pragma once
#include "game/render/terrain/far_pass.h"
#include "titles/zolte1/render/terrain_facts.h"
#include "titles/zolte1/render/terrain_lists.h"

namespace zolte1::terrain {

// The first title's far terrain: 6-bit indices, raw heights, no fog and no
// packet limit; polygons within the draw distance are left to the detail
// pass, and a polygon may be semi-transparent with a blend mode of its own.
constexpr zolte::guest_terrain::FarFormat farFormat(const Facts& facts) {
  return {
      .list = kFarSectorList,
      .entryFlags = 1,
      .triangleClipBits = 0x1F,
      .vertexShift = 26,
      .colourShift = 26,
      .indexStep = 6,
      .indexMask = 0x3F,
      .doubleSided = 0x80,
      .culling = zolte::guest_terrain::FarCulling::lifted,
      .height = zolte::guest_terrain::FarHeight::raw,
      .signedCamera = true,
      .binLimitWord = facts.levelHeader + kFarBinLimit,
      .firstBin = 64,
      .binBiasInColourWord = true,
      .drawDistanceWord = facts.levelHeader + kDrawDistance,
      .semiTransparency = true,
      .depthScale = 4.0f,
      .depthOffset = -2048.0f,
  };
}

}  // namespace zolte1::terrain
