#pragma once
#include <cstdint>

#include "game/render/terrain/split_list.h"

namespace psx::present {
struct EmitMemory;
}

// The engine titles' coarse split pass: each polygon of the coarse list is
// cut into 4 pieces on the coarse grid, its edges next to whole-drawn
// neighbours closed with fillers, and every visible piece drawn with its own
// quarter of the polygon's texture. It also loads the fog colour the fine
// pass relies on.
namespace zolte::guest_terrain {

class CoarseSplitPass final : public SplitPolygonPass {
 public:
  explicit CoarseSplitPass(TerrainFrame& frame);
  SplitSector sector(std::uint32_t headerWord) override;
  void polygon(const SplitSector& sector, const SplitPolygon& polygon) override;

 private:
  void triangle(const SplitSector& sector, const SplitPolygon& polygon);
  void quad(const SplitSector& sector, const SplitPolygon& polygon);

  TerrainFrame& frame_;
  const psx::present::EmitMemory& emit_;
};

void splitCoarsePolygons(TerrainFrame& frame);

}  // namespace zolte::guest_terrain
