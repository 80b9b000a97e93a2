#pragma once
#include <cstdint>
#include <vector>

#include "game/core/debug_menu.h"
#include "game/core/warp.h"

class Core;

namespace zolte2 {

// Takes the second game to a level through its own title-screen start, level
// exit and boss entry; portal levels are entered from their homeworld's
// portal when the player stands in that homeworld.
class Warp final : public zolte::Warp {
 public:
  // The title's levels grouped by homeworld, named from the game's own table;
  // empty until the game has set its names up.
  static std::vector<zolte::WarpWorld> worlds(Core& core);

  bool titleScreenIdle(Core& core) const override;
  void startLevel(Core& core, std::uint32_t level) const override;
  bool levelChangeReady(Core& core) const override;
  void changeLevel(Core& core, std::uint32_t level) const override;
  bool playing(Core& core, std::uint32_t level) const override;

  // Leaves the current level for the homeworld, or for the first portal level
  // of it that the game then enters.
  void enterHomeworld(Core& core, std::uint32_t homeworld) const;
};

}  // namespace zolte2
