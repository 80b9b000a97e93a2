#pragma once
#include <cstdint>
#include <string_view>

#include "game/render/field/intro_card.h"
#include "runtime/psx/cpu/native_key.h"

class Core;
namespace zolte::guest_mobile {
struct Facts;
}

// The game's own mobile drawer, extended for a widened picture: after it has
// drawn the walk's list, a margin pass re-runs the walk for the mobiles that
// only the widened margins show, and the game's drawer (and, for the drawn
// frame, the deferred and shadow drawers) over that list inside a redraw
// sandbox, keeping only the packets it wrote into the idle packet pool and
// their links into the depth bins. The level's intro card is widened last.
namespace zolte::guest_mobile_drawer {

struct Facts {
  std::uint32_t site = 0;         // the game's mobile drawer
  std::string_view name;          // its override's name
  std::uint32_t fieldReturn = 0;  // the return address of the drawn frame's call
  // Whether a call inside an in-between redraw runs a chained margin pass.
  bool chains = false;
  intro_card::Facts introCard;
};

struct Image {
  const Facts& drawer;
  const guest_mobile::Facts& walk;
  const guest_render_globals::Globals& globals;
  // The word whose value stamps the margin sector set of the level.
  std::uint32_t generationWord = 0;
  std::uint32_t shadowsSite = 0;   // the game's mobile shadow routine
  std::uint32_t deferredSite = 0;  // the game's deferred mobile routine
  // Run in the deferred routine's place for the margin.
  psx::cpu::NativeFunction marginDeferred = nullptr;
};

// The override body.
void draw(Core& core, const Image& image);

}  // namespace zolte::guest_mobile_drawer
