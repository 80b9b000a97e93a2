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

// The sky of the second and third titles: sectors of Gouraud-coloured
// triangle strips around the camera, fading toward the fog colour, chained
// into one packet chain linked one bin beyond the deepest bin in use so that
// it is drawn behind everything; culled against the presented picture.
namespace zolte::guest_sky {

struct Facts {
  std::uint32_t site = 0;           // the game's sky routine
  std::string_view name;            // its override's name, also the preamble call's label
  std::uint32_t preambleCall = 0;   // the routine's call of the terrain preamble
  std::uint32_t skyRecord = 0;      // sector count, then the address of the sector list
};

// The override body.
void draw(Core& core, const Facts& sky, const guest_terrain::Facts& terrain,
          const guest_render_globals::Globals& globals);

}  // namespace zolte::guest_sky
