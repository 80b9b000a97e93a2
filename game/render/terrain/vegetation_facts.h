#pragma once

namespace zolte::guest_terrain {

// The vegetation enhancement's per-title facts, carried by the terrain facts
// for the pass that runs after the title's terrain passes.
struct VegetationFacts {};

}  // namespace zolte::guest_terrain
