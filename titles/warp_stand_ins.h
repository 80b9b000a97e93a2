#pragma once
#include <cstdint>
#include <vector>

#include "game/core/debug_menu.h"
#include "game/core/warp.h"
#include "runtime/psx/game/title_debug_menu.h"

class Core;

// Stand-ins of the second and third titles' warps and the second title's
// debug menu, until those land: a warp that never finds the game ready, an
// empty catalogue and an empty menu.
namespace zolte2 {

class Warp final : public zolte::Warp {
 public:
  static std::vector<zolte::WarpWorld> worlds(Core&) { return {}; }
  bool titleScreenIdle(Core&) const override { return false; }
  void startLevel(Core&, std::uint32_t) const override {}
  bool levelChangeReady(Core&) const override { return false; }
  void changeLevel(Core&, std::uint32_t) const override {}
};

class DebugMenu final : public psx::game::TitleDebugMenu {};

}  // namespace zolte2

namespace zolte3 {

class Warp final : public zolte::Warp {
 public:
  static std::vector<zolte::WarpWorld> worlds(Core&) { return {}; }
  bool titleScreenIdle(Core&) const override { return false; }
  void startLevel(Core&, std::uint32_t) const override {}
  bool levelChangeReady(Core&) const override { return false; }
  void changeLevel(Core&, std::uint32_t) const override {}
};

}  // namespace zolte3
