/*
 * Binds each GPU_Triangle member and its span routine to an inline constexpr function pointer
 * whose name spells its template arguments: G, T, the blend, TM, MO and ME. The pointer type picks
 * among the constrained overloads. GPU_UntexturedTriangleFn selects the two-argument DrawTriangle
 * that only T 0 satisfies, and GPU_TexturedTriangleFn the one with perspective that only T 1
 * satisfies. The three span types match the flat untextured, Gouraud untextured and textured
 * DrawSpan in turn. Taking an address odr-uses that specialisation, so some translation unit must
 * emit its definition or the link fails. Being inline constexpr, each constant has one definition
 * shared by every unit that includes it.
 */
#pragma once
#include "devices/gpu/triangle.h"

// Every triangle member and its span under the name the command table
// gives it: DrawTriangle_ or DrawSpan_ and the letters g, t, BM, TM, MO, ME.

inline constexpr GPU_UntexturedTriangleFn DrawTriangle_g0_t0_BMopaque_TM0_MO0_ME0 =
    &GPU_Triangle<0, 0, GPU_Blend::opaque, 0, 0, 0>::DrawTriangle;
// A flat untextured span takes no deltas, only the plane values at the origin, because with G 0
// and T 0 nothing is stepped across the row. Binding this member to GPU_GouraudSpanFn instead
// would not compile, since no DrawSpan overload with that parameter list has its requires clause
// met by G 0 and T 0.
inline constexpr GPU_FlatSpanFn DrawSpan_g0_t0_BMopaque_TM0_MO0_ME0 =
    &GPU_Triangle<0, 0, GPU_Blend::opaque, 0, 0, 0>::DrawSpan;
// Differs from the member above only in its last template argument, mask evaluation. The compiler
// checks only that the pointer type matches an overload whose constraint holds. It never checks
// that the letters of the name equal the arguments, so the two must be kept in step by hand.
inline constexpr GPU_UntexturedTriangleFn DrawTriangle_g0_t0_BMopaque_TM0_MO0_ME1 =
    &GPU_Triangle<0, 0, GPU_Blend::opaque, 0, 0, 1>::DrawTriangle;
inline constexpr GPU_FlatSpanFn DrawSpan_g0_t0_BMopaque_TM0_MO0_ME1 =
    &GPU_Triangle<0, 0, GPU_Blend::opaque, 0, 0, 1>::DrawSpan;
// The untextured flat block runs through the blends in the order opaque, avg, add, sub, addq, each
// with ME 0 and then ME 1. That gives 5 × 2 = 10 members and 20 constants.
inline constexpr GPU_UntexturedTriangleFn DrawTriangle_g0_t0_BMavg_TM0_MO0_ME0 =
    &GPU_Triangle<0, 0, GPU_Blend::avg, 0, 0, 0>::DrawTriangle;
inline constexpr GPU_FlatSpanFn DrawSpan_g0_t0_BMavg_TM0_MO0_ME0 =
    &GPU_Triangle<0, 0, GPU_Blend::avg, 0, 0, 0>::DrawSpan;
inline constexpr GPU_UntexturedTriangleFn DrawTriangle_g0_t0_BMavg_TM0_MO0_ME1 =
    &GPU_Triangle<0, 0, GPU_Blend::avg, 0, 0, 1>::DrawTriangle;
inline constexpr GPU_FlatSpanFn DrawSpan_g0_t0_BMavg_TM0_MO0_ME1 =
    &GPU_Triangle<0, 0, GPU_Blend::avg, 0, 0, 1>::DrawSpan;
// Untextured members are held to TM 0 and MO 0 by the static_assert in GPU_Triangle. A constant
// named, for example, with TM1 but bound to GPU_Triangle<0, 0, GPU_Blend::add, 1, 0, 0> would stop
// the build rather than produce a pointer.
inline constexpr GPU_UntexturedTriangleFn DrawTriangle_g0_t0_BMadd_TM0_MO0_ME0 =
    &GPU_Triangle<0, 0, GPU_Blend::add, 0, 0, 0>::DrawTriangle;
inline constexpr GPU_FlatSpanFn DrawSpan_g0_t0_BMadd_TM0_MO0_ME0 =
    &GPU_Triangle<0, 0, GPU_Blend::add, 0, 0, 0>::DrawSpan;
inline constexpr GPU_UntexturedTriangleFn DrawTriangle_g0_t0_BMadd_TM0_MO0_ME1 =
    &GPU_Triangle<0, 0, GPU_Blend::add, 0, 0, 1>::DrawTriangle;
inline constexpr GPU_FlatSpanFn DrawSpan_g0_t0_BMadd_TM0_MO0_ME1 =
    &GPU_Triangle<0, 0, GPU_Blend::add, 0, 0, 1>::DrawSpan;
// The subtract blend members share the two-argument triangle signature and the values-only span
// signature of every flat untextured member. The blend is a template argument, fixed when the
// member is built, so the pointer type never depends on it.
inline constexpr GPU_UntexturedTriangleFn DrawTriangle_g0_t0_BMsub_TM0_MO0_ME0 =
    &GPU_Triangle<0, 0, GPU_Blend::sub, 0, 0, 0>::DrawTriangle;
inline constexpr GPU_FlatSpanFn DrawSpan_g0_t0_BMsub_TM0_MO0_ME0 =
    &GPU_Triangle<0, 0, GPU_Blend::sub, 0, 0, 0>::DrawSpan;
inline constexpr GPU_UntexturedTriangleFn DrawTriangle_g0_t0_BMsub_TM0_MO0_ME1 =
    &GPU_Triangle<0, 0, GPU_Blend::sub, 0, 0, 1>::DrawTriangle;
inline constexpr GPU_FlatSpanFn DrawSpan_g0_t0_BMsub_TM0_MO0_ME1 =
    &GPU_Triangle<0, 0, GPU_Blend::sub, 0, 0, 1>::DrawSpan;
// addq closes the flat untextured list. The constants that follow start the textured members,
// whose triangle pointer type carries the extra perspective flag.
inline constexpr GPU_UntexturedTriangleFn DrawTriangle_g0_t0_BMaddq_TM0_MO0_ME0 =
    &GPU_Triangle<0, 0, GPU_Blend::addq, 0, 0, 0>::DrawTriangle;
inline constexpr GPU_FlatSpanFn DrawSpan_g0_t0_BMaddq_TM0_MO0_ME0 =
    &GPU_Triangle<0, 0, GPU_Blend::addq, 0, 0, 0>::DrawSpan;
inline constexpr GPU_UntexturedTriangleFn DrawTriangle_g0_t0_BMaddq_TM0_MO0_ME1 =
    &GPU_Triangle<0, 0, GPU_Blend::addq, 0, 0, 1>::DrawTriangle;
inline constexpr GPU_FlatSpanFn DrawSpan_g0_t0_BMaddq_TM0_MO0_ME1 =
    &GPU_Triangle<0, 0, GPU_Blend::addq, 0, 0, 1>::DrawSpan;
// First textured member. T 1 moves DrawTriangle to the overload that takes perspective, so a
// caller through this pointer must pass it even for a 4-bit CLUT member. GPU_Triangle applies it
// only when the vertices carry precise positions and w.
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g0_t1_BMopaque_TM1_MO0_ME0 =
    &GPU_Triangle<0, 1, GPU_Blend::opaque, 1, 0, 0>::DrawTriangle;
// Even with G 0 the textured span takes an InterpDeltas. DrawSpan has a single overload for T 1
// whatever G is, and u and v still need their per-column steps du_dx and dv_dx across the row.
inline constexpr GPU_TexturedSpanFn DrawSpan_g0_t1_BMopaque_TM1_MO0_ME0 =
    &GPU_Triangle<0, 1, GPU_Blend::opaque, 1, 0, 0>::DrawSpan;
// MO 1 is the next texture depth. Within each textured block the depth runs 0, 1, 2 with ME 0 and
// then 0, 1, 2 again with ME 1, six members for each pair of blend and modulation.
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g0_t1_BMopaque_TM1_MO1_ME0 =
    &GPU_Triangle<0, 1, GPU_Blend::opaque, 1, 1, 0>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g0_t1_BMopaque_TM1_MO1_ME0 =
    &GPU_Triangle<0, 1, GPU_Blend::opaque, 1, 1, 0>::DrawSpan;
// The static_assert admits only depths 0 to 2, so this MO 2 member is the last depth of its half.
// A name with MO3 could not be bound to any member.
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g0_t1_BMopaque_TM1_MO2_ME0 =
    &GPU_Triangle<0, 1, GPU_Blend::opaque, 1, 2, 0>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g0_t1_BMopaque_TM1_MO2_ME0 =
    &GPU_Triangle<0, 1, GPU_Blend::opaque, 1, 2, 0>::DrawSpan;
// ME 1 half of the opaque modulated block. As an example, DrawSpan_g0_t1_BMopaque_TM1_MO0_ME1
// traces to GPU_Triangle<0, 1, GPU_Blend::opaque, 1, 0, 1>: flat, textured, opaque, modulated,
// depth 0, mask evaluation on.
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g0_t1_BMopaque_TM1_MO0_ME1 =
    &GPU_Triangle<0, 1, GPU_Blend::opaque, 1, 0, 1>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g0_t1_BMopaque_TM1_MO0_ME1 =
    &GPU_Triangle<0, 1, GPU_Blend::opaque, 1, 0, 1>::DrawSpan;
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g0_t1_BMopaque_TM1_MO1_ME1 =
    &GPU_Triangle<0, 1, GPU_Blend::opaque, 1, 1, 1>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g0_t1_BMopaque_TM1_MO1_ME1 =
    &GPU_Triangle<0, 1, GPU_Blend::opaque, 1, 1, 1>::DrawSpan;
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g0_t1_BMopaque_TM1_MO2_ME1 =
    &GPU_Triangle<0, 1, GPU_Blend::opaque, 1, 2, 1>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g0_t1_BMopaque_TM1_MO2_ME1 =
    &GPU_Triangle<0, 1, GPU_Blend::opaque, 1, 2, 1>::DrawSpan;
// For the opaque blend the raw TM 0 block follows directly after its TM 1 block. For avg to addq,
// all four TM 1 blocks come first and their TM 0 blocks follow together. The compiler attaches no
// meaning to this order, since each constant is reached by its name.
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g0_t1_BMopaque_TM0_MO0_ME0 =
    &GPU_Triangle<0, 1, GPU_Blend::opaque, 0, 0, 0>::DrawTriangle;
// TM 0 leaves the texel unmodulated, yet the span pointer type is the same as for TM 1. The
// signature depends only on T (and on G when T is 0), so TM never changes which pointer type a
// constant needs.
inline constexpr GPU_TexturedSpanFn DrawSpan_g0_t1_BMopaque_TM0_MO0_ME0 =
    &GPU_Triangle<0, 1, GPU_Blend::opaque, 0, 0, 0>::DrawSpan;
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g0_t1_BMopaque_TM0_MO1_ME0 =
    &GPU_Triangle<0, 1, GPU_Blend::opaque, 0, 1, 0>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g0_t1_BMopaque_TM0_MO1_ME0 =
    &GPU_Triangle<0, 1, GPU_Blend::opaque, 0, 1, 0>::DrawSpan;
// Raw texels at depth 2. The member's type list differs from the TM 1 member at that depth only in
// the fourth template argument, which the name carries as TM0.
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g0_t1_BMopaque_TM0_MO2_ME0 =
    &GPU_Triangle<0, 1, GPU_Blend::opaque, 0, 2, 0>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g0_t1_BMopaque_TM0_MO2_ME0 =
    &GPU_Triangle<0, 1, GPU_Blend::opaque, 0, 2, 0>::DrawSpan;
// Counting the opaque textured set: 2 modulations × 3 depths × 2 mask settings gives 12 members
// and 24 constants. Each later blend repeats the same 12, split between its TM 1 and TM 0 blocks.
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g0_t1_BMopaque_TM0_MO0_ME1 =
    &GPU_Triangle<0, 1, GPU_Blend::opaque, 0, 0, 1>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g0_t1_BMopaque_TM0_MO0_ME1 =
    &GPU_Triangle<0, 1, GPU_Blend::opaque, 0, 0, 1>::DrawSpan;
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g0_t1_BMopaque_TM0_MO1_ME1 =
    &GPU_Triangle<0, 1, GPU_Blend::opaque, 0, 1, 1>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g0_t1_BMopaque_TM0_MO1_ME1 =
    &GPU_Triangle<0, 1, GPU_Blend::opaque, 0, 1, 1>::DrawSpan;
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g0_t1_BMopaque_TM0_MO2_ME1 =
    &GPU_Triangle<0, 1, GPU_Blend::opaque, 0, 2, 1>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g0_t1_BMopaque_TM0_MO2_ME1 =
    &GPU_Triangle<0, 1, GPU_Blend::opaque, 0, 2, 1>::DrawSpan;
// avg with modulation. Its six TM 1 members come here, while its six TM 0 members appear further
// on, after the addq TM 1 block.
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g0_t1_BMavg_TM1_MO0_ME0 =
    &GPU_Triangle<0, 1, GPU_Blend::avg, 1, 0, 0>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g0_t1_BMavg_TM1_MO0_ME0 =
    &GPU_Triangle<0, 1, GPU_Blend::avg, 1, 0, 0>::DrawSpan;
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g0_t1_BMavg_TM1_MO1_ME0 =
    &GPU_Triangle<0, 1, GPU_Blend::avg, 1, 1, 0>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g0_t1_BMavg_TM1_MO1_ME0 =
    &GPU_Triangle<0, 1, GPU_Blend::avg, 1, 1, 0>::DrawSpan;
// Each DrawTriangle and DrawSpan pair here is bound from one specialisation. A span taken from
// this pair therefore carries the same blend, depth and mask setting as its triangle.
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g0_t1_BMavg_TM1_MO2_ME0 =
    &GPU_Triangle<0, 1, GPU_Blend::avg, 1, 2, 0>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g0_t1_BMavg_TM1_MO2_ME0 =
    &GPU_Triangle<0, 1, GPU_Blend::avg, 1, 2, 0>::DrawSpan;
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g0_t1_BMavg_TM1_MO0_ME1 =
    &GPU_Triangle<0, 1, GPU_Blend::avg, 1, 0, 1>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g0_t1_BMavg_TM1_MO0_ME1 =
    &GPU_Triangle<0, 1, GPU_Blend::avg, 1, 0, 1>::DrawSpan;
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g0_t1_BMavg_TM1_MO1_ME1 =
    &GPU_Triangle<0, 1, GPU_Blend::avg, 1, 1, 1>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g0_t1_BMavg_TM1_MO1_ME1 =
    &GPU_Triangle<0, 1, GPU_Blend::avg, 1, 1, 1>::DrawSpan;
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g0_t1_BMavg_TM1_MO2_ME1 =
    &GPU_Triangle<0, 1, GPU_Blend::avg, 1, 2, 1>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g0_t1_BMavg_TM1_MO2_ME1 =
    &GPU_Triangle<0, 1, GPU_Blend::avg, 1, 2, 1>::DrawSpan;
// add with modulation, in the same six-member layout: MO 0 to 2 with ME 0, then MO 0 to 2 with ME
// 1.
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g0_t1_BMadd_TM1_MO0_ME0 =
    &GPU_Triangle<0, 1, GPU_Blend::add, 1, 0, 0>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g0_t1_BMadd_TM1_MO0_ME0 =
    &GPU_Triangle<0, 1, GPU_Blend::add, 1, 0, 0>::DrawSpan;
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g0_t1_BMadd_TM1_MO1_ME0 =
    &GPU_Triangle<0, 1, GPU_Blend::add, 1, 1, 0>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g0_t1_BMadd_TM1_MO1_ME0 =
    &GPU_Triangle<0, 1, GPU_Blend::add, 1, 1, 0>::DrawSpan;
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g0_t1_BMadd_TM1_MO2_ME0 =
    &GPU_Triangle<0, 1, GPU_Blend::add, 1, 2, 0>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g0_t1_BMadd_TM1_MO2_ME0 =
    &GPU_Triangle<0, 1, GPU_Blend::add, 1, 2, 0>::DrawSpan;
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g0_t1_BMadd_TM1_MO0_ME1 =
    &GPU_Triangle<0, 1, GPU_Blend::add, 1, 0, 1>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g0_t1_BMadd_TM1_MO0_ME1 =
    &GPU_Triangle<0, 1, GPU_Blend::add, 1, 0, 1>::DrawSpan;
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g0_t1_BMadd_TM1_MO1_ME1 =
    &GPU_Triangle<0, 1, GPU_Blend::add, 1, 1, 1>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g0_t1_BMadd_TM1_MO1_ME1 =
    &GPU_Triangle<0, 1, GPU_Blend::add, 1, 1, 1>::DrawSpan;
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g0_t1_BMadd_TM1_MO2_ME1 =
    &GPU_Triangle<0, 1, GPU_Blend::add, 1, 2, 1>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g0_t1_BMadd_TM1_MO2_ME1 =
    &GPU_Triangle<0, 1, GPU_Blend::add, 1, 2, 1>::DrawSpan;
// sub with modulation. A slip that bound a BMsub name to GPU_Blend::add would still compile, since
// both have the same pointer type. The name and the third template argument need to be checked
// together.
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g0_t1_BMsub_TM1_MO0_ME0 =
    &GPU_Triangle<0, 1, GPU_Blend::sub, 1, 0, 0>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g0_t1_BMsub_TM1_MO0_ME0 =
    &GPU_Triangle<0, 1, GPU_Blend::sub, 1, 0, 0>::DrawSpan;
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g0_t1_BMsub_TM1_MO1_ME0 =
    &GPU_Triangle<0, 1, GPU_Blend::sub, 1, 1, 0>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g0_t1_BMsub_TM1_MO1_ME0 =
    &GPU_Triangle<0, 1, GPU_Blend::sub, 1, 1, 0>::DrawSpan;
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g0_t1_BMsub_TM1_MO2_ME0 =
    &GPU_Triangle<0, 1, GPU_Blend::sub, 1, 2, 0>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g0_t1_BMsub_TM1_MO2_ME0 =
    &GPU_Triangle<0, 1, GPU_Blend::sub, 1, 2, 0>::DrawSpan;
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g0_t1_BMsub_TM1_MO0_ME1 =
    &GPU_Triangle<0, 1, GPU_Blend::sub, 1, 0, 1>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g0_t1_BMsub_TM1_MO0_ME1 =
    &GPU_Triangle<0, 1, GPU_Blend::sub, 1, 0, 1>::DrawSpan;
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g0_t1_BMsub_TM1_MO1_ME1 =
    &GPU_Triangle<0, 1, GPU_Blend::sub, 1, 1, 1>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g0_t1_BMsub_TM1_MO1_ME1 =
    &GPU_Triangle<0, 1, GPU_Blend::sub, 1, 1, 1>::DrawSpan;
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g0_t1_BMsub_TM1_MO2_ME1 =
    &GPU_Triangle<0, 1, GPU_Blend::sub, 1, 2, 1>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g0_t1_BMsub_TM1_MO2_ME1 =
    &GPU_Triangle<0, 1, GPU_Blend::sub, 1, 2, 1>::DrawSpan;
// addq with modulation, the last TM 1 block among the flat textured members.
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g0_t1_BMaddq_TM1_MO0_ME0 =
    &GPU_Triangle<0, 1, GPU_Blend::addq, 1, 0, 0>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g0_t1_BMaddq_TM1_MO0_ME0 =
    &GPU_Triangle<0, 1, GPU_Blend::addq, 1, 0, 0>::DrawSpan;
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g0_t1_BMaddq_TM1_MO1_ME0 =
    &GPU_Triangle<0, 1, GPU_Blend::addq, 1, 1, 0>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g0_t1_BMaddq_TM1_MO1_ME0 =
    &GPU_Triangle<0, 1, GPU_Blend::addq, 1, 1, 0>::DrawSpan;
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g0_t1_BMaddq_TM1_MO2_ME0 =
    &GPU_Triangle<0, 1, GPU_Blend::addq, 1, 2, 0>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g0_t1_BMaddq_TM1_MO2_ME0 =
    &GPU_Triangle<0, 1, GPU_Blend::addq, 1, 2, 0>::DrawSpan;
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g0_t1_BMaddq_TM1_MO0_ME1 =
    &GPU_Triangle<0, 1, GPU_Blend::addq, 1, 0, 1>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g0_t1_BMaddq_TM1_MO0_ME1 =
    &GPU_Triangle<0, 1, GPU_Blend::addq, 1, 0, 1>::DrawSpan;
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g0_t1_BMaddq_TM1_MO1_ME1 =
    &GPU_Triangle<0, 1, GPU_Blend::addq, 1, 1, 1>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g0_t1_BMaddq_TM1_MO1_ME1 =
    &GPU_Triangle<0, 1, GPU_Blend::addq, 1, 1, 1>::DrawSpan;
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g0_t1_BMaddq_TM1_MO2_ME1 =
    &GPU_Triangle<0, 1, GPU_Blend::addq, 1, 2, 1>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g0_t1_BMaddq_TM1_MO2_ME1 =
    &GPU_Triangle<0, 1, GPU_Blend::addq, 1, 2, 1>::DrawSpan;
// The flat textured members with raw texels for avg, add, sub and addq start here: 4 blends × 6 =
// 24 members. With the 12 opaque and the 24 modulated ones, that makes 60 flat textured members.
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g0_t1_BMavg_TM0_MO0_ME0 =
    &GPU_Triangle<0, 1, GPU_Blend::avg, 0, 0, 0>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g0_t1_BMavg_TM0_MO0_ME0 =
    &GPU_Triangle<0, 1, GPU_Blend::avg, 0, 0, 0>::DrawSpan;
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g0_t1_BMavg_TM0_MO1_ME0 =
    &GPU_Triangle<0, 1, GPU_Blend::avg, 0, 1, 0>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g0_t1_BMavg_TM0_MO1_ME0 =
    &GPU_Triangle<0, 1, GPU_Blend::avg, 0, 1, 0>::DrawSpan;
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g0_t1_BMavg_TM0_MO2_ME0 =
    &GPU_Triangle<0, 1, GPU_Blend::avg, 0, 2, 0>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g0_t1_BMavg_TM0_MO2_ME0 =
    &GPU_Triangle<0, 1, GPU_Blend::avg, 0, 2, 0>::DrawSpan;
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g0_t1_BMavg_TM0_MO0_ME1 =
    &GPU_Triangle<0, 1, GPU_Blend::avg, 0, 0, 1>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g0_t1_BMavg_TM0_MO0_ME1 =
    &GPU_Triangle<0, 1, GPU_Blend::avg, 0, 0, 1>::DrawSpan;
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g0_t1_BMavg_TM0_MO1_ME1 =
    &GPU_Triangle<0, 1, GPU_Blend::avg, 0, 1, 1>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g0_t1_BMavg_TM0_MO1_ME1 =
    &GPU_Triangle<0, 1, GPU_Blend::avg, 0, 1, 1>::DrawSpan;
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g0_t1_BMavg_TM0_MO2_ME1 =
    &GPU_Triangle<0, 1, GPU_Blend::avg, 0, 2, 1>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g0_t1_BMavg_TM0_MO2_ME1 =
    &GPU_Triangle<0, 1, GPU_Blend::avg, 0, 2, 1>::DrawSpan;
// add with raw texels. The layout is the same as for modulated add, with only the fourth template
// argument changed to 0.
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g0_t1_BMadd_TM0_MO0_ME0 =
    &GPU_Triangle<0, 1, GPU_Blend::add, 0, 0, 0>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g0_t1_BMadd_TM0_MO0_ME0 =
    &GPU_Triangle<0, 1, GPU_Blend::add, 0, 0, 0>::DrawSpan;
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g0_t1_BMadd_TM0_MO1_ME0 =
    &GPU_Triangle<0, 1, GPU_Blend::add, 0, 1, 0>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g0_t1_BMadd_TM0_MO1_ME0 =
    &GPU_Triangle<0, 1, GPU_Blend::add, 0, 1, 0>::DrawSpan;
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g0_t1_BMadd_TM0_MO2_ME0 =
    &GPU_Triangle<0, 1, GPU_Blend::add, 0, 2, 0>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g0_t1_BMadd_TM0_MO2_ME0 =
    &GPU_Triangle<0, 1, GPU_Blend::add, 0, 2, 0>::DrawSpan;
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g0_t1_BMadd_TM0_MO0_ME1 =
    &GPU_Triangle<0, 1, GPU_Blend::add, 0, 0, 1>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g0_t1_BMadd_TM0_MO0_ME1 =
    &GPU_Triangle<0, 1, GPU_Blend::add, 0, 0, 1>::DrawSpan;
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g0_t1_BMadd_TM0_MO1_ME1 =
    &GPU_Triangle<0, 1, GPU_Blend::add, 0, 1, 1>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g0_t1_BMadd_TM0_MO1_ME1 =
    &GPU_Triangle<0, 1, GPU_Blend::add, 0, 1, 1>::DrawSpan;
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g0_t1_BMadd_TM0_MO2_ME1 =
    &GPU_Triangle<0, 1, GPU_Blend::add, 0, 2, 1>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g0_t1_BMadd_TM0_MO2_ME1 =
    &GPU_Triangle<0, 1, GPU_Blend::add, 0, 2, 1>::DrawSpan;
// sub with raw texels, six members again: depths 0, 1, 2 without mask evaluation, then with it.
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g0_t1_BMsub_TM0_MO0_ME0 =
    &GPU_Triangle<0, 1, GPU_Blend::sub, 0, 0, 0>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g0_t1_BMsub_TM0_MO0_ME0 =
    &GPU_Triangle<0, 1, GPU_Blend::sub, 0, 0, 0>::DrawSpan;
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g0_t1_BMsub_TM0_MO1_ME0 =
    &GPU_Triangle<0, 1, GPU_Blend::sub, 0, 1, 0>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g0_t1_BMsub_TM0_MO1_ME0 =
    &GPU_Triangle<0, 1, GPU_Blend::sub, 0, 1, 0>::DrawSpan;
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g0_t1_BMsub_TM0_MO2_ME0 =
    &GPU_Triangle<0, 1, GPU_Blend::sub, 0, 2, 0>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g0_t1_BMsub_TM0_MO2_ME0 =
    &GPU_Triangle<0, 1, GPU_Blend::sub, 0, 2, 0>::DrawSpan;
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g0_t1_BMsub_TM0_MO0_ME1 =
    &GPU_Triangle<0, 1, GPU_Blend::sub, 0, 0, 1>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g0_t1_BMsub_TM0_MO0_ME1 =
    &GPU_Triangle<0, 1, GPU_Blend::sub, 0, 0, 1>::DrawSpan;
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g0_t1_BMsub_TM0_MO1_ME1 =
    &GPU_Triangle<0, 1, GPU_Blend::sub, 0, 1, 1>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g0_t1_BMsub_TM0_MO1_ME1 =
    &GPU_Triangle<0, 1, GPU_Blend::sub, 0, 1, 1>::DrawSpan;
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g0_t1_BMsub_TM0_MO2_ME1 =
    &GPU_Triangle<0, 1, GPU_Blend::sub, 0, 2, 1>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g0_t1_BMsub_TM0_MO2_ME1 =
    &GPU_Triangle<0, 1, GPU_Blend::sub, 0, 2, 1>::DrawSpan;
// addq with raw texels, the last blend of the flat textured set.
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g0_t1_BMaddq_TM0_MO0_ME0 =
    &GPU_Triangle<0, 1, GPU_Blend::addq, 0, 0, 0>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g0_t1_BMaddq_TM0_MO0_ME0 =
    &GPU_Triangle<0, 1, GPU_Blend::addq, 0, 0, 0>::DrawSpan;
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g0_t1_BMaddq_TM0_MO1_ME0 =
    &GPU_Triangle<0, 1, GPU_Blend::addq, 0, 1, 0>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g0_t1_BMaddq_TM0_MO1_ME0 =
    &GPU_Triangle<0, 1, GPU_Blend::addq, 0, 1, 0>::DrawSpan;
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g0_t1_BMaddq_TM0_MO2_ME0 =
    &GPU_Triangle<0, 1, GPU_Blend::addq, 0, 2, 0>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g0_t1_BMaddq_TM0_MO2_ME0 =
    &GPU_Triangle<0, 1, GPU_Blend::addq, 0, 2, 0>::DrawSpan;
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g0_t1_BMaddq_TM0_MO0_ME1 =
    &GPU_Triangle<0, 1, GPU_Blend::addq, 0, 0, 1>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g0_t1_BMaddq_TM0_MO0_ME1 =
    &GPU_Triangle<0, 1, GPU_Blend::addq, 0, 0, 1>::DrawSpan;
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g0_t1_BMaddq_TM0_MO1_ME1 =
    &GPU_Triangle<0, 1, GPU_Blend::addq, 0, 1, 1>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g0_t1_BMaddq_TM0_MO1_ME1 =
    &GPU_Triangle<0, 1, GPU_Blend::addq, 0, 1, 1>::DrawSpan;
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g0_t1_BMaddq_TM0_MO2_ME1 =
    &GPU_Triangle<0, 1, GPU_Blend::addq, 0, 2, 1>::DrawTriangle;
// Last flat constant. G 0 ends with 10 untextured and 60 textured members, 70 members and 140
// constants in all.
inline constexpr GPU_TexturedSpanFn DrawSpan_g0_t1_BMaddq_TM0_MO2_ME1 =
    &GPU_Triangle<0, 1, GPU_Blend::addq, 0, 2, 1>::DrawSpan;
// The Gouraud untextured members begin. G 1 with T 0 keeps the two-argument triangle signature of
// the flat members, so only their span pointers change type.
inline constexpr GPU_UntexturedTriangleFn DrawTriangle_g1_t0_BMopaque_TM0_MO0_ME0 =
    &GPU_Triangle<1, 0, GPU_Blend::opaque, 0, 0, 0>::DrawTriangle;
// With G 1 the untextured span also receives the InterpDeltas, whose dr_dx, dg_dx and db_dx step
// the colour across the row. GPU_GouraudSpanFn matches only the overload constrained to G 1 and T
// 0.
inline constexpr GPU_GouraudSpanFn DrawSpan_g1_t0_BMopaque_TM0_MO0_ME0 =
    &GPU_Triangle<1, 0, GPU_Blend::opaque, 0, 0, 0>::DrawSpan;
// Mask evaluation on for the opaque Gouraud member. As in the flat block, ME 0 and ME 1 alternate
// for each blend.
inline constexpr GPU_UntexturedTriangleFn DrawTriangle_g1_t0_BMopaque_TM0_MO0_ME1 =
    &GPU_Triangle<1, 0, GPU_Blend::opaque, 0, 0, 1>::DrawTriangle;
inline constexpr GPU_GouraudSpanFn DrawSpan_g1_t0_BMopaque_TM0_MO0_ME1 =
    &GPU_Triangle<1, 0, GPU_Blend::opaque, 0, 0, 1>::DrawSpan;
// avg for Gouraud untextured. It has the same ten-member order as the flat untextured block:
// opaque, avg, add, sub, addq, each with ME 0 and ME 1.
inline constexpr GPU_UntexturedTriangleFn DrawTriangle_g1_t0_BMavg_TM0_MO0_ME0 =
    &GPU_Triangle<1, 0, GPU_Blend::avg, 0, 0, 0>::DrawTriangle;
inline constexpr GPU_GouraudSpanFn DrawSpan_g1_t0_BMavg_TM0_MO0_ME0 =
    &GPU_Triangle<1, 0, GPU_Blend::avg, 0, 0, 0>::DrawSpan;
inline constexpr GPU_UntexturedTriangleFn DrawTriangle_g1_t0_BMavg_TM0_MO0_ME1 =
    &GPU_Triangle<1, 0, GPU_Blend::avg, 0, 0, 1>::DrawTriangle;
inline constexpr GPU_GouraudSpanFn DrawSpan_g1_t0_BMavg_TM0_MO0_ME1 =
    &GPU_Triangle<1, 0, GPU_Blend::avg, 0, 0, 1>::DrawSpan;
inline constexpr GPU_UntexturedTriangleFn DrawTriangle_g1_t0_BMadd_TM0_MO0_ME0 =
    &GPU_Triangle<1, 0, GPU_Blend::add, 0, 0, 0>::DrawTriangle;
inline constexpr GPU_GouraudSpanFn DrawSpan_g1_t0_BMadd_TM0_MO0_ME0 =
    &GPU_Triangle<1, 0, GPU_Blend::add, 0, 0, 0>::DrawSpan;
inline constexpr GPU_UntexturedTriangleFn DrawTriangle_g1_t0_BMadd_TM0_MO0_ME1 =
    &GPU_Triangle<1, 0, GPU_Blend::add, 0, 0, 1>::DrawTriangle;
inline constexpr GPU_GouraudSpanFn DrawSpan_g1_t0_BMadd_TM0_MO0_ME1 =
    &GPU_Triangle<1, 0, GPU_Blend::add, 0, 0, 1>::DrawSpan;
inline constexpr GPU_UntexturedTriangleFn DrawTriangle_g1_t0_BMsub_TM0_MO0_ME0 =
    &GPU_Triangle<1, 0, GPU_Blend::sub, 0, 0, 0>::DrawTriangle;
inline constexpr GPU_GouraudSpanFn DrawSpan_g1_t0_BMsub_TM0_MO0_ME0 =
    &GPU_Triangle<1, 0, GPU_Blend::sub, 0, 0, 0>::DrawSpan;
inline constexpr GPU_UntexturedTriangleFn DrawTriangle_g1_t0_BMsub_TM0_MO0_ME1 =
    &GPU_Triangle<1, 0, GPU_Blend::sub, 0, 0, 1>::DrawTriangle;
inline constexpr GPU_GouraudSpanFn DrawSpan_g1_t0_BMsub_TM0_MO0_ME1 =
    &GPU_Triangle<1, 0, GPU_Blend::sub, 0, 0, 1>::DrawSpan;
// addq closes the Gouraud untextured list of 10 members. As for G 0, TM and MO stay 0 here, as the
// static_assert requires.
inline constexpr GPU_UntexturedTriangleFn DrawTriangle_g1_t0_BMaddq_TM0_MO0_ME0 =
    &GPU_Triangle<1, 0, GPU_Blend::addq, 0, 0, 0>::DrawTriangle;
inline constexpr GPU_GouraudSpanFn DrawSpan_g1_t0_BMaddq_TM0_MO0_ME0 =
    &GPU_Triangle<1, 0, GPU_Blend::addq, 0, 0, 0>::DrawSpan;
inline constexpr GPU_UntexturedTriangleFn DrawTriangle_g1_t0_BMaddq_TM0_MO0_ME1 =
    &GPU_Triangle<1, 0, GPU_Blend::addq, 0, 0, 1>::DrawTriangle;
inline constexpr GPU_GouraudSpanFn DrawSpan_g1_t0_BMaddq_TM0_MO0_ME1 =
    &GPU_Triangle<1, 0, GPU_Blend::addq, 0, 0, 1>::DrawSpan;
// The Gouraud textured members start in the same order as the flat textured ones: opaque TM 1 then
// TM 0, then TM 1 for avg to addq, then TM 0 for avg to addq.
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g1_t1_BMopaque_TM1_MO0_ME0 =
    &GPU_Triangle<1, 1, GPU_Blend::opaque, 1, 0, 0>::DrawTriangle;
// The Gouraud textured span has the same pointer type as the flat textured one. The T 1 overload
// does not depend on G, so G stays only a template argument fixed when the member is built.
inline constexpr GPU_TexturedSpanFn DrawSpan_g1_t1_BMopaque_TM1_MO0_ME0 =
    &GPU_Triangle<1, 1, GPU_Blend::opaque, 1, 0, 0>::DrawSpan;
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g1_t1_BMopaque_TM1_MO1_ME0 =
    &GPU_Triangle<1, 1, GPU_Blend::opaque, 1, 1, 0>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g1_t1_BMopaque_TM1_MO1_ME0 =
    &GPU_Triangle<1, 1, GPU_Blend::opaque, 1, 1, 0>::DrawSpan;
// Depth 2 with modulation under Gouraud shading. The order of depths and mask settings matches the
// flat member at the same position.
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g1_t1_BMopaque_TM1_MO2_ME0 =
    &GPU_Triangle<1, 1, GPU_Blend::opaque, 1, 2, 0>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g1_t1_BMopaque_TM1_MO2_ME0 =
    &GPU_Triangle<1, 1, GPU_Blend::opaque, 1, 2, 0>::DrawSpan;
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g1_t1_BMopaque_TM1_MO0_ME1 =
    &GPU_Triangle<1, 1, GPU_Blend::opaque, 1, 0, 1>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g1_t1_BMopaque_TM1_MO0_ME1 =
    &GPU_Triangle<1, 1, GPU_Blend::opaque, 1, 0, 1>::DrawSpan;
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g1_t1_BMopaque_TM1_MO1_ME1 =
    &GPU_Triangle<1, 1, GPU_Blend::opaque, 1, 1, 1>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g1_t1_BMopaque_TM1_MO1_ME1 =
    &GPU_Triangle<1, 1, GPU_Blend::opaque, 1, 1, 1>::DrawSpan;
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g1_t1_BMopaque_TM1_MO2_ME1 =
    &GPU_Triangle<1, 1, GPU_Blend::opaque, 1, 2, 1>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g1_t1_BMopaque_TM1_MO2_ME1 =
    &GPU_Triangle<1, 1, GPU_Blend::opaque, 1, 2, 1>::DrawSpan;
// Opaque with raw texels under Gouraud shading. As in the flat block, it follows straight after
// the opaque TM 1 members.
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g1_t1_BMopaque_TM0_MO0_ME0 =
    &GPU_Triangle<1, 1, GPU_Blend::opaque, 0, 0, 0>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g1_t1_BMopaque_TM0_MO0_ME0 =
    &GPU_Triangle<1, 1, GPU_Blend::opaque, 0, 0, 0>::DrawSpan;
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g1_t1_BMopaque_TM0_MO1_ME0 =
    &GPU_Triangle<1, 1, GPU_Blend::opaque, 0, 1, 0>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g1_t1_BMopaque_TM0_MO1_ME0 =
    &GPU_Triangle<1, 1, GPU_Blend::opaque, 0, 1, 0>::DrawSpan;
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g1_t1_BMopaque_TM0_MO2_ME0 =
    &GPU_Triangle<1, 1, GPU_Blend::opaque, 0, 2, 0>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g1_t1_BMopaque_TM0_MO2_ME0 =
    &GPU_Triangle<1, 1, GPU_Blend::opaque, 0, 2, 0>::DrawSpan;
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g1_t1_BMopaque_TM0_MO0_ME1 =
    &GPU_Triangle<1, 1, GPU_Blend::opaque, 0, 0, 1>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g1_t1_BMopaque_TM0_MO0_ME1 =
    &GPU_Triangle<1, 1, GPU_Blend::opaque, 0, 0, 1>::DrawSpan;
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g1_t1_BMopaque_TM0_MO1_ME1 =
    &GPU_Triangle<1, 1, GPU_Blend::opaque, 0, 1, 1>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g1_t1_BMopaque_TM0_MO1_ME1 =
    &GPU_Triangle<1, 1, GPU_Blend::opaque, 0, 1, 1>::DrawSpan;
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g1_t1_BMopaque_TM0_MO2_ME1 =
    &GPU_Triangle<1, 1, GPU_Blend::opaque, 0, 2, 1>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g1_t1_BMopaque_TM0_MO2_ME1 =
    &GPU_Triangle<1, 1, GPU_Blend::opaque, 0, 2, 1>::DrawSpan;
// avg with modulation begins the four Gouraud TM 1 blend blocks of six members each.
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g1_t1_BMavg_TM1_MO0_ME0 =
    &GPU_Triangle<1, 1, GPU_Blend::avg, 1, 0, 0>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g1_t1_BMavg_TM1_MO0_ME0 =
    &GPU_Triangle<1, 1, GPU_Blend::avg, 1, 0, 0>::DrawSpan;
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g1_t1_BMavg_TM1_MO1_ME0 =
    &GPU_Triangle<1, 1, GPU_Blend::avg, 1, 1, 0>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g1_t1_BMavg_TM1_MO1_ME0 =
    &GPU_Triangle<1, 1, GPU_Blend::avg, 1, 1, 0>::DrawSpan;
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g1_t1_BMavg_TM1_MO2_ME0 =
    &GPU_Triangle<1, 1, GPU_Blend::avg, 1, 2, 0>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g1_t1_BMavg_TM1_MO2_ME0 =
    &GPU_Triangle<1, 1, GPU_Blend::avg, 1, 2, 0>::DrawSpan;
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g1_t1_BMavg_TM1_MO0_ME1 =
    &GPU_Triangle<1, 1, GPU_Blend::avg, 1, 0, 1>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g1_t1_BMavg_TM1_MO0_ME1 =
    &GPU_Triangle<1, 1, GPU_Blend::avg, 1, 0, 1>::DrawSpan;
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g1_t1_BMavg_TM1_MO1_ME1 =
    &GPU_Triangle<1, 1, GPU_Blend::avg, 1, 1, 1>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g1_t1_BMavg_TM1_MO1_ME1 =
    &GPU_Triangle<1, 1, GPU_Blend::avg, 1, 1, 1>::DrawSpan;
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g1_t1_BMavg_TM1_MO2_ME1 =
    &GPU_Triangle<1, 1, GPU_Blend::avg, 1, 2, 1>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g1_t1_BMavg_TM1_MO2_ME1 =
    &GPU_Triangle<1, 1, GPU_Blend::avg, 1, 2, 1>::DrawSpan;
// add with modulation for Gouraud textured: MO 0 to 2 with ME 0, then with ME 1.
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g1_t1_BMadd_TM1_MO0_ME0 =
    &GPU_Triangle<1, 1, GPU_Blend::add, 1, 0, 0>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g1_t1_BMadd_TM1_MO0_ME0 =
    &GPU_Triangle<1, 1, GPU_Blend::add, 1, 0, 0>::DrawSpan;
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g1_t1_BMadd_TM1_MO1_ME0 =
    &GPU_Triangle<1, 1, GPU_Blend::add, 1, 1, 0>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g1_t1_BMadd_TM1_MO1_ME0 =
    &GPU_Triangle<1, 1, GPU_Blend::add, 1, 1, 0>::DrawSpan;
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g1_t1_BMadd_TM1_MO2_ME0 =
    &GPU_Triangle<1, 1, GPU_Blend::add, 1, 2, 0>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g1_t1_BMadd_TM1_MO2_ME0 =
    &GPU_Triangle<1, 1, GPU_Blend::add, 1, 2, 0>::DrawSpan;
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g1_t1_BMadd_TM1_MO0_ME1 =
    &GPU_Triangle<1, 1, GPU_Blend::add, 1, 0, 1>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g1_t1_BMadd_TM1_MO0_ME1 =
    &GPU_Triangle<1, 1, GPU_Blend::add, 1, 0, 1>::DrawSpan;
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g1_t1_BMadd_TM1_MO1_ME1 =
    &GPU_Triangle<1, 1, GPU_Blend::add, 1, 1, 1>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g1_t1_BMadd_TM1_MO1_ME1 =
    &GPU_Triangle<1, 1, GPU_Blend::add, 1, 1, 1>::DrawSpan;
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g1_t1_BMadd_TM1_MO2_ME1 =
    &GPU_Triangle<1, 1, GPU_Blend::add, 1, 2, 1>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g1_t1_BMadd_TM1_MO2_ME1 =
    &GPU_Triangle<1, 1, GPU_Blend::add, 1, 2, 1>::DrawSpan;
// sub with modulation for Gouraud textured. The blend letters in the name must again match the
// third template argument, which no compile-time check enforces.
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g1_t1_BMsub_TM1_MO0_ME0 =
    &GPU_Triangle<1, 1, GPU_Blend::sub, 1, 0, 0>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g1_t1_BMsub_TM1_MO0_ME0 =
    &GPU_Triangle<1, 1, GPU_Blend::sub, 1, 0, 0>::DrawSpan;
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g1_t1_BMsub_TM1_MO1_ME0 =
    &GPU_Triangle<1, 1, GPU_Blend::sub, 1, 1, 0>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g1_t1_BMsub_TM1_MO1_ME0 =
    &GPU_Triangle<1, 1, GPU_Blend::sub, 1, 1, 0>::DrawSpan;
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g1_t1_BMsub_TM1_MO2_ME0 =
    &GPU_Triangle<1, 1, GPU_Blend::sub, 1, 2, 0>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g1_t1_BMsub_TM1_MO2_ME0 =
    &GPU_Triangle<1, 1, GPU_Blend::sub, 1, 2, 0>::DrawSpan;
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g1_t1_BMsub_TM1_MO0_ME1 =
    &GPU_Triangle<1, 1, GPU_Blend::sub, 1, 0, 1>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g1_t1_BMsub_TM1_MO0_ME1 =
    &GPU_Triangle<1, 1, GPU_Blend::sub, 1, 0, 1>::DrawSpan;
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g1_t1_BMsub_TM1_MO1_ME1 =
    &GPU_Triangle<1, 1, GPU_Blend::sub, 1, 1, 1>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g1_t1_BMsub_TM1_MO1_ME1 =
    &GPU_Triangle<1, 1, GPU_Blend::sub, 1, 1, 1>::DrawSpan;
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g1_t1_BMsub_TM1_MO2_ME1 =
    &GPU_Triangle<1, 1, GPU_Blend::sub, 1, 2, 1>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g1_t1_BMsub_TM1_MO2_ME1 =
    &GPU_Triangle<1, 1, GPU_Blend::sub, 1, 2, 1>::DrawSpan;
// addq with modulation, the last Gouraud TM 1 block.
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g1_t1_BMaddq_TM1_MO0_ME0 =
    &GPU_Triangle<1, 1, GPU_Blend::addq, 1, 0, 0>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g1_t1_BMaddq_TM1_MO0_ME0 =
    &GPU_Triangle<1, 1, GPU_Blend::addq, 1, 0, 0>::DrawSpan;
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g1_t1_BMaddq_TM1_MO1_ME0 =
    &GPU_Triangle<1, 1, GPU_Blend::addq, 1, 1, 0>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g1_t1_BMaddq_TM1_MO1_ME0 =
    &GPU_Triangle<1, 1, GPU_Blend::addq, 1, 1, 0>::DrawSpan;
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g1_t1_BMaddq_TM1_MO2_ME0 =
    &GPU_Triangle<1, 1, GPU_Blend::addq, 1, 2, 0>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g1_t1_BMaddq_TM1_MO2_ME0 =
    &GPU_Triangle<1, 1, GPU_Blend::addq, 1, 2, 0>::DrawSpan;
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g1_t1_BMaddq_TM1_MO0_ME1 =
    &GPU_Triangle<1, 1, GPU_Blend::addq, 1, 0, 1>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g1_t1_BMaddq_TM1_MO0_ME1 =
    &GPU_Triangle<1, 1, GPU_Blend::addq, 1, 0, 1>::DrawSpan;
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g1_t1_BMaddq_TM1_MO1_ME1 =
    &GPU_Triangle<1, 1, GPU_Blend::addq, 1, 1, 1>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g1_t1_BMaddq_TM1_MO1_ME1 =
    &GPU_Triangle<1, 1, GPU_Blend::addq, 1, 1, 1>::DrawSpan;
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g1_t1_BMaddq_TM1_MO2_ME1 =
    &GPU_Triangle<1, 1, GPU_Blend::addq, 1, 2, 1>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g1_t1_BMaddq_TM1_MO2_ME1 =
    &GPU_Triangle<1, 1, GPU_Blend::addq, 1, 2, 1>::DrawSpan;
// The Gouraud textured members with raw texels for avg, add, sub and addq begin. Like the flat
// set, these 24 complete 60 Gouraud textured members.
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g1_t1_BMavg_TM0_MO0_ME0 =
    &GPU_Triangle<1, 1, GPU_Blend::avg, 0, 0, 0>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g1_t1_BMavg_TM0_MO0_ME0 =
    &GPU_Triangle<1, 1, GPU_Blend::avg, 0, 0, 0>::DrawSpan;
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g1_t1_BMavg_TM0_MO1_ME0 =
    &GPU_Triangle<1, 1, GPU_Blend::avg, 0, 1, 0>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g1_t1_BMavg_TM0_MO1_ME0 =
    &GPU_Triangle<1, 1, GPU_Blend::avg, 0, 1, 0>::DrawSpan;
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g1_t1_BMavg_TM0_MO2_ME0 =
    &GPU_Triangle<1, 1, GPU_Blend::avg, 0, 2, 0>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g1_t1_BMavg_TM0_MO2_ME0 =
    &GPU_Triangle<1, 1, GPU_Blend::avg, 0, 2, 0>::DrawSpan;
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g1_t1_BMavg_TM0_MO0_ME1 =
    &GPU_Triangle<1, 1, GPU_Blend::avg, 0, 0, 1>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g1_t1_BMavg_TM0_MO0_ME1 =
    &GPU_Triangle<1, 1, GPU_Blend::avg, 0, 0, 1>::DrawSpan;
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g1_t1_BMavg_TM0_MO1_ME1 =
    &GPU_Triangle<1, 1, GPU_Blend::avg, 0, 1, 1>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g1_t1_BMavg_TM0_MO1_ME1 =
    &GPU_Triangle<1, 1, GPU_Blend::avg, 0, 1, 1>::DrawSpan;
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g1_t1_BMavg_TM0_MO2_ME1 =
    &GPU_Triangle<1, 1, GPU_Blend::avg, 0, 2, 1>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g1_t1_BMavg_TM0_MO2_ME1 =
    &GPU_Triangle<1, 1, GPU_Blend::avg, 0, 2, 1>::DrawSpan;
// add with raw texels under Gouraud shading, six members in the usual depth and mask order.
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g1_t1_BMadd_TM0_MO0_ME0 =
    &GPU_Triangle<1, 1, GPU_Blend::add, 0, 0, 0>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g1_t1_BMadd_TM0_MO0_ME0 =
    &GPU_Triangle<1, 1, GPU_Blend::add, 0, 0, 0>::DrawSpan;
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g1_t1_BMadd_TM0_MO1_ME0 =
    &GPU_Triangle<1, 1, GPU_Blend::add, 0, 1, 0>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g1_t1_BMadd_TM0_MO1_ME0 =
    &GPU_Triangle<1, 1, GPU_Blend::add, 0, 1, 0>::DrawSpan;
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g1_t1_BMadd_TM0_MO2_ME0 =
    &GPU_Triangle<1, 1, GPU_Blend::add, 0, 2, 0>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g1_t1_BMadd_TM0_MO2_ME0 =
    &GPU_Triangle<1, 1, GPU_Blend::add, 0, 2, 0>::DrawSpan;
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g1_t1_BMadd_TM0_MO0_ME1 =
    &GPU_Triangle<1, 1, GPU_Blend::add, 0, 0, 1>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g1_t1_BMadd_TM0_MO0_ME1 =
    &GPU_Triangle<1, 1, GPU_Blend::add, 0, 0, 1>::DrawSpan;
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g1_t1_BMadd_TM0_MO1_ME1 =
    &GPU_Triangle<1, 1, GPU_Blend::add, 0, 1, 1>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g1_t1_BMadd_TM0_MO1_ME1 =
    &GPU_Triangle<1, 1, GPU_Blend::add, 0, 1, 1>::DrawSpan;
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g1_t1_BMadd_TM0_MO2_ME1 =
    &GPU_Triangle<1, 1, GPU_Blend::add, 0, 2, 1>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g1_t1_BMadd_TM0_MO2_ME1 =
    &GPU_Triangle<1, 1, GPU_Blend::add, 0, 2, 1>::DrawSpan;
// sub with raw texels under Gouraud shading.
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g1_t1_BMsub_TM0_MO0_ME0 =
    &GPU_Triangle<1, 1, GPU_Blend::sub, 0, 0, 0>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g1_t1_BMsub_TM0_MO0_ME0 =
    &GPU_Triangle<1, 1, GPU_Blend::sub, 0, 0, 0>::DrawSpan;
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g1_t1_BMsub_TM0_MO1_ME0 =
    &GPU_Triangle<1, 1, GPU_Blend::sub, 0, 1, 0>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g1_t1_BMsub_TM0_MO1_ME0 =
    &GPU_Triangle<1, 1, GPU_Blend::sub, 0, 1, 0>::DrawSpan;
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g1_t1_BMsub_TM0_MO2_ME0 =
    &GPU_Triangle<1, 1, GPU_Blend::sub, 0, 2, 0>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g1_t1_BMsub_TM0_MO2_ME0 =
    &GPU_Triangle<1, 1, GPU_Blend::sub, 0, 2, 0>::DrawSpan;
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g1_t1_BMsub_TM0_MO0_ME1 =
    &GPU_Triangle<1, 1, GPU_Blend::sub, 0, 0, 1>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g1_t1_BMsub_TM0_MO0_ME1 =
    &GPU_Triangle<1, 1, GPU_Blend::sub, 0, 0, 1>::DrawSpan;
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g1_t1_BMsub_TM0_MO1_ME1 =
    &GPU_Triangle<1, 1, GPU_Blend::sub, 0, 1, 1>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g1_t1_BMsub_TM0_MO1_ME1 =
    &GPU_Triangle<1, 1, GPU_Blend::sub, 0, 1, 1>::DrawSpan;
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g1_t1_BMsub_TM0_MO2_ME1 =
    &GPU_Triangle<1, 1, GPU_Blend::sub, 0, 2, 1>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g1_t1_BMsub_TM0_MO2_ME1 =
    &GPU_Triangle<1, 1, GPU_Blend::sub, 0, 2, 1>::DrawSpan;
// addq with raw texels, the final block of six.
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g1_t1_BMaddq_TM0_MO0_ME0 =
    &GPU_Triangle<1, 1, GPU_Blend::addq, 0, 0, 0>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g1_t1_BMaddq_TM0_MO0_ME0 =
    &GPU_Triangle<1, 1, GPU_Blend::addq, 0, 0, 0>::DrawSpan;
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g1_t1_BMaddq_TM0_MO1_ME0 =
    &GPU_Triangle<1, 1, GPU_Blend::addq, 0, 1, 0>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g1_t1_BMaddq_TM0_MO1_ME0 =
    &GPU_Triangle<1, 1, GPU_Blend::addq, 0, 1, 0>::DrawSpan;
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g1_t1_BMaddq_TM0_MO2_ME0 =
    &GPU_Triangle<1, 1, GPU_Blend::addq, 0, 2, 0>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g1_t1_BMaddq_TM0_MO2_ME0 =
    &GPU_Triangle<1, 1, GPU_Blend::addq, 0, 2, 0>::DrawSpan;
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g1_t1_BMaddq_TM0_MO0_ME1 =
    &GPU_Triangle<1, 1, GPU_Blend::addq, 0, 0, 1>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g1_t1_BMaddq_TM0_MO0_ME1 =
    &GPU_Triangle<1, 1, GPU_Blend::addq, 0, 0, 1>::DrawSpan;
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g1_t1_BMaddq_TM0_MO1_ME1 =
    &GPU_Triangle<1, 1, GPU_Blend::addq, 0, 1, 1>::DrawTriangle;
inline constexpr GPU_TexturedSpanFn DrawSpan_g1_t1_BMaddq_TM0_MO1_ME1 =
    &GPU_Triangle<1, 1, GPU_Blend::addq, 0, 1, 1>::DrawSpan;
// Last member, GPU_Triangle<1, 1, GPU_Blend::addq, 0, 2, 1>: Gouraud, textured, addq, raw texels,
// depth 2, mask evaluation on. It brings the total to 70 flat and 70 Gouraud members, 140 in all.
inline constexpr GPU_TexturedTriangleFn DrawTriangle_g1_t1_BMaddq_TM0_MO2_ME1 =
    &GPU_Triangle<1, 1, GPU_Blend::addq, 0, 2, 1>::DrawTriangle;
// Each member above has both its DrawTriangle and DrawSpan constants. A new member needs both,
// each bound from the same specialisation and given a pointer type that matches its T and G.
inline constexpr GPU_TexturedSpanFn DrawSpan_g1_t1_BMaddq_TM0_MO2_ME1 =
    &GPU_Triangle<1, 1, GPU_Blend::addq, 0, 2, 1>::DrawSpan;
