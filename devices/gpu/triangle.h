#pragma once
#include <cstdint>

#include "devices/gpu/gpu_common.h"

// The triangle rasterizers of the GPU core: one member per shading (G: 0
// flat, 1 Gouraud), texturing (T), blend (BM), modulation of the texel by the
// vertex colour (TM: 1 modulated, 0 raw), texture depth (MO: 0 4-bit CLUT,
// 1 8-bit CLUT, 2 15-bit direct) and mask evaluation (ME). A member's letters
// are fixed when it is built, so its pixel loop tests none of them. The
// bodies live in the family translation units; triangle_members.h names
// every member the way the command table does.

// Interpolants handed from a triangle to each of its spans: the plane value
// at column 0 of line 0, 8.24 fixed point plus one half, wrapping modulo
// 2^32, read as bits 24 to 31. w, uw and vw (1/w, u/w and v/w at the origin)
// are set only when the triangle's perspective deltas are valid.
struct InterpValues {
  std::uint32_t u, v, r, g, b;
  float w, uw, vw;
};

// Per-column (_dx) and per-line (_dy) increments of one triangle, 8.24 with
// the low 12 bits zero; the float block belongs to the perspective path. A
// triangle fills only what its kind carries.
struct InterpDeltas {
  std::int32_t du_dx, dv_dx, dr_dx, dg_dx, db_dx;
  std::int32_t du_dy, dv_dy, dr_dy, dg_dy, db_dy;
  float dw_dx, dw_dy, duw_dx, duw_dy, dvw_dx, dvw_dy;
  float u_min, u_max, v_min, v_max;
};

// One member. DrawTriangle sorts the caller's three vertices by y in place,
// walks the rows inside ClipY0..ClipY1 and hands each to DrawSpan, which
// covers columns x_start <= x < x_end of line y after its own clip.
// perspective asks for perspective-correct texels; it takes effect only
// when the vertices carry precise positions and w (precise[0..2]).
template <int G, int T, GPU_Blend BM, int TM, int MO, int ME>
struct GPU_Triangle {
  static_assert(G == 0 || G == 1);
  static_assert(T == 1 || (TM == 0 && MO == 0), "untextured members carry TM0 and MO0");
  static_assert(TM == 0 || TM == 1);
  static_assert(MO >= 0 && MO <= 2);
  static_assert(ME == 0 || ME == 1);

  static void DrawTriangle(GPU_State& gpu, TriVertex* vertices)
    requires(T == 0);
  static void DrawTriangle(GPU_State& gpu, TriVertex* vertices, bool perspective)
    requires(T == 1);

  static void DrawSpan(GPU_State& gpu, std::int32_t y, std::int32_t x_start, std::int32_t x_end,
                       InterpValues values)
    requires(G == 0 && T == 0);
  static void DrawSpan(GPU_State& gpu, std::int32_t y, std::int32_t x_start, std::int32_t x_end,
                       InterpValues values, const InterpDeltas& deltas)
    requires(G == 1 && T == 0);
  static void DrawSpan(GPU_State& gpu, std::int32_t y, std::int32_t x_start, std::int32_t x_end,
                       InterpValues values, const InterpDeltas& deltas, bool perspective)
    requires(T == 1);
};

using GPU_UntexturedTriangleFn = void (*)(GPU_State& gpu, TriVertex* vertices);
using GPU_TexturedTriangleFn = void (*)(GPU_State& gpu, TriVertex* vertices, bool perspective);
using GPU_FlatSpanFn = void (*)(GPU_State& gpu, std::int32_t y, std::int32_t x_start, std::int32_t x_end,
                                InterpValues values);
using GPU_GouraudSpanFn = void (*)(GPU_State& gpu, std::int32_t y, std::int32_t x_start, std::int32_t x_end,
                                   InterpValues values, const InterpDeltas& deltas);
using GPU_TexturedSpanFn = void (*)(GPU_State& gpu, std::int32_t y, std::int32_t x_start, std::int32_t x_end,
                                    InterpValues values, const InterpDeltas& deltas, bool perspective);

// Screen-space gradients of 1/w, u/w and v/w and the vertex u, v ranges of
// the sorted vertices A, B, C from their precise positions and w. False,
// with nothing written, when the float area is too small to divide by.
bool CalcIDeltas_Persp(InterpDeltas& deltas, const TriVertex& A, const TriVertex& B, const TriVertex& C);
