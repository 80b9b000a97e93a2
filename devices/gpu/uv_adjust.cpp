#include "devices/gpu/uv_adjust.h"

#include "devices/gpu/gpu_state.h"

namespace {

// Vertex words may come back from a saved state, so differences wrap as
// 32-bit arithmetic instead of overflowing.
std::int32_t sub(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}
std::int32_t mul(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}
float f(std::int32_t value) { return static_cast<float>(value); }

}  // namespace

// The hardware path's texture offsets and flag are never read by the software
// rasterizers, so only the vertex adjustment is kept.
void Calc_UVOffsets_Adjust_Verts(GPU_State&, TriVertex* vertices, int) {
  TriVertex& A = vertices[0];
  TriVertex& B = vertices[1];
  TriVertex& C = vertices[2];
  // Only a triangle one row tall is adjusted, and almost none is: its rows
  // are tested first, as every test here is free of side effects.
  const std::int32_t dAB = sub(B.y, A.y), dBC = sub(C.y, B.y), dCA = sub(A.y, C.y);
  const auto any = [&](std::int32_t d) { return dAB == d || dBC == d || dCA == d; };
  if (!(any(1) && any(0) && any(-1))) return;
  if (!(A.precise[2] == B.precise[2])) return;
  const float area = f(sub(C.x, B.x)) * f(sub(A.y, C.y)) - f(sub(A.x, C.x)) * f(sub(C.y, B.y));
  if (area == 0.0f) return;
  if (mul(sub(C.u, A.u), sub(A.v, B.v)) == mul(sub(B.u, A.u), sub(A.v, C.v))) return;
  if (!(B.precise[2] == C.precise[2])) return;

  const float dvdx = -(f(dAB) * f(C.v) + f(dBC) * f(A.v) + f(dCA) * f(B.v)) / area;
  const float dvdy = (f(sub(C.x, B.x)) * f(A.v) + f(sub(B.x, A.x)) * f(C.v) + f(sub(A.x, C.x)) * f(B.v)) / area;
  if (!(dvdx == 0.0f && dvdy < 0.0f)) return;

  if (dAB == -1) {
    A.v = sub(B.v, 1);
  } else if (dBC == -1) {
    B.v = sub(C.v, 1);
  } else if (dCA == -1) {
    C.v = sub(A.v, 1);
  }
  if (dAB == 1) {
    B.v = sub(A.v, 1);
  } else if (dBC == 1) {
    C.v = sub(B.v, 1);
  } else if (dCA == 1) {
    A.v = sub(C.v, 1);
  }
}
