/*
 * Builds GTE rotation words from three angles using the game's sine and cosine tables in RAM.
 * `atFine` interpolates linearly between neighbouring 16-bit entries. `multiply` forms fixed-point
 * products with 4096 as one, saturated to 16 bits. `controlWords` packs a 3x3 matrix into five
 * words. `build` returns the vertically scaled words first and the unscaled words after them.
 */
#include "game/render/guest_camera.h"

#include <algorithm>

#include "runtime/psx/core/core.h"

namespace zolte::guest_camera {

std::int32_t AngleTable::entry(std::uint32_t index) const {
  return static_cast<std::int16_t>(core_.mem_r16(base_ + 2 * index));
}

std::int32_t AngleTable::atFine(std::uint32_t angle) const {
  // Bits 8-15 index the table and bits 0-7 weigh the next entry. Entries 100 and 120 with fraction
  // 0x80 give 110. A nonzero fraction at index 255 reads entry 256.
  const std::uint32_t index = (angle >> 8) & 0xFF;
  const std::int32_t fraction = static_cast<std::int32_t>(angle & 0xFF);
  const std::int32_t value = entry(index);
  if (fraction == 0) return value;
  return value + (((entry(index + 1) - value) * fraction) >> 8);
}

Rotation multiply(const Rotation& a, const Rotation& b) {
  Rotation r{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      // Three products of 32-bit elements can pass 64 bits.
      __int128 sum = 0;
      for (int k = 0; k < 3; ++k) sum += std::int64_t{a[3 * i + k]} * b[3 * k + j];
      // The shift by 12 keeps 4096 as one; the sum is then clamped to the 16-bit range.
      r[3 * i + j] = static_cast<std::int32_t>(std::clamp<__int128>(sum >> 12, -32768, 32767));
    }
  }
  return r;
}

std::array<std::uint32_t, 5> controlWords(const Rotation& r) {
  const auto half = [](std::int32_t value) { return static_cast<std::uint32_t>(value) & 0xFFFF; };
  // Elements are packed two per word in row order, low halfword first. The ninth element stands
  // alone, sign-extended.
  return {half(r[0]) | half(r[1]) << 16, half(r[2]) | half(r[3]) << 16, half(r[4]) | half(r[5]) << 16,
          half(r[6]) | half(r[7]) << 16,
          static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int16_t>(r[8])))};
}

CameraWords Builder::build(const Angles& angles) const {
  const auto sin = [&](std::uint32_t a) { return sine_.atFine(a & 0xFFFF); };
  const auto cos = [&](std::uint32_t a) { return cosine_.atFine(a & 0xFFFF); };
  const std::int32_t cx = cos(angles.aroundX), sx = sin(angles.aroundX);
  const std::int32_t cy = cos(angles.aroundY), sy = sin(angles.aroundY);
  const std::int32_t cz = cos(angles.aroundZ), sz = sin(angles.aroundZ);
  const Rotation aroundX{cx, sx, 0, -sx, cx, 0, 0, 0, 4096};
  const Rotation aroundY{4096, 0, 0, 0, cy, -sy, 0, sy, cy};
  const Rotation aroundZ{cz, 0, sz, 0, 4096, 0, -sz, 0, cz};
  Rotation r = compose(aroundX, aroundY, aroundZ);
  CameraWords words{};
  const std::array<std::uint32_t, 5> unscaled = controlWords(r);
  // Only the middle row's three elements pass through `scaleVertical`.
  for (int i = 3; i < 6; ++i) r[i] = scaleVertical(r[i]);
  const std::array<std::uint32_t, 5> scaled = controlWords(r);
  // Words 0-4 hold the scaled matrix and words 5-9 the unscaled one.
  std::copy(scaled.begin(), scaled.end(), words.begin());
  std::copy(unscaled.begin(), unscaled.end(), words.begin() + 5);
  return words;
}

}  // namespace zolte::guest_camera
