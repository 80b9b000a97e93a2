#pragma once
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "devices/gpu/gpu_common.h"
#include "devices/gpu/pixel_groups.h"

// Textured rows written sixteen pixels at a time, for CPUs with AVX2: the
// modulate, blend and mask of the groups of eight, lane by lane, in 256-bit
// registers. Only functions built for AVX2 handle these lanes, and they run
// only at GPU_VectorLevel::wide. Included only by the translation units that
// instantiate rasterizer members.

inline constexpr int kWideGroup = 16;
typedef std::uint16_t WidePixels __attribute__((vector_size(32)));
typedef std::int16_t WideSigned __attribute__((vector_size(32)));
typedef std::uint32_t WideWords __attribute__((vector_size(32)));

// What the wide write of one row takes besides its texels.
struct WideRow {
  std::uint32_t r, g, b;              // the colour at the first column
  const std::uint32_t* steps;         // r, g and b per column; all 0 when the colour is not stepped
  const std::int16_t* ditherLanes;    // the eight dither offsets from the first column
  std::uint16_t maskSetOr;
};

// Columns 0 to count - 1 (count a multiple of 16) of pixels from texels, as
// groupWriteTextured leaves them group by group. Bits 24 to 31 of a colour
// at column k are those of value + k * step (wrapping at 32 bits): lanes
// are kept in the order the signed pack of two 128-bit halves puts back.
template <GPU_Blend bm, bool maskEval, bool modulated, bool dither>
[[gnu::target("avx2"), gnu::noinline]] void GPU_WriteWideTextured(std::uint16_t* pixels, const std::uint16_t* texels,
                                                                  std::int32_t count, const WideRow& row) {
  const WideWords lowLanes = {0, 1, 2, 3, 8, 9, 10, 11};
  WideWords low[3], high[3], sixteen[3];
  const std::uint32_t starts[3] = {row.r, row.g, row.b};
#pragma GCC unroll 3
  for (int c = 0; c < 3; ++c) {
    low[c] = starts[c] + lowLanes * row.steps[c];
    high[c] = low[c] + 4 * row.steps[c];
    sixteen[c] = WideWords{} + 16 * row.steps[c];
  }
  const __m128i eightOffsets = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row.ditherLanes));
  const auto offsets = reinterpret_cast<WideSigned>(_mm256_broadcastsi128_si256(eightOffsets));
  // A copy the stores to pixels cannot alias.
  const std::uint16_t maskSetOr = row.maskSetOr;
  for (std::int32_t x = 0; x < count; x += kWideGroup) {
    WidePixels fetched, B;
    std::memcpy(&fetched, texels + x, sizeof fetched);
    std::memcpy(&B, pixels + x, sizeof B);
    WidePixels m = fetched;
    if constexpr (modulated) {
      WidePixels bytes[3];
#pragma GCC unroll 3
      for (int c = 0; c < 3; ++c) {
        bytes[c] = reinterpret_cast<WidePixels>(_mm256_packs_epi32(reinterpret_cast<__m256i>(low[c] >> 24),
                                                                   reinterpret_cast<__m256i>(high[c] >> 24)));
        low[c] += sixteen[c];
        high[c] += sixteen[c];
      }
      m = groupModulate<dither, WidePixels, WideSigned>(fetched, bytes[0], bytes[1], bytes[2], offsets);
    }
    const WidePixels W = groupResult<bm, maskEval, true, WidePixels>(B, m, maskSetOr);
    const WidePixels written = fetched == 0 ? B : W;
    std::memcpy(pixels + x, &written, sizeof written);
  }
}
