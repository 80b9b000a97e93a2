#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "devices/gpu/gpu_common.h"
#include "devices/gpu/gpu_state.h"
#include "devices/gpu/triangle.h"

// The span bodies every member shares: admission (row skip, column clip),
// the group fill of untextured rows and the per-pixel loops. Included only
// by the family translation units that instantiate the members.

namespace gpu_triangle {

inline std::int32_t signExtend11(std::int32_t value) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value) << 21) >> 21;
}

// Moves the interpolants count columns right (DX) or count lines down (DY):
// u and v when uv, r, g and b when rgb. 32-bit wrapping, like every
// interpolant sum.
template <bool uv, bool rgb>
inline void AddIDeltas_DX(InterpValues& values, const InterpDeltas& deltas, std::int32_t count) {
  const auto n = static_cast<std::uint32_t>(count);
  if constexpr (uv) {
    values.u += static_cast<std::uint32_t>(deltas.du_dx) * n;
    values.v += static_cast<std::uint32_t>(deltas.dv_dx) * n;
  }
  if constexpr (rgb) {
    values.r += static_cast<std::uint32_t>(deltas.dr_dx) * n;
    values.g += static_cast<std::uint32_t>(deltas.dg_dx) * n;
    values.b += static_cast<std::uint32_t>(deltas.db_dx) * n;
  }
}
template <bool uv, bool rgb>
inline void AddIDeltas_DY(InterpValues& values, const InterpDeltas& deltas, std::int32_t count) {
  const auto n = static_cast<std::uint32_t>(count);
  if constexpr (uv) {
    values.u += static_cast<std::uint32_t>(deltas.du_dy) * n;
    values.v += static_cast<std::uint32_t>(deltas.dv_dy) * n;
  }
  if constexpr (rgb) {
    values.r += static_cast<std::uint32_t>(deltas.dr_dy) * n;
    values.g += static_cast<std::uint32_t>(deltas.dg_dy) * n;
    values.b += static_cast<std::uint32_t>(deltas.db_dy) * n;
  }
}

// What admission leaves to the pixel loop: w pixels from column x, with the
// interpolants taken at column interp_x (x_start moved by the left clip, so
// 2048 apart from x when x_start lies outside -1024..1023).
struct SpanExtent {
  std::int32_t x;
  std::int32_t w;
  std::int32_t interp_x;
};

// False when the row is withheld for the displayed field or nothing of it
// lies inside ClipX0..ClipX1; then nothing is drawn and nothing charged.
inline bool admitSpan(const GPU_State& gpu, std::int32_t y, std::int32_t x_start, std::int32_t x_end,
                      SpanExtent& extent) {
  if (LineSkipTest(gpu, y)) return false;
  std::int64_t x = signExtend11(x_start);
  std::int64_t w = static_cast<std::int64_t>(x_end) - x_start;
  std::int64_t interp = x_start;
  if (x < gpu.ClipX0) {
    const std::int64_t d = gpu.ClipX0 - x;
    x = gpu.ClipX0;
    w -= d;
    interp += d;
  }
  if (x + w > gpu.ClipX1 + 1) w = gpu.ClipX1 + 1 - x;
  if (w <= 0) return false;
  extent = {static_cast<std::int32_t>(x), static_cast<std::int32_t>(w), static_cast<std::int32_t>(interp)};
  return true;
}

// Lane types of the group fill: eight 16-bit pixels, or four pixels in
// 32-bit lanes for the subtractive blend, whose guard bit 20 does not fit
// a 16-bit lane.
template <int kLanes>
struct GroupLanes;
template <>
struct GroupLanes<8> {
  typedef std::uint16_t Pixels __attribute__((vector_size(16)));
  typedef std::uint32_t Wide __attribute__((vector_size(32)));
  typedef std::int32_t WideSigned __attribute__((vector_size(32)));
};
template <>
struct GroupLanes<4> {
  typedef std::uint32_t Pixels __attribute__((vector_size(16)));
  typedef std::uint32_t Wide __attribute__((vector_size(16)));
  typedef std::int32_t WideSigned __attribute__((vector_size(16)));
};
template <GPU_Blend bm>
inline constexpr int kGroupLanes = bm == GPU_Blend::sub ? 4 : 8;

// Writes one group of untextured pixels F at target: the same words the
// per-pixel write leaves, lane by lane (ME1 keeps lanes whose bit 15 is set).
template <GPU_Blend bm, bool maskEval, class Pixels>
inline void plotGroup(std::uint16_t* target, Pixels F, std::uint32_t maskSetOr) {
  using Lane = std::remove_cvref_t<decltype(F[0])>;
  constexpr int kLanes = sizeof(Pixels) / sizeof(Lane);
  typedef std::uint16_t Stored __attribute__((vector_size(kLanes * 2)));
  Stored stored;
  std::memcpy(&stored, target, sizeof stored);
  const auto B = __builtin_convertvector(stored, Pixels);
  Pixels W = F;
  if constexpr (bm != GPU_Blend::opaque) W = PlotPixelBlendPacked<bm>(B, F);
  W = (W & 0x7FFF) | static_cast<Lane>(maskSetOr & 0xFFFF);
  if constexpr (maskEval) W = (B & 0x8000) != 0 ? B : W;
  stored = __builtin_convertvector(W, Stored);
  std::memcpy(target, &stored, sizeof stored);
}

// Untextured flat row: one colour, undithered.
template <GPU_Blend bm, bool maskEval>
inline void drawFlatSpan(GPU_State& gpu, std::int32_t y, std::int32_t x_start, std::int32_t x_end,
                         const InterpValues& values) {
  SpanExtent span;
  if (!admitSpan(gpu, y, x_start, x_end, span)) return;
  const auto w = static_cast<std::uint32_t>(span.w);
  GPU_ChargeDrawTime(gpu, bm == GPU_Blend::opaque && !maskEval ? w : w + ((w + 1) >> 1));
  const auto F = static_cast<std::uint16_t>((values.r >> 27) | ((values.g >> 27) << 5) | ((values.b >> 27) << 10));
  std::uint16_t* row = gpu.GPURAM + GPU_VramIndex(span.x, y);
  if constexpr (bm == GPU_Blend::opaque && !maskEval) {
    std::fill_n(row, w, static_cast<std::uint16_t>(F | (gpu.MaskSetOR & 0xFFFF)));
    return;
  }
  constexpr int kLanes = kGroupLanes<bm>;
  using Pixels = typename GroupLanes<kLanes>::Pixels;
  std::uint32_t i = 0;
  // DrawSpanVec_NT: whole groups first, the rest pixel by pixel.
  if (w >= kLanes) {
    const Pixels group = Pixels{} + F;
    for (; i + kLanes <= w; i += kLanes) plotGroup<bm, maskEval>(row + i, group, gpu.MaskSetOR);
  }
  for (; i < w; ++i) PlotPixel<bm, maskEval, false>(gpu, span.x + static_cast<std::int32_t>(i), y, F);
}

// The group fill of a Gouraud row: kLanes colours stepped from the row's
// current values, dithered from the table directly (equal to DitherLUT).
template <GPU_Blend bm, bool maskEval, bool dither>
inline void gouraudGroups(GPU_State& gpu, std::int32_t y, const SpanExtent& span, InterpValues& values,
                          const InterpDeltas& deltas, std::uint32_t& done) {
  constexpr int kLanes = kGroupLanes<bm>;
  using Lanes = GroupLanes<kLanes>;
  using Wide = typename Lanes::Wide;
  using WideSigned = typename Lanes::WideSigned;
  const auto w = static_cast<std::uint32_t>(span.w);
  if (w < kLanes) return;
  Wide lane{}, offset{};
  for (int k = 0; k < kLanes; ++k) {
    lane[k] = static_cast<std::uint32_t>(k);
    offset[k] = static_cast<std::uint32_t>(static_cast<std::int32_t>(kGpuDitherTable[y & 3][(span.x + k) & 3]));
  }
  const Wide stepR = lane * static_cast<std::uint32_t>(deltas.dr_dx);
  const Wide stepG = lane * static_cast<std::uint32_t>(deltas.dg_dx);
  const Wide stepB = lane * static_cast<std::uint32_t>(deltas.db_dx);
  // By reference: a 32-byte vector passed by value would change the ABI.
  const auto component = [&](const Wide& channel, Wide& out) {
    if constexpr (dither) {
      const WideSigned none{}, full = none + 31;
      WideSigned level = __builtin_convertvector((channel >> 24) + offset, WideSigned) >> 3;
      level = level < none ? none : level;
      level = level > full ? full : level;
      out = __builtin_convertvector(level, Wide);
    } else {
      out = channel >> 27;
    }
  };
  std::uint16_t* row = gpu.GPURAM + GPU_VramIndex(span.x, y);
  for (; done + kLanes <= w; done += kLanes) {
    Wide red, green, blue;
    component(values.r + stepR, red);
    component(values.g + stepG, green);
    component(values.b + stepB, blue);
    const Wide colour = red | (green << 5) | (blue << 10);
    plotGroup<bm, maskEval>(row + done, __builtin_convertvector(colour, typename Lanes::Pixels), gpu.MaskSetOR);
    AddIDeltas_DX<false, true>(values, deltas, kLanes);
  }
}

template <GPU_Blend bm, bool maskEval, bool dither>
inline void gouraudRow(GPU_State& gpu, std::int32_t y, const SpanExtent& span, InterpValues& values,
                       const InterpDeltas& deltas) {
  std::uint32_t i = 0;
  gouraudGroups<bm, maskEval, dither>(gpu, y, span, values, deltas, i);
  for (; i < static_cast<std::uint32_t>(span.w); ++i) {
    const std::int32_t x = span.x + static_cast<std::int32_t>(i);
    const std::uint32_t r = values.r >> 24, g = values.g >> 24, b = values.b >> 24;
    std::uint32_t colour;
    if constexpr (dither) {
      const std::uint8_t(&cell)[512] = gpu.DitherLUT[y & 3][x & 3];
      colour = cell[r] | (cell[g] << 5) | (cell[b] << 10);
    } else {
      colour = (r >> 3) | ((g >> 3) << 5) | ((b >> 3) << 10);
    }
    PlotPixel<bm, maskEval, false>(gpu, x, y, static_cast<std::uint16_t>(colour));
    AddIDeltas_DX<false, true>(values, deltas, 1);
  }
}

// Untextured Gouraud row: each colour channel stepped across the row and cut
// to 5 bits, dithered when the draw mode asks.
template <GPU_Blend bm, bool maskEval>
inline void drawGouraudSpan(GPU_State& gpu, std::int32_t y, std::int32_t x_start, std::int32_t x_end,
                            InterpValues values, const InterpDeltas& deltas) {
  SpanExtent span;
  if (!admitSpan(gpu, y, x_start, x_end, span)) return;
  GPU_ChargeDrawTime(gpu, 2 * static_cast<std::uint32_t>(span.w));
  AddIDeltas_DX<false, true>(values, deltas, span.interp_x);
  AddIDeltas_DY<false, true>(values, deltas, y);
  if (gpu.dtd) {
    gouraudRow<bm, maskEval, true>(gpu, y, span, values, deltas);
  } else {
    gouraudRow<bm, maskEval, false>(gpu, y, span, values, deltas);
  }
}

// The perspective interpolants of a row: 1/w, u/w and v/w in single
// precision, divided per pixel and clamped to the vertices' u and v range.
struct PerspectiveRow {
  float W, UW, VW;
};

inline std::uint8_t perspectiveTexel(float uf, float low, float high) {
  // Written so a value that is no number lands on the low end.
  uf = !(uf >= low) ? low : uf > high ? high : uf;
  return static_cast<std::uint8_t>(static_cast<std::int32_t>(uf) & 0xFF);
}

// The textured pixel loop. Colour is stepped only where it modulates
// (Gouraud TM1); a flat member modulates by its one colour.
template <int G, GPU_Blend bm, int TM, int MO, bool maskEval, bool perspective>
inline void texturedRow(GPU_State& gpu, std::int32_t y, const SpanExtent& span, InterpValues values,
                        const InterpDeltas& deltas, PerspectiveRow persp) {
  constexpr bool kSteppedColour = G == 1 && TM == 1;
  // Without dithering every column takes the cell whose offset is 0.
  const std::uint8_t(*cells[4])[512];
  for (int column = 0; column < 4; ++column) {
    cells[column] = gpu.dtd ? &gpu.DitherLUT[y & 3][column] : &gpu.DitherLUT[2][3];
  }
  std::int32_t traceColumn = -1;
  if constexpr (TM == 1) {
    const GPU_PixelTraceTarget& trace = GPU_PixelTrace();
    if (trace.x >= 0 && trace.y == y) traceColumn = trace.x;
  }
  const std::int32_t end = span.x + span.w;
  for (std::int32_t x = span.x; x < end; ++x) {
    std::uint8_t u, v;
    if constexpr (perspective) {
      if (persp.W > 0.000001f) {
        const float inv = 1.0f / persp.W;
        u = perspectiveTexel(persp.UW * inv + 0.5f, deltas.u_min, deltas.u_max);
        v = perspectiveTexel(persp.VW * inv + 0.5f, deltas.v_min, deltas.v_max);
      } else {
        u = static_cast<std::uint8_t>(values.u >> 24);
        v = static_cast<std::uint8_t>(values.v >> 24);
      }
    } else {
      u = static_cast<std::uint8_t>(values.u >> 24);
      v = static_cast<std::uint8_t>(values.v >> 24);
    }
    const std::uint16_t texel = GetTexel<MO>(gpu, u, v);
    if (texel != 0) {
      std::uint16_t m = texel;
      if constexpr (TM == 1) {
        const std::uint32_t r = values.r >> 24, g = values.g >> 24, b = values.b >> 24;
        m = ModulateTexel(*cells[x & 3], texel, r, g, b);
        if (x == traceColumn) [[unlikely]] GPU_ReportPixelTrace(x, y, texel, r, g, b, m);
      }
      PlotPixel<bm, maskEval, true>(gpu, x, y, m);
    }
    AddIDeltas_DX<true, kSteppedColour>(values, deltas, 1);
    if constexpr (perspective) {
      persp.W += deltas.dw_dx;
      persp.UW += deltas.duw_dx;
      persp.VW += deltas.dvw_dx;
    }
  }
}

// Textured row of either shading: admission, a charge of 2 per pixel, the
// interpolants at the first pixel, then the pixel loop.
template <int G, GPU_Blend bm, int TM, int MO, bool maskEval>
inline void drawTexturedSpan(GPU_State& gpu, std::int32_t y, std::int32_t x_start, std::int32_t x_end,
                             InterpValues values, const InterpDeltas& deltas, bool perspective) {
  SpanExtent span;
  if (!admitSpan(gpu, y, x_start, x_end, span)) return;
  constexpr bool kSteppedColour = G == 1 && TM == 1;
  AddIDeltas_DX<true, kSteppedColour>(values, deltas, span.interp_x);
  AddIDeltas_DY<true, kSteppedColour>(values, deltas, y);
  GPU_ChargeDrawTime(gpu, 2 * static_cast<std::uint32_t>(span.w));
  if (perspective) {
    const float X = static_cast<float>(span.interp_x), Y = static_cast<float>(y);
    const PerspectiveRow persp{values.w + (X * deltas.dw_dx + Y * deltas.dw_dy),
                               values.uw + (X * deltas.duw_dx + Y * deltas.duw_dy),
                               values.vw + (X * deltas.dvw_dx + Y * deltas.dvw_dy)};
    texturedRow<G, bm, TM, MO, maskEval, true>(gpu, y, span, values, deltas, persp);
  } else {
    texturedRow<G, bm, TM, MO, maskEval, false>(gpu, y, span, values, deltas, {});
  }
}

}  // namespace gpu_triangle

template <int G, int T, GPU_Blend BM, int TM, int MO, int ME>
void GPU_Triangle<G, T, BM, TM, MO, ME>::DrawSpan(GPU_State& gpu, std::int32_t y, std::int32_t x_start,
                                                  std::int32_t x_end, InterpValues values)
  requires(G == 0 && T == 0)
{
  gpu_triangle::drawFlatSpan<BM, ME == 1>(gpu, y, x_start, x_end, values);
}

template <int G, int T, GPU_Blend BM, int TM, int MO, int ME>
void GPU_Triangle<G, T, BM, TM, MO, ME>::DrawSpan(GPU_State& gpu, std::int32_t y, std::int32_t x_start,
                                                  std::int32_t x_end, InterpValues values,
                                                  const InterpDeltas& deltas)
  requires(G == 1 && T == 0)
{
  gpu_triangle::drawGouraudSpan<BM, ME == 1>(gpu, y, x_start, x_end, values, deltas);
}

template <int G, int T, GPU_Blend BM, int TM, int MO, int ME>
void GPU_Triangle<G, T, BM, TM, MO, ME>::DrawSpan(GPU_State& gpu, std::int32_t y, std::int32_t x_start,
                                                  std::int32_t x_end, InterpValues values,
                                                  const InterpDeltas& deltas, bool perspective)
  requires(T == 1)
{
  gpu_triangle::drawTexturedSpan<G, BM, TM, MO, ME == 1>(gpu, y, x_start, x_end, values, deltas, perspective);
}
