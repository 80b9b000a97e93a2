/*
 * Refreshes the CLUT cache for 4- and 8-bit textured parts and arms a four-vertex command's second
 * half, which only disarms.
 */
#include "devices/gpu/draw_command_rows.h"
#include "devices/gpu/gpu_common.h"

void Command_DrawingFamilyPending(GPU_State& gpu, const std::uint32_t* cb) {
  if (gpu.InCmd == 2) {
    gpu.InCmd = 0;
    return;
  }
  const std::uint32_t command = cb[0] >> 24;
  if (command & 0x04) {
    const std::uint32_t clut = cb[2] >> 16;
    if (gpu.TexMode == 0) {
      Update_CLUT_Cache_TM0(gpu, clut);
    } else if (gpu.TexMode == 1) {
      Update_CLUT_Cache_TM1(gpu, clut);
    }
  }
  if (command & 0x08) {
    // processFifo takes that half as 1 + bit 2 + bit 4 words, e.g. 3 for 0x3C.
    gpu.InCmd = 2;
    gpu.InCmd_CC = static_cast<std::uint8_t>(command);
  }
}
