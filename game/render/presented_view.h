#pragma once
#include <cstdint>

#include "game/render/guest_mobile_frustum.h"

class Core;

namespace zolte {

namespace guest_terrain {

// View bounds in the guest's screen coordinates. `left` and `right` are
// compared with a packed screen word's low half (x); `top` and `bottom` are
// packed words themselves (y in the high half, x 0), compared whole.
struct ScreenBounds {
  std::int32_t left = 0;
  std::int32_t right = 0;
  std::int32_t top = 0;
  std::int32_t bottom = 0;

  bool operator==(const ScreenBounds&) const = default;
};

struct Facts;

}  // namespace guest_terrain

// What the presented (possibly widened) picture shows, from the projection
// plan latched for the displayed frame; asked afresh on every call because
// the plan changes once per displayed frame.
guest_mobile_frustum::HorizontalSlope presentedSlope(Core& core);
// Guest screen units added on each side; 0 for a native-width picture.
std::int32_t presentedMargin(Core& core);
// The title's own bounds of its 4:3 picture, widened by the margin.
guest_terrain::ScreenBounds presentedBounds(Core& core, const guest_terrain::ScreenBounds& retail);
// The same from the title's terrain facts.
guest_terrain::ScreenBounds presentedBounds(Core& core, const guest_terrain::Facts& facts);

}  // namespace zolte
