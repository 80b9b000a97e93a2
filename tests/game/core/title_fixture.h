#pragma once
#include <cstdint>
#include <memory>

#include "game/core/runtime.h"
#include "game/core/warp.h"
#include "runtime/psx/game/title_debug_menu.h"

namespace game_test {

// A warp that never finds the game ready.
class IdleWarp final : public zolte::Warp {
 public:
  bool titleScreenIdle(Core&) const override { return false; }
  void startLevel(Core&, std::uint32_t) const override {}
  bool levelChangeReady(Core&) const override { return false; }
  void changeLevel(Core&, std::uint32_t) const override {}
};

// A trilogy title with no overrides and an empty debug menu.
class Title : public zolte::Runtime {
 public:
  void registerOverrides(Game&) override {}
  psx::game::TitleDebugMenu& debugMenu() override { return menu_; }
  std::unique_ptr<zolte::Warp> createWarp() override { return std::make_unique<IdleWarp>(); }

 private:
  psx::game::TitleDebugMenu menu_;
};

}  // namespace game_test
