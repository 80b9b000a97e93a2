/*
 * Interpolates one 32-bit guest word between an older and a newer sample at t, according to the
 * Motion kind. The kinds are the signed whole word, signed 16-bit halves, 12-bit or 8-bit angles
 * taken the short way round, or one half blended while the other comes from newer. Values round to
 * nearest with std::nearbyint.
 */
#include <cmath>
#include <cstdint>

#include "runtime/psx/present/motion_track.h"

namespace psx::present {

namespace {

// t = 0 gives older and t = 1 gives newer; from 10 to 13 at t = 0.5 gives 11.5, which rounds to
// 12.
std::int64_t linear(std::int64_t older, std::int64_t newer, float t) {
  return static_cast<std::int64_t>(std::nearbyint(static_cast<double>(older) + static_cast<double>(newer - older) * t));
}

// An angle of `period` units moves the short way round; the result is not
// reduced, the caller truncates it into its place.
std::int64_t angle(std::int64_t older, std::int64_t newer, std::int64_t period, float t) {
  // From 4000 to 100 on a 4096 ring, the delta is 196 rather than -3900, so t = 0.5 gives 4098.
  std::int64_t delta = ((newer - older) % period + period) % period;
  // A delta of exactly half a period goes forward.
  if (delta > period / 2) delta -= period;
  return static_cast<std::int64_t>(std::nearbyint(static_cast<double>(older) + static_cast<double>(delta) * t));
}

std::int16_t low(std::uint32_t word) { return static_cast<std::int16_t>(word & 0xFFFF); }
std::int16_t high(std::uint32_t word) { return static_cast<std::int16_t>(word >> 16); }

std::uint32_t halves(std::int64_t lowHalf, std::int64_t highHalf) {
  return (static_cast<std::uint32_t>(highHalf) << 16) | (static_cast<std::uint32_t>(lowHalf) & 0xFFFF);
}

}  // namespace

std::uint32_t blendedWord(Motion kind, std::uint32_t older, std::uint32_t newer, float t) {
  const auto a = static_cast<std::int32_t>(older);
  const auto b = static_cast<std::int32_t>(newer);
  switch (kind) {
    case Motion::Word:
      return static_cast<std::uint32_t>(linear(a, b, t));
    case Motion::Halves:
      return halves(linear(low(older), low(newer), t), linear(high(older), high(newer), t));
    case Motion::LowHalf:
      return halves(linear(low(older), low(newer), t), high(newer));
    case Motion::Falling:
      // A rising value snaps to newer; only falls are blended.
      return a < b ? newer : static_cast<std::uint32_t>(linear(a, b, t));
    case Motion::Angles12:
      return halves(angle(low(older), low(newer), 4096, t), angle(high(older), high(newer), 4096, t));
    case Motion::LowAngle12:
      return halves(angle(low(older), low(newer), 4096, t), high(newer));
    case Motion::ByteAngles: {
      // The top byte comes from newer, and the three low bytes are blended as 256-step angles.
      std::uint32_t out = newer & 0xFF000000u;
      for (unsigned shift = 0; shift < 24; shift += 8) {
        const std::int64_t value = angle((older >> shift) & 0xFF, (newer >> shift) & 0xFF, 256, t);
        out |= (static_cast<std::uint32_t>(value) & 0xFF) << shift;
      }
      return out;
    }
  }
  return newer;
}

}  // namespace psx::present
