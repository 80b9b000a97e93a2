#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#include "devices/gpu/gpu_commands.h"
#include "devices/gpu/gpu_common.h"
#include "devices/gpu/gpu_state.h"
#include "devices/gpu/pixel_groups.h"
#include "devices/gpu/triangle.h"
#include "devices/gpu/wide_groups.h"

// The span bodies every member shares: admission (row skip, column clip),
// the group path that draws eight pixels at once and the per-pixel loops.
// Included only by the family translation units that instantiate the
// members.

namespace gpu_triangle {

// Moves the interpolants count columns right (DX) or count lines down (DY):
// u and v when uv, r, g and b when rgb. 32-bit wrapping, like every
// interpolant sum.
template <bool uv, bool rgb>
[[gnu::always_inline]] inline void addIDeltas(InterpValues& values, const std::int32_t (&step)[5], std::int32_t count) {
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
[[gnu::always_inline]] inline void AddIDeltas_DX(InterpValues& values, const InterpDeltas& deltas, std::int32_t count) {
  addIDeltas<uv, rgb>(values, {deltas.du_dx, deltas.dv_dx, deltas.dr_dx, deltas.dg_dx, deltas.db_dx}, count);
}
template <bool uv, bool rgb>
[[gnu::always_inline]] inline void AddIDeltas_DY(InterpValues& values, const InterpDeltas& deltas, std::int32_t count) {
  addIDeltas<uv, rgb>(values, {deltas.du_dy, deltas.dv_dy, deltas.dr_dy, deltas.dg_dy, deltas.db_dy}, count);
}

// u to b in lanes 0 to 4 of eight, the values and their steps a column and
// a line; lanes 5 to 7 carry whatever follows in the records (the
// perspective floats, the next gradients).
typedef std::uint32_t PlaneLanes __attribute__((vector_size(32)));
struct PlaneRows {
  PlaneLanes values, dx, dy;
};
[[gnu::always_inline]] inline PlaneRows planeRows(const InterpValues& values, const InterpDeltas& deltas) {
  static_assert(sizeof(InterpValues) >= sizeof(PlaneLanes) &&
                sizeof(InterpDeltas) >= offsetof(InterpDeltas, du_dy) + sizeof(PlaneLanes));
  PlaneRows rows;
  std::memcpy(&rows.values, &values, sizeof rows.values);
  std::memcpy(&rows.dx, &deltas, sizeof rows.dx);
  std::memcpy(&rows.dy, reinterpret_cast<const char*>(&deltas) + offsetof(InterpDeltas, du_dy), sizeof rows.dy);
  return rows;
}

// The interpolants at column x of line y from their values at the origin:
// AddIDeltas_DX by x then AddIDeltas_DY by y (u and v, and r, g and b when
// rgb), u to g four lanes at once. wide: built inside a wide member, where
// u to b take one eight-lane pass.
template <bool rgb, bool wide = false>
[[gnu::always_inline]] inline void interpolantsAt(InterpValues& values, const InterpDeltas& deltas, std::int32_t x,
                                                  std::int32_t y) {
  static_assert(offsetof(InterpValues, u) == 0 && offsetof(InterpValues, g) == 12);
  static_assert(offsetof(InterpDeltas, du_dx) == 0 && offsetof(InterpDeltas, dg_dx) == 12);
  static_assert(offsetof(InterpDeltas, dg_dy) - offsetof(InterpDeltas, du_dy) == 12);
  if constexpr (rgb && wide) {
    // Lanes 5 to 7 are never kept. The sums wrap at 32 bits in every lane,
    // as the four-lane pass and the scalar b do.
    const auto [start, dx, dy] = planeRows(values, deltas);
    const PlaneLanes at = start + dx * static_cast<std::uint32_t>(x) + dy * static_cast<std::uint32_t>(y);
    values.u = at[0];
    values.v = at[1];
    values.r = at[2];
    values.g = at[3];
    values.b = at[4];
    return;
  }
  // Four consecutive 32-bit fields of a record, read through its bytes.
  const auto lanes = [](const void* record, std::size_t offset) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(static_cast<const char*>(record) + offset));
  };
  // The low 32 bits of each lane's product with n: one multiply a lane
  // where the target has it, two and their shuffles at the baseline.
  const auto times = [](__m128i steps, std::int32_t n) {
    typedef std::uint32_t Lanes __attribute__((vector_size(16)));
    return reinterpret_cast<__m128i>(reinterpret_cast<Lanes>(steps) * static_cast<std::uint32_t>(n));
  };
  __m128i dx = lanes(&deltas, 0), dy = lanes(&deltas, offsetof(InterpDeltas, du_dy));
  if constexpr (!rgb) {
    dx = _mm_unpacklo_epi64(dx, _mm_setzero_si128());
    dy = _mm_unpacklo_epi64(dy, _mm_setzero_si128());
  }
  const __m128i sum = _mm_add_epi32(lanes(&values, 0), _mm_add_epi32(times(dx, x), times(dy, y)));
  std::memcpy(static_cast<void*>(&values), &sum, sizeof sum);
  if constexpr (rgb) {
    values.b += static_cast<std::uint32_t>(deltas.db_dx) * static_cast<std::uint32_t>(x) +
                static_cast<std::uint32_t>(deltas.db_dy) * static_cast<std::uint32_t>(y);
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
// inside: the walk has shown the row lies inside the drawing area and is
// not withheld, and x_start within -1024..1023, so only its width counts.
template <bool inside>
[[gnu::always_inline]] inline bool admitSpan(const GPU_State& gpu, std::int32_t y, std::int32_t x_start,
                                             std::int32_t x_end, SpanExtent& extent) {
  if constexpr (inside) {
    if (x_end <= x_start) return false;
    extent = {x_start, x_end - x_start, x_start};
    return true;
  }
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

// Untextured flat row: one colour, undithered.
template <GPU_Blend bm, bool maskEval, bool inside>
inline void drawFlatSpan(GPU_State& gpu, std::int32_t y, std::int32_t x_start, std::int32_t x_end,
                         const InterpValues& values) {
  SpanExtent span;
  if (!admitSpan<inside>(gpu, y, x_start, x_end, span)) return;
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
    const GroupSteps r(deltas.dr_dx), g(deltas.dg_dx), b(deltas.db_dx);
    const GroupSigned offsets = groupDitherOffsets(y, x);
    const auto maskSetOr = static_cast<std::uint16_t>(gpu.MaskSetOR);
    std::uint16_t* pixels = gpu.GPURAM + GPU_VramIndex(0, y);
    for (; x + kGroup <= end; x += kGroup) {
      const GroupPixels colour = groupCutToFive<dither>(groupBytes(values.r, r), offsets) |
                                 (groupCutToFive<dither>(groupBytes(values.g, g), offsets) << 5) |
                                 (groupCutToFive<dither>(groupBytes(values.b, b), offsets) << 10);
      std::uint16_t* target = pixels + x;
      groupStore(target, groupResult<bm, maskEval, false>(groupLoad(target), colour, maskSetOr));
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
template <GPU_Blend bm, bool maskEval, bool inside>
inline void drawGouraudSpan(GPU_State& gpu, std::int32_t y, std::int32_t x_start, std::int32_t x_end,
                            InterpValues values, const InterpDeltas& deltas) {
  SpanExtent span;
  if (!admitSpan<inside>(gpu, y, x_start, x_end, span)) return;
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

// The textured pixel loop over columns x to end - 1. Colour is stepped only
// where it modulates (Gouraud TM1); a flat member modulates by its one
// colour.
template <int G, GPU_Blend bm, int TM, int MO, bool maskEval, bool perspective>
[[gnu::noinline]] void texturedRow(GPU_State& gpu, std::int32_t y, std::int32_t x, std::int32_t end, InterpValues values,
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

// The group steps of a colour stepped along a row: steps r, g and b a
// column.
struct ColourGroupSteps {
  explicit ColourGroupSteps(const std::uint32_t (&steps)[3])
      : r(static_cast<std::int32_t>(steps[0])),
        g(static_cast<std::int32_t>(steps[1])),
        b(static_cast<std::int32_t>(steps[2])) {}
  GroupSteps r, g, b;
};

// What every row of one textured triangle shares: the texel fetches, the
// steps of the colour (where it is stepped) and the pixel the trace asks
// for.
template <bool steppedColour, int depth>
struct TexturedRows {
  // inArea: every row lies inside the drawing area, as the triangle walk
  // keeps them.
  [[gnu::always_inline]] TexturedRows(const GPU_State& gpu, const InterpDeltas& deltas, bool inArea)
      : texels(gpu, deltas.du_dx, deltas.dv_dx),
        colourSteps{steppedColour ? static_cast<std::uint32_t>(deltas.dr_dx) : 0,
                    steppedColour ? static_cast<std::uint32_t>(deltas.dg_dx) : 0,
                    steppedColour ? static_cast<std::uint32_t>(deltas.db_dx) : 0},
        trace(GPU_PixelTrace()),
        grouped(inArea && trace.x < 0 && !texels.meetsDrawingArea(gpu)) {}
  // The column the pixel trace asks for on line y, or -1.
  std::int32_t traceColumn(std::int32_t y) const { return trace.x >= 0 && trace.y == y ? trace.x : -1; }

  TexelRows<depth> texels;
  // Their group steps are made where rows are written in groups of eight,
  // which the wide level leaves to rows that end near column 1024.
  std::uint32_t colourSteps[3];
  const GPU_PixelTraceTarget& trace;
  // Every row goes in groups: none meets its own row, none is traced.
  bool grouped;
};

// The rows of one triangle, made at its first row, or at the start of a
// half that lies inside the drawing area (a triangle may draw no row). The storage stays unwritten until then: std::optional would clear
// all of it for every triangle.
template <bool steppedColour, int depth>
class FirstRowTexturedRows {
 public:
  using Rows = TexturedRows<steppedColour, depth>;
  static_assert(std::is_trivially_destructible_v<Rows>);

  FirstRowTexturedRows() {}
  // The rows, made by the first call; perspective: whether the triangle's
  // texels follow the perspective.
  [[gnu::always_inline]] const Rows& at(const GPU_State& gpu, const InterpDeltas& deltas, bool perspective) {
    if (!made_) [[unlikely]] {
      ::new (static_cast<void*>(&rows_)) Rows(gpu, deltas, true);
      made_ = true;
      batched_ = !perspective && rows_.grouped;
    }
    return rows_;
  }
  // Whether the rows are made and every row goes into the batch: what is
  // asked of every row, so it is one test.
  [[gnu::always_inline]] bool batched() const { return batched_; }
  // The rows once batched() holds.
  [[gnu::always_inline]] const Rows& batchedRows() const { return rows_; }
  // The rows once made, else null.
  const Rows* made() const { return made_ ? &rows_ : nullptr; }

 private:
  union {
    Rows rows_;
  };
  bool made_ = false;
  bool batched_ = false;
};

// The whole column of an edge position in 32.32 fixed point.
inline std::int32_t GetPolyXFP_Int(std::int64_t position) { return static_cast<std::int32_t>(position >> 32); }

inline std::int64_t wrapAdd(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

// The two edges of a triangle's half as it is walked: lines line, line +
// direction, ... up to stop (not drawn), the edges in 32.32 fixed point on
// the current line and their steps to the next.
struct EdgeWalk {
  // The whole columns of the edges on the current line.
  [[gnu::always_inline]] std::int32_t leftColumn() const { return GetPolyXFP_Int(left); }
  [[gnu::always_inline]] std::int32_t rightColumn() const { return GetPolyXFP_Int(right); }
  // On to the next line, the edges wrapping at 64 bits.
  [[gnu::always_inline]] void next() {
    left = wrapAdd(left, leftStep);
    right = wrapAdd(right, rightStep);
    line += direction;
  }

  std::int64_t left, right, leftStep, rightStep;
  std::int32_t line, stop, direction;
};

// Textured rows of one triangle that wait to be drawn together: their
// texels fetched in one pass, row after row in order (with the cache's
// charges), then the rows modulated, blended and written eight pixels at a
// time (sixteen at the wide level), the last group of a row holding what is
// left of it. Only rows none of whose fetches can see any row's writes
// wait: a row outside the texels' reach is outside the reach of every fetch
// of the triangle.
template <int G, GPU_Blend bm, int TM, int MO, bool maskEval>
class TexturedBatch {
 public:
  using Rows = TexturedRows<G == 1 && TM == 1, MO>;

  // Adds w columns from x of line y, the interpolants taken at x; a full
  // batch is drawn first. addRows does the same for a whole half with its
  // place in registers: the two change together.
  [[gnu::always_inline]] void add(GPU_State& gpu, const Rows& rows, std::int32_t y, std::int32_t x, std::int32_t w,
                                  const InterpValues& values) {
    const std::int32_t stride = groupRowStride(w);
    if (used_ + stride > kTexels) [[unlikely]] flush(gpu, rows);
    requests_[count_] = {values.u, values.v, w, used_};
    lines_[count_] = {y, x, values.r, values.g, values.b};
    ++count_;
    used_ += stride;
  }

  // Adds every row of a half (walk, 1 line or more) that is not empty, as
  // drawTexturedSpan adds them when every row lies inside the drawing area
  // and goes into the batch: each charged 2 a pixel, its interpolants taken
  // at its first column. The edges, the line's interpolants and the
  // batch's place stay in registers: a row's stores could otherwise alias
  // all of them.
  [[gnu::always_inline]] void addRows(GPU_State& gpu, const Rows& rows, EdgeWalk walk, const InterpValues& values,
                                      const InterpDeltas& deltas) {
    // Lanes 5 to 7 land in a line's padding.
    static_assert(sizeof(Line) == sizeof(PlaneLanes) && offsetof(Line, r) == 8 && offsetof(Line, b) == 16);
    auto [start, dx, dy] = planeRows(values, deltas);
    if constexpr (!(G == 1 && TM == 1)) {
      // Colour that is not stepped keeps its start value on every row.
      const PlaneLanes uv = {~0u, ~0u, 0, 0, 0, 0, 0, 0};
      dx &= uv;
      dy &= uv;
    }
    // The interpolants at column 0 of the current line, moved a line at a
    // time: the sums wrap at 32 bits, so they equal the products by line.
    start += dy * static_cast<std::uint32_t>(walk.line);
    const PlaneLanes lineStep = dy * static_cast<std::uint32_t>(walk.direction);
    TexelRowRequest* request = requests_ + count_;
    Line* line = lines_ + count_;
    std::int32_t used = used_;
    do {
      const std::int32_t x = walk.leftColumn(), end = walk.rightColumn();
      if (x < end) [[likely]] {
        const std::int32_t w = end - x;
        GPU_ChargeDrawTime(gpu, 2 * static_cast<std::uint32_t>(w));
        const PlaneLanes at = start + dx * static_cast<std::uint32_t>(x);
        const std::int32_t stride = groupRowStride(w);
        if (used + stride > kTexels) [[unlikely]] {
          count_ = static_cast<std::int32_t>(request - requests_);
          used_ = used;
          flush(gpu, rows);
          request = requests_;
          line = lines_;
          used = 0;
        }
        *request++ = {at[0], at[1], w, used};
        // u and v land on y and x, which are written next.
        std::memcpy(static_cast<void*>(line), &at, sizeof at);
        line->y = walk.line;
        line->x = x;
        ++line;
        used += stride;
      }
      start += lineStep;
      walk.next();
    } while (walk.line != walk.stop);
    count_ = static_cast<std::int32_t>(request - requests_);
    used_ = used;
  }

  // Draws the rows waiting.
  void flush(GPU_State& gpu, const Rows& rows) {
    if (count_ == 0) return;
    rows.texels.fetchRows(gpu, requests_, count_, texels_);
    // Dithering reaches only modulated texels.
    const bool dither = TM == 1 && gpu.dtd;
    if (gpu_vector_level >= GPU_VectorLevel::wide) {
      writeWide(gpu, rows, dither);
    } else {
      dither ? write<TM == 1>(gpu, rows) : write<false>(gpu, rows);
    }
    count_ = 0;
    used_ = 0;
  }

 private:
  static constexpr std::int32_t kTexels = 4096;
  // Every row takes at least the room of a one-column row, so the texel
  // room alone bounds the rows and add tests only that.
  static constexpr std::int32_t kRows = kTexels / groupRowStride(1);
  // Aligned to the interpolants' eight lanes, so addRows stores them whole.
  struct alignas(32) Line {
    std::int32_t y, x;
    std::uint32_t r, g, b;
  };

  // The rows at the wide level, built for AVX2 as a whole: the groups of
  // eight near column 1024 take the same steps in three-operand
  // instructions, which spares the copies the two-operand forms need.
  [[gnu::target("avx2"), gnu::noinline]] void writeWide(GPU_State& gpu, const Rows& rows, bool dither) {
    WideBatch steps;
    wideBatch(rows.colourSteps, steps);
    dither ? writeRowsWide<TM == 1>(gpu, rows, steps) : writeRowsWide<false>(gpu, rows, steps);
  }

  // Sixteen columns at a time, the last group written whole while it stays
  // on the row's line of VRAM (its texels stay in the row's stride); a row
  // that ends near column 1024 leaves its last columns to the groups of
  // eight.
  template <bool dither>
  [[gnu::target("avx2"), gnu::always_inline]] void writeRowsWide(GPU_State& gpu, const Rows& rows,
                                                                  const WideBatch& steps) {
    const auto maskSetOr = static_cast<std::uint16_t>(gpu.MaskSetOR);
    const WidePixels maskSetOrLanes = WidePixels{} + maskSetOr;
    // Copies the stores to VRAM cannot alias, so they stay in registers.
    std::uint16_t* const vram = gpu.GPURAM;
    const Line* const end = lines_ + count_;
    const TexelRowRequest* request = requests_;
    for (const Line* at = lines_; at != end; ++at, ++request) {
      const Line& line = *at;
      std::uint16_t* pixels = vram + GPU_VramIndex(0, line.y);
      const std::uint16_t* group = texels_ + request->at;
      const std::int32_t count = request->count;
      // Enough for the whole groups to stay on the line, in fewer steps
      // than asking of wideRowColumns(count) itself.
      if (line.x + count <= kGpuVramWidth - (kWideGroup - 1)) [[likely]] {
        // Two short rows go as one group, a row in each half, when they lie
        // on different lines of VRAM (a triangle's rows always do).
        if (count <= kGroup && at + 1 != end) {
          const Line& next = at[1];
          const std::int32_t nextCount = request[1].count;
          if (nextCount <= kGroup && next.x + nextCount <= kGpuVramWidth - (kWideGroup - 1) &&
              ((line.y ^ next.y) & 511) != 0) [[likely]] {
            const WideWords starts[3] = {widePairBroadcast(line.r, next.r), widePairBroadcast(line.g, next.g),
                                         widePairBroadcast(line.b, next.b)};
            WideSigned sixteenths{};
            if constexpr (dither) {
              const std::int16_t* lanes = kWideDitherSixteenths[line.y & 3][line.x & 3].lanes;
              const std::int16_t* nextLanes = kWideDitherSixteenths[next.y & 3][next.x & 3].lanes;
              sixteenths = reinterpret_cast<WideSigned>(wideHalves(lanes, nextLanes));
            }
            wideTexturedPair<bm, maskEval, TM == 1, dither>(
                pixels + line.x, group, count, vram + GPU_VramIndex(next.x, next.y), texels_ + request[1].at,
                nextCount, starts, sixteenths, maskSetOrLanes, steps);
            ++at;
            ++request;
            continue;
          }
        }
        const WideWords starts[3] = {wideBroadcast(line.r), wideBroadcast(line.g), wideBroadcast(line.b)};
        WideSigned sixteenths{};
        if constexpr (dither) {
          std::memcpy(&sixteenths, kWideDitherSixteenths[line.y & 3][line.x & 3].lanes, sizeof sixteenths);
        }
        wideTexturedRow<bm, maskEval, TM == 1, dither>(pixels + line.x, group, count, starts, sixteenths,
                                                       maskSetOrLanes, steps);
        continue;
      }
      const WideRow row{line.r, line.g, line.b, kWideDitherSixteenths[line.y & 3][line.x & 3].lanes, maskSetOr};
      const std::int32_t wideColumns = count & ~(kWideGroup - 1);
      if (wideColumns != 0) {
        GPU_WriteWideTextured<bm, maskEval, TM == 1, dither>(pixels + line.x, group, wideColumns, row, steps);
      }
      const auto n = static_cast<std::uint32_t>(wideColumns);
      const Line rest{line.y, line.x + wideColumns, line.r + n * rows.colourSteps[0],
                      line.g + n * rows.colourSteps[1], line.b + n * rows.colourSteps[2]};
      writeGroups<dither>(pixels, rest, count - wideColumns, group + wideColumns, rows, groupMaskSetOr(gpu));
    }
  }

  template <bool dither>
  void write(GPU_State& gpu, const Rows& rows) {
    const GroupPixels maskLanes = groupMaskSetOr(gpu);
    const ColourGroupSteps colour(rows.colourSteps);
    for (std::int32_t i = 0; i < count_; ++i) {
      writeGroups<dither>(gpu.GPURAM + GPU_VramIndex(0, lines_[i].y), lines_[i], requests_[i].count,
                          texels_ + requests_[i].at, colour, maskLanes);
    }
  }

  // The count columns of line (its colour at its first column) eight at a
  // time, the last group holding what is left of them. pixels: the line's
  // row of VRAM; colour: the group steps of the rows' colour, made once for
  // the rows that share them.
  template <bool dither>
  [[gnu::always_inline]] void writeGroups(std::uint16_t* pixels, const Line& line, std::int32_t count,
                                          const std::uint16_t* group, const ColourGroupSteps& colour,
                                          GroupPixels maskLanes) {
    const GroupSigned offsets = groupDitherOffsets(line.y, line.x);
    GroupRamp r(line.r, colour.r), g(line.g, colour.g), b(line.b, colour.b);
    const std::int32_t end = line.x + count;
    for (std::int32_t x = line.x; x < end; x += kGroup, group += kGroup) {
      const GroupPixels fetched = groupLoad(group);
      GroupPixels m = fetched;
      if constexpr (TM == 1) {
        m = groupModulate<dither>(fetched, r.bytes(), g.bytes(), b.bytes(), offsets);
        if constexpr (G == 1) {
          r.advance();
          g.advance();
          b.advance();
        }
      }
      groupWriteTextured<bm, maskEval>(pixels, x, fetched, m, maskLanes);
    }
  }
  // One row on its own, the steps made for it.
  template <bool dither>
  [[gnu::always_inline]] void writeGroups(std::uint16_t* pixels, const Line& line, std::int32_t count,
                                          const std::uint16_t* group, const Rows& rows, GroupPixels maskLanes) {
    writeGroups<dither>(pixels, line, count, group, ColourGroupSteps(rows.colourSteps), maskLanes);
  }

  std::int32_t count_ = 0, used_ = 0;
  TexelRowRequest requests_[kRows];
  Line lines_[kRows];
  alignas(16) std::uint16_t texels_[kTexels];
};

// Textured row of either shading: admission, a charge of 2 per pixel, the
// interpolants at the first pixel, then into the batch unless a fetch could
// see the row's own writes or the texels follow the perspective; those rows
// are drawn pixel by pixel once the rows before them are drawn. batched:
// the caller knows every row of the triangle goes into the batch (grouped
// rows, no perspective); wide: built inside a wide member.
template <int G, GPU_Blend bm, int TM, int MO, bool maskEval, bool inside, bool batched, bool wide = false>
[[gnu::always_inline]] inline void drawTexturedSpan(GPU_State& gpu, std::int32_t y, std::int32_t x_start,
                                                    std::int32_t x_end, InterpValues values,
                                                    const InterpDeltas& deltas,
                                                    const TexturedRows<G == 1 && TM == 1, MO>& rows, bool perspective,
                                                    TexturedBatch<G, bm, TM, MO, maskEval>& batch) {
  SpanExtent span;
  if (!admitSpan<inside>(gpu, y, x_start, x_end, span)) return;
  constexpr bool kSteppedColour = G == 1 && TM == 1;
  interpolantsAt<kSteppedColour, wide>(values, deltas, span.interp_x, y);
  GPU_ChargeDrawTime(gpu, 2 * static_cast<std::uint32_t>(span.w));
  if (batched || (!perspective && rows.grouped)) [[likely]] return batch.add(gpu, rows, y, span.x, span.w, values);
  const std::int32_t trace = TM == 1 ? rows.traceColumn(y) : -1;
  const std::int32_t end = span.x + span.w;
  if (perspective) {
    batch.flush(gpu, rows);
    const float X = static_cast<float>(span.interp_x), Y = static_cast<float>(y);
    const PerspectiveRow persp{values.w + (X * deltas.dw_dx + Y * deltas.dw_dy),
                               values.uw + (X * deltas.duw_dx + Y * deltas.duw_dy),
                               values.vw + (X * deltas.dvw_dx + Y * deltas.dvw_dy)};
    texturedRow<G, bm, TM, MO, maskEval, true>(gpu, y, span.x, end, values, deltas, persp, trace);
    return;
  }
  // The traced pixel is reported by the pixel loop.
  if (rows.texels.meetsOwnRow(y, span.x, span.w) || (trace >= span.x && trace < end)) [[unlikely]] {
    batch.flush(gpu, rows);
    texturedRow<G, bm, TM, MO, maskEval, false>(gpu, y, span.x, end, values, deltas, {}, trace);
  } else {
    batch.add(gpu, rows, y, span.x, span.w, values);
  }
}

}  // namespace gpu_triangle

template <int G, int T, GPU_Blend BM, int TM, int MO, int ME>
void GPU_Triangle<G, T, BM, TM, MO, ME>::DrawSpan(GPU_State& gpu, std::int32_t y, std::int32_t x_start,
                                                  std::int32_t x_end, InterpValues values)
  requires(G == 0 && T == 0)
{
  gpu_triangle::drawFlatSpan<BM, ME == 1, false>(gpu, y, x_start, x_end, values);
}

template <int G, int T, GPU_Blend BM, int TM, int MO, int ME>
void GPU_Triangle<G, T, BM, TM, MO, ME>::DrawSpan(GPU_State& gpu, std::int32_t y, std::int32_t x_start,
                                                  std::int32_t x_end, InterpValues values,
                                                  const InterpDeltas& deltas)
  requires(G == 1 && T == 0)
{
  gpu_triangle::drawGouraudSpan<BM, ME == 1, false>(gpu, y, x_start, x_end, values, deltas);
}

template <int G, int T, GPU_Blend BM, int TM, int MO, int ME>
void GPU_Triangle<G, T, BM, TM, MO, ME>::DrawSpan(GPU_State& gpu, std::int32_t y, std::int32_t x_start,
                                                  std::int32_t x_end, InterpValues values,
                                                  const InterpDeltas& deltas, bool perspective)
  requires(T == 1)
{
  const gpu_triangle::TexturedRows<G == 1 && TM == 1, MO> rows(gpu, deltas, false);
  gpu_triangle::TexturedBatch<G, BM, TM, MO, ME == 1> batch;
  gpu_triangle::drawTexturedSpan<G, BM, TM, MO, ME == 1, false, false>(gpu, y, x_start, x_end, values, deltas, rows,
                                                                       perspective, batch);
  batch.flush(gpu, rows);
}
