#pragma once
#include <cstdint>

namespace psx::render {

// The host GPU's work for one record present, for the GPU meter.
struct GpuWork {
  std::uint64_t draws = 0;
  std::uint64_t pipelineBinds = 0;
  std::uint64_t renderPasses = 0;
  std::uint64_t textureCopies = 0;
  std::uint64_t triangles = 0;
  std::uint64_t quadPixels = 0;
  std::uint64_t copiedPixels = 0;
  std::uint64_t uploadedBytes = 0;
};

}  // namespace psx::render
