#pragma once
#include <cstdint>

#include "titles/zolte1/render/split_pass.h"

namespace zolte::guest_terrain {
class ResplitQueue;
}

// The first title's coarse and fine split passes: the shared subdivision of
// the polygons its detail pass deferred, over its own records.
namespace zolte1::terrain {

class CoarsePass final : public SplitPass {
 public:
  using SplitPass::SplitPass;
  void polygon(const zolte::guest_terrain::SplitSector& sector,
               const zolte::guest_terrain::SplitPolygon& polygon) override;
};

class FinePass final : public SplitPass {
 public:
  enum class Kind : std::uint8_t { quads = 0, triangles = 1 };

  FinePass(zolte::guest_terrain::TerrainFrame& frame, const Facts& facts, Kind kind,
           zolte::guest_terrain::ResplitQueue& queue)
      : SplitPass(frame, facts), kind_(kind), queue_(queue) {}
  // Only the polygons of its kind.
  void polygon(const zolte::guest_terrain::SplitSector& sector,
               const zolte::guest_terrain::SplitPolygon& polygon) override;

 private:
  Kind kind_;
  zolte::guest_terrain::ResplitQueue& queue_;
};

}  // namespace zolte1::terrain
