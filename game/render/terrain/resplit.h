#pragma once
#include <cstdint>

namespace psx::present {
struct EmitMemory;
}

// The resplit of primitives too large for the GPU (more than 1,023 pixels
// apart horizontally or 511 vertically): each queued primitive is emptied in
// place and up to 12 (quad) or 7 (triangle) smaller triangles, built on its
// corners and edge midpoints, are chained in after it, in the same bin. A
// new triangle still too large is queued again and split in turn.
namespace zolte::guest_terrain {

struct TerrainFrame;
class ResplitQueue;

class ResplitPass {
 public:
  explicit ResplitPass(TerrainFrame& frame);
  void run();
  // Writes the outcode byte (beyond top, bottom, left, right) of slots
  // 0 .. count - 1 at slot + 15.
  void classifyPoints(std::uint32_t count);

 private:
  std::uint32_t resplit(std::uint32_t primitive, ResplitQueue& queue, std::uint32_t end);
  void closeChain(std::uint32_t primitive, std::uint32_t link, std::uint32_t last);

  TerrainFrame& frame_;
  const psx::present::EmitMemory& emit_;
};

void resplitOversizedPrimitives(TerrainFrame& frame);

}  // namespace zolte::guest_terrain
