#pragma once
#include <cstdint>
#include <string_view>

class Core;
namespace zolte::guest_render_globals {
struct Globals;
}
namespace zolte::guest_terrain {
struct Facts;
}

// The shadows of the mobiles near the camera: a small textured,
// semi-transparent square on the ground under each mobile on the close
// list, tilted by the ground's slope and drawn as a fan of four triangles
// around its centre, culled against the presented (widened) picture.
namespace zolte::guest_mobile_shadows {

struct Facts {
  std::uint32_t site = 0;  // the game's shadow routine
  std::string_view name;   // its override's name
  // Three words: texture word A, texture word B, the close-list end.
  std::uint32_t shadowRecord = 0;
};

struct Image {
  const Facts& shadows;
  // For the title's view bounds.
  const guest_terrain::Facts& terrain;
  const guest_render_globals::Globals& globals;
};

// The override body; leaves v0 and v1 as the game's routine does.
void draw(Core& core, const Image& image);

}  // namespace zolte::guest_mobile_shadows
