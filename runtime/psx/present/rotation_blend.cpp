/*
 * Blends GTE rotation matrices and view translations between two sampled states. Matrices are
 * unpacked from their packed 4.12 words into doubles, blended along the shortest arc by the
 * rotation library, and packed back over the later words. When the library finds no arc, the
 * elements are interpolated one by one. The view translation is derived from the blended rotation
 * so that the eye moves in a straight line.
 */
#include "runtime/psx/present/rotation_blend.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "quorin/rotation.h"

namespace psx::present {

namespace {

using quorin::rotation::Matrix;

// Index 0 to 8, row by row: even indices take the low half of word index/2 and odd ones the high
// half, so index 3 is the high half of word 1.
std::int16_t element(const RotationWords& words, unsigned index) {
  const std::uint32_t word = words[index / 2];
  return static_cast<std::int16_t>(index % 2 == 0 ? word & 0xFFFF : word >> 16);
}

void setElement(RotationWords& words, unsigned index, std::int32_t value) {
  // The value is truncated to 16 bits; the other half of the word is kept.
  const auto half = static_cast<std::uint32_t>(static_cast<std::uint16_t>(value));
  std::uint32_t& word = words[index / 2];
  word = index % 2 == 0 ? (word & 0xFFFF0000u) | half : (word & 0xFFFFu) | (half << 16);
}

Matrix toMatrix(const RotationWords& words) {
  Matrix m{};
  // 4096 is 1.0 in 4.12, so an element of 0x1000 becomes 1.0.
  for (unsigned i = 0; i < 9; ++i) m[i / 3][i % 3] = element(words, i) / 4096.0;
  return m;
}

// The high half of the fifth word is not part of the matrix: it is the later one's.
RotationWords encode(const Matrix& m, const RotationWords& to) {
  RotationWords out = to;
  for (unsigned i = 0; i < 9; ++i) {
    // Rounded and clamped to the signed 16-bit range, so an element of 8.0 (32768) is stored as
    // 32767.
    const double scaled = std::round(m[i / 3][i % 3] * 4096.0);
    setElement(out, i, static_cast<std::int32_t>(std::clamp(scaled, -32768.0, 32767.0)));
  }
  return out;
}

RotationWords elementwise(const RotationWords& from, const RotationWords& to, float t) {
  RotationWords out = to;
  for (unsigned i = 0; i < 9; ++i) {
    const double a = element(from, i);
    const double b = element(to, i);
    // Example: from 0, to 4096 at t = 0.25 gives 1024.
    setElement(out, i, static_cast<std::int32_t>(std::nearbyint(a + (b - a) * t)));
  }
  return out;
}

// Scaled first when the elements are so large or so small that their squares
// would leave the range of a double.
double rowLength(const std::array<double, 3>& row) {
  double largest = 0;
  for (const double v : row) largest = std::max(largest, std::abs(v));
  double scale = 1;
  // A value above 2^512 would square beyond a double, so it is scaled by 2^-532; a value below
  // 2^-512 would underflow, so it is scaled by 2^532. The length is divided by the scale
  // afterwards.
  if (largest > std::ldexp(1.0, 512)) scale = std::ldexp(1.0, -532);
  if (largest > 0 && largest < std::ldexp(1.0, -512)) scale = std::ldexp(1.0, 532);
  double sum = 0;
  for (const double v : row) sum += (v * scale) * (v * scale);
  return std::sqrt(sum) / scale;
}

std::array<double, 3> times(const Matrix& m, const std::array<double, 3>& v) {
  std::array<double, 3> out{};
  for (unsigned i = 0; i < 3; ++i) out[i] = m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2];
  return out;
}

}  // namespace

RotationWords rotationBetween(const RotationWords& from, const RotationWords& to, float t) {
  if (t <= 0) return from;
  // At t of 1 or more, or with equal words, the later words come back unchanged, with no rounding.
  if (t >= 1 || from == to) return to;
  if (const std::optional<Matrix> between = quorin::rotation::between(toMatrix(from), toMatrix(to), t)) {
    return encode(*between, to);
  }
  return elementwise(from, to, t);
}

RotationWords scaledRowsBetween(const RotationWords& from, const RotationWords& to, float t) {
  if (t <= 0) return from;
  if (t >= 1 || from == to) return to;
  Matrix a = toMatrix(from);
  Matrix b = toMatrix(to);
  std::array<double, 3> scales{};
  for (unsigned row = 0; row < 3; ++row) {
    const double lengthA = rowLength(a[row]);
    const double lengthB = rowLength(b[row]);
    // A zero-length row has no orientation, so the whole matrix falls back to element-wise
    // blending.
    if (lengthA == 0 || lengthB == 0) return elementwise(from, to, t);
    for (unsigned column = 0; column < 3; ++column) {
      a[row][column] /= lengthA;
      b[row][column] /= lengthB;
    }
    // The later lengths are reapplied after the blend, so a row of length 2.0 in `to` has length
    // 2.0 at every t.
    scales[row] = lengthB;
  }
  std::optional<Matrix> between = quorin::rotation::between(a, b, t);
  if (!between) return elementwise(from, to, t);
  for (unsigned row = 0; row < 3; ++row) {
    for (double& v : (*between)[row]) v *= scales[row];
  }
  return encode(*between, to);
}

std::array<std::int32_t, 3> viewTranslationBetween(const ViewTransform& from, const ViewTransform& to,
                                                   const RotationWords& rotation, float t) {
  if (t <= 0) return from.translation;
  if (t >= 1) return to.translation;
  const Matrix ra = toMatrix(from.rotation);
  const Matrix rb = toMatrix(to.rotation);
  const Matrix r = toMatrix(rotation);
  // Eye points: p = -Rᵀ·T.
  std::array<double, 3> pa{};
  std::array<double, 3> pb{};
  for (unsigned i = 0; i < 3; ++i) {
    for (unsigned k = 0; k < 3; ++k) {
      // The eye point -Rᵀ·T, taking each rotation's transpose by swapping indices.
      pa[i] -= ra[k][i] * from.translation[k];
      pb[i] -= rb[k][i] * to.translation[k];
    }
  }
  std::array<double, 3> p{};
  for (unsigned i = 0; i < 3; ++i) p[i] = pa[i] + (pb[i] - pa[i]) * t;
  const std::array<double, 3> rp = times(r, p);
  const std::array<double, 3> rapa = times(ra, pa);
  const std::array<double, 3> rbpb = times(rb, pb);
  // For exactly orthonormal rotations this is -R·p; the linear terms cancel
  // the fixed-point error of the matrices, so the ends land on Ta and Tb.
  std::array<std::int32_t, 3> out{};
  for (unsigned i = 0; i < 3; ++i) {
    const double ta = from.translation[i];
    const double tb = to.translation[i];
    // A lerp of T, minus R·p, plus a lerp of R·p at each end; at t = 0 and 1 the terms cancel back
    // to the ends' translations.
    const double value = (ta + (tb - ta) * t) - rp[i] + (rapa[i] + (rbpb[i] - rapa[i]) * t);
    // Rounded, then clamped to the signed 32-bit range before the cast.
    out[i] = static_cast<std::int32_t>(std::clamp(std::nearbyint(value), -2147483648.0, 2147483647.0));
  }
  return out;
}

}  // namespace psx::present
