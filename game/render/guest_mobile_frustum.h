#pragma once
#include <cstdint>

// The sphere-in-frustum test of the object renderers.
namespace zolte::guest_mobile_frustum {

// A horizontal distance times `across` against a depth times `ahead`.
struct HorizontalSlope {
  std::int64_t across = 4;
  std::int64_t ahead = 3;

  bool operator==(const HorizontalSlope&) const = default;
};

// The slope of the game's own 4:3 picture.
inline constexpr HorizontalSlope kRetailSlope{4, 3};

// A point in view space; z is the depth.
struct ViewPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t z = 0;
};

struct SphereMargins {
  std::int32_t across = 0;       // added to |x|
  std::int32_t acrossDepth = 0;  // taken from z for the horizontal test
  std::int32_t up = 0;           // added to |y|
  std::int32_t upDepth = 0;      // taken from z for the vertical test
};

// Strictly inside both planes: a point on either plane is outside. |x| of
// -2^31 is 2^31, never a negative distance.
bool insideFrustum(const ViewPoint& point, const SphereMargins& margins, const HorizontalSlope& slope);

}  // namespace zolte::guest_mobile_frustum
