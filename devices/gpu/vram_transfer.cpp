/*
 * Moves pixels between the command stream and VRAM, and fills or copies rectangles inside VRAM.
 * Command_FBWrite and Command_FBRead store a rectangle and set InCmd to 4 or 8. Each later
 * GPU_TransferWord or GPU_ReadData call then moves two halfwords and steps FBRW_CurX/CurY across
 * that rectangle. When the rectangle ends, InCmd is set back to 0. Fill and copy finish in one
 * call and charge draw time. Transfer writes and copy writes skip any pixel holding a MaskEvalAND
 * bit and OR in MaskSetOR.
 */
#include <emmintrin.h>

#include <algorithm>

#include "devices/gpu/gpu_commands.h"
#include "devices/gpu/gpu_common.h"
#include "devices/gpu/gpu_state.h"

namespace {

constexpr std::uint32_t kFillCharge = 46;
constexpr std::uint32_t kCopyChunk = 128;

// Steps the transfer position after one pixel; true when the rectangle ends.
bool stepWritePosition(GPU_State& gpu) {
  // Runs left to right, then down. For X=10, W=4, the step after column 13 puts CurX back at 10
  // and moves down a row.
  if (++gpu.FBRW_CurX == gpu.FBRW_X + gpu.FBRW_W) {
    gpu.FBRW_CurX = gpu.FBRW_X;
    if (++gpu.FBRW_CurY == gpu.FBRW_Y + gpu.FBRW_H) return true;
  }
  return false;
}

// A read that ends stays at column X + W of its last row, where the second
// halfword of its last word is read.
bool stepReadPosition(GPU_State& gpu) {
  if (++gpu.FBRW_CurX == gpu.FBRW_X + gpu.FBRW_W) {
    if (gpu.FBRW_CurY + 1 == gpu.FBRW_Y + gpu.FBRW_H) return true;
    gpu.FBRW_CurX = gpu.FBRW_X;
    ++gpu.FBRW_CurY;
  }
  return false;
}

void setUpTransfer(GPU_State& gpu, const std::uint32_t* cb) {
  // Position and width are 10 bits each, and a width of 0 means 1024.
  gpu.FBRW_X = cb[1] & 0x3FF;
  gpu.FBRW_Y = (cb[1] >> 16) & 0x3FF;
  gpu.FBRW_W = cb[2] & 0x3FF;
  if (gpu.FBRW_W == 0) gpu.FBRW_W = 1024;
  gpu.FBRW_CurX = gpu.FBRW_X;
  gpu.FBRW_CurY = gpu.FBRW_Y;
  InvalidateTexCache(gpu);
}

}  // namespace

void Command_FBWrite(GPU_State& gpu, const std::uint32_t* cb) {
  setUpTransfer(gpu, cb);
  // A write's height is 9 bits, so 0 means 512.
  gpu.FBRW_H = (cb[2] >> 16) & 0x1FF;
  if (gpu.FBRW_H == 0) gpu.FBRW_H = 512;
  gpu.InCmd = 4;
}

void Command_FBRead(GPU_State& gpu, const std::uint32_t* cb) {
  setUpTransfer(gpu, cb);
  gpu.FBRW_H = (cb[2] >> 16) & 0x3FF;
  // A read's height is 10 bits, and anything above 512 keeps only its low 9 bits. So 513 becomes 1
  // and 1024 becomes 0. A height of 0 starts no read.
  if (gpu.FBRW_H > 512) gpu.FBRW_H &= 0x1FF;
  if (gpu.FBRW_H) gpu.InCmd = 8;
}

void GPU_TransferWord(GPU_State& gpu, std::uint32_t word) {
  for (int half = 0; half < 2; ++half) {
    const std::uint32_t index = GPU_VramIndex(static_cast<std::int32_t>(gpu.FBRW_CurX), static_cast<std::int32_t>(gpu.FBRW_CurY));
    if (!(gpu.GPURAM[index] & gpu.MaskEvalAND)) {
      gpu.GPURAM[index] = static_cast<std::uint16_t>((word >> (16 * half)) | gpu.MaskSetOR);
    }
    // If the rectangle ends on the first halfword, the word's second halfword is dropped.
    if (stepWritePosition(gpu)) {
      gpu.InCmd = 0;
      return;
    }
  }
}

std::uint32_t GPU_ReadData(GPU_State& gpu) {
  // When no read is running, the buffered word is returned and nothing moves.
  if (gpu.InCmd != 8) return gpu.DataReadBuffer;
  std::uint32_t word = 0;
  for (int half = 0; half < 2; ++half) {
    const std::uint32_t index = GPU_VramIndex(static_cast<std::int32_t>(gpu.FBRW_CurX), static_cast<std::int32_t>(gpu.FBRW_CurY));
    word |= static_cast<std::uint32_t>(gpu.GPURAM[index]) << (16 * half);
    // Once the read has ended, the second halfword reads the final position again without
    // stepping.
    if (gpu.InCmd == 8 && stepReadPosition(gpu)) gpu.InCmd = 0;
  }
  gpu.DataReadBufferEx = word;
  return word;
}

void Command_FBFill(GPU_State& gpu, const std::uint32_t* cb) {
  GPU_ChargeDrawTime(gpu, kFillCharge);
  const std::uint32_t colour = cb[0];
  // Keeps the top 5 bits of each colour byte. For example, 0xFF0000 becomes 0x7C00.
  const auto pixel = static_cast<std::uint16_t>(((colour >> 3) & 0x1F) | ((colour >> 6) & 0x3E0) | ((colour >> 9) & 0x7C00));
  // X is aligned down to 16 and the width rounded up to 16, so a width of 20 becomes 32.
  const std::uint32_t x0 = cb[1] & 0x3F0;
  const std::uint32_t y0 = cb[1] >> 16;
  const std::uint32_t width = ((cb[2] & 0x3FF) + 15) & ~15u;
  const std::uint32_t height = (cb[2] >> 16) & 0x1FF;
  for (std::uint32_t i = 0; i < height; ++i) {
    const std::uint32_t y = (y0 + i) & 0x1FF;
    // Skipped lines cost no draw time.
    if (LineSkipTest(gpu, static_cast<std::int32_t>(y))) continue;
    GPU_ChargeDrawTime(gpu, (width >> 3) + 9);
    std::uint16_t* row = gpu.GPURAM + y * kGpuVramWidth;
    // The vector stores are used only when the row does not run past column 1023. Otherwise each
    // column wraps through & 0x3FF.
    if (x0 + width <= kGpuVramWidth) {
      // width is a multiple of 16, so whole 16-pixel groups cover the row;
      // the compiler leaves fill_n a halfword at a time here.
      const __m128i group = _mm_set1_epi16(static_cast<short>(pixel));
      for (std::uint32_t x = 0; x < width; x += 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x0 + x), group);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x0 + x + 8), group);
      }
    } else {
      for (std::uint32_t x = 0; x < width; ++x) row[(x0 + x) & 0x3FF] = pixel;
    }
  }
}

void Command_FBCopy(GPU_State& gpu, const std::uint32_t* cb) {
  InvalidateTexCache(gpu);
  const std::uint32_t srcX = cb[1] & 0xFFFF;
  const std::uint32_t srcY = cb[1] >> 16;
  const std::uint32_t dstX = cb[2] & 0x3FF;
  const std::uint32_t dstY = cb[2] >> 16;
  std::uint32_t width = cb[3] & 0x3FF;
  std::uint32_t height = (cb[3] >> 16) & 0x1FF;
  if (width == 0) width = 1024;
  if (height == 0) height = 512;
  GPU_ChargeDrawTime(gpu, width * height * 2);
  std::uint16_t chunk[kCopyChunk];
  for (std::uint32_t i = 0; i < height; ++i) {
    const std::int32_t sy = static_cast<std::int32_t>((srcY + i) & 0x1FF);
    const std::int32_t dy = static_cast<std::int32_t>((dstY + i) & 0x1FF);
    // Each chunk is read whole before it is written, so an overlapping copy
    // within a chunk repeats nothing it has just written.
    for (std::uint32_t done = 0; done < width; done += kCopyChunk) {
      // The last chunk of a row takes what remains. For example, a width of 300 gives chunks of
      // 128, 128 and 44.
      const std::uint32_t n = std::min(kCopyChunk, width - done);
      for (std::uint32_t j = 0; j < n; ++j) {
        chunk[j] = gpu.GPURAM[GPU_VramIndex(static_cast<std::int32_t>(srcX + done + j), sy)];
      }
      for (std::uint32_t j = 0; j < n; ++j) {
        const auto dx = static_cast<std::int32_t>(dstX + done + j);
        // The mask is tested against the destination word as it stands before this write.
        if (!(gpu.GPURAM[GPU_VramIndex(dx, dy)] & gpu.MaskEvalAND)) {
          texel_put(gpu, dx, dy, static_cast<std::uint16_t>(chunk[j] | gpu.MaskSetOR));
        }
      }
    }
  }
}
