#pragma once
#include <immintrin.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "devices/gpu/gpu_common.h"
#include "devices/gpu/pixel_groups.h"

// Textured rows written sixteen pixels at a time, for CPUs with AVX2: the
// modulate, blend and mask of the groups of eight, lane by lane, in 256-bit
// registers. Only functions built for AVX2 handle these lanes, and they run
// only at GPU_VectorLevel::wide and above. Included only by the translation units that
// instantiate rasterizer members.

inline constexpr int kWideGroup = 16;
typedef std::uint16_t WidePixels __attribute__((vector_size(32)));
typedef std::int16_t WideSigned __attribute__((vector_size(32)));
typedef std::uint32_t WideWords __attribute__((vector_size(32)));

// Columns a wide write of count columns covers: whole groups of sixteen.
inline constexpr std::int32_t wideRowColumns(std::int32_t count) {
  return (count + kWideGroup - 1) & ~(kWideGroup - 1);
}
// A row's room in a batch of texel rows holds the columns its wide write
// reads.
static_assert([] {
  for (std::int32_t n = 1; n <= kGpuVramWidth; ++n) {
    if (wideRowColumns(n) > groupRowStride(n)) return false;
  }
  return true;
}());

// What the rows of a batch share at the wide level, made once for all of
// them. low, high and sixteen: what r, g and b add across the columns of a
// group of sixteen and from one group to the next, in the order the signed
// pack of two 128-bit halves puts back (low holds columns 0 to 3 and 8 to
// 11, high 4 to 7 and 12 to 15). full, bit15 and fiveAtNine: 31, 0x8000 and
// 0x3E00 in every lane for the modulates (bit15 for the average blend too).
struct WideBatch {
  WideWords low[3], high[3], sixteen[3];
  // What r, g and b add across the columns of two rows of eight taken
  // together, one row in each 128-bit half: pairLow holds columns 0 to 3,
  // pairHigh 4 to 7, in both halves.
  WideWords pairLow[3], pairHigh[3];
  WidePixels full, bit15, fiveAtNine;
};
[[gnu::target("avx2"), gnu::always_inline]] inline void wideBatch(const std::uint32_t (&steps)[3], WideBatch& wide) {
  const WideWords lowLanes = {0, 1, 2, 3, 8, 9, 10, 11}, pairLanes = {0, 1, 2, 3, 0, 1, 2, 3};
#pragma GCC unroll 3
  for (int c = 0; c < 3; ++c) {
    // The step is spread once and its multiples shifted in the lanes.
    const WideWords step = reinterpret_cast<WideWords>(_mm256_broadcastd_epi32(_mm_loadu_si32(&steps[c])));
    wide.low[c] = lowLanes * step;
    wide.high[c] = wide.low[c] + (step << 2);
    wide.sixteen[c] = step << 4;
    wide.pairLow[c] = pairLanes * step;
    wide.pairHigh[c] = wide.pairLow[c] + (step << 2);
  }
  wide.full = WidePixels{} + 31;
  wide.bit15 = WidePixels{} + 0x8000;
  wide.fiveAtNine = WidePixels{} + 0x3E00;
  // Opaque to the compiler, so it keeps them across the rows instead of
  // building them again for each row when registers run short.
  asm("" : "+x"(wide.full), "+x"(wide.bit15), "+x"(wide.fiveAtNine));
}

// What the wide write of one row takes besides its texels.
struct WideRow {
  std::uint32_t r, g, b;  // the colour at the first column
  // The dither offsets of the sixteen columns from the first, times 16.
  const std::int16_t* ditherSixteenths;
  std::uint16_t maskSetOr;
};

// The dither offsets of the sixteen columns from x on line y, times 16: a
// group starts every 16 columns, so the pattern holds for every group of a
// row.
struct WideDitherLanes {
  alignas(32) std::int16_t lanes[kWideGroup];
};
inline constexpr auto kWideDitherSixteenths = [] {
  std::array<std::array<WideDitherLanes, 4>, 4> table{};
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      for (int k = 0; k < kWideGroup; ++k) {
        table[y][x].lanes[k] = static_cast<std::int16_t>(16 * kGpuDitherTable[y][(x + k) & 3]);
      }
    }
  }
  return table;
}();

// The lanes of a group of sixteen past its first n columns (n 0 to 16), set.
inline constexpr auto kWidePastColumns = [] {
  struct Lanes {
    alignas(32) std::int16_t lanes[kWideGroup];
  };
  std::array<Lanes, kWideGroup + 1> table{};
  for (int n = 0; n <= kWideGroup; ++n) {
    for (int k = 0; k < kWideGroup; ++k) table[n].lanes[k] = k >= n ? -1 : 0;
  }
  return table;
}();

// One 5-bit channel at bits 9 to 13 of its lanes scaled by the colour
// bytes: the high half of the product is the product >> 7, which a low
// product takes a shift more to reach.
[[gnu::target("avx2"), gnu::always_inline]] inline WidePixels wideScaledChannel(WidePixels atNine, WidePixels level,
                                                                               WidePixels full) {
  const __m256i scaled = _mm256_mulhi_epu16(reinterpret_cast<__m256i>(atNine), reinterpret_cast<__m256i>(level));
  return reinterpret_cast<WidePixels>(_mm256_min_epu16(scaled, reinterpret_cast<__m256i>(full)));
}

// groupModulate<false> of sixteen lanes.
[[gnu::target("avx2"), gnu::always_inline]] inline WidePixels wideModulateUndithered(WidePixels texels, WidePixels r,
                                                                                    WidePixels g, WidePixels b,
                                                                                    const WideBatch& batch) {
  return (texels & batch.bit15) | wideScaledChannel((texels << 9) & batch.fiveAtNine, r, batch.full) |
         (wideScaledChannel((texels << 4) & batch.fiveAtNine, g, batch.full) << 5) |
         (wideScaledChannel((texels >> 1) & batch.fiveAtNine, b, batch.full) << 10);
}

// One 5-bit channel scaled by the colour bytes and dithered by offsets
// times 16: ((p >> 4) + o) >> 3 is (p + 16 * o) >> 7 for every p and o, and
// p + 16 * o (-64 to 7953) fits a signed lane.
[[gnu::target("avx2"), gnu::always_inline]] inline WidePixels wideDitheredChannel(WidePixels five, WidePixels level,
                                                                                 WideSigned sixteenths,
                                                                                 WidePixels full) {
  const __m256i cut = reinterpret_cast<__m256i>((reinterpret_cast<WideSigned>(five * level) + sixteenths) >> 7);
  const __m256i low = _mm256_max_epi16(cut, _mm256_setzero_si256());
  return reinterpret_cast<WidePixels>(_mm256_min_epi16(low, reinterpret_cast<__m256i>(full)));
}

// groupModulate<true> of sixteen lanes, the offsets times 16.
[[gnu::target("avx2"), gnu::always_inline]] inline WidePixels wideModulateDithered(WidePixels texels, WidePixels r,
                                                                                  WidePixels g, WidePixels b,
                                                                                  WideSigned sixteenths,
                                                                                  const WideBatch& batch) {
  return (texels & batch.bit15) | wideDitheredChannel(texels & batch.full, r, sixteenths, batch.full) |
         (wideDitheredChannel((texels >> 5) & batch.full, g, sixteenths, batch.full) << 5) |
         (wideDitheredChannel((texels >> 10) & batch.full, b, sixteenths, batch.full) << 10);
}

// groupResult<bm, maskEval, true> of sixteen lanes. The average takes the
// rounding average of the two words once the low bit of each channel that
// only one of them has is cleared: their sum is then even, so the rounding
// adds nothing, and with bit 15 set in both it carries bit 15 of the result
// out of the seventeenth bit the average keeps.
template <GPU_Blend bm, bool maskEval>
[[gnu::target("avx2"), gnu::always_inline]] inline WidePixels wideTexturedResult(WidePixels B, WidePixels F,
                                                                                WidePixels maskSetOr,
                                                                                const WideBatch& batch) {
  if constexpr (bm != GPU_Blend::avg) {
    return groupResult<bm, maskEval, true, WidePixels>(B, F, maskSetOr);
  } else {
    const __m256i b = reinterpret_cast<__m256i>(B | batch.bit15), f = reinterpret_cast<__m256i>(F);
    const __m256i odd = reinterpret_cast<__m256i>((F ^ reinterpret_cast<WidePixels>(b)) & 0x0421);
    const __m256i blended = _mm256_avg_epu16(_mm256_andnot_si256(odd, f), _mm256_andnot_si256(odd, b));
    // Only texels with bit 15 set blend, and only those have F's top bit.
    WidePixels W = reinterpret_cast<WidePixels>(_mm256_blendv_epi8(f, blended, _mm256_srai_epi16(f, 15)));
    W |= maskSetOr;
    if constexpr (maskEval) W = (B & 0x8000) != 0 ? B : W;
    return W;
  }
}

// What sixteen lanes of fetched texels leave over the words B, the colour's
// lanes at low and high; past: the lanes that are not the row's, kept like
// transparent ones.
template <GPU_Blend bm, bool maskEval, bool modulated, bool dither>
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i wideTexturedLanes(WidePixels fetched, WidePixels B,
                                                                            const WideWords (&low)[3],
                                                                            const WideWords (&high)[3],
                                                                            WideSigned sixteenths, WidePixels maskSetOr,
                                                                            WideSigned past, const WideBatch& steps) {
  WidePixels m = fetched;
  if constexpr (modulated) {
    WidePixels bytes[3];
#pragma GCC unroll 3
    for (int c = 0; c < 3; ++c) {
      bytes[c] = reinterpret_cast<WidePixels>(_mm256_packs_epi32(reinterpret_cast<__m256i>(low[c] >> 24),
                                                                 reinterpret_cast<__m256i>(high[c] >> 24)));
    }
    if constexpr (dither) {
      m = wideModulateDithered(fetched, bytes[0], bytes[1], bytes[2], sixteenths, steps);
    } else {
      m = wideModulateUndithered(fetched, bytes[0], bytes[1], bytes[2], steps);
    }
  }
  const WidePixels W = wideTexturedResult<bm, maskEval>(B, m, maskSetOr, steps);
  // Blended by the lanes' top bits: the select of a vector condition would
  // test the ored lanes against 0 once more.
  const __m256i keep = reinterpret_cast<__m256i>((fetched == 0) | past);
  return _mm256_blendv_epi8(reinterpret_cast<__m256i>(W), reinterpret_cast<__m256i>(B), keep);
}

// One group of sixteen columns of GPU_WriteWideTextured: wideTexturedLanes
// of the sixteen texels and words from texels and pixels.
template <GPU_Blend bm, bool maskEval, bool modulated, bool dither>
[[gnu::target("avx2"), gnu::always_inline]] inline void wideTexturedGroup(std::uint16_t* pixels,
                                                                         const std::uint16_t* texels,
                                                                         const WideWords (&low)[3],
                                                                         const WideWords (&high)[3],
                                                                         WideSigned sixteenths, WidePixels maskSetOr,
                                                                         WideSigned past, const WideBatch& steps) {
  WidePixels fetched, B;
  std::memcpy(&fetched, texels, sizeof fetched);
  std::memcpy(&B, pixels, sizeof B);
  const __m256i written = wideTexturedLanes<bm, maskEval, modulated, dither>(fetched, B, low, high, sixteenths,
                                                                             maskSetOr, past, steps);
  std::memcpy(pixels, &written, sizeof written);
}

// A word in every lane, broadcast straight from memory.
[[gnu::target("avx2"), gnu::always_inline]] inline WideWords wideBroadcast(const std::uint32_t& word) {
  return reinterpret_cast<WideWords>(_mm256_broadcastd_epi32(_mm_loadu_si32(&word)));
}

// Each colour's low and high lanes of a group, laid out as WideBatch lays
// out their steps: its start plus those steps.
[[gnu::target("avx2"), gnu::always_inline]] inline void wideColourLanes(const WideWords (&starts)[3],
                                                                       const WideWords (&lowSteps)[3],
                                                                       const WideWords (&highSteps)[3],
                                                                       WideWords (&low)[3], WideWords (&high)[3]) {
#pragma GCC unroll 3
  for (int c = 0; c < 3; ++c) {
    low[c] = starts[c] + lowSteps[c];
    high[c] = starts[c] + highSteps[c];
  }
}

// GPU_WriteWideTextured with the row's colour at the first column in every
// lane of starts (r, g and b), its dither offsets times 16 and MaskSetOR in
// every lane of maskSetOr.
template <GPU_Blend bm, bool maskEval, bool modulated, bool dither>
[[gnu::target("avx2"), gnu::always_inline]] inline void wideTexturedRow(std::uint16_t* pixels,
                                                                       const std::uint16_t* texels, std::int32_t count,
                                                                       const WideWords (&starts)[3],
                                                                       WideSigned sixteenths, WidePixels maskSetOr,
                                                                       const WideBatch& steps) {
  WideWords low[3], high[3];
  if constexpr (modulated) wideColourLanes(starts, steps.low, steps.high, low, high);
  // The colour moves on only between groups: most rows have one.
  std::int32_t x = 0;
  for (; x + kWideGroup < count; x += kWideGroup) {
    wideTexturedGroup<bm, maskEval, modulated, dither>(pixels + x, texels + x, low, high, sixteenths, maskSetOr,
                                                       WideSigned{}, steps);
    if constexpr (modulated) {
#pragma GCC unroll 3
      for (int c = 0; c < 3; ++c) {
        low[c] += steps.sixteen[c];
        high[c] += steps.sixteen[c];
      }
    }
  }
  WideSigned past;
  std::memcpy(&past, kWidePastColumns[count - x].lanes, sizeof past);
  wideTexturedGroup<bm, maskEval, modulated, dither>(pixels + x, texels + x, low, high, sixteenths, maskSetOr, past,
                                                     steps);
}

// Columns 0 to count - 1 (count 1 to 1024) of pixels from texels, as
// groupWriteTextured leaves them group by group. The last group is written
// whole: its columns past count keep their words, whatever texels lie past
// count, so pixels must hold wideRowColumns(count) words of one VRAM row
// and texels as many readable words. Bits 24 to 31 of a colour at column k
// are those of value + k * step (wrapping at 32 bits).
template <GPU_Blend bm, bool maskEval, bool modulated, bool dither>
[[gnu::target("avx2"), gnu::always_inline]] inline void GPU_WriteWideTextured(std::uint16_t* pixels,
                                                                             const std::uint16_t* texels,
                                                                             std::int32_t count, const WideRow& row,
                                                                             const WideBatch& steps) {
  const WideWords starts[3] = {WideWords{} + row.r, WideWords{} + row.g, WideWords{} + row.b};
  WideSigned sixteenths{};
  if constexpr (dither) std::memcpy(&sixteenths, row.ditherSixteenths, sizeof sixteenths);
  wideTexturedRow<bm, maskEval, modulated, dither>(pixels, texels, count, starts, sixteenths,
                                                   WidePixels{} + row.maskSetOr, steps);
}

// The sixteen bytes at low in the low 128 bits and those at high in the
// high 128 bits.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i wideHalves(const void* low, const void* high) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(static_cast<const __m128i*>(low))),
                                 _mm_loadu_si128(static_cast<const __m128i*>(high)), 1);
}
// The word at low in the four lanes of the low 128 bits, the word at high
// in those of the high 128 bits.
[[gnu::target("avx2"), gnu::always_inline]] inline WideWords widePairBroadcast(const std::uint32_t& low,
                                                                              const std::uint32_t& high) {
  return reinterpret_cast<WideWords>(_mm256_blend_epi32(_mm256_broadcastd_epi32(_mm_loadu_si32(&low)),
                                                        _mm256_broadcastd_epi32(_mm_loadu_si32(&high)), 0xF0));
}

// Two rows of 1 to 8 columns each written as one group of sixteen lanes,
// row a in the low eight and row b in the high eight, each as
// GPU_WriteWideTextured leaves it, so a group of eight of pixels and
// texels of each row is read and written whole. The rows must lie on
// different lines of VRAM. starts: each row's colour at its first column
// in the four lanes of its half; sixteenths: each row's dither offsets
// times 16 in its half.
template <GPU_Blend bm, bool maskEval, bool modulated, bool dither>
[[gnu::target("avx2"), gnu::always_inline]] inline void wideTexturedPair(
    std::uint16_t* pixelsA, const std::uint16_t* texelsA, std::int32_t countA, std::uint16_t* pixelsB,
    const std::uint16_t* texelsB, std::int32_t countB, const WideWords (&starts)[3], WideSigned sixteenths,
    WidePixels maskSetOr, const WideBatch& steps) {
  WideWords low[3], high[3];
  if constexpr (modulated) wideColourLanes(starts, steps.pairLow, steps.pairHigh, low, high);
  const __m256i fetched = wideHalves(texelsA, texelsB), B = wideHalves(pixelsA, pixelsB);
  // The first eight lanes of a group past n columns are those of eight.
  const __m256i past = wideHalves(kWidePastColumns[countA].lanes, kWidePastColumns[countB].lanes);
  const __m256i written = wideTexturedLanes<bm, maskEval, modulated, dither>(
      reinterpret_cast<WidePixels>(fetched), reinterpret_cast<WidePixels>(B), low, high, sixteenths, maskSetOr,
      reinterpret_cast<WideSigned>(past), steps);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(pixelsA), _mm256_castsi256_si128(written));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(pixelsB), _mm256_extracti128_si256(written, 1));
}
