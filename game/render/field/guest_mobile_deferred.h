#pragma once
#include <cstdint>
#include <string_view>

class Core;
namespace zolte::guest_mobile {
struct Facts;
}
namespace zolte::guest_render_globals {
struct Globals;
}
namespace zolte::guest_terrain {
struct Facts;
}

// The native deferred-mobile drawer of titles 2 and 3: the mobiles the walk
// set aside in its deferred list (screen-placed ones and models of the
// deferred kind), drawn from their two-level meshes with colour fades,
// tints and local depth bins merged into the frame's bins.
namespace zolte::guest_mobile_deferred {

// Guest addresses of one title.
struct Facts {
  std::uint32_t site = 0;  // the game's deferred mobile routine
  std::string_view name;   // its override's name
  std::uint32_t tintTable = 0;  // 16-byte tint records (four colour words)
  std::uint32_t fogColour = 0;  // word holding the fog colour
};

struct Image {
  const Facts* deferred = nullptr;
  const guest_mobile::Facts* mobiles = nullptr;
  const guest_terrain::Facts* terrain = nullptr;
  const guest_render_globals::Globals* globals = nullptr;
};

enum class Selection : std::uint8_t {
  kGamePass = 0,    // replaces the game's routine
  kMarginPass = 1,  // only what lies in the widened margins
};

void draw(Core& core, const Image& image, Selection selection);

}  // namespace zolte::guest_mobile_deferred
