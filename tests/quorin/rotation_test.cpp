/*
 * Tests polar decomposition, conversion of a rotation to a quaternion, and between(), which blends
 * two 3x3 transforms. Local helpers build right-handed rotations about each axis, scale and
 * multiply matrices, and compare them element by element. polar splits a matrix into a rotation
 * and a symmetric stretch whose product, rotation times stretch, is the input. between blends the
 * rotation parts along the shortest arc and the stretch parts linearly. It refuses singular inputs
 * and pairs whose handedness differs.
 */
#include "quorin/rotation.h"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

using quorin::rotation::Matrix;
using quorin::rotation::Quaternion;
using quorin::rotation::between;
using quorin::rotation::detail::polar;
using quorin::rotation::detail::quaternion_of;

constexpr double kTolerance = 1e-9;

Matrix aboutX(double degrees) {
  const double a = degrees * std::numbers::pi / 180, c = std::cos(a), s = std::sin(a);
  return {{{1, 0, 0}, {0, c, -s}, {0, s, c}}};
}

Matrix aboutY(double degrees) {
  const double a = degrees * std::numbers::pi / 180, c = std::cos(a), s = std::sin(a);
  return {{{c, 0, s}, {0, 1, 0}, {-s, 0, c}}};
}

Matrix aboutZ(double degrees) {
  const double a = degrees * std::numbers::pi / 180, c = std::cos(a), s = std::sin(a);
  return {{{c, -s, 0}, {s, c, 0}, {0, 0, 1}}};
}

// Row of a times column of b. The shear check below uses it to confirm that the split satisfies m
// = r * s.
Matrix times(const Matrix& a, const Matrix& b) {
  Matrix p{};
  for (int r = 0; r < 3; ++r) {
    for (int k = 0; k < 3; ++k) p[r][k] = a[r][0] * b[0][k] + a[r][1] * b[1][k] + a[r][2] * b[2][k];
  }
  return p;
}

Matrix scaled(const Matrix& m, double factor) {
  Matrix s = m;
  for (auto& row : s) {
    for (double& v : row) v *= factor;
  }
  return s;
}

Matrix diagonal(double a, double b, double c) { return {{{a, 0, 0}, {0, b, 0}, {0, 0, c}}}; }

const Matrix kIdentity = diagonal(1, 1, 1);

void expectNear(const Matrix& actual, const Matrix& expected, double tolerance = kTolerance) {
  for (int r = 0; r < 3; ++r) {
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(actual[r][k], expected[r][k], tolerance) << "element " << r << "," << k;
  }
}

TEST(Polar, SplitsMatricesIntoRotationAndSymmetricStretch) {
  struct Case {
    std::string what;
    Matrix m;
    Matrix rotation;
    Matrix stretch;
  };
  const Matrix shear = {{{1, 0.5, 0}, {0, 1, 0}, {0, 0, 1}}};
  const Case cases[] = {
      {"identity", kIdentity, kIdentity, kIdentity},
      {"rotation", aboutZ(40), aboutZ(40), kIdentity},
      {"scaled rotation", scaled(aboutX(-70), 2), aboutX(-70), diagonal(2, 2, 2)},
      {"stretch along axes", times(aboutY(25), diagonal(1, 3, 0.5)), aboutY(25), diagonal(1, 3, 0.5)},
      {"reflection", diagonal(-1, 1, 1), diagonal(-1, 1, 1), kIdentity},
      {"reflected rotation", times(diagonal(1, 1, -1), aboutZ(30)), times(diagonal(1, 1, -1), aboutZ(30)), kIdentity},
      {"nearly flat", diagonal(1, 1, 1e-4), kIdentity, diagonal(1, 1, 1e-4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto split = polar(c.m);
    ASSERT_TRUE(split.has_value());
    expectNear(split->first, c.rotation);
    expectNear(split->second, c.stretch);
  }

  // A shear has no axis-aligned answer; check the defining properties.
  const auto split = polar(shear);
  ASSERT_TRUE(split.has_value());
  const auto& [r, s] = *split;
  Matrix rt{};
  for (int i = 0; i < 3; ++i) {
    for (int k = 0; k < 3; ++k) rt[i][k] = r[k][i];
  }
  // r's transpose times r is the identity, so r is orthogonal.
  expectNear(times(rt, r), kIdentity);
  expectNear(times(r, s), shear);
  for (int i = 0; i < 3; ++i) {
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(s[i][k], s[k][i], kTolerance);
  }
}

TEST(Polar, StopsAfterItsIterationBoundOnTheFlattestMatrices) {
  // From 2e-9 the iteration needs about 30 halvings before it converges:
  // the bounded answer is taken as it stands, finite and unconverged.
  const auto split = polar(diagonal(1, 1, 2e-9));
  ASSERT_TRUE(split.has_value());
  EXPECT_TRUE(std::isfinite(split->first[2][2]));
  // Had it converged this corner would be 1; staying above 1.5 shows the answer was taken
  // unconverged.
  EXPECT_GT(split->first[2][2], 1.5);
}

TEST(Polar, RefusesSingularMatrices) {
  // A zero row, a second row twice the first, a stretch of 5e-10 and the zero matrix: none has an
  // inverse the split can use.
  const Matrix cases[] = {
      {{{1, 2, 3}, {0, 0, 0}, {4, 5, 6}}},
      {{{1, 2, 3}, {2, 4, 6}, {0, 1, 1}}},
      diagonal(1, 1, 5e-10),
      diagonal(0, 0, 0),
  };
  for (const Matrix& m : cases) EXPECT_FALSE(polar(m).has_value());
}

TEST(QuaternionOf, TakesEachBranchOfTheDiagonalTest) {
  const double h = std::sqrt(0.5);
  struct Case {
    std::string what;
    Matrix rotation;
    Quaternion q;
  };
  // Components run w, x, y, z. So 90 degrees about z gives w = cos 45 = h and z = sin 45 = h.
  const Case cases[] = {
      {"identity (positive trace)", kIdentity, {1, 0, 0, 0}},
      {"90 about z (positive trace)", aboutZ(90), {h, 0, 0, h}},
      {"180 about x (largest R00)", aboutX(180), {0, 1, 0, 0}},
      {"180 about y (R11 above R22)", aboutY(180), {0, 0, 1, 0}},
      {"180 about z (R11 not above R22)", aboutZ(180), {0, 0, 0, 1}},
      {"120 about the diagonal (zero trace)", {{{0, 0, 1}, {1, 0, 0}, {0, 1, 0}}}, {0.5, 0.5, 0.5, 0.5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Quaternion q = quaternion_of(c.rotation);
    // q and -q are one rotation.
    const double sign = q[0] * c.q[0] + q[1] * c.q[1] + q[2] * c.q[2] + q[3] * c.q[3] < 0 ? -1 : 1;
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(sign * q[i], c.q[i], kTolerance) << "component " << i;
  }
}

TEST(Between, BlendsRotationAlongTheShortestArcAndStretchLinearly) {
  const Matrix reflect = diagonal(-1, 1, 1);
  struct Case {
    std::string what;
    Matrix from;
    Matrix to;
    double t;
    Matrix expected;
  };
  const Case cases[] = {
      {"same rotation, start", aboutY(33), aboutY(33), 0, aboutY(33)},
      {"same rotation, middle", aboutY(33), aboutY(33), 0.37, aboutY(33)},
      {"same rotation, past the end", aboutY(33), aboutY(33), 3, aboutY(33)},
      {"10 to 50 degrees", aboutZ(10), aboutZ(50), 0.5, aboutZ(30)},
      {"end points", aboutZ(10), aboutX(50), 1, aboutX(50)},
      {"shortest arc across zero", aboutZ(0), aboutZ(350), 0.5, aboutZ(-5)},
      {"scale kept", scaled(aboutZ(20), 2), scaled(aboutZ(20), 2), 0.5, scaled(aboutZ(20), 2)},
      {"scale blended", scaled(aboutX(20), 2), aboutX(20), 0.5, scaled(aboutX(20), 1.5)},
      {"extrapolated", aboutZ(10), scaled(aboutZ(20), 2), 2, scaled(aboutZ(30), 3)},
      {"two reflections", times(reflect, aboutZ(10)), times(reflect, aboutZ(50)), 0.5, times(reflect, aboutZ(30))},
      {"nearly equal orientations", aboutZ(0), aboutZ(1), 0.5, aboutZ(0.5)},
      {"opposite quaternion signs", aboutX(179), aboutX(-179), 0.5, aboutX(180)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} at t={}", c.what, c.t));
    const std::optional<Matrix> blended = between(c.from, c.to, c.t);
    ASSERT_TRUE(blended.has_value());
    // The straight blend of nearly equal orientations is exact only to the
    // square of the angle.
    expectNear(*blended, c.expected, c.what == "nearly equal orientations" ? 1e-6 : kTolerance);
  }
}

TEST(Between, RefusesSingularMatricesAndMixedHandedness) {
  const Matrix zeroRow = {{{1, 0, 0}, {0, 0, 0}, {0, 0, 1}}};
  EXPECT_FALSE(between(zeroRow, kIdentity, 0.5).has_value());
  EXPECT_FALSE(between(kIdentity, zeroRow, 0.5).has_value());
  // A reflected side against an unreflected one is refused; the next line shows this holds even at
  // t = 0.
  EXPECT_FALSE(between(diagonal(-1, 1, 1), aboutZ(10), 0.5).has_value());
  EXPECT_FALSE(between(aboutZ(10), times(diagonal(1, 1, -1), aboutZ(10)), 0).has_value());
}

}  // namespace
