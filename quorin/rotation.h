#pragma once
#include <array>
#include <optional>
#include <utility>

// Blending between two 3x3 matrices that each hold a rotation, possibly with
// scaling or shear: the rotation moves along the shortest arc and the
// stretch in a straight line.
namespace quorin::rotation {

using Matrix = std::array<std::array<double, 3>, 3>;  // row-major
using Quaternion = std::array<double, 4>;             // w, x, y, z

// `from` at t = 0, `to` at t = 1; t is not clamped. Nothing when either
// matrix is (nearly) singular or exactly one of them is a reflection.
std::optional<Matrix> between(const Matrix& from, const Matrix& to, double t);

namespace detail {
// M = R x S with R orthogonal and S symmetric; nothing when |det M| < 1e-9.
std::optional<std::pair<Matrix, Matrix>> polar(const Matrix& m);
// The unit quaternion of a proper rotation matrix.
Quaternion quaternion_of(const Matrix& r);
}  // namespace detail

}  // namespace quorin::rotation
