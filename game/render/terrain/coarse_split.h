#pragma once
#include <cstdint>

#include "game/render/terrain/engine_split_format.h"
#include "game/render/terrain/split_list.h"

// The coarse split pass: each polygon of the coarse list is cut into 4
// pieces on the coarse grid, its edges next to whole-drawn neighbours closed
// with fillers, and every visible piece drawn with its own part of the
// polygon's texture.
namespace zolte::guest_terrain {

class SplitFormat;

// One polygon of a coarse list, read through the title's format.
void splitCoarsePolygon(TerrainFrame& frame, SplitFormat& format, const SplitSector& sector,
                        const SplitPolygon& polygon);

// The engine titles' coarse pass.
class CoarseSplitPass final : public SplitPolygonPass {
 public:
  explicit CoarseSplitPass(TerrainFrame& frame);
  SplitSector sector(std::uint32_t headerWord) override;
  void polygon(const SplitSector& sector, const SplitPolygon& polygon) override;

 private:
  TerrainFrame& frame_;
  EngineSplitFormat format_;
};

// Also loads the fog colour the fine pass relies on.
void splitCoarsePolygons(TerrainFrame& frame);

}  // namespace zolte::guest_terrain
