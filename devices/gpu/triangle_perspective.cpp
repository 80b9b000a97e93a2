/*
 * Computes per-pixel x and y gradients from the vertices' float positions for 1/precise[2] and for
 * u and v scaled by it, so that perspective interpolation can step them linearly across the
 * triangle; it also records the vertex u and v ranges.
 */
#include <algorithm>
#include <cmath>

#include "devices/gpu/gpu_state.h"
#include "devices/gpu/triangle.h"

bool CalcIDeltas_Persp(InterpDeltas& deltas, const TriVertex& A, const TriVertex& B, const TriVertex& C) {
  const float ax = A.precise[0], ay = A.precise[1];
  const float bx = B.precise[0], by = B.precise[1];
  const float cx = C.precise[0], cy = C.precise[1];
  // Twice the signed area; for A(0,0), B(4,0), C(0,2) it is 4*2 - (-4)*0 = 8. A near-zero area
  // returns false before any field is written.
  const float area = (bx - ax) * (cy - by) - (cx - bx) * (by - ay);
  if (std::fabs(area) < 0.000001f) return false;
  const float qa = 1.0f / A.precise[2], qb = 1.0f / B.precise[2], qc = 1.0f / C.precise[2];
  const float reciprocal = 1.0f / area;
  // Fits the plane through three vertex values and gives its x and y slopes, each divided by the
  // shared area.
  const auto plane = [&](float fa, float fb, float fc, float& d_dx, float& d_dy) {
    d_dx = ((fb - fa) * (cy - by) - (fc - fb) * (by - ay)) * reciprocal;
    d_dy = ((bx - ax) * (fc - fb) - (cx - bx) * (fb - fa)) * reciprocal;
  };
  plane(qa, qb, qc, deltas.dw_dx, deltas.dw_dy);
  plane(qa * static_cast<float>(A.u), qb * static_cast<float>(B.u), qc * static_cast<float>(C.u), deltas.duw_dx,
        deltas.duw_dy);
  plane(qa * static_cast<float>(A.v), qb * static_cast<float>(B.v), qc * static_cast<float>(C.v), deltas.dvw_dx,
        deltas.dvw_dy);
  deltas.u_min = static_cast<float>(std::min({A.u, B.u, C.u}));
  deltas.u_max = static_cast<float>(std::max({A.u, B.u, C.u}));
  deltas.v_min = static_cast<float>(std::min({A.v, B.v, C.v}));
  deltas.v_max = static_cast<float>(std::max({A.v, B.v, C.v}));
  return true;
}
