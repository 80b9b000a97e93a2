#pragma once
#include <cstdint>

#include "game/render/presented_view.h"

class Core;
namespace psx::gte {
struct ProjectedVertex;
}
namespace psx::present {
struct EmitMemory;
}

// The first title's blob shadows: one semi-transparent textured diamond of
// four triangles on the ground below each object of the near list, tilted
// to the ground's slope and fading with distance, as the game's routine
// draws them, with the centre culled against the presented picture. The
// working values live in the scratchpad where the game keeps them.
namespace zolte1::shadows {

class MobileShadows {
 public:
  MobileShadows(Core& core, const psx::present::EmitMemory& memory, const zolte::guest_terrain::ScreenBounds& bounds);

  void begin();
  void draw(std::uint32_t record, std::uint32_t size);
  void end();

 private:
  // Diamond corners 0 to 3 by the centre's depth c: a corner nearer than
  // the centre moves one pixel down, a farther one one pixel up.
  void nudgeCorners(std::uint32_t c);
  void emitTriangles(const psx::gte::ProjectedVertex& centre, std::uint32_t c, std::uint32_t colour,
                     std::int32_t bias);

  Core& core_;
  const psx::present::EmitMemory& memory_;
  zolte::guest_terrain::ScreenBounds bounds_;
};

// Installs the shadow override.
void registerOverrides(Core& core);

}  // namespace zolte1::shadows
