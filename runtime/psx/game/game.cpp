#include "runtime/psx/game/game.h"

#include <cstdlib>

#include "quorin/log.h"
#include "runtime/psx/frame/frame_presenter.h"
#include "runtime/psx/game/frame_driver.h"
#include "runtime/psx/game/game_runtime.h"
#include "runtime/psx/hle/load_exec.h"

Game::Game(psx::game::GameRuntime& runtime)
    : core(std::make_unique<Core>(runtime)), framePresenter(std::make_unique<psx::frame::FramePresenter>()) {
  core->game = this;
  hle.game = this;
  hle.discFileReader = psx::hle::discFileReader(disc);
  platform.game = this;
  memcard.game = this;
  timing.game = this;
  timing.bindCdcClock(cd);
  frameDriver = runtime.createFrameDriver(*this);
}

Game::~Game() { memcard.syscallLog.report("at shutdown"); }

psx::game::FrameDriver& Game::requireFrameDriver() {
  if (!frameDriver) {
    quorin::error("game", "the title runtime installed no FrameDriver");
    std::abort();
  }
  return *frameDriver;
}
