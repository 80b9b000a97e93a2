#pragma once
#include <array>

namespace msdf {

// Real roots of a x^2 + b x + c = 0 (of b x + c = 0 when a vanishes);
// returns the count, -1 when every x solves it.
int solveQuadratic(std::array<double, 3>& x, double a, double b, double c);
// Real roots of a x^3 + b x^2 + c x + d = 0, falling back to the quadratic
// when a is negligible beside b.
int solveCubic(std::array<double, 3>& x, double a, double b, double c, double d);

}  // namespace msdf
