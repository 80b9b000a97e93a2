#include "runtime/psx/game/game.h"

#include "runtime/psx/hle/load_exec.h"
#include "runtime/psx/movie/fmv.h"
#include "runtime/psx/movie/mdec_device.h"

Game::Game(psx::game::GameRuntime& runtime)
    : core(std::make_unique<Core>(runtime)), fmv_(std::make_unique<Fmv>()), mdec_(std::make_unique<MdecDevice>()) {
  core->game = this;
  hle.game = this;
  hle.discFileReader = psx::hle::discFileReader(disc);
  platform.game = this;
  memcard.game = this;
  timing.game = this;
  timing.bindCdcClock(cd);
}

Game::~Game() {
  disc.readReport("disc hunk cache at shutdown");
  memcard.syscallLog.report("at shutdown");
}
