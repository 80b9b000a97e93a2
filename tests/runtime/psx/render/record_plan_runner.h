#pragma once
#include <cstdint>
#include <vector>

#include <SDL3/SDL_gpu.h>

#include "runtime/psx/gpu/record_raster_plan.h"
#include "runtime/psx/present/pixel_size.h"

namespace plan_interpreter {
class PlanInterpreter;
}
namespace psx::render {
class RenderDevice;
struct ShaderCode;
}  // namespace psx::render

// Draws record raster plans on a real GPU through one of the record
// fragment shaders: only as much of the record rasterizer's execution as the
// shaders need (planes of a target and the copy it reads, storage buffers,
// one pass per batch and plane, written rectangles copied back, captures).
// With a depth shader every plane also has a depth target written without a
// test, so the shader's depth values can be read back.
namespace render_test {

// The outline glyph atlas as the shaders see it: borrowed textures and the
// uniform words that describe them.
struct RecordOutline {
  SDL_GPUTexture* fields = nullptr;   // RGBA: distances, sampled with filtering
  SDL_GPUTexture* indices = nullptr;  // RGBA: two texels per font texel
  std::int32_t fieldPixels = 0;       // per font texel
  std::int32_t faces[4] = {};
  std::int32_t fontPlaces[16] = {};  // per font: x, y, first index-map row, 0
  std::int32_t fontSizes[16] = {};   // per font: width, height, 0, 0
};

class RecordPlanRunner {
 public:
  // The planes start as the interpreter's planes stand (before it ran).
  RecordPlanRunner(psx::render::RenderDevice& device, const plan_interpreter::PlanInterpreter& start,
                   const psx::render::ShaderCode& fragment, bool depth);
  ~RecordPlanRunner();
  RecordPlanRunner(const RecordPlanRunner&) = delete;
  RecordPlanRunner& operator=(const RecordPlanRunner&) = delete;

  void execute(const psx::gpu::RecordRasterPlan& plan);
  // Without one the outline slots take the VRAM picture and glyphs are off.
  void setOutline(const RecordOutline& outline) { outline_ = outline; }

  // A plane's target read back, one halfword per pixel, rows top to bottom.
  std::vector<std::uint16_t> picture(std::size_t plane);
  // A plane's depth read back; 1 where nothing was drawn.
  std::vector<float> depth(std::size_t plane);

 private:
  struct Plane {
    psx::present::PixelSize size;  // pixels
    std::int32_t scale = 1;
    std::int32_t originX = 0;
    std::int32_t originY = 0;
    psx::gpu::RecordCanvas canvas;
    SDL_GPUTexture* target = nullptr;
    SDL_GPUTexture* sampled = nullptr;
    SDL_GPUTexture* depth = nullptr;
    bool depthCleared = false;
  };

  void capture(SDL_GPUCommandBuffer* commands, const psx::gpu::RecordCapture& capture);
  void drawPlane(SDL_GPUCommandBuffer* commands, const psx::gpu::RecordRasterPlan& plan, std::size_t index,
                 std::uint32_t first, std::uint32_t count, SDL_GPUBuffer* const (&storage)[4]);
  void copyWritten(SDL_GPUCommandBuffer* commands, const Plane& plane, const psx::gpu::RecordRect& texels);

  psx::render::RenderDevice& device_;
  SDL_GPUGraphicsPipeline* pipeline_ = nullptr;
  std::vector<Plane> planes_;
  SDL_GPUTexture* readBack_ = nullptr;
  RecordOutline outline_;
};

}  // namespace render_test
