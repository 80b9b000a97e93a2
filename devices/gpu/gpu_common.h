#pragma once
#include <cstdint>
#include <cstdlib>
#include <type_traits>
#include <utility>

#include "devices/gpu/gpu_state.h"

// The per-pixel kit every rasterizer family shares: the pixel write with its
// blends and mask rule, the texel fetch through the texture cache, the texel
// modulation, the interlaced row skip, the CLUT cache refills and the pixel
// trace. Members fix blend, mask, input kind and texture depth as template
// arguments, so nothing here tests a mode per pixel.

enum class GPU_Blend : std::uint8_t { opaque, avg, add, sub, addq };

// The lane type of a packed pixel value: V itself, or a vector's element.
template <class V>
struct GPU_PixelLane {
  using type = V;
};
template <class V>
  requires requires(V v) { v[0]; }
struct GPU_PixelLane<V> {
  using type = std::remove_cvref_t<decltype(std::declval<V>()[0])>;
};

// The four blends of F over B, all three channels at once with guard bits.
// F carries bit 15 set; every result has bit 15 set and B's bit 15 plays no
// part. Per channel: avg (b + f) >> 1, add min(b + f, 31), sub max(b - f, 0),
// addq min(b + (f >> 2), 31). V is std::uint32_t, or a vector of unsigned
// lanes for the group writes: in 16-bit lanes the guard bits above bit 15
// fall away and the low 15 bits stay exact (bit 15 of avg and sub does not).
template <GPU_Blend bm, class V>
[[gnu::always_inline]] inline V PlotPixelBlendPacked(V B, V F) {
  static_assert(bm != GPU_Blend::opaque, "opaque members do not blend");
  using Lane = typename GPU_PixelLane<V>::type;
  if constexpr (bm == GPU_Blend::avg) {
    const V b = B | 0x8000, f = F | 0x8000;
    return (f + b - ((f ^ b) & 0x0421)) >> 1;
  } else if constexpr (bm == GPU_Blend::sub) {
    constexpr auto kGuards = static_cast<Lane>(0x108420);
    const V b = B | 0x8000, f = F & 0x7FFF;
    const V d = b - f + kGuards;
    const V g = (d - ((b ^ f) & 0x8420)) & kGuards;
    return (d - g) & (g - (g >> 5));
  } else {
    V f = F;
    if constexpr (bm == GPU_Blend::addq) f = (F >> 2) & 0x1CE7;
    f |= 0x8000;
    const V b = B & 0x7FFF;
    const V s = f + b;
    const V c = (s - ((f ^ b) & 0x8421)) & 0x8420;
    return (s - c) | (c - (c >> 5));
  }
}
inline std::uint32_t PlotPixelBlend_BMavg(std::uint32_t B, std::uint32_t F) {
  return PlotPixelBlendPacked<GPU_Blend::avg>(B, F);
}
inline std::uint32_t PlotPixelBlend_BMadd(std::uint32_t B, std::uint32_t F) {
  return PlotPixelBlendPacked<GPU_Blend::add>(B, F);
}
inline std::uint32_t PlotPixelBlend_BMsub(std::uint32_t B, std::uint32_t F) {
  return PlotPixelBlendPacked<GPU_Blend::sub>(B, F);
}
inline std::uint32_t PlotPixelBlend_BMaddq(std::uint32_t B, std::uint32_t F) {
  return PlotPixelBlendPacked<GPU_Blend::addq>(B, F);
}

template <GPU_Blend bm>
inline std::uint32_t PlotPixelBlend(std::uint32_t B, std::uint32_t F) {
  return PlotPixelBlendPacked<bm>(B, F);
}

// VRAM index of column x, row y; rows 512 to 1023 land on 0 to 511.
inline std::uint32_t GPU_VramIndex(std::int32_t x, std::int32_t y) {
  return (static_cast<std::uint32_t>(y) & 511u) * kGpuVramWidth + (static_cast<std::uint32_t>(x) & 1023u);
}

inline void texel_put(GPU_State& gpu, std::int32_t x, std::int32_t y, std::uint16_t value) {
  gpu.GPURAM[GPU_VramIndex(x, y)] = value;
}

// The pixel write of every rasterizer (PlotPixel_BM*_ME*_T* of the spans and
// PlotNativePixel_BM*_ME*_T* of lines and sprites are this one behaviour).
// textured false (T0): every pixel of a semi-transparent member blends and
// bit 15 comes from MaskSetOR alone. textured true (T1): only pixels with
// bit 15 set blend, and the pixel keeps its bit 15. maskEval (ME1) leaves a
// VRAM pixel with bit 15 set unchanged.
template <GPU_Blend bm, bool maskEval, bool textured>
inline void PlotPixel(GPU_State& gpu, std::int32_t x, std::int32_t y, std::uint16_t F) {
  std::uint16_t& target = gpu.GPURAM[GPU_VramIndex(x, y)];
  std::uint32_t value = F;
  if constexpr (maskEval || bm != GPU_Blend::opaque) {
    const std::uint32_t B = target;
    if constexpr (maskEval) {
      if (B & 0x8000) return;
    }
    if constexpr (bm != GPU_Blend::opaque) {
      // Blended for every texel and chosen without a branch: a texture that
      // mixes both kinds of texel would mispredict half of its pixels.
      const std::uint32_t blended = PlotPixelBlend<bm>(B, F | 0x8000);
      value = !textured || (F & 0x8000) ? blended : value;
    }
  }
  if constexpr (!textured) value &= 0x7FFF;
  target = static_cast<std::uint16_t>(value | (gpu.MaskSetOR & 0xFFFF));
}

// An 8-bit colour (each channel 0 to 255) as a 15-bit pixel at column x of
// line y: through the ordered dither when dithering, else the top five bits
// of each channel.
template <bool dither>
inline std::uint16_t GPU_ColourPixel(const GPU_State& gpu, std::int32_t x, std::int32_t y, std::uint32_t r,
                                     std::uint32_t g, std::uint32_t b) {
  if constexpr (dither) {
    const std::uint8_t(&cell)[512] = gpu.DitherLUT[y & 3][x & 3];
    return static_cast<std::uint16_t>(cell[r] | (cell[g] << 5) | (cell[b] << 10));
  } else {
    return static_cast<std::uint16_t>((r >> 3) | ((g >> 3) << 5) | ((b >> 3) << 10));
  }
}

// d / k in 32.32 fixed point, rounded away from zero; k is at least 1. The
// steps of triangle edges and of lines.
inline std::int64_t MakePolyXFPStep(std::int32_t d, std::int32_t k) {
  std::int64_t n = static_cast<std::int64_t>(d) * (std::int64_t{1} << 32);
  if (n < 0) {
    n -= k - 1;
  } else if (n > 0) {
    n += k - 1;
  }
  return n / k;
}

// The texel fetch: the texture window, the texture page through the 256-line
// direct-mapped texture cache (4 of draw time per miss), and for depths 0
// and 1 the CLUT cache. depth is the texture mode, 3 fetched as 2.
template <int depth>
inline std::uint16_t GetTexel(GPU_State& gpu, std::uint8_t u, std::uint8_t v) {
  static_assert(depth >= 0 && depth <= 2);
  const std::uint32_t U = (u & gpu.TexWindowXAnd) + gpu.TexWindowXAdd;
  const std::uint32_t V = (v & gpu.TexWindowYAnd) + gpu.TexWindowYAdd;
  const std::uint32_t hx = depth == 0 ? U >> 2 : depth == 1 ? U >> 1 : U;
  const std::uint32_t line =
      depth == 0 ? ((hx >> 2) & 3) | ((V & 63) << 2) : ((hx >> 2) & 7) | ((V & 31) << 3);
  const std::uint32_t tag = (V << 10) | (hx & 0x3FC);
  TexCacheEntry& entry = gpu.TexCache[line];
  if (entry.Tag != tag) {
    GPU_ChargeDrawTime(gpu, 4);
    const std::uint16_t* row = gpu.GPURAM + (V & 511) * kGpuVramWidth + (hx & 0x3FC);
    for (int k = 0; k < 4; ++k) entry.Data[k] = row[k];
    entry.Tag = tag;
  }
  const std::uint16_t h = entry.Data[hx & 3];
  if constexpr (depth == 0) {
    return gpu.CLUT_Cache[(h >> (4 * (U & 3))) & 0xF];
  } else if constexpr (depth == 1) {
    return gpu.CLUT_Cache[(h >> (8 * (U & 1))) & 0xFF];
  } else {
    return h;
  }
}

// Scales each channel of a texel by a colour byte (128 keeps it) through one
// cell of DitherLUT: [y & 3][x & 3] when dithering, [2][3] (no offset) when
// not. Bit 15 stays the texel's.
inline std::uint16_t ModulateTexel(const std::uint8_t (&cell)[512], std::uint16_t texel, std::uint32_t r,
                                   std::uint32_t g, std::uint32_t b) {
  const std::uint32_t red = cell[((texel & 0x1Fu) * r) >> 4];
  const std::uint32_t green = cell[((texel & 0x3E0u) * g) >> 9];
  const std::uint32_t blue = cell[((texel & 0x7C00u) * b) >> 14];
  return static_cast<std::uint16_t>((texel & 0x8000u) | red | (green << 5) | (blue << 10));
}

// On a 480-line interlaced display with drawing to the displayed field off,
// the rows of the field being read out are not drawn. Only bit 0 of y counts.
inline bool LineSkipActive(const GPU_State& gpu) { return (gpu.DisplayMode & 0x24) == 0x24 && !gpu.dfe; }
inline bool LineSkipTest(const GPU_State& gpu, std::int32_t y) {
  if (!LineSkipActive(gpu)) return false;
  return (((gpu.DisplayFB_YStart + gpu.field_ram_readout) ^ static_cast<std::uint32_t>(y)) & 1) == 0;
}
// Whether the console's rule skips row y; the sprite rows charge by it. It
// agrees with LineSkipTest for every row.
inline bool DfeWouldSkip(const GPU_State& gpu, std::int32_t y) { return LineSkipTest(gpu, y); }

// CLUT cache refills for 4-bit (16 entries from columns that never wrap,
// charge 16) and 8-bit textures (256 entries wrapping within the row, charge
// 256). clut is the packet's CLUT halfword; a cache that already holds the
// entries the depth reads at that position costs nothing.
void Update_CLUT_Cache_TM0(GPU_State& gpu, std::uint32_t clut);
void Update_CLUT_Cache_TM1(GPU_State& gpu, std::uint32_t clut);

// The pixel the modulated spans trace on the standard error stream, read
// from CORVANE_PIXTRACE ("column,line") once per process. x below 0: none.
struct GPU_PixelTraceTarget {
  std::int32_t x;
  std::int32_t y;
};
// The parse of a given text; null text is an unset variable.
GPU_PixelTraceTarget GPU_ParsePixelTrace(const char* text);
// The variable's, read once, and in line where it is asked: every textured
// triangle asks.
inline const GPU_PixelTraceTarget& GPU_PixelTrace() {
  static const GPU_PixelTraceTarget target = GPU_ParsePixelTrace(std::getenv("CORVANE_PIXTRACE"));
  return target;
}
// One trace line for a drawn pixel: the fetched texel, the colour and the
// modulated texel before blending.
void GPU_ReportPixelTrace(std::int32_t x, std::int32_t y, std::uint16_t texel, std::uint32_t r, std::uint32_t g,
                          std::uint32_t b, std::uint16_t modulated);
