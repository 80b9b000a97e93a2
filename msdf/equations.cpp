#include "msdf/equations.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace msdf {

int solveQuadratic(std::array<double, 3>& x, double a, double b, double c) {
  // A tiny leading term beside b is rounding noise: the curve is a line.
  if (a == 0 || std::fabs(b) > 1e12 * std::fabs(a)) {
    if (b == 0) return c == 0 ? -1 : 0;
    x[0] = -c / b;
    return 1;
  }
  double discriminant = b * b - 4 * a * c;
  if (discriminant > 0) {
    discriminant = std::sqrt(discriminant);
    x[0] = (-b + discriminant) / (2 * a);
    x[1] = (-b - discriminant) / (2 * a);
    return 2;
  }
  if (discriminant == 0) {
    x[0] = -b / (2 * a);
    return 1;
  }
  return 0;
}

namespace {

// x^3 + a x^2 + b x + c = 0, by the trigonometric form for three real roots
// and Cardano's formula for one.
int solveNormalizedCubic(std::array<double, 3>& x, double a, double b, double c) {
  const double a2 = a * a;
  double q = (a2 - 3 * b) / 9;
  const double r = (a * (2 * a2 - 9 * b) + 27 * c) / 54;
  const double r2 = r * r;
  const double q3 = q * q * q;
  a /= 3;
  if (r2 < q3) {
    double t = r / std::sqrt(q3);
    t = std::acos(std::clamp(t, -1.0, 1.0));
    q = -2 * std::sqrt(q);
    x[0] = q * std::cos(t / 3) - a;
    x[1] = q * std::cos((t + 2 * std::numbers::pi) / 3) - a;
    x[2] = q * std::cos((t - 2 * std::numbers::pi) / 3) - a;
    return 3;
  }
  const double u = (r < 0 ? 1 : -1) * std::cbrt(std::fabs(r) + std::sqrt(r2 - q3));
  const double v = u == 0 ? 0 : q / u;
  x[0] = (u + v) - a;
  if (u == v || std::fabs(u - v) < 1e-12 * std::fabs(u + v)) {
    x[1] = -0.5 * (u + v) - a;
    return 2;
  }
  return 1;
}

}  // namespace

int solveCubic(std::array<double, 3>& x, double a, double b, double c, double d) {
  if (a != 0) {
    const double bn = b / a;
    // A leading term this small beside the next is rounding noise.
    if (std::fabs(bn) < 1e6) return solveNormalizedCubic(x, bn, c / a, d / a);
  }
  return solveQuadratic(x, b, c, d);
}

}  // namespace msdf
