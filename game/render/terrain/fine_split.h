#pragma once
#include <cstdint>

#include "game/render/terrain/split_list.h"

namespace psx::present {
struct EmitMemory;
}

// The engine titles' fine split pass: the polygons nearest the camera, each
// cut into 16 pieces on the fine grid, edges next to coarse-split neighbours
// closed with two fillers each. Pieces too large for the GPU are drawn and
// also queued for the resplit pass. The list is walked twice: quads first,
// then triangles.
namespace zolte::guest_terrain {

class ResplitQueue;
enum class GpuSpan : std::uint8_t;

class FineSplitPass final : public SplitPolygonPass {
 public:
  enum class Kind : std::uint8_t { quads = 0, triangles = 1 };

  FineSplitPass(TerrainFrame& frame, Kind kind, ResplitQueue& queue);
  SplitSector sector(std::uint32_t headerWord) override;
  void polygon(const SplitSector& sector, const SplitPolygon& polygon) override;
  // Queues the primitive at the cursor when it does not fit the GPU.
  void queueTooLarge(GpuSpan span);

 private:
  void triangle(const SplitSector& sector, const SplitPolygon& polygon);
  void quad(const SplitSector& sector, const SplitPolygon& polygon);

  TerrainFrame& frame_;
  const psx::present::EmitMemory& emit_;
  Kind kind_;
  ResplitQueue& queue_;
};

// Starts the resplit queue empty, then walks the fine list for quads and for
// triangles.
void splitFinePolygons(TerrainFrame& frame);

}  // namespace zolte::guest_terrain
