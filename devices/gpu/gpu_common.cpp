#include "devices/gpu/gpu_common.h"

#include <cstdio>

namespace {

constexpr std::uint32_t kClutDepthBit = 0x10000;
constexpr std::uint32_t kClutPosition = 0x7FFF;

// The cache is invalidated by another palette position, not by another
// depth: a 4-bit command after an 8-bit load of the same position reuses
// the first 16 entries, while an 8-bit command after a 4-bit load reads all
// 256. Either way the key becomes the command's own.
void refillClut(GPU_State& gpu, std::uint32_t clut, std::uint32_t key, std::uint32_t entries) {
  const bool cached =
      gpu.CLUT_Cache_Entries >= entries && (gpu.CLUT_Cache_Tag & kClutPosition) == (key & kClutPosition);
  gpu.CLUT_Cache_Tag = key;
  if (cached) return;
  GPU_ChargeDrawTime(gpu, entries);
  const std::uint32_t row = (clut >> 6) & 0x1FF;
  const std::uint32_t column = (clut & 0x3F) * 16;
  const std::uint16_t* vramRow = gpu.GPURAM + row * kGpuVramWidth;
  for (std::uint32_t i = 0; i < entries; ++i) gpu.CLUT_Cache[i] = vramRow[(column + i) & 0x3FF];
  gpu.CLUT_Cache_Entries = entries;
}

}  // namespace

// A 4-bit table never reaches past column 1023, so the wrap of the shared
// refill never applies to it.
void Update_CLUT_Cache_TM0(GPU_State& gpu, std::uint32_t clut) { refillClut(gpu, clut, clut & kClutPosition, 16); }

void Update_CLUT_Cache_TM1(GPU_State& gpu, std::uint32_t clut) {
  refillClut(gpu, clut, (clut & kClutPosition) | kClutDepthBit, 256);
}

GPU_PixelTraceTarget GPU_ParsePixelTrace(const char* text) {
  GPU_PixelTraceTarget target{-1, 0};
  if (!text) return target;
  // A text without a leading number names no pixel.
  target.x = -2;
  std::sscanf(text, "%d,%d", &target.x, &target.y);
  return target;
}

void GPU_ReportPixelTrace(std::int32_t x, std::int32_t y, std::uint16_t texel, std::uint32_t r, std::uint32_t g,
                          std::uint32_t b, std::uint16_t modulated) {
  std::fprintf(stderr, "[pixtrace veruro] (%d,%d) texel=%04X vcol=(%d,%d,%d) mod=%04X out5=(%d,%d,%d)\n", x, y,
               static_cast<unsigned>(texel), static_cast<int>(r), static_cast<int>(g), static_cast<int>(b),
               static_cast<unsigned>(modulated), modulated & 0x1F, (modulated >> 5) & 0x1F, (modulated >> 10) & 0x1F);
}
