/*
 * Handlers for the GPU's state-setting commands, with the texture and CLUT cache invalidation they
 * need. Each handler takes the state and the command's words; the ones that change drawing state
 * bump DrawStateGeneration. SetTPage and Command_TexWindow both end in RecalcTexWindowStuff, which
 * turns the page and window settings into AND masks and add offsets.
 */
#include "devices/gpu/gpu_commands.h"
#include "devices/gpu/gpu_state.h"

void InvalidateTexCache(GPU_State& gpu) {
  for (TexCacheEntry& entry : gpu.TexCache) entry.Tag = kGpuInvalidTag;
}

// Also drops the CLUT cache, leaving it with no tag and no entries.
void InvalidateCache(GPU_State& gpu) {
  InvalidateTexCache(gpu);
  gpu.CLUT_Cache_Tag = kGpuInvalidTag;
  gpu.CLUT_Cache_Entries = 0;
}

void RecalcTexWindowStuff(GPU_State& gpu) {
  // Shift 2 for 4-bit pages, 1 for 8-bit, 0 otherwise: page X 128 in 4-bit mode adds 512. tww 0x1F
  // makes the X mask clear bits 3 to 7.
  const std::uint32_t pageShift = gpu.TexMode < 3 ? 2 - gpu.TexMode : 0;
  gpu.TexWindowXAnd = ~(static_cast<std::uint32_t>(gpu.tww) << 3);
  gpu.TexWindowXAdd = (gpu.TexPageX << pageShift) + (static_cast<std::uint32_t>(gpu.twx & gpu.tww) << 3);
  gpu.TexWindowYAnd = ~(static_cast<std::uint32_t>(gpu.twh) << 3);
  gpu.TexWindowYAdd = gpu.TexPageY + (static_cast<std::uint32_t>(gpu.twy & gpu.twh) << 3);
}

void SetTPage(GPU_State& gpu, std::uint32_t word) {
  const std::uint32_t mode = (word >> 7) & 3;
  const std::uint32_t x = (word & 0xF) * 64;
  const std::uint32_t y = (word & 0x10) ? 256 : 0;
  // A 4-bit page maps texels to cache lines differently from the others.
  if ((mode == 0) != (gpu.TexMode == 0) || x != gpu.TexPageX || y != gpu.TexPageY) InvalidateTexCache(gpu);
  // Most textured polygons repeat the page in force.
  if (gpu.abr != ((word >> 5) & 3) || mode != gpu.TexMode || x != gpu.TexPageX || y != gpu.TexPageY) {
    ++gpu.DrawStateGeneration;
  }
  // The disable bit is taken only while changes are allowed; otherwise the earlier value stays.
  if (gpu.TexDisableAllowChange) {
    const bool disable = (word >> 11) & 1;
    if (disable != gpu.TexDisable) {
      InvalidateTexCache(gpu);
      ++gpu.DrawStateGeneration;
    }
    gpu.TexDisable = disable;
  }
  // Stored only after the comparisons above, which need the old values.
  gpu.abr = (word >> 5) & 3;
  gpu.TexPageX = x;
  gpu.TexPageY = y;
  gpu.TexMode = mode;
  RecalcTexWindowStuff(gpu);
}

void Command_ClearCache(GPU_State& gpu, const std::uint32_t*) { InvalidateCache(gpu); }

void Command_IRQ(GPU_State& gpu, const std::uint32_t*) { gpu.IRQPending = true; }

void Command_DrawMode(GPU_State& gpu, const std::uint32_t* cb) {
  ++gpu.DrawStateGeneration;
  SetTPage(gpu, cb[0]);
  // Keeps bits 12 and 13 where they are; any nonzero value means a flip.
  gpu.SpriteFlip = cb[0] & 0x3000;
  gpu.dtd = (cb[0] >> 9) & 1;
  gpu.dfe = (cb[0] >> 10) & 1;
  // Only sets DisplayMayBeDirty, never clears it.
  if (gpu.dfe) gpu.DisplayMayBeDirty = 1;
}

void Command_TexWindow(GPU_State& gpu, const std::uint32_t* cb) {
  ++gpu.DrawStateGeneration;
  gpu.tww = cb[0] & 0x1F;
  gpu.twh = (cb[0] >> 5) & 0x1F;
  gpu.twx = (cb[0] >> 10) & 0x1F;
  gpu.twy = (cb[0] >> 15) & 0x1F;
  RecalcTexWindowStuff(gpu);
}

void Command_Clip0(GPU_State& gpu, const std::uint32_t* cb) {
  ++gpu.DrawStateGeneration;
  gpu.ClipX0 = cb[0] & 0x3FF;
  gpu.ClipY0 = (cb[0] >> 10) & 0x3FF;
}

void Command_Clip1(GPU_State& gpu, const std::uint32_t* cb) {
  ++gpu.DrawStateGeneration;
  gpu.ClipX1 = cb[0] & 0x3FF;
  gpu.ClipY1 = (cb[0] >> 10) & 0x3FF;
}

void Command_DrawingOffset(GPU_State& gpu, const std::uint32_t* cb) {
  ++gpu.DrawStateGeneration;
  // Two 11-bit signed fields: X in bits 0 to 10, Y in bits 11 to 21.
  gpu.OffsX = GPU_SignExtend11(cb[0]);
  gpu.OffsY = GPU_SignExtend11(cb[0] >> 11);
}

void Command_MaskSetting(GPU_State& gpu, const std::uint32_t* cb) {
  ++gpu.DrawStateGeneration;
  // Bits 0 and 1 turn into 0x8000 masks: one is ORed into written pixels, the other tests mask
  // bits.
  gpu.MaskSetOR = (cb[0] & 1) ? 0x8000 : 0;
  gpu.MaskEvalAND = (cb[0] & 2) ? 0x8000 : 0;
}
