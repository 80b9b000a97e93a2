#include "runtime/psx/game/game.h"

#include "runtime/psx/audio/xa_stream.h"
#include "runtime/psx/cd/cd_controller.h"
#include "runtime/psx/hle/load_exec.h"

Game::Game(psx::game::GameRuntime& runtime)
    : core(std::make_unique<Core>(runtime)),
      cd_(std::make_unique<psx::cd::CdController>()),
      xa_(std::make_unique<psx::audio::XaStream>()) {
  core->game = this;
  hle.game = this;
  hle.discFileReader = psx::hle::discFileReader(disc);
  platform.game = this;
  memcard.game = this;
  timing.game = this;
  cd_->reset();
  timing.bindCdcClock(*cd_);
  xa_->reset();
  cd_->attach(&disc, xa_.get());
}

Game::~Game() {
  disc.readReport("disc hunk cache at shutdown");
  memcard.syscallLog.report("at shutdown");
}
