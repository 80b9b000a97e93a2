/*
 * Blends two 3x3 matrices. polar splits each one into an orthogonal part and a symmetric stretch,
 * and quaternion_of turns each orthogonal part into a quaternion. The quaternions are slerped
 * along the shorter arc while the stretches are interpolated linearly. The result is rebuilt as
 * rotation times stretch.
 */
#include "quorin/rotation.h"

#include <algorithm>
#include <cmath>

namespace quorin::rotation {
namespace {

double determinant(const Matrix& m) {
  return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
         m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

Matrix cofactors(const Matrix& m) {
  Matrix c{};
  for (int r = 0; r < 3; ++r) {
    for (int k = 0; k < 3; ++k) {
      // The cyclic indices give each minor its sign: for r=0, k=1 they pick m12·m20 − m10·m22,
      // which is the negated minor.
      const int r1 = (r + 1) % 3, r2 = (r + 2) % 3, k1 = (k + 1) % 3, k2 = (k + 2) % 3;
      // Cyclic minors carry the checkerboard sign already.
      c[r][k] = m[r1][k1] * m[r2][k2] - m[r1][k2] * m[r2][k1];
    }
  }
  return c;
}

Matrix transposed(const Matrix& m) {
  Matrix t{};
  for (int r = 0; r < 3; ++r) {
    for (int k = 0; k < 3; ++k) t[r][k] = m[k][r];
  }
  return t;
}

Matrix product(const Matrix& a, const Matrix& b) {
  Matrix p{};
  for (int r = 0; r < 3; ++r) {
    for (int k = 0; k < 3; ++k) p[r][k] = a[r][0] * b[0][k] + a[r][1] * b[1][k] + a[r][2] * b[2][k];
  }
  return p;
}

void negate(Matrix& m) {
  for (auto& row : m) {
    for (double& value : row) value = -value;
  }
}

Matrix rotationOf(const Quaternion& q) {
  const auto [w, x, y, z] = q;
  return {{{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
           {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
           {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)}}};
}

}  // namespace

namespace detail {

std::optional<std::pair<Matrix, Matrix>> polar(const Matrix& m) {
  constexpr int kMaxIterations = 24;
  // Each iteration divides by det(R), so a nearly singular input is refused before that division
  // can blow up.
  if (std::fabs(determinant(m)) < 1e-9) return std::nullopt;
  Matrix r = m;
  for (int i = 0; i < kMaxIterations; ++i) {
    // C / det(R) is the inverse transposed: averaging it with R converges
    // on the nearest orthogonal matrix.
    const Matrix c = cofactors(r);
    const double det = determinant(r);
    double change = 0;
    for (int row = 0; row < 3; ++row) {
      for (int k = 0; k < 3; ++k) {
        const double next = (r[row][k] + c[row][k] / det) / 2;
        change = std::max(change, std::fabs(next - r[row][k]));
        r[row][k] = next;
      }
    }
    // The loop stops once no entry moves by 1e-12, or after 24 rounds. Because R is then
    // orthogonal, S = Rᵀ·M, and R·S gives back M.
    if (change < 1e-12) break;
  }
  return std::pair{r, product(transposed(r), m)};
}

Quaternion quaternion_of(const Matrix& r) {
  const double trace = r[0][0] + r[1][1] + r[2][2];
  // Each branch keeps s away from zero. For the identity the trace is 3, so s = 4 and the result
  // is (1, 0, 0, 0). For diag(1, −1, −1) the trace is −1, so the next branch gives s = 4 and (0,
  // 1, 0, 0).
  if (trace > 0) {
    const double s = 2 * std::sqrt(trace + 1);
    return {s / 4, (r[2][1] - r[1][2]) / s, (r[0][2] - r[2][0]) / s, (r[1][0] - r[0][1]) / s};
  }
  if (r[0][0] > r[1][1] && r[0][0] > r[2][2]) {
    const double s = 2 * std::sqrt(1 + r[0][0] - r[1][1] - r[2][2]);
    return {(r[2][1] - r[1][2]) / s, s / 4, (r[0][1] + r[1][0]) / s, (r[0][2] + r[2][0]) / s};
  }
  if (r[1][1] <= r[2][2]) {
    const double s = 2 * std::sqrt(1 + r[2][2] - r[0][0] - r[1][1]);
    return {(r[1][0] - r[0][1]) / s, (r[0][2] + r[2][0]) / s, (r[1][2] + r[2][1]) / s, s / 4};
  }
  const double s = 2 * std::sqrt(1 + r[1][1] - r[0][0] - r[2][2]);
  return {(r[0][2] - r[2][0]) / s, (r[0][1] + r[1][0]) / s, s / 4, (r[1][2] + r[2][1]) / s};
}

}  // namespace detail

std::optional<Matrix> between(const Matrix& from, const Matrix& to, double t) {
  auto a = detail::polar(from);
  auto b = detail::polar(to);
  if (!a || !b) return std::nullopt;
  auto& [rFrom, sFrom] = *a;
  auto& [rTo, sTo] = *b;
  const bool reflectedFrom = determinant(rFrom) < 0;
  const bool reflectedTo = determinant(rTo) < 0;
  // An orthogonal factor has determinant +1 or −1. A rotation cannot pass continuously into a
  // reflection, so mismatched signs are refused.
  if (reflectedFrom != reflectedTo) return std::nullopt;
  // R x S is unchanged by negating both, and -R is a proper rotation.
  if (reflectedFrom) {
    negate(rFrom);
    negate(sFrom);
    negate(rTo);
    negate(sTo);
  }

  Matrix stretch{};
  for (int r = 0; r < 3; ++r) {
    for (int k = 0; k < 3; ++k) stretch[r][k] = sFrom[r][k] + t * (sTo[r][k] - sFrom[r][k]);
  }

  const Quaternion qFrom = detail::quaternion_of(rFrom);
  Quaternion qTo = detail::quaternion_of(rTo);
  double dot = 0;
  for (int i = 0; i < 4; ++i) dot += qFrom[i] * qTo[i];
  // q and −q are the same rotation, so flipping one to make the dot non-negative makes the slerp
  // take the shorter arc.
  if (dot < 0) {
    for (double& v : qTo) v = -v;
    dot = -dot;
  }
  double weightFrom = 1 - t;
  double weightTo = t;
  // Nearly equal orientations: the slerp weights lose precision, a straight
  // blend does not.
  if (dot < 0.9995) {
    // For example, with dot = cos 45° theta is π/4, and at t = 0.5 both weights are
    // sin(π/8)/sin(π/4) ≈ 0.541.
    const double theta = std::acos(std::min(dot, 1.0));
    weightFrom = std::sin((1 - t) * theta) / std::sin(theta);
    weightTo = std::sin(t * theta) / std::sin(theta);
  }
  Quaternion q{};
  double length = 0;
  for (int i = 0; i < 4; ++i) {
    q[i] = weightFrom * qFrom[i] + weightTo * qTo[i];
    length += q[i] * q[i];
  }
  // A blend of two unit quaternions is shorter than one, and rotationOf assumes a unit quaternion,
  // so q is normalised first.
  length = std::sqrt(length);
  for (double& v : q) v /= length;
  return product(rotationOf(q), stretch);
}

}  // namespace quorin::rotation
