#pragma once
#include <cstdint>

#include "game/core/warp.h"

class Core;

namespace zolte1 {

// Starts a level from the first title's title screen and changes level from
// gameplay through the game's own portal entry or level transition.
class Warp final : public zolte::Warp {
 public:
  bool titleScreenIdle(Core& core) const override;
  void startLevel(Core& core, std::uint32_t level) const override;
  bool levelChangeReady(Core& core) const override;
  void changeLevel(Core& core, std::uint32_t level) const override;

  // Six levels a world from 10, world 6 included.
  static bool levelExists(std::uint32_t level);
};

}  // namespace zolte1
