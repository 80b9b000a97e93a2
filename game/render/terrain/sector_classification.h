#pragma once
#include <cstdint>

#include "game/render/guest_mobile_frustum.h"

class Core;

namespace zolte::guest_terrain {

struct TerrainFrame;

// A sector's bounding sphere as the record holds it.
struct SphereWords {
  std::uint32_t word0 = 0;  // x high, y low
  std::uint32_t word1 = 0;  // z high, flags and radius low
  std::uint32_t radius = 0;
};

// The camera position words, each shifted right by 4.
struct SphereCamera {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t z = 0;
};

struct SphereTest {
  static constexpr std::uint32_t kVisible = 0x001;
  static constexpr std::uint32_t kWhollyInside = 0x100;

  std::uint32_t bits = 0;
  // The view depth of the centre.
  std::int32_t depth = 0;

  bool visible() const { return (bits & kVisible) != 0; }
  bool whollyInside() const { return (bits & kWhollyInside) != 0; }
};

// Runs the sphere's centre through the GTE rotation (MVMVA) and tests it
// against the frustum of `slope`; the wholly-inside test is always the 4:3
// one.
SphereTest testSectorSphere(Core& core, const SphereWords& words, const SphereCamera& camera,
                            const guest_mobile_frustum::HorizontalSlope& slope);

// The first terrain pass: sorts the level's candidate sectors into the
// detail, translucent and far lists, rewrites the candidate bytes, animates
// the sectors the 4:3 view sees, publishes the sectors seen only in the
// widened margins, and copies the candidate bytes to the game's visibility
// table. A sector count of 0 or more than the scratchpad's candidate bytes
// is a guest-data fault, logged once: a level of 0 sectors gets empty lists
// and no visibility bytes, the sectors past the scratchpad are not drawn.
void classifySectors(TerrainFrame& frame);

}  // namespace zolte::guest_terrain
