/*
 * A point passes only when its widened |x| times `across` is below its reduced depth times
 * `ahead`, and its reduced depth exceeds three times its widened |y|.
 */
#include "game/render/guest_mobile_frustum.h"

namespace zolte::guest_mobile_frustum {
namespace {

std::int64_t magnitude(std::int32_t value) {
  const auto bits = static_cast<std::uint32_t>(value);
  // The unsigned bit pattern gives |x| in 64 bits, with no overflow.
  return value < 0 ? std::int64_t{0x100000000} - bits : std::int64_t{bits};
}

}  // namespace

bool insideFrustum(const ViewPoint& point, const SphereMargins& margins, const HorizontalSlope& slope) {
  const std::int64_t horizontal = (magnitude(point.x) + margins.across) * slope.across +
                                  (std::int64_t{margins.acrossDepth} - point.z) * slope.ahead;
  if (horizontal >= 0) return false;
  return std::int64_t{point.z} - margins.upDepth - 3 * (magnitude(point.y) + margins.up) > 0;
}

}  // namespace zolte::guest_mobile_frustum
