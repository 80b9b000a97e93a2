#pragma once
#include <cstdint>
#include <cstring>

#include "devices/gpu/gpu_commands.h"
#include "devices/gpu/gpu_common.h"
#include "devices/gpu/gpu_state.h"
#include "devices/gpu/triangle.h"

// The span bodies every member shares: admission (row skip, column clip),
// the group path that draws eight pixels at once and the per-pixel loops.
// Included only by the family translation units that instantiate the
// members.

namespace gpu_triangle {

// Moves the interpolants count columns right (DX) or count lines down (DY):
// u and v when uv, r, g and b when rgb. 32-bit wrapping, like every
// interpolant sum.
template <bool uv, bool rgb>
inline void addIDeltas(InterpValues& values, const std::int32_t (&step)[5], std::int32_t count) {
  const auto n = static_cast<std::uint32_t>(count);
  const auto add = [n](std::uint32_t& value, std::int32_t d) { value += static_cast<std::uint32_t>(d) * n; };
  if constexpr (uv) {
    add(values.u, step[0]);
    add(values.v, step[1]);
  }
  if constexpr (rgb) {
    add(values.r, step[2]);
    add(values.g, step[3]);
    add(values.b, step[4]);
  }
}
template <bool uv, bool rgb>
inline void AddIDeltas_DX(InterpValues& values, const InterpDeltas& deltas, std::int32_t count) {
  addIDeltas<uv, rgb>(values, {deltas.du_dx, deltas.dv_dx, deltas.dr_dx, deltas.dg_dx, deltas.db_dx}, count);
}
template <bool uv, bool rgb>
inline void AddIDeltas_DY(InterpValues& values, const InterpDeltas& deltas, std::int32_t count) {
  addIDeltas<uv, rgb>(values, {deltas.du_dy, deltas.dv_dy, deltas.dr_dy, deltas.dg_dy, deltas.db_dy}, count);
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
  std::int64_t x = GPU_SignExtend11(static_cast<std::uint32_t>(x_start));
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

// The group path (DrawSpanVec_NT and its textured sibling): eight pixels
// in 16-bit lanes. Every blend keeps its low 15 bits exact in 16-bit lanes,
// and bit 15 is set from the rules, so a group writes exactly the words the
// per-pixel loop writes.
inline constexpr int kGroup = 8;
typedef std::uint16_t GroupPixels __attribute__((vector_size(16)));
typedef std::int16_t GroupSigned __attribute__((vector_size(16)));
// Eight 32-bit interpolants. Kept to locals and references: passed by value
// a 32-byte vector would change the calling convention.
typedef std::uint32_t GroupWide __attribute__((vector_size(32)));

inline GroupPixels groupLoad(const std::uint16_t* source) {
  GroupPixels pixels;
  std::memcpy(&pixels, source, sizeof pixels);
  return pixels;
}
inline void groupStore(std::uint16_t* target, GroupPixels pixels) { std::memcpy(target, &pixels, sizeof pixels); }

// The 8-bit parts of an interpolant at eight consecutive columns.
inline GroupPixels groupComponents(std::uint32_t value, const GroupWide& ramp) {
  const GroupWide at = (value + ramp) >> 24;
  return __builtin_convertvector(at, GroupPixels);
}

// The dither offsets of the eight columns from x on line y; a group starts
// every 8 columns, so the pattern holds for every group of a row.
inline GroupSigned groupDitherOffsets(std::int32_t y, std::int32_t x) {
  GroupSigned offsets;
  for (int k = 0; k < kGroup; ++k) offsets[k] = kGpuDitherTable[y & 3][(x + k) & 3];
  return offsets;
}

// A level (0 to 494) cut to 5 bits: (level + offset) >> 3 clamped to 0..31
// when dithering, else level >> 3 clamped to 31: the DitherLUT entry.
template <bool dither>
inline GroupPixels groupCutToFive(GroupPixels levels, GroupSigned offsets) {
  const GroupSigned none{}, full = none + 31;
  GroupSigned cut = __builtin_convertvector(levels, GroupSigned);
  if constexpr (dither) cut += offsets;
  cut >>= 3;
  cut = cut < none ? none : cut;
  cut = cut > full ? full : cut;
  return __builtin_convertvector(cut, GroupPixels);
}

// What eight pixels over B become (PlotPixel, lane by lane).
template <GPU_Blend bm, bool maskEval, bool textured>
inline GroupPixels groupResult(GroupPixels B, GroupPixels F, std::uint16_t maskSetOr) {
  GroupPixels W = F;
  if constexpr (bm != GPU_Blend::opaque) {
    const GroupPixels blended = PlotPixelBlendPacked<bm>(B, F | 0x8000) & 0x7FFF;
    if constexpr (textured) {
      W = (F & 0x8000) != 0 ? blended | 0x8000 : F;
    } else {
      W = blended;
    }
  }
  W |= maskSetOr;
  if constexpr (maskEval) W = (B & 0x8000) != 0 ? B : W;
  return W;
}

// What every group of one row shares: the colour steps of lanes 0 to 7,
// the dither offsets, the mask bit and the VRAM row.
struct GroupRow {
  GroupRow(GPU_State& gpu, std::int32_t y, std::int32_t x, const InterpDeltas& deltas)
      : offsets(groupDitherOffsets(y, x)),
        maskSetOr(static_cast<std::uint16_t>(gpu.MaskSetOR)),
        pixels(gpu.GPURAM + GPU_VramIndex(0, y)) {
    for (int k = 0; k < kGroup; ++k) {
      const auto lane = static_cast<std::uint32_t>(k);
      rampR[k] = lane * static_cast<std::uint32_t>(deltas.dr_dx);
      rampG[k] = lane * static_cast<std::uint32_t>(deltas.dg_dx);
      rampB[k] = lane * static_cast<std::uint32_t>(deltas.db_dx);
    }
  }
  // The 8-bit colour at the eight columns from the one values stand at.
  void colour(const InterpValues& values, GroupPixels& r, GroupPixels& g, GroupPixels& b) const {
    r = groupComponents(values.r, rampR);
    g = groupComponents(values.g, rampG);
    b = groupComponents(values.b, rampB);
  }

  GroupWide rampR, rampG, rampB;
  GroupSigned offsets;
  std::uint16_t maskSetOr;
  std::uint16_t* pixels;
};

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
  const GroupPixels colour = GroupPixels{} + F;
  const auto maskSetOr = static_cast<std::uint16_t>(gpu.MaskSetOR);
  std::uint32_t i = 0;
  for (; i + kGroup <= w; i += kGroup) {
    groupStore(row + i, groupResult<bm, maskEval, false>(groupLoad(row + i), colour, maskSetOr));
  }
  for (; i < w; ++i) PlotPixel<bm, maskEval, false>(gpu, span.x + static_cast<std::int32_t>(i), y, F);
}

template <GPU_Blend bm, bool maskEval, bool dither>
inline void gouraudRow(GPU_State& gpu, std::int32_t y, const SpanExtent& span, InterpValues& values,
                       const InterpDeltas& deltas) {
  const std::int32_t end = span.x + span.w;
  std::int32_t x = span.x;
  if (span.w >= kGroup) {
    const GroupRow group(gpu, y, x, deltas);
    for (; x + kGroup <= end; x += kGroup) {
      GroupPixels r, g, b;
      group.colour(values, r, g, b);
      const GroupPixels colour = groupCutToFive<dither>(r, group.offsets) |
                                 (groupCutToFive<dither>(g, group.offsets) << 5) |
                                 (groupCutToFive<dither>(b, group.offsets) << 10);
      std::uint16_t* target = group.pixels + x;
      groupStore(target, groupResult<bm, maskEval, false>(groupLoad(target), colour, group.maskSetOr));
      AddIDeltas_DX<false, true>(values, deltas, kGroup);
    }
  }
  for (; x < end; ++x) {
    const std::uint16_t colour = GPU_ColourPixel<dither>(gpu, x, y, values.r >> 24, values.g >> 24, values.b >> 24);
    PlotPixel<bm, maskEval, false>(gpu, x, y, colour);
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

// The column the pixel trace asks for on line y, or -1.
inline std::int32_t traceColumn(std::int32_t y) {
  const GPU_PixelTraceTarget& trace = GPU_PixelTrace();
  return trace.x >= 0 && trace.y == y ? trace.x : -1;
}

// Whether a texture-cache miss on this row could read a word the row itself
// writes. The group path fetches eight texels before it writes eight pixels,
// which is the console's order only when no fetch can see those writes.
template <int MO>
inline bool rowMayReadItsOwnWrites(const GPU_State& gpu, std::int32_t y, const SpanExtent& span) {
  const std::uint32_t row = static_cast<std::uint32_t>(y) & 511;
  if (row < gpu.TexWindowYAdd || row > gpu.TexWindowYAdd + 255) return false;
  constexpr std::uint32_t kShift = MO == 0 ? 2 : MO == 1 ? 1 : 0;
  const std::uint32_t first = (gpu.TexWindowXAdd >> kShift) & ~3u;
  const std::uint32_t count = (((gpu.TexWindowXAdd + 255) >> kShift) | 3u) - first + 1;
  const auto x0 = static_cast<std::uint32_t>(span.x), x1 = static_cast<std::uint32_t>(span.x + span.w - 1);
  const auto overlaps = [&](std::uint32_t low, std::uint32_t high) { return low <= x1 && x0 <= high; };
  const std::uint32_t low = first & 1023;
  if (low + count <= 1024) return overlaps(low, low + count - 1);
  return overlaps(low, 1023) || overlaps(0, low + count - 1025);
}

// Whole groups of a textured row: eight texels fetched in order (with the
// cache's charges), then modulated, blended and written together. A
// transparent texel's lane writes back the word that was there.
template <int G, GPU_Blend bm, int TM, int MO, bool maskEval, bool dither>
inline void texturedGroups(GPU_State& gpu, std::int32_t y, std::int32_t& x, std::int32_t end, InterpValues& values,
                           const InterpDeltas& deltas, std::int32_t trace) {
  constexpr bool kSteppedColour = G == 1 && TM == 1;
  const GroupRow group(gpu, y, x, deltas);
  for (; x + kGroup <= end; x += kGroup) {
    alignas(16) std::uint16_t fetched[kGroup];
    for (std::uint16_t& texel : fetched) {
      texel = GetTexel<MO>(gpu, static_cast<std::uint8_t>(values.u >> 24), static_cast<std::uint8_t>(values.v >> 24));
      AddIDeltas_DX<true, false>(values, deltas, 1);
    }
    const GroupPixels texels = groupLoad(fetched);
    GroupPixels m = texels;
    if constexpr (TM == 1) {
      GroupPixels r, g, b;
      if constexpr (kSteppedColour) {
        group.colour(values, r, g, b);
        AddIDeltas_DX<false, true>(values, deltas, kGroup);
      } else {
        r = GroupPixels{} + static_cast<std::uint16_t>(values.r >> 24);
        g = GroupPixels{} + static_cast<std::uint16_t>(values.g >> 24);
        b = GroupPixels{} + static_cast<std::uint16_t>(values.b >> 24);
      }
      m = (texels & 0x8000) | groupCutToFive<dither>(((texels & 0x1F) * r) >> 4, group.offsets) |
          (groupCutToFive<dither>((((texels >> 5) & 0x1F) * g) >> 4, group.offsets) << 5) |
          (groupCutToFive<dither>((((texels >> 10) & 0x1F) * b) >> 4, group.offsets) << 10);
      const auto k = static_cast<std::uint32_t>(trace - x);
      if (k < kGroup && texels[k] != 0) [[unlikely]] {
        GPU_ReportPixelTrace(trace, y, texels[k], r[k], g[k], b[k], m[k]);
      }
    }
    std::uint16_t* target = group.pixels + x;
    const GroupPixels B = groupLoad(target);
    const GroupPixels W = groupResult<bm, maskEval, true>(B, m, group.maskSetOr);
    groupStore(target, texels == 0 ? B : W);
  }
}

// The textured pixel loop over columns x to end - 1. Colour is stepped only
// where it modulates (Gouraud TM1); a flat member modulates by its one
// colour.
template <int G, GPU_Blend bm, int TM, int MO, bool maskEval, bool perspective>
inline void texturedRow(GPU_State& gpu, std::int32_t y, std::int32_t x, std::int32_t end, InterpValues values,
                        const InterpDeltas& deltas, PerspectiveRow persp, std::int32_t trace) {
  constexpr bool kSteppedColour = G == 1 && TM == 1;
  // Without dithering every column takes the cell whose offset is 0.
  const std::uint8_t(*cells[4])[512];
  for (int column = 0; column < 4; ++column) {
    cells[column] = gpu.dtd ? &gpu.DitherLUT[y & 3][column] : &gpu.DitherLUT[2][3];
  }
  for (; x < end; ++x) {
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
        if (x == trace) [[unlikely]] GPU_ReportPixelTrace(x, y, texel, r, g, b, m);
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
// interpolants at the first pixel, then groups where they keep the
// console's order and single pixels for the rest.
template <int G, GPU_Blend bm, int TM, int MO, bool maskEval>
inline void drawTexturedSpan(GPU_State& gpu, std::int32_t y, std::int32_t x_start, std::int32_t x_end,
                             InterpValues values, const InterpDeltas& deltas, bool perspective) {
  SpanExtent span;
  if (!admitSpan(gpu, y, x_start, x_end, span)) return;
  constexpr bool kSteppedColour = G == 1 && TM == 1;
  AddIDeltas_DX<true, kSteppedColour>(values, deltas, span.interp_x);
  AddIDeltas_DY<true, kSteppedColour>(values, deltas, y);
  GPU_ChargeDrawTime(gpu, 2 * static_cast<std::uint32_t>(span.w));
  const std::int32_t trace = TM == 1 ? traceColumn(y) : -1;
  const std::int32_t end = span.x + span.w;
  if (perspective) {
    const float X = static_cast<float>(span.interp_x), Y = static_cast<float>(y);
    const PerspectiveRow persp{values.w + (X * deltas.dw_dx + Y * deltas.dw_dy),
                               values.uw + (X * deltas.duw_dx + Y * deltas.duw_dy),
                               values.vw + (X * deltas.dvw_dx + Y * deltas.dvw_dy)};
    texturedRow<G, bm, TM, MO, maskEval, true>(gpu, y, span.x, end, values, deltas, persp, trace);
    return;
  }
  std::int32_t x = span.x;
  if (span.w >= kGroup && !rowMayReadItsOwnWrites<MO>(gpu, y, span)) {
    // Dithering reaches only modulated texels.
    if (TM == 1 && gpu.dtd) {
      texturedGroups<G, bm, TM, MO, maskEval, TM == 1>(gpu, y, x, end, values, deltas, trace);
    } else {
      texturedGroups<G, bm, TM, MO, maskEval, false>(gpu, y, x, end, values, deltas, trace);
    }
  }
  texturedRow<G, bm, TM, MO, maskEval, false>(gpu, y, x, end, values, deltas, {}, trace);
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
