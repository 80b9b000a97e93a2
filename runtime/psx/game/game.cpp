#include "runtime/psx/game/game.h"

#include <cstdlib>
#include <utility>

#include "quorin/log.h"
#include "runtime/psx/audio/spu_audio.h"
#include "runtime/psx/audio/spu_device.h"
#include "runtime/psx/audio/xa_stream.h"
#include "runtime/psx/cd/cd.h"
#include "runtime/psx/cd/cd_controller.h"
#include "runtime/psx/config/display_knobs.h"
#include "runtime/psx/cpu/executable_write.h"
#include "runtime/psx/cpu/gte.h"
#include "runtime/psx/debug/gpu_perf.h"
#include "runtime/psx/debug/pad_frame_probes.h"
#include "runtime/psx/debug/repl.h"
#include "runtime/psx/debug/snapshotter.h"
#include "runtime/psx/frame/frame_presenter.h"
#include "runtime/psx/game/frame_driver.h"
#include "runtime/psx/game/game_runtime.h"
#include "runtime/psx/game/host_identity.h"
#include "runtime/psx/game/mods.h"
#include "runtime/psx/game/title_session_state.h"
#include "runtime/psx/hle/load_exec.h"
#include "runtime/psx/host/session_run.h"
#include "runtime/psx/input/host_input.h"
#include "runtime/psx/input/pad.h"
#include "runtime/psx/input/sio0.h"
#include "runtime/psx/movie/fmv.h"
#include "runtime/psx/movie/mdec_device.h"
#include "runtime/psx/present/guest_presentation_state.h"
#include "runtime/psx/present/outline_text.h"
#include "runtime/psx/present/owner_journal.h"
#include "runtime/psx/render/render_device.h"
#include "runtime/psx/render/render_state.h"

namespace {

// The native BIOS random-number services keep their seed here.
constexpr std::uint32_t kRandomSeedWord = 0x80009010;

const char* renderPathName(psx::present::RenderPath path) {
  switch (path) {
    case psx::present::RenderPath::kRecord:
      return "record";
    case psx::present::RenderPath::kDevice:
      return "device";
  }
  return "?";
}

}  // namespace

Game::Game(psx::game::GameRuntime& runtime, psx::render::RenderDevice& renderDevice,
           psx::input::HostInput& hostInput, const psx::config::Config& config)
    : Game(runtime, nullptr, &renderDevice, &hostInput, config) {}

Game::Game(psx::game::GameRuntime& runtime, const psx::config::Config& config)
    : Game(runtime, std::make_unique<psx::render::RenderDevice>(), nullptr, nullptr, config) {}

Game::Game(psx::game::GameRuntime& runtime) : Game(runtime, psx::config::Config{}) {}

Game::Game(psx::game::GameRuntime& runtime, std::unique_ptr<psx::render::RenderDevice> ownedRenderDevice,
           psx::render::RenderDevice* renderDevice, psx::input::HostInput* hostInput,
           const psx::config::Config& config)
    : config(config),
      ownedRenderDevice_(std::move(ownedRenderDevice)),
      renderDevice(renderDevice != nullptr ? *renderDevice : *ownedRenderDevice_),
      core(std::make_unique<Core>(runtime)),
      stockCd_(std::make_unique<Cd>()),
      cd_(std::make_unique<psx::cd::CdController>()),
      xa_(std::make_unique<psx::audio::XaStream>()),
      snapshotter_(std::make_unique<psx::debug::Snapshotter>()),
      padFrameProbes_(std::make_unique<psx::debug::PadFrameProbes>()),
      sio0_(std::make_unique<Sio0>(*this)),
      hostInput_(hostInput),
      pad_(std::make_unique<Pad>(*this)),
      repl_(std::make_unique<Repl>()),
      fmv_(std::make_unique<Fmv>()),
      renderState_(std::make_unique<psx::render::RenderState>(*this, this->renderDevice)),
      framePresenter_(std::make_unique<psx::frame::FramePresenter>()),
      ownerJournal_(std::make_unique<psx::present::OwnerJournal>()),
      guestPresentation_(std::make_unique<GuestPresentationState>()),
      outlineText_(std::make_unique<psx::present::OutlineText>()),
      spuAudio_(std::make_unique<SpuAudio>(*this)),
      mods_(std::make_unique<Mods>()),
      sessionRun_(std::make_unique<SessionRun>()),
      gpuPerf_(std::make_unique<GpuPerf>()),
      spu_(std::make_unique<SpuDevice>()),
      mdec_(std::make_unique<MdecDevice>()),
      runtime_(runtime) {
  // What the wiring bound outside the Game is undone before the members
  // end, so no half-wired Game leaves a trace.
  try {
    wireRuntimeMembers();
  } catch (...) {
    releaseBindings();
    throw;
  }
}

void Game::wireRuntimeMembers() {
  core->game = this;
  timing.game = this;
  hle.game = this;
  menuOverlay.game = this;
  platform.game = this;
  memcard.game = this;
  paceGate = &pad_->paceGate();

  // Every dispatch decision cached before this Game existed is stale.
  ++core->catalogGeneration;

  if (hostInput_ != nullptr) hostInput_->attachOverlay(&menuOverlay);

  mods_->declareTitleSettings(runtime_.titleIntSettings());
  mods_->init(runtime_.interpolates());

  core->renderPath = psx::config::render_path(psx::present::RenderPath::kRecord);
  quorin::info("render", "render path: {}", renderPathName(core->renderPath));

  cd_->reset();
  timing.bindCdcClock(*cd_);
  xa_->reset();

  hle.discFileReader = psx::hle::discFileReader(disc);

  core->mem_w32(kRandomSeedWord, 1, psx::cpu::ExecutableWriteSource::kMappedStore);

  cd_->attach(&disc, xa_.get());
  xa_->attachSource(&disc, cd_.get());

  session_ = runtime_.createSession(*this);
  // The first title's frame driver looks its session up while it is built.
  frameDriver_ = runtime_.createFrameDriver(*this);
}

void Game::releaseBindings() {
  if (hostInput_ != nullptr) hostInput_->detachOverlay(&menuOverlay);
  core->gte().release();
  spu_->release();
  xa_->releaseSamplePull();
}

Game::~Game() {
  releaseBindings();
  disc.readReport("disc hunk cache at shutdown");
  memcard.syscallLog.report("at shutdown");
  frameDriver_.reset();
  session_.reset();
}

psx::game::FrameDriver& Game::requireFrameDriver() {
  if (!frameDriver_) {
    quorin::error("frame-loop", "the title runtime installed no FrameDriver");
    std::abort();
  }
  return *frameDriver_;
}

const psx::game::HostIdentity& Game::hostIdentity() const {
  static const psx::game::HostIdentity none;
  const psx::game::HostIdentity* declared = runtime_.hostIdentity();
  return declared != nullptr ? *declared : none;
}

void Game::disablePresentation() { renderDevice.disable(); }

psx::input::HostInput& Game::hostInput() {
  if (hostInput_ == nullptr) {
    ownedHostInput_ = std::make_unique<psx::input::HostInput>();
    hostInput_ = ownedHostInput_.get();
    hostInput_->attachOverlay(&menuOverlay);
  }
  return *hostInput_;
}
