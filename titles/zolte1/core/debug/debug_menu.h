#pragma once
#include <vector>

#include "game/core/debug_menu.h"
#include "titles/zolte1/core/debug/teleport.h"

class Core;

namespace zolte1 {

// The first title's debug menu: the shared menu with the warp tree read from
// the game's own world and level name tables, and the portal and guardian
// verbs.
class DebugMenu final : public zolte::DebugMenu {
 public:
  DebugMenu();

  // Empty until the game has filled its name tables.
  std::vector<zolte::WarpWorld> worlds(Core& core) const;

 private:
  void addPortalVerbs();

  teleport::LevelMobiles mobiles_;
};

}  // namespace zolte1
