#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// The members' types are declared, never included: a file that names the
// Game includes the header of each member it uses, so a change in one
// member's header rebuilds only the files that use that member.
class Cd;
class Core;
class DbgServer;
class DmaCallbackRegistry;
class Fmv;
class GpuPerf;
class GuestPresentationState;
class Hle;
class MdecDevice;
class Memcard;
class Mods;
class Pad;
class PlatformHle;
class Repl;
class RmlOverlay;
class Sio0;
class SpuAudio;
class SpuDevice;
struct SessionRun;

namespace psx::audio {
class XaStream;
}
namespace psx::cd {
class CdController;
class Disc;
class StockLibcd;
}  // namespace psx::cd
namespace psx::config {
struct Config;
}
namespace psx::debug {
class BugReportSession;
class PadFrameProbes;
class Snapshotter;
}  // namespace psx::debug
namespace psx::diag {
class FieldDigest;
}
namespace psx::frame {
class FramePacer;
class FramePresenter;
struct PaceGate;
class Timing;
}  // namespace psx::frame
namespace psx::game {
class FrameDriver;
class GameRuntime;
class TitleSessionState;
struct HostIdentity;
}  // namespace psx::game
namespace psx::hle {
struct StockDmaCallbacks;
struct StockLibgpu;
}  // namespace psx::hle
namespace psx::host {
struct TitleIdentity;
}
namespace psx::input {
class HostInput;
}
namespace psx::present {
class DisplayPresenter;
class OutlineText;
class OwnerJournal;
}  // namespace psx::present
namespace psx::render {
class RenderDevice;
class RenderState;
}  // namespace psx::render

// One run of one title: the emulated console with every device, the
// host-facing services of the run, and the title's own session object and
// frame driver. A title session builds one when a title boots (the selector
// one per live panel) and destroys it when the session ends; it is never
// reused for a second run. Everything that runs guest code or models
// hardware reaches its neighbours through it.
//
// The members are made in the order they are declared below, each may hold
// on to any made before it, and they end in reverse; each is held by owning
// pointer. Once every member exists the Game wires them, last of all asking
// the title runtime for its session and then its frame driver; teardown
// undoes what the wiring bound outside the Game, ends the frame driver and
// the session, then the members.
// Not copyable or movable: the members point at one another and at the
// Game. Always on the heap: the Core alone holds 2 MiB of RAM. Main thread
// only.
class Game {
 public:
  // The form every caller uses: the render device and the host input are
  // the caller's and must outlive the Game.
  Game(psx::game::GameRuntime& runtime, psx::render::RenderDevice& renderDevice, psx::input::HostInput& hostInput,
       const psx::config::Config& config);
  // Makes a render device and a host input of its own; tools and tests use
  // it.
  Game(psx::game::GameRuntime& runtime, const psx::config::Config& config);
  // The same with the default launch configuration.
  explicit Game(psx::game::GameRuntime& runtime);
  ~Game();
  Game(const Game&) = delete;
  Game& operator=(const Game&) = delete;

  // Stops the program when the title runtime installed none.
  psx::game::FrameDriver& requireFrameDriver();
  // Either may be null.
  psx::game::FrameDriver* frameDriver() { return frameDriver_.get(); }
  const psx::game::FrameDriver* frameDriver() const { return frameDriver_.get(); }
  psx::game::TitleSessionState* session() { return session_.get(); }
  // The runtime's, or an empty one when it declares none.
  const psx::game::HostIdentity& hostIdentity() const;
  // Nothing the render device is handed is shown from then on.
  void disablePresentation();
  psx::game::GameRuntime& runtime() { return runtime_; }

  // The caller's or the Game's own. An own host input is opened when first
  // asked for: opening the host's controllers costs milliseconds, which most
  // machines built for tools and tests never need.
  psx::input::HostInput& hostInput();
  psx::config::Config& config() { return *config_; }
  const psx::config::Config& config() const { return *config_; }
  psx::frame::Timing& timing() { return *timing_; }
  const psx::frame::Timing& timing() const { return *timing_; }
  psx::frame::FramePacer& pacer() { return *pacer_; }
  psx::diag::FieldDigest& fieldDigest() { return *fieldDigest_; }
  psx::cd::Disc& disc() { return *disc_; }
  Hle& hle() { return *hle_; }
  DmaCallbackRegistry& dmaCallbacks() { return *dmaCallbacks_; }
  psx::present::DisplayPresenter& displayPresenter() { return *displayPresenter_; }
  RmlOverlay& menuOverlay() { return *menuOverlay_; }
  PlatformHle& platform() { return *platform_; }
  Memcard& memcard() { return *memcard_; }
  DbgServer& dbgServer() { return *dbgServer_; }
  psx::debug::BugReportSession& bugReport() { return *bugReport_; }
  // The native CD library's working state.
  Cd& stockCd() { return *stockCd_; }
  psx::cd::CdController& cd() { return *cd_; }
  psx::audio::XaStream& xa() { return *xa_; }
  psx::debug::Snapshotter& snapshotter() { return *snapshotter_; }
  psx::debug::PadFrameProbes& padFrameProbes() { return *padFrameProbes_; }
  Sio0& sio0() { return *sio0_; }
  Pad& pad() { return *pad_; }
  Repl& repl() { return *repl_; }
  // The movie player, idle.
  Fmv& fmv() { return *fmv_; }
  // The machine's MDEC block, bound by whoever runs the machine.
  MdecDevice& mdec() { return *mdec_; }
  psx::render::RenderState& renderState() { return *renderState_; }
  psx::frame::FramePresenter& framePresenter() { return *framePresenter_; }
  psx::present::OwnerJournal& ownerJournal() { return *ownerJournal_; }
  GuestPresentationState& guestPresentation() { return *guestPresentation_; }
  psx::present::OutlineText& outlineText() { return *outlineText_; }
  SpuAudio& spuAudio() { return *spuAudio_; }
  Mods& mods() { return *mods_; }
  SessionRun& sessionRun() { return *sessionRun_; }
  GpuPerf& gpuPerf() { return *gpuPerf_; }
  SpuDevice& spu() { return *spu_; }

 private:
  Game(psx::game::GameRuntime& runtime, std::unique_ptr<psx::render::RenderDevice> ownedRenderDevice,
       psx::render::RenderDevice* renderDevice, psx::input::HostInput* hostInput, const psx::config::Config& config);
  void wireRuntimeMembers();
  // Undoes what the wiring bound outside the Game: the overlay on the host
  // input, and this machine's blocks in the process-wide device cores.
  void releaseBindings();

  std::unique_ptr<psx::config::Config> config_;
  std::unique_ptr<psx::render::RenderDevice> ownedRenderDevice_;

 public:
  psx::render::RenderDevice& renderDevice;

 private:
  std::unique_ptr<psx::input::HostInput> ownedHostInput_;

 public:
  std::unique_ptr<Core> core;

 private:
  std::unique_ptr<psx::frame::Timing> timing_;
  std::unique_ptr<psx::frame::FramePacer> pacer_;
  std::unique_ptr<psx::diag::FieldDigest> fieldDigest_;
  std::unique_ptr<Cd> stockCd_;
  std::unique_ptr<psx::cd::Disc> disc_;
  std::unique_ptr<psx::cd::CdController> cd_;
  std::unique_ptr<psx::audio::XaStream> xa_;
  std::unique_ptr<psx::debug::Snapshotter> snapshotter_;
  std::unique_ptr<psx::debug::PadFrameProbes> padFrameProbes_;
  std::unique_ptr<Hle> hle_;
  std::unique_ptr<Sio0> sio0_;
  std::unique_ptr<DmaCallbackRegistry> dmaCallbacks_;
  // Null in the owning form until an own host input is opened.
  psx::input::HostInput* hostInput_;
  std::unique_ptr<Pad> pad_;
  std::unique_ptr<Repl> repl_;
  std::unique_ptr<Fmv> fmv_;
  std::unique_ptr<psx::present::DisplayPresenter> displayPresenter_;
  std::unique_ptr<psx::render::RenderState> renderState_;
  std::unique_ptr<psx::frame::FramePresenter> framePresenter_;
  std::unique_ptr<psx::present::OwnerJournal> ownerJournal_;
  std::unique_ptr<GuestPresentationState> guestPresentation_;
  std::unique_ptr<psx::present::OutlineText> outlineText_;
  std::unique_ptr<SpuAudio> spuAudio_;
  std::unique_ptr<RmlOverlay> menuOverlay_;
  std::unique_ptr<PlatformHle> platform_;
  std::unique_ptr<Memcard> memcard_;
  std::unique_ptr<Mods> mods_;
  std::unique_ptr<DbgServer> dbgServer_;
  std::unique_ptr<psx::debug::BugReportSession> bugReport_;
  std::unique_ptr<SessionRun> sessionRun_;
  std::unique_ptr<GpuPerf> gpuPerf_;
  std::unique_ptr<SpuDevice> spu_;
  std::unique_ptr<MdecDevice> mdec_;

 public:
  // The interrupt controller; bits 0 to 10 are used.
  std::uint32_t iStat = 0;
  std::uint32_t iMask = 0;
  // CD data-ready completions handed to the guest's ready callback, and those
  // found owed but not handed over.
  std::uint32_t readyDelivered = 0;
  std::uint32_t readyDeclined = 0;
  // The stock library records the title bound, none at first.
  const psx::hle::StockLibgpu* stockLibgpu = nullptr;
  const psx::hle::StockDmaCallbacks* stockDmaCallbacks = nullptr;
  const psx::cd::StockLibcd* stockLibcd = nullptr;
  // Each pacing call adds the display fields it covered; the GPU meter's
  // planned presents take the first, its shown presents the second.
  std::array<double, 2> fieldAccumulators{};
  // While held with its flag clear, fields run unpaced: the Pad's, cleared
  // while a pad resume fast-forwards.
  const psx::frame::PaceGate* paceGate = nullptr;
  // Set once the title's boot has checked the frame-loop contract.
  bool productPrepared = false;
  // The machine the process-wide device cores work on for this Game.
  Core* runningCore = nullptr;
  // Set by the title's frame driver at the start of each of its frames.
  std::uint32_t frameNumber = 0;

 private:
  psx::game::GameRuntime& runtime_;

 public:
  // Set by the host at boot; empty otherwise.
  std::string executablePath;
  std::string_view productName;
  const psx::host::TitleIdentity* title = nullptr;
  // A title selector can take the player back.
  bool returnAvailable = false;
  // A selector panel's live preview.
  bool preview = false;
  // Set at boot: the runtime marked draw routines for depth-tested drawing,
  // or sorts its packets into UI layers, so a player may turn those on.
  bool nativeDepthOffered = false;
  bool cropOffered = false;

 private:
  // Made last and so ended first: the frame driver may reach the session.
  std::unique_ptr<psx::game::TitleSessionState> session_;
  std::unique_ptr<psx::game::FrameDriver> frameDriver_;
};
