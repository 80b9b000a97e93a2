#pragma once
#include <cstdint>
#include <memory>

#include "game/core/runtime.h"
#include "game/core/warp.h"
#include "runtime/psx/game/title_debug_menu.h"

namespace zolte1 {

// The first title's runtime. Stand-in: no overrides, an empty debug menu
// and a warp that never finds the game ready.
class Runtime final : public zolte::Runtime {
 public:
  void registerOverrides(Game&) override {}
  psx::game::TitleDebugMenu& debugMenu() override { return menu_; }
  std::unique_ptr<zolte::Warp> createWarp() override { return std::make_unique<Warp>(); }

 private:
  class Warp final : public zolte::Warp {
   public:
    bool titleScreenIdle(Core&) const override { return false; }
    void startLevel(Core&, std::uint32_t) const override {}
    bool levelChangeReady(Core&) const override { return false; }
    void changeLevel(Core&, std::uint32_t) const override {}
  };

  psx::game::TitleDebugMenu menu_;
};

}  // namespace zolte1
