#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "runtime/psx/gpu/record_raster_plan.h"

// Draws record raster plans on the CPU the way the record rasterizer and its
// fragment shaders do: per batch and plane, every quad's pixels in list
// order, each reading the plane and VRAM as they stood before the batch,
// then the batch's written rectangles copied into what later batches read.
// Depth tests are left out: the console draws in submission order.
namespace plan_interpreter {

struct Picture {
  std::int32_t width = 0;  // pixels
  std::int32_t height = 0;
  std::int32_t scale = 1;
  std::int32_t originX = 0;  // VRAM coordinates of pixel (0, 0)
  std::int32_t originY = 0;
  bool crop = false;
  psx::gpu::RecordCanvas canvas;  // for canvases
  std::vector<std::uint16_t> target;
  std::vector<std::uint16_t> sampled;

  std::size_t index(std::int64_t x, std::int64_t y) const { return static_cast<std::size_t>(y * width + x); }
  std::uint16_t at(std::int32_t x, std::int32_t y) const { return target[index(x, y)]; }
};

class PlanInterpreter {
 public:
  // VRAM and every canvas start as the VRAM picture at their scales.
  PlanInterpreter(std::span<const std::uint16_t> vram, std::int32_t scale,
                  std::span<const psx::gpu::RecordCanvas> canvases);

  void execute(const psx::gpu::RecordRasterPlan& plan);

  // The VRAM plane sampled at each texel's top-left pixel: at scale 1 the
  // console's VRAM.
  std::vector<std::uint16_t> vram() const;
  const Picture& plane(std::size_t index) const { return planes_[index]; }
  std::size_t planes() const { return planes_.size(); }
  const Picture& readBack() const { return readBack_; }

 private:
  void drawQuad(const psx::gpu::RecordRasterPlan& plan, Picture& plane, const psx::gpu::RecordQuad& quad);
  void capture(const psx::gpu::RecordCapture& capture);

  std::vector<Picture> planes_;
  Picture readBack_;
};

}  // namespace plan_interpreter
