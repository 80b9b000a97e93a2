#pragma once
#include <cstdint>

#include "runtime/psx/cpu/gte.h"

class Core;
namespace psx::present {
struct EmitMemory;
}

// The first title's rescue star: a flat, additive, eight-pointed star in its
// own plane around a point of the world, neither culled nor depth-sorted but
// appended to the overlay bin, as the game's routine draws it.
namespace zolte1::rescue_star {

class RescueStar {
 public:
  RescueStar(Core& core, const psx::present::EmitMemory& memory);

  void draw();
  void placeCentre();
  // Body and spike points into the scratchpad, each with its place.
  void projectPoints();
  void drawTriangles();
  // Leaves v0 and v1 as the game's routine does.
  void end();

  Core* core;
  const psx::present::EmitMemory& memory;
  psx::gte::ProjectedVertex centre;
};

// Installs the star override.
void registerOverrides(Core& core);

}  // namespace zolte1::rescue_star
