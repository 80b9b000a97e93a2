#pragma once
#include "runtime/psx/game/game_runtime.h"
#include "runtime/psx/game/title_debug_menu.h"

namespace test_support {

// A title runtime that answers only what every runtime must: it installs no
// overrides and offers an empty debug menu. Tests derive from it to state
// what differs.
class BareTitle : public psx::game::GameRuntime {
 public:
  void registerOverrides(Game&) override {}
  psx::game::TitleDebugMenu& debugMenu() override { return menu_; }

 private:
  psx::game::TitleDebugMenu menu_;
};

}  // namespace test_support
