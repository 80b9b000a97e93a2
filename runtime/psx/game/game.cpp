/*
 * Builds and tears down one Game. The three public constructors all delegate to one private
 * constructor, which makes every member in declaration order and then runs wireRuntimeMembers.
 * That step points members back at the Game and at one another, binds the CD controller, XA stream
 * and disc together, seeds guest RAM, and last asks the runtime for the session and then the frame
 * driver. releaseBindings undoes what wiring bound outside the Game, both when wiring throws and
 * in the destructor. The remaining methods hand out the frame driver, the host identity and a host
 * input opened on first use.
 */
#include "runtime/psx/game/game.h"

#include <cstdlib>
#include <utility>

#include "quorin/log.h"
#include "runtime/psx/audio/spu_audio.h"
#include "runtime/psx/audio/spu_device.h"
#include "runtime/psx/audio/xa_stream.h"
#include "runtime/psx/cd/cd.h"
#include "runtime/psx/cd/cd_controller.h"
#include "runtime/psx/cd/disc.h"
#include "runtime/psx/config/config.h"
#include "runtime/psx/config/display_knobs.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/core/dma_callback_registry.h"
#include "runtime/psx/cpu/executable_write.h"
#include "runtime/psx/cpu/gte.h"
#include "runtime/psx/debug/bug_report_session.h"
#include "runtime/psx/debug/dbg_server.h"
#include "runtime/psx/debug/field_digest.h"
#include "runtime/psx/debug/gpu_perf.h"
#include "runtime/psx/debug/pad_frame_probes.h"
#include "runtime/psx/debug/repl.h"
#include "runtime/psx/debug/snapshotter.h"
#include "runtime/psx/frame/frame_pacer.h"
#include "runtime/psx/frame/frame_presenter.h"
#include "runtime/psx/frame/timing.h"
#include "runtime/psx/game/frame_driver.h"
#include "runtime/psx/game/game_runtime.h"
#include "runtime/psx/game/host_identity.h"
#include "runtime/psx/game/mods.h"
#include "runtime/psx/game/title_session_state.h"
#include "runtime/psx/hle/hle.h"
#include "runtime/psx/hle/load_exec.h"
#include "runtime/psx/hle/memcard.h"
#include "runtime/psx/hle/platform_hle.h"
#include "runtime/psx/host/session_run.h"
#include "runtime/psx/input/host_input.h"
#include "runtime/psx/input/pad.h"
#include "runtime/psx/input/sio0.h"
#include "runtime/psx/movie/fmv.h"
#include "runtime/psx/movie/mdec_device.h"
#include "runtime/psx/present/display_presenter.h"
#include "runtime/psx/present/guest_presentation_state.h"
#include "runtime/psx/present/outline_text.h"
#include "runtime/psx/present/owner_journal.h"
#include "runtime/psx/render/render_device.h"
#include "runtime/psx/render/render_state.h"
#include "runtime/ui/rml_overlay.h"

namespace {

// The native BIOS random-number services keep their seed here.
constexpr std::uint32_t kRandomSeedWord = 0x80009010;

// Gives the render path's name for the log line; "?" covers a value outside both enumerators,
// which the switch does not catch.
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

// The caller's device and input are passed as pointers with no owned device, so the renderDevice
// reference binds to the caller's device.
Game::Game(psx::game::GameRuntime& runtime, psx::render::RenderDevice& renderDevice,
           psx::input::HostInput& hostInput, const psx::config::Config& config)
    : Game(runtime, nullptr, &renderDevice, &hostInput, config) {}

// Without a desktop the own device could not come up, and bringing it up
// would end the process: such a machine draws nothing and runs on.
Game::Game(psx::game::GameRuntime& runtime, const psx::config::Config& config)
    : Game(runtime, std::make_unique<psx::render::RenderDevice>(), nullptr, nullptr, config) {
  // This runs after the delegated constructor has fully wired the Game, so the device disabled is
  // the one made just above.
  if (!psx::config::displayAvailable()) disablePresentation();
}

// A default Config is built and copied into the Game like any other.
Game::Game(psx::game::GameRuntime& runtime) : Game(runtime, psx::config::Config{}) {}

// ownedRenderDevice_ is declared before renderDevice, so the owned device exists when the
// reference picks it. The Sio0 lambda reads pad_ only when called, not while sio0_ is made before
// pad_.
Game::Game(psx::game::GameRuntime& runtime, std::unique_ptr<psx::render::RenderDevice> ownedRenderDevice,
           psx::render::RenderDevice* renderDevice, psx::input::HostInput* hostInput,
           const psx::config::Config& config)
    : config_(std::make_unique<psx::config::Config>(config)),
      ownedRenderDevice_(std::move(ownedRenderDevice)),
      renderDevice(renderDevice != nullptr ? *renderDevice : *ownedRenderDevice_),
      core(std::make_unique<Core>(runtime)),
      timing_(std::make_unique<psx::frame::Timing>()),
      pacer_(std::make_unique<psx::frame::FramePacer>()),
      fieldDigest_(std::make_unique<psx::diag::FieldDigest>()),
      stockCd_(std::make_unique<Cd>()),
      disc_(std::make_unique<psx::cd::Disc>()),
      cd_(std::make_unique<psx::cd::CdController>()),
      xa_(std::make_unique<psx::audio::XaStream>()),
      snapshotter_(std::make_unique<psx::debug::Snapshotter>()),
      padFrameProbes_(std::make_unique<psx::debug::PadFrameProbes>()),
      hle_(std::make_unique<Hle>()),
      sio0_(std::make_unique<Sio0>(*core, *timing_, [this] { return pad_->portOneMask(); })),
      dmaCallbacks_(std::make_unique<DmaCallbackRegistry>()),
      hostInput_(hostInput),
      pad_(std::make_unique<Pad>(*this)),
      repl_(std::make_unique<Repl>()),
      fmv_(std::make_unique<Fmv>()),
      displayPresenter_(std::make_unique<psx::present::DisplayPresenter>(*core)),
      renderState_(std::make_unique<psx::render::RenderState>(*this, this->renderDevice)),
      framePresenter_(std::make_unique<psx::frame::FramePresenter>()),
      ownerJournal_(std::make_unique<psx::present::OwnerJournal>()),
      guestPresentation_(std::make_unique<GuestPresentationState>()),
      outlineText_(std::make_unique<psx::present::OutlineText>()),
      spuAudio_(std::make_unique<SpuAudio>(*this)),
      menuOverlay_(std::make_unique<RmlOverlay>()),
      platform_(std::make_unique<PlatformHle>()),
      memcard_(std::make_unique<Memcard>()),
      mods_(std::make_unique<Mods>()),
      dbgServer_(std::make_unique<DbgServer>()),
      bugReport_(std::make_unique<psx::debug::BugReportSession>()),
      sessionRun_(std::make_unique<SessionRun>()),
      gpuPerf_(std::make_unique<GpuPerf>(fieldAccumulators)),
      spu_(std::make_unique<SpuDevice>()),
      mdec_(std::make_unique<MdecDevice>()),
      runtime_(runtime) {
  // What the wiring bound outside the Game is undone before the members
  // end, so no half-wired Game leaves a trace.
  try {
    // When a constructor throws, its destructor never runs, so the bindings made here would
    // outlive the Game unless released first.
    wireRuntimeMembers();
  } catch (...) {
    releaseBindings();
    throw;
  }
}

void Game::wireRuntimeMembers() {
  // These back-pointers let each member reach the Game and its neighbours.
  core->game = this;
  core->serialPort = sio0_.get();
  timing_->game = this;
  hle_->game = this;
  menuOverlay_->game = this;
  platform_->game = this;
  memcard_->game = this;
  paceGate = &pad_->paceGate();

  // Every dispatch decision cached before this Game existed is stale.
  ++core->catalogGeneration;

  // In the owning form hostInput_ is still null here; the overlay is attached when hostInput()
  // first opens one.
  if (hostInput_ != nullptr) hostInput_->attachOverlay(menuOverlay_.get());

  // Title settings must be declared before init, because init snaps each declared setting's file
  // value to its step and ignores any later call.
  mods_->declareTitleSettings(runtime_.titleIntSettings());
  mods_->init(runtime_.interpolates());

  core->renderPath = psx::config::render_path(psx::present::RenderPath::kRecord);
  quorin::info("render", "render path: {}", renderPathName(core->renderPath));

  // The controller is reset before its clock is bound to the timing.
  cd_->reset();
  timing_->bindCdcClock(*cd_);
  xa_->reset();

  hle_->discFileReader = psx::hle::discFileReader(*disc_);

  // Written as a mapped store before any guest code can read it.
  core->mem_w32(kRandomSeedWord, 1, psx::cpu::ExecutableWriteSource::kMappedStore);

  // Both sides are bound: the controller to the disc and stream, and the stream to the disc and
  // controller.
  cd_->attach(disc_.get(), xa_.get());
  xa_->attachSource(disc_.get(), cd_.get());

  // The session is made first, since the runtime promises it exists before the frame driver is
  // asked for.
  session_ = runtime_.createSession(*this);
  // The first title's frame driver looks its session up while it is built.
  frameDriver_ = runtime_.createFrameDriver(*this);
}

void Game::releaseBindings() {
  if (hostInput_ != nullptr) hostInput_->detachOverlay(menuOverlay_.get());
  core->gte().release();
  spu_->release();
  xa_->releaseSamplePull();
}

// Bindings go first; the two reports are logged while the disc and memory card still exist. The
// frame driver ends before the session it may reach, and then the members end in reverse order.
Game::~Game() {
  releaseBindings();
  disc_->readReport("disc hunk cache at shutdown");
  memcard_->syscallLog.report("at shutdown");
  frameDriver_.reset();
  session_.reset();
}

// A missing driver is logged and ends the process rather than returning a null reference.
psx::game::FrameDriver& Game::requireFrameDriver() {
  if (!frameDriver_) {
    quorin::error("frame-loop", "the title runtime installed no FrameDriver");
    std::abort();
  }
  return *frameDriver_;
}

const psx::game::HostIdentity& Game::hostIdentity() const {
  // One empty identity shared by every Game for the whole process, so the returned reference never
  // dangles.
  static const psx::game::HostIdentity none;
  const psx::game::HostIdentity* declared = runtime_.hostIdentity();
  return declared != nullptr ? *declared : none;
}

void Game::disablePresentation() { renderDevice.disable(); }

psx::input::HostInput& Game::hostInput() {
  // Opening the host's controllers is costly, so it happens here on first use. Setting hostInput_
  // also makes releaseBindings detach the overlay later.
  if (hostInput_ == nullptr) {
    ownedHostInput_ = std::make_unique<psx::input::HostInput>();
    hostInput_ = ownedHostInput_.get();
    hostInput_->attachOverlay(menuOverlay_.get());
  }
  return *hostInput_;
}
