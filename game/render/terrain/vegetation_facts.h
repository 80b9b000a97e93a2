#pragma once

namespace zolte::guest_terrain {

// The vegetation enhancement's per-title facts, carried by the terrain facts
// for the pass that runs after the title's terrain passes. Stand-in: the
// vegetation pass gives it its fields.
struct VegetationFacts {};

}  // namespace zolte::guest_terrain
