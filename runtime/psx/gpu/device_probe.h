#pragma once
#include <cstdint>
#include <span>

#include "runtime/psx/gpu/vram_size.h"
#include "runtime/psx/present/gp0_draw_state.h"
#include "runtime/psx/present/record_draw_state.h"

struct GPU_State;

namespace psx::gpu {

// What the GPU core looks like right after one access, for the recorder.
// The draw registers, the CLUT cache and VRAM are read from the core on
// demand: most words execute no command and leave them as they were.
struct DeviceProbe {
  // 0 idle, 1 poly-line, 2 second triangle of a four-vertex polygon,
  // 3 CPU-to-VRAM transfer, 4 VRAM-to-CPU transfer.
  std::uint8_t phase = 0;
  std::uint32_t fifoDepth = 0;
  // Command parts executed, and whether a word was refused, since the access
  // began.
  std::uint32_t commandsExecuted = 0;
  bool wordRefused = false;
  // Texture mode in bits 16 and up, CLUT attribute in bits 0-15.
  std::uint32_t clutTag = 0;
  // Moves whenever the core may have changed its draw registers.
  std::uint32_t drawGeneration = 0;
  const GPU_State* core = nullptr;

  Gp0DrawRegisters registers() const;
  std::span<const std::uint16_t> clut() const;  // 256 halfwords
  std::span<const std::uint16_t> vram() const;  // kVramWidth x kVramHeight, rows of kVramWidth
};

// The draw registers a recorded entry carries.
psx::present::RecordDrawState coreDrawState(const GPU_State& gpu);
// 480-line interlace: each field shows every other row of the display.
// `displayMode`: the parameter of GP1 0x08, as the core keeps it.
bool interlaced480(std::uint32_t displayMode);

}  // namespace psx::gpu
