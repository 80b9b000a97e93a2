#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "runtime/psx/gpu/record_raster_plan.h"

namespace psx::present {
class FrameRecord;
struct DepthTest;
}  // namespace psx::present

namespace psx::gpu {

// Plans frame records for the record rasterizer. One planner is reused for
// every plan: its lists keep their capacity, and each call hands out a plan
// valid until the next call on the same planner. Emulation thread only.
class RecordPlanner {
 public:
  class Builder;

  RecordPlanner();
  ~RecordPlanner();
  RecordPlanner(const RecordPlanner&) = delete;
  RecordPlanner& operator=(const RecordPlanner&) = delete;

  // Every entry of the record in order at the scale (below 2 is 1), on
  // VRAM and on up to two canvases. The plan views the record's pools and
  // must not outlive it. Its read-back is the one found in the record, else
  // the carried one if nothing overwrote its source.
  const RecordRasterPlan& plan(const psx::present::FrameRecord& record, std::int32_t scale,
                               std::span<const RecordCanvas> canvases,
                               const std::optional<RecordReadBack>& carriedReadBack, bool captureReadBacks,
                               const psx::present::DepthTest* depthTest);
  // One upload of the whole 1024 x 512 VRAM copy, which the plan views.
  const RecordRasterPlan& planVramUpload(std::span<const std::uint16_t> vram, std::int32_t scale,
                                         std::span<const RecordCanvas> canvases);
  // Every crop canvas's own VRAM rectangle copied onto itself, so that a
  // new crop canvas starts from the current picture.
  const RecordRasterPlan& planCropSeed(std::int32_t scale, std::span<const RecordCanvas> canvases);

 private:
  std::unique_ptr<Builder> builder_;
};

}  // namespace psx::gpu
