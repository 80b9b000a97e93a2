#pragma once
#include <cstdint>

class Core;

// What the field renderers' tests share: the presented picture and a GTE
// that projects like the games' (screen centre 160, 120).
namespace field_test {

// 320 columns, or 426 (a margin of 53 on each side) when wide.
void present(Core& core, bool wide);
// Screen offset 160, 120 and projection distance h; identity rotation and
// zero translation.
void projectFromCentre(Core& core, std::uint32_t h);

}  // namespace field_test

namespace field_test {

// The screen word the GTE's current rotation, translation and projection
// give a point; the GTE is left as it was.
std::uint32_t screenOf(Core& core, std::int32_t x, std::int32_t y, std::int32_t z);

}  // namespace field_test
