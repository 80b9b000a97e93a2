#include "runtime/psx/game/game.h"

Game::Game(psx::game::GameRuntime& runtime) : core(std::make_unique<Core>(runtime)) {
  core->game = this;
  platform.core = core.get();
  timing.game = this;
  timing.bindCdcClock(cd);
}
