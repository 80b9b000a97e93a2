#pragma once
#include <cstdint>
#include <memory>

#include "runtime/psx/cd/cd_controller.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/frame/timing.h"
#include "runtime/psx/input/sio0.h"

namespace psx::game {
class GameRuntime;
}

// The per-run machine aggregate. Stand-in: only the members the machine core
// reaches through Core::game, built around a heap-allocated Core.
class Game {
 public:
  explicit Game(psx::game::GameRuntime& runtime);
  Game(const Game&) = delete;
  Game& operator=(const Game&) = delete;

  std::unique_ptr<Core> core;
  psx::frame::Timing timing;
  psx::cd::CdController cd;
  Sio0 sio0;
  // The interrupt controller; bits 0 to 10 are used.
  std::uint32_t iStat = 0;
  std::uint32_t iMask = 0;
};
