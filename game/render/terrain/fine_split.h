#pragma once
#include <cstdint>

#include "game/render/terrain/engine_split_format.h"
#include "game/render/terrain/split_list.h"

namespace psx::present {
struct EmitMemory;
}

// The fine split pass: the polygons nearest the camera, each cut into 16
// pieces on the fine grid, edges next to coarser neighbours closed with
// fillers. Pieces too large for the GPU are drawn and also queued for the
// resplit pass. The list is walked twice: quads first, then triangles.
namespace zolte::guest_terrain {

class ResplitQueue;
class SplitFormat;
enum class GpuSpan : std::uint8_t;

// One polygon of a fine list, read through the title's format.
void splitFinePolygon(TerrainFrame& frame, SplitFormat& format, ResplitQueue& queue, const SplitSector& sector,
                      const SplitPolygon& polygon);

// Queues the primitive at the cursor when it does not fit the GPU (a push
// past the queue's capacity is refused); answers whether to link it. Under
// `measuresZeroSums` a piece of depth sum 0 is not linked, and its queue
// slot is written without advancing the queue's end.
bool queueOversized(TerrainFrame& frame, ResplitQueue& queue, GpuSpan span, std::uint32_t sum,
                    bool measuresZeroSums);

// The engine titles' fine pass.
class FineSplitPass final : public SplitPolygonPass {
 public:
  enum class Kind : std::uint8_t { quads = 0, triangles = 1 };

  FineSplitPass(TerrainFrame& frame, Kind kind, ResplitQueue& queue);
  SplitSector sector(std::uint32_t headerWord) override;
  void polygon(const SplitSector& sector, const SplitPolygon& polygon) override;
  // Queues the primitive at the cursor when it does not fit the GPU.
  void queueTooLarge(GpuSpan span);

 private:
  TerrainFrame& frame_;
  Kind kind_;
  ResplitQueue& queue_;
  EngineSplitFormat format_;
};

// Starts the resplit queue empty, then walks the fine list for quads and for
// triangles.
void splitFinePolygons(TerrainFrame& frame);

}  // namespace zolte::guest_terrain
