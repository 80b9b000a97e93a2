#include "runtime/psx/present/rotation_blend.h"

#include <algorithm>
#include <cmath>

#include "quorin/rotation.h"

namespace psx::present {

namespace {

std::int16_t element(const RotationWords& words, unsigned index) {
  const std::uint32_t word = words[index / 2];
  return static_cast<std::int16_t>(index % 2 == 0 ? word & 0xFFFF : word >> 16);
}

void setElement(RotationWords& words, unsigned index, std::int32_t value) {
  const auto half = static_cast<std::uint32_t>(static_cast<std::uint16_t>(value));
  std::uint32_t& word = words[index / 2];
  word = index % 2 == 0 ? (word & 0xFFFF0000u) | half : (word & 0xFFFFu) | (half << 16);
}

quorin::rotation::Matrix toMatrix(const RotationWords& words) {
  quorin::rotation::Matrix m{};
  for (unsigned i = 0; i < 9; ++i) m[i / 3][i % 3] = element(words, i) / 4096.0;
  return m;
}

}  // namespace

RotationWords rotationBetween(const RotationWords& from, const RotationWords& to, float t) {
  if (t <= 0) return from;
  if (t >= 1 || from == to) return to;
  // The high half of the fifth word is not part of the matrix.
  RotationWords out = to;
  if (const auto between = quorin::rotation::between(toMatrix(from), toMatrix(to), t)) {
    for (unsigned i = 0; i < 9; ++i) {
      const double scaled = std::round((*between)[i / 3][i % 3] * 4096.0);
      setElement(out, i, static_cast<std::int32_t>(std::clamp(scaled, -32768.0, 32767.0)));
    }
    return out;
  }
  for (unsigned i = 0; i < 9; ++i) {
    const double a = element(from, i);
    const double b = element(to, i);
    setElement(out, i, static_cast<std::int32_t>(std::nearbyint(a + (b - a) * t)));
  }
  return out;
}

}  // namespace psx::present
