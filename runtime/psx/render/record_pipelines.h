#pragma once
#include <array>
#include <cstddef>

#include <SDL3/SDL_gpu.h>

namespace psx::render {

class RenderDevice;

// The record shaders' pipelines and the depth format their depth-tested
// runs draw with. They depend on nothing but the device, so the device
// keeps one set that every Game's record rasterizer shares: made when the
// first one needs them, released with the device. A fresh machine (a
// selector panel tried again, a title after the selector) compiles no
// shader.
class RecordPipelines {
 public:
  static constexpr std::size_t kCount = 9;
  // Every record plane holds halfwords.
  static constexpr SDL_GPUTextureFormat kTarget = SDL_GPU_TEXTUREFORMAT_R8G8_UNORM;

  // A refused pipeline latches the device's fault and leaves the set
  // incomplete for good.
  explicit RecordPipelines(RenderDevice& device);
  ~RecordPipelines();
  RecordPipelines(const RecordPipelines&) = delete;
  RecordPipelines& operator=(const RecordPipelines&) = delete;

  bool complete() const { return complete_; }
  // Null past the set or where it was refused.
  SDL_GPUGraphicsPipeline* pipeline(std::size_t index) const;
  SDL_GPUTextureFormat depthFormat() const { return depthFormat_; }

 private:
  RenderDevice& device_;
  std::array<SDL_GPUGraphicsPipeline*, kCount> pipelines_{};
  SDL_GPUTextureFormat depthFormat_ = SDL_GPU_TEXTUREFORMAT_D24_UNORM_S8_UINT;
  bool complete_ = false;
};

}  // namespace psx::render
