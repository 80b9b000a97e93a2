#pragma once
#include <array>
#include <cstdint>

namespace psx::present {

// A 3x3 matrix as the GTE holds it in control registers 0 to 4: nine signed
// 4.12 elements row by row, two to a word, low half first; the high half of
// the fifth word is carried along.
using RotationWords = std::array<std::uint32_t, 5>;

// A view transform R·w + T: the rotation, then the signed translation x, y, z.
struct ViewTransform {
  RotationWords rotation{};
  std::array<std::int32_t, 3> translation{};
};

// Blends the orientation along the shortest arc, so a turning object neither
// shears nor shrinks half way; element by element when either matrix is no
// rotation the arc can be found for.
RotationWords rotationBetween(const RotationWords& from, const RotationWords& to, float t);
// The same for matrices whose rows are scaled rotation rows: the rows'
// orientation blends, their lengths are the later matrix's at every t.
RotationWords scaledRowsBetween(const RotationWords& from, const RotationWords& to, float t);
// The translation that, with the blended rotation, puts the eye on the
// straight line between the two views' eye points; exact at t = 0 and 1.
std::array<std::int32_t, 3> viewTranslationBetween(const ViewTransform& from, const ViewTransform& to,
                                                   const RotationWords& rotation, float t);

}  // namespace psx::present
