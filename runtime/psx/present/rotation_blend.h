#pragma once
#include <array>
#include <cstdint>

namespace psx::present {

// A 3x3 matrix as the GTE holds it in control registers 0 to 4: nine signed
// 4.12 elements row by row, two to a word, low half first; the high half of
// the fifth word is carried along.
using RotationWords = std::array<std::uint32_t, 5>;

// Blends the orientation along the shortest arc, so a turning object neither
// shears nor shrinks half way; element by element when either matrix is no
// rotation the arc can be found for.
RotationWords rotationBetween(const RotationWords& from, const RotationWords& to, float t);

}  // namespace psx::present
