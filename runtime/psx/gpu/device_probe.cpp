/*
 * Reads the GPU core's state block on behalf of a DeviceProbe: the draw registers, the CLUT cache
 * and VRAM, plus the coreDrawState used for recorded entries. fillDrawState copies the fields both
 * paths share, so registers() and coreDrawState always agree on them; registers() then adds the
 * texture-disable, sprite-flip and display fields. The returned spans view the core's own arrays,
 * so they reflect its later writes.
 */
#include "runtime/psx/gpu/device_probe.h"

#include <algorithm>

#include "devices/gpu/gpu_state.h"

namespace psx::gpu {

namespace {

// The row parity of the field being shown in 480-line interlace.
std::int32_t displayedParity(const GPU_State& gpu) {
  // The field readout plus the display's start row, taken mod 2; a display starting on an odd row
  // with field 0 gives parity 1.
  return static_cast<std::int32_t>((gpu.field_ram_readout + gpu.DisplayFB_YStart) & 1);
}

// Filled in place: the recorder asks for the core's registers after every
// executed command.
void fillDrawState(const GPU_State& gpu, psx::present::RecordDrawState& state) {
  state.areaLeft = gpu.ClipX0;
  state.areaTop = gpu.ClipY0;
  state.areaRight = gpu.ClipX1;
  state.areaBottom = gpu.ClipY1;
  state.offsetX = gpu.OffsX;
  state.offsetY = gpu.OffsY;
  state.pageX = static_cast<std::int32_t>(gpu.TexPageX);
  state.pageY = static_cast<std::int32_t>(gpu.TexPageY);
  // Modes above 2 are clamped to 2, so the recorded mode is always 0, 1 or 2.
  state.textureMode = static_cast<std::int32_t>(std::min<std::uint32_t>(gpu.TexMode, 2));
  state.blendMode = static_cast<std::int32_t>(gpu.abr);
  state.windowMaskX = gpu.tww;
  state.windowMaskY = gpu.twh;
  state.windowOffsetX = gpu.twx;
  state.windowOffsetY = gpu.twy;
  state.maskSet = gpu.MaskSetOR != 0;
  state.maskCheck = gpu.MaskEvalAND != 0;
  // Set only in 480-line interlace while drawing to the displayed field is off; otherwise -1.
  state.skipParity = interlaced480(gpu.DisplayMode) && !gpu.dfe ? displayedParity(gpu) : -1;
}

}  // namespace

Gp0DrawRegisters DeviceProbe::registers() const {
  const GPU_State& gpu = *core;
  Gp0DrawRegisters registers;
  fillDrawState(gpu, registers);
  registers.textureDisable = gpu.TexDisable;
  registers.textureDisableAllowed = gpu.TexDisableAllowChange;
  registers.flipX = (gpu.SpriteFlip & 0x1000) != 0;
  registers.flipY = (gpu.SpriteFlip & 0x2000) != 0;
  registers.drawToDisplay = gpu.dfe;
  // Unlike skipParity, this ignores dfe and holds the displayed parity whenever the display is in
  // 480-line interlace.
  registers.displaySkip = interlaced480(gpu.DisplayMode) ? displayedParity(gpu) : -1;
  return registers;
}

std::span<const std::uint16_t> DeviceProbe::clut() const { return core->CLUT_Cache; }

std::span<const std::uint16_t> DeviceProbe::vram() const {
  return {core->GPURAM, std::size_t{kVramWidth} * kVramHeight};
}

// Both bits of 0x24 must be set; either one alone returns false.
bool interlaced480(std::uint32_t displayMode) { return (displayMode & 0x24) == 0x24; }

psx::present::RecordDrawState coreDrawState(const GPU_State& gpu) {
  psx::present::RecordDrawState state;
  fillDrawState(gpu, state);
  return state;
}

}  // namespace psx::gpu
