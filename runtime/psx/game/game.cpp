#include "runtime/psx/game/game.h"

#include "runtime/psx/hle/load_exec.h"

Game::Game(psx::game::GameRuntime& runtime) : core(std::make_unique<Core>(runtime)) {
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
