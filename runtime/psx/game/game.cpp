#include "runtime/psx/game/game.h"

#include "runtime/psx/audio/spu_audio.h"
#include "runtime/psx/audio/spu_device.h"
#include "runtime/psx/audio/xa_stream.h"
#include "runtime/psx/cd/cd.h"
#include "runtime/psx/cd/cd_controller.h"
#include "runtime/psx/hle/load_exec.h"
#include "runtime/psx/input/host_input.h"
#include "runtime/psx/input/pad.h"
#include "runtime/psx/input/sio0.h"
#include "runtime/psx/movie/fmv.h"
#include "runtime/psx/movie/mdec_device.h"
#include "runtime/psx/render/render_device.h"

Game::Game(psx::game::GameRuntime& runtime)
    : ownedRenderDevice(std::make_unique<psx::render::RenderDevice>()),
      core(std::make_unique<Core>(runtime)),
      pad_(std::make_unique<Pad>(*this)),
      sio0_(std::make_unique<Sio0>(*this)),
      fmv_(std::make_unique<Fmv>()),
      mdec_(std::make_unique<MdecDevice>()),
      stockCd_(std::make_unique<Cd>()),
      cd_(std::make_unique<psx::cd::CdController>()),
      xa_(std::make_unique<psx::audio::XaStream>()),
      spu_(std::make_unique<SpuDevice>()),
      spuAudio_(std::make_unique<SpuAudio>(*this)) {
  core->game = this;
  hle.game = this;
  hle.discFileReader = psx::hle::discFileReader(disc);
  platform.game = this;
  memcard.game = this;
  timing.game = this;
  cd_->reset();
  timing.bindCdcClock(*cd_);
  xa_->reset();
  xa_->attachSource(&disc, cd_.get());
  cd_->attach(&disc, xa_.get());
  paceGate = &pad_->paceGate();
}

Game::Game(psx::game::GameRuntime& runtime, psx::input::HostInput& hostInput) : Game(runtime) {
  hostInput_ = &hostInput;
  hostInput.attachOverlay(&menuOverlay);
}

Game::~Game() {
  // The SPU core's block and CD input are process-wide: no later access may
  // reach this machine.
  spu_->release();
  xa_->releaseSamplePull();
  disc.readReport("disc hunk cache at shutdown");
  memcard.syscallLog.report("at shutdown");
  if (hostInput_ != nullptr) hostInput_->detachOverlay(&menuOverlay);
}

psx::input::HostInput& Game::hostInput() {
  if (hostInput_ == nullptr) {
    // Opening SDL's gamepad subsystem costs milliseconds, which most machines
    // built for tools and tests never need.
    ownedHostInput_ = std::make_unique<psx::input::HostInput>();
    hostInput_ = ownedHostInput_.get();
    hostInput_->attachOverlay(&menuOverlay);
  }
  return *hostInput_;
}
