#pragma once
#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "devices/gpu/gpu_commands.h"
#include "devices/gpu/gpu_state.h"
#include "devices/gpu/triangle.h"
#include "devices/gpu/triangle_spans.h"

// The triangle body every member shares: vertex order, anchor vertex,
// gradients, start values, the two edge halves and the row walk. Included
// only by the family translation units that instantiate the members.

namespace gpu_triangle {

// Edge positions are 32.32 fixed point. The start fraction of 1 - 2^-21
// makes a left edge exactly on a column include it and a right edge exactly
// on a column exclude it.
inline std::int64_t MakePolyXFP(std::int32_t x) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(static_cast<std::int64_t>(x)) << 32) | 0xFFFFF800u);
}

// p * q - r * s with the console's 32-bit wrap.
inline std::int32_t crossTerm(std::int32_t p, std::int32_t q, std::int32_t r, std::int32_t s) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(p) * static_cast<std::uint32_t>(q) -
                                   static_cast<std::uint32_t>(r) * static_cast<std::uint32_t>(s));
}

// A numerator over the area term, truncated towards zero to 1/4096 and
// placed in 8.24. The division is made in 64 bits so that no numerator can
// trap, which changes no quotient that fits.
inline std::int32_t gradient(std::int32_t numerator, std::int32_t area) {
  const auto scaled = static_cast<std::int32_t>(static_cast<std::uint32_t>(numerator) << 12);
  const auto quotient = static_cast<std::uint32_t>(static_cast<std::int64_t>(scaled) / area);
  return static_cast<std::int32_t>(quotient << 12);
}

// The gradient step of kind g<G>_t<T>: T carries u and v, G the colour.
// False, with nothing written, for three vertices on one line.
template <int G, int T>
inline bool CalcIDeltas(InterpDeltas& deltas, const TriVertex& A, const TriVertex& B, const TriVertex& C) {
  const std::int32_t area = crossTerm(B.x - A.x, C.y - B.y, C.x - B.x, B.y - A.y);
  if (area == 0) return false;
  const auto plane = [&](std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t& d_dx, std::int32_t& d_dy) {
    d_dx = gradient(crossTerm(b - a, C.y - B.y, c - b, B.y - A.y), area);
    d_dy = gradient(crossTerm(B.x - A.x, c - b, C.x - B.x, b - a), area);
  };
  if constexpr (T == 1) {
    plane(A.u, B.u, C.u, deltas.du_dx, deltas.du_dy);
    plane(A.v, B.v, C.v, deltas.dv_dx, deltas.dv_dy);
  }
  if constexpr (G == 1) {
    plane(A.r, B.r, C.r, deltas.dr_dx, deltas.dr_dy);
    plane(A.g, B.g, C.g, deltas.dg_dx, deltas.dg_dy);
    plane(A.b, B.b, C.b, deltas.db_dx, deltas.db_dy);
  }
  return true;
}

// The gradients of eight numerators over one area, as gradient takes them.
// A quotient of two 32-bit integers that is no integer lies at least
// 1 / |area| from every integer, and its double is off by less than
// 2^-22 / |area|, so truncating the double is the integer division; the one
// quotient past 32 bits, 2^31, keeps its low 32 bits, which is all a
// gradient takes.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i gradientsWide(__m256i numerators, __m256d area) {
  const __m256i scaled = _mm256_slli_epi32(numerators, 12);
  const __m128i low = _mm256_cvttpd_epi32(_mm256_div_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(scaled)), area));
  const __m128i high =
      _mm256_cvttpd_epi32(_mm256_div_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(scaled, 1)), area));
  return _mm256_slli_epi32(_mm256_set_m128i(high, low), 12);
}

// CalcIDeltas for the wide members, every plane at once: the numerators in
// 32-bit lanes, wrapping as CalcIDeltas wraps them, the quotients by
// gradientsWide.
template <int G, int T>
[[gnu::target("avx2")]] inline bool calcIDeltasWide(InterpDeltas& deltas, const TriVertex& A, const TriVertex& B,
                                                    const TriVertex& C) {
  const std::int32_t area = crossTerm(B.x - A.x, C.y - B.y, C.x - B.x, B.y - A.y);
  if (area == 0) return false;
  // u, v, r, g and b of a vertex in lanes 0 to 4; lanes 5 to 7 are never
  // stored.
  static_assert(offsetof(TriVertex, v) == offsetof(TriVertex, u) + 4 &&
                offsetof(TriVertex, b) == offsetof(TriVertex, u) + 16 &&
                sizeof(TriVertex) >= offsetof(TriVertex, u) + 32);
  static_assert(offsetof(InterpDeltas, db_dx) == 16 && offsetof(InterpDeltas, du_dy) == 20 &&
                offsetof(InterpDeltas, db_dy) == 36);
  const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&A.u));
  const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&B.u));
  const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&C.u));
  const __m256i ba = _mm256_sub_epi32(b, a), cb = _mm256_sub_epi32(c, b);
  const __m256d divisor = _mm256_set1_pd(static_cast<double>(area));
  const __m256i kept = _mm256_setr_epi32(-T, -T, -G, -G, -G, 0, 0, 0);
  const __m256i dx = _mm256_sub_epi32(_mm256_mullo_epi32(ba, _mm256_set1_epi32(C.y - B.y)),
                                      _mm256_mullo_epi32(cb, _mm256_set1_epi32(B.y - A.y)));
  const __m256i dy = _mm256_sub_epi32(_mm256_mullo_epi32(cb, _mm256_set1_epi32(B.x - A.x)),
                                      _mm256_mullo_epi32(ba, _mm256_set1_epi32(C.x - B.x)));
  _mm256_maskstore_epi32(&deltas.du_dx, kept, gradientsWide(dx, divisor));
  _mm256_maskstore_epi32(&deltas.du_dy, kept, gradientsWide(dy, divisor));
  return true;
}

// One half of a triangle: the left (0) and right (1) edge on the start
// line and their steps per line. Walking down stops before end_line;
// walking up steps back first and ends on end_line.
struct TriangleHalf {
  std::int64_t edge_x[2];
  std::int64_t edge_step[2];
  std::int32_t start_line;
  std::int32_t end_line;
  bool walk_up;
};

// Whether every row of a half lies inside the drawing area and is drawn:
// lines firstLine, firstLine + direction, ... (lines of them, 1 or more),
// whose edges start at left and right and move by leftStep and rightStep a
// line, all inside the area, none withheld for the displayed field, every
// left column at or right of ClipX0 and every right end at or left of
// ClipX1 + 1, lines and left columns within -1024..1023 (their low 11 bits
// read as a signed number are themselves). An edge moves linearly, so its
// first and last lines bound all of them, and edges whose ends are that
// small cannot have wrapped in between. An edge whose last position does
// not fit in 64 bits is answered false, which only costs the full tests.
[[gnu::always_inline]] inline bool halfInsideDrawingArea(const GPU_State& gpu, std::int32_t firstLine,
                                                         std::int32_t lines, std::int32_t direction,
                                                         std::int64_t left, std::int64_t leftStep,
                                                         std::int64_t right, std::int64_t rightStep) {
  if (LineSkipActive(gpu)) return false;
  const auto within = [](std::int64_t value, std::int64_t low, std::int64_t high) {
    return value >= low && value <= high;
  };
  const std::int64_t lastLine = firstLine + static_cast<std::int64_t>(lines - 1) * direction;
  const std::int64_t lineLow = std::max<std::int64_t>(gpu.ClipY0, -1024);
  const std::int64_t lineHigh = std::min<std::int64_t>(gpu.ClipY1, 1023);
  if (!within(firstLine, lineLow, lineHigh) || !within(lastLine, lineLow, lineHigh)) return false;
  const auto columns = [&](std::int64_t first, std::int64_t step, std::int64_t low, std::int64_t high) {
    std::int64_t travel, last;
    if (__builtin_mul_overflow(static_cast<std::int64_t>(lines - 1), step, &travel) ||
        __builtin_add_overflow(first, travel, &last)) {
      return false;
    }
    return within(first >> 32, low, high) && within(last >> 32, low, high);
  };
  return columns(left, leftStep, std::max<std::int64_t>(gpu.ClipX0, -1024), 1023) &&
         columns(right, rightStep, -1024, std::min<std::int64_t>(std::int64_t{gpu.ClipX1} + 1, 1024));
}

// The walk of a half from its first line, in either direction: walking up
// steps back before each line, walking down after it, so both take one
// loop. False when the half has no line.
[[gnu::always_inline]] inline bool startHalf(const TriangleHalf& half, EdgeWalk& walk) {
  const bool up = half.walk_up;
  const std::int32_t lines = up ? half.start_line - half.end_line : half.end_line - half.start_line;
  if (lines <= 0) return false;
  walk.leftStep = up ? -half.edge_step[0] : half.edge_step[0];
  walk.rightStep = up ? -half.edge_step[1] : half.edge_step[1];
  walk.direction = up ? -1 : 1;
  walk.line = half.start_line;
  walk.left = half.edge_x[0];
  walk.right = half.edge_x[1];
  if (up) {
    --walk.line;
    walk.left = wrapAdd(walk.left, walk.leftStep);
    walk.right = wrapAdd(walk.right, walk.rightStep);
  }
  // The walk ends on the line past its last rather than on a count, which
  // spares a register in the row loop.
  walk.stop = walk.line + lines * walk.direction;
  return true;
}

// halfInsideDrawingArea for the rows a walk has before it.
[[gnu::always_inline]] inline bool walkInsideDrawingArea(const GPU_State& gpu, const EdgeWalk& walk) {
  return halfInsideDrawingArea(gpu, walk.line, (walk.stop - walk.line) * walk.direction, walk.direction, walk.left,
                               walk.leftStep, walk.right, walk.rightStep);
}

// Lines are clipped by their low 11 bits read as a signed number. A line
// above the drawing area costs 2 while it is walked towards the area, and
// the first line past its far side ends the half. The span is called as
// span(inside, line, left column, right end), inside a std::bool_constant
// that is true when every row of the walk lies inside the drawing area and
// is drawn (walkInsideDrawingArea), so its admission need only test the
// row's width.
template <bool inside, class Span>
[[gnu::always_inline]] inline void walkLines(GPU_State& gpu, EdgeWalk walk, Span&& span) {
  // Lines are compared with their sign turned by the direction, so the far
  // side (past which the half ends) and the near side (before which lines
  // are only charged) are each one comparison whichever way it walks.
  const bool up = walk.direction < 0;
  const std::int32_t farSide = up ? -gpu.ClipY0 : gpu.ClipY1, nearSide = up ? -gpu.ClipY1 : gpu.ClipY0;
  do {
    if constexpr (inside) {
      span(std::true_type{}, walk.line, walk.leftColumn(), walk.rightColumn());
    } else {
      const std::int32_t y = GPU_SignExtend11(static_cast<std::uint32_t>(walk.line));
      if (y * walk.direction > farSide) return;
      if (y * walk.direction < nearSide) {
        GPU_ChargeDrawTime(gpu, 2);
      } else {
        span(std::false_type{}, walk.line, walk.leftColumn(), walk.rightColumn());
      }
    }
    walk.next();
  } while (walk.line != walk.stop);
}

// One half walked, its span told whether every row lies inside the drawing
// area.
template <class Span>
[[gnu::always_inline]] inline void walkHalf(GPU_State& gpu, const TriangleHalf& half, Span&& span) {
  EdgeWalk walk;
  if (!startHalf(half, walk)) return;
  if (walkInsideDrawingArea(gpu, walk)) {
    walkLines<true>(gpu, walk, span);
  } else {
    walkLines<false>(gpu, walk, span);
  }
}

// Sorts the vertices by y (equal lines keep their order) and answers the
// sorted slot of the anchor: the leftmost vertex as they arrived, ties going
// to vertex 1 over 0, 2 over 1, and 0 over 2.
[[gnu::always_inline]] inline int sortVertices(TriVertex* vertices) {
  unsigned mask;
  if (vertices[1].x <= vertices[0].x) {
    mask = vertices[2].x <= vertices[1].x ? 4 : 2;
  } else {
    mask = vertices[2].x < vertices[0].x ? 4 : 1;
  }
  const auto order = [&](int a, int b) {
    if (vertices[b].y < vertices[a].y) {
      std::swap(vertices[a], vertices[b]);
      const unsigned bitA = (mask >> a) & 1, bitB = (mask >> b) & 1;
      mask = (mask & ~((1u << a) | (1u << b))) | (bitA << b) | (bitB << a);
    }
  };
  order(1, 2);
  order(0, 1);
  order(1, 2);
  return static_cast<int>(mask >> 1);
}

// The member body up to its halves; wide: built inside a wide member. Each
// half is handed to walk with the start values and, when textured, the
// gradients and whether the perspective values are valid.
template <int G, int T, bool wide = false, class Walk>
[[gnu::always_inline]] inline void drawTriangleHalves(TriVertex* vertices, bool perspective, Walk&& walk) {
  const int k = sortVertices(vertices);
  const TriVertex &A = vertices[0], &B = vertices[1], &C = vertices[2], &K = vertices[k];
  if (A.y == C.y) return;

  InterpDeltas deltas{};
  if constexpr (wide) {
    if (!calcIDeltasWide<G, T>(deltas, A, B, C)) return;
  } else {
    if (!CalcIDeltas<G, T>(deltas, A, B, C)) return;
  }
  bool perspectiveValid = false;
  if constexpr (T == 1) perspectiveValid = perspective && CalcIDeltas_Persp(deltas, A, B, C);

  InterpValues values{};
  const auto anchored = [](std::int32_t c) { return (static_cast<std::uint32_t>(c) << 24) | 0x800000u; };
  values.u = anchored(K.u);
  values.v = anchored(K.v);
  values.r = anchored(K.r);
  values.g = anchored(K.g);
  values.b = anchored(K.b);
  AddIDeltas_DX<T == 1, G == 1>(values, deltas, -K.x);
  AddIDeltas_DY<T == 1, G == 1>(values, deltas, -K.y);
  if (perspectiveValid) {
    const float q = 1.0f / K.precise[2];
    const float fx = K.precise[0], fy = K.precise[1];
    values.w = q - (deltas.dw_dx * fx + deltas.dw_dy * fy);
    values.uw = q * static_cast<float>(K.u) - (deltas.duw_dx * fx + deltas.duw_dy * fy);
    values.vw = q * static_cast<float>(K.v) - (deltas.dvw_dx * fx + deltas.dvw_dy * fy);
  }

  const std::int64_t longStep = MakePolyXFPStep(C.x - A.x, C.y - A.y);
  const std::int64_t upperStep = A.y == B.y ? 0 : MakePolyXFPStep(B.x - A.x, B.y - A.y);
  const std::int64_t lowerStep = B.y == C.y ? 0 : MakePolyXFPStep(C.x - B.x, C.y - B.y);
  const bool shortEdgesRight = A.y == B.y ? B.x > A.x : upperStep > longStep;
  const int shortSide = shortEdgesRight ? 1 : 0;
  // The long edge is always measured from A, a short edge from the vertex
  // its half is walked away from.
  const auto half = [&](const TriVertex& start, const TriVertex& end, std::int64_t shortStep) {
    TriangleHalf h;
    h.start_line = start.y;
    h.end_line = end.y;
    h.walk_up = end.y < start.y;
    h.edge_x[shortSide] = MakePolyXFP(start.x);
    h.edge_step[shortSide] = shortStep;
    h.edge_x[1 - shortSide] =
        wrapAdd(MakePolyXFP(A.x), static_cast<std::int64_t>(static_cast<std::uint64_t>(start.y - A.y) *
                                                            static_cast<std::uint64_t>(longStep)));
    h.edge_step[1 - shortSide] = longStep;
    return h;
  };
  // One walk laid down for both halves keeps the span body in one copy.
  const TriangleHalf halves[2] = {
      k == 0 ? half(A, B, upperStep) : k == 1 ? half(B, C, lowerStep) : half(C, B, lowerStep),
      k == 0 ? half(B, C, lowerStep) : half(B, A, upperStep)};
  for (const TriangleHalf& h : halves) walk(h, values, deltas, perspectiveValid);
}

// The member body. The span sees whether the half lies inside the drawing
// area (as walkHalf tells it), the line as walked, the whole parts of the
// two edges and what drawTriangleHalves hands a half.
template <int G, int T, class Span>
[[gnu::always_inline]] inline void drawTriangle(GPU_State& gpu, TriVertex* vertices, bool perspective, Span&& span) {
  drawTriangleHalves<G, T>(
      vertices, perspective,
      [&](const TriangleHalf& half, const InterpValues& values, const InterpDeltas& deltas, bool perspectiveValid)
          __attribute__((always_inline)) {
            walkHalf(gpu, half, [&](auto inside, std::int32_t line, std::int32_t xStart, std::int32_t xEnd)
                                    __attribute__((always_inline)) {
                                      span(inside, line, xStart, xEnd, values, deltas, perspectiveValid);
                                    });
          });
}

}  // namespace gpu_triangle

template <int G, int T, GPU_Blend BM, int TM, int MO, int ME>
void GPU_Triangle<G, T, BM, TM, MO, ME>::DrawTriangle(GPU_State& gpu, TriVertex* vertices)
  requires(T == 0)
{
  gpu_triangle::drawTriangle<G, T>(gpu, vertices, false,
                                   [&](auto inside, std::int32_t y, std::int32_t xStart, std::int32_t xEnd,
                                       const InterpValues& values, const InterpDeltas& deltas, bool) {
                                     constexpr bool kInside = decltype(inside)::value;
                                     if constexpr (G == 0) {
                                       gpu_triangle::drawFlatSpan<BM, ME == 1, kInside>(gpu, y, xStart, xEnd, values);
                                     } else {
                                       gpu_triangle::drawGouraudSpan<BM, ME == 1, kInside>(gpu, y, xStart, xEnd,
                                                                                          values, deltas);
                                     }
                                   });
}

namespace gpu_triangle {

// A textured member's whole body: its rows walked, admitted, batched and
// drawn.
template <int G, GPU_Blend BM, int TM, int MO, int ME, bool wide = false>
[[gnu::always_inline]] inline void drawTexturedTriangle(GPU_State& gpu, TriVertex* vertices, bool perspective) {
  FirstRowTexturedRows<G == 1 && TM == 1, MO> rows;
  TexturedBatch<G, BM, TM, MO, ME == 1> batch;
  drawTriangleHalves<G, 1, wide>(
      vertices, perspective,
      [&](const TriangleHalf& half, const InterpValues& values, const InterpDeltas& deltas, bool valid)
          __attribute__((always_inline)) {
            const auto span = [&](auto inside, std::int32_t y, std::int32_t xStart, std::int32_t xEnd)
                                  __attribute__((always_inline)) {
                                    constexpr bool kInside = decltype(inside)::value;
                                    if (rows.batched()) [[likely]] {
                                      drawTexturedSpan<G, BM, TM, MO, ME == 1, kInside, true, wide>(
                                          gpu, y, xStart, xEnd, values, deltas, rows.batchedRows(), valid, batch);
                                    } else {
                                      drawTexturedSpan<G, BM, TM, MO, ME == 1, kInside, false, wide>(
                                          gpu, y, xStart, xEnd, values, deltas, rows.at(gpu, deltas, valid), valid,
                                          batch);
                                    }
                                  };
            EdgeWalk walk;
            if (!startHalf(half, walk)) return;
            if (!walkInsideDrawingArea(gpu, walk)) return walkLines<false>(gpu, walk, span);
            // A half inside the drawing area decides once whether all its
            // rows go into the batch. Making the rows before its first row
            // is drawn changes nothing but the work, should none be.
            const auto& made = rows.at(gpu, deltas, valid);
            if (rows.batched()) [[likely]] return batch.addRows(gpu, made, walk, values, deltas);
            walkLines<true>(gpu, walk, span);
          });
  if (const auto* made = rows.made()) batch.flush(gpu, *made);
}

// The same body built for AVX2 as a whole, for the wide level: a row's
// interpolants take one multiply a lane where the baseline needs two and
// their shuffles, and the three-operand forms spare the copies. Its
// gradients come from calcIDeltasWide, whose values are CalcIDeltas's;
// the rest is the same source, so no pixel can differ by level.
template <int G, GPU_Blend BM, int TM, int MO, int ME>
[[gnu::target("avx2"), gnu::noinline]] void drawTexturedTriangleWide(GPU_State& gpu, TriVertex* vertices,
                                                                     bool perspective) {
  drawTexturedTriangle<G, BM, TM, MO, ME, true>(gpu, vertices, perspective);
}

}  // namespace gpu_triangle

template <int G, int T, GPU_Blend BM, int TM, int MO, int ME>
void GPU_Triangle<G, T, BM, TM, MO, ME>::DrawTriangle(GPU_State& gpu, TriVertex* vertices, bool perspective)
  requires(T == 1)
{
  if (gpu_vector_level >= GPU_VectorLevel::wide) {
    gpu_triangle::drawTexturedTriangleWide<G, BM, TM, MO, ME>(gpu, vertices, perspective);
  } else {
    gpu_triangle::drawTexturedTriangle<G, BM, TM, MO, ME>(gpu, vertices, perspective);
  }
}
