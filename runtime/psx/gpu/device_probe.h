#pragma once
#include <cstdint>
#include <span>

#include "runtime/psx/present/gp0_draw_state.h"

namespace psx::gpu {

inline constexpr std::int32_t kVramWidth = 1024;
inline constexpr std::int32_t kVramHeight = 512;

// What the GPU core looks like right after one access, for the recorder.
struct DeviceProbe {
  // 0 idle, 1 poly-line, 2 second triangle of a four-vertex polygon,
  // 3 CPU-to-VRAM transfer, 4 VRAM-to-CPU transfer.
  std::uint8_t phase = 0;
  std::uint32_t fifoDepth = 0;
  // Command parts executed, and whether a word was refused, since the access
  // began.
  std::uint32_t commandsExecuted = 0;
  bool wordRefused = false;
  Gp0DrawRegisters registers;
  std::uint32_t clutTag = 0;
  std::span<const std::uint16_t> clut;  // 256 halfwords
  std::span<const std::uint16_t> vram;  // kVramWidth x kVramHeight, rows of kVramWidth
};

}  // namespace psx::gpu
