#pragma once
#include <cstdint>

#include "devices/gpu/gpu.h"
#include "devices/gpu/gpu_state.h"
#include "runtime/psx/gpu/device_probe.h"

// Probing the GPU core's state block, for the device that owns it. Inline:
// the device probes the core after every GP0 word.
namespace psx::gpu {

// The core's counts of command parts executed and words refused, taken
// before an access so the probe can tell what the access did.
struct CensusMark {
  std::uint64_t parts = 0;
  std::uint64_t refused = 0;

  static CensusMark now() { return {corvane_gpu_census[2], corvane_gpu_census[1]}; }
  // Nothing executed and nothing refused since the mark.
  bool quiet() const { return corvane_gpu_census[2] == parts && corvane_gpu_census[1] == refused; }
};

// 0 idle, 1 poly-line, 2 second triangle of a four-vertex polygon, 3
// CPU-to-VRAM, 4 VRAM-to-CPU, from the core's multi-part operation.
constexpr std::uint8_t parsePhase(std::uint8_t inCmd) {
  switch (inCmd) {
    case 1: return 1;
    case 2: return 2;
    case 4: return 3;
    case 8: return 4;
    default: return 0;
  }
}

inline DeviceProbe probeCore(const GPU_State& gpu, const CensusMark& since) {
  return {parsePhase(gpu.InCmd),
          gpu.BlitterFIFO.in_count,
          static_cast<std::uint32_t>(corvane_gpu_census[2] - since.parts),
          corvane_gpu_census[1] != since.refused,
          gpu.CLUT_Cache_Tag,
          gpu.DrawStateGeneration,
          &gpu};
}

}  // namespace psx::gpu
