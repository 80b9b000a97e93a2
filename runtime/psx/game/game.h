#pragma once
#include <array>
#include <cstdint>
#include <memory>

#include "runtime/psx/cd/disc.h"
#include "runtime/psx/config/config.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/core/dma_callback_registry.h"
#include "runtime/psx/debug/bug_report_session.h"
#include "runtime/psx/debug/dbg_server.h"
#include "runtime/psx/debug/field_digest.h"
#include "runtime/psx/frame/frame_pacer.h"
#include "runtime/psx/frame/pace_gate.h"
#include "runtime/psx/frame/timing.h"
#include "runtime/psx/hle/hle.h"
#include "runtime/psx/hle/memcard.h"
#include "runtime/psx/hle/platform_hle.h"
#include "runtime/psx/present/display_presenter.h"
#include "runtime/ui/rml_overlay.h"

class Fmv;
class MdecDevice;
class Cd;
class Pad;
class Sio0;
class SpuAudio;
class SpuDevice;

namespace psx::audio {
class XaStream;
}
namespace psx::cd {
class CdController;
class StockLibcd;
}
namespace psx::game {
class GameRuntime;
}
namespace psx::hle {
struct StockDmaCallbacks;
struct StockLibgpu;
}
namespace psx::input {
class HostInput;
}
namespace psx::render {
class RenderDevice;
}

// The per-run machine aggregate. Stand-in: only the members the machine
// core, its clock, its GPU paths, the native BIOS, the frame pacer and the
// pad service reach, built around a heap-allocated Core, with a render device
// of its own.
class Game {
 public:
  // A Game built without the process's host input makes its own when first
  // asked for it.
  explicit Game(psx::game::GameRuntime& runtime);
  Game(psx::game::GameRuntime& runtime, psx::input::HostInput& hostInput);
  ~Game();
  Game(const Game&) = delete;
  Game& operator=(const Game&) = delete;

  // Borrowed from the product host, or the Game's own; the menu overlay is
  // attached to it from the start.
  psx::input::HostInput& hostInput();
  Pad& pad() { return *pad_; }
  Sio0& sio0() { return *sio0_; }
  // The machine's MDEC block, bound by whoever runs the machine.
  MdecDevice& mdec() { return *mdec_; }
  // The movie player, idle.
  Fmv& fmv() { return *fmv_; }
  // The native CD library's working state.
  Cd& stockCd() { return *stockCd_; }
  psx::cd::CdController& cd() { return *cd_; }
  psx::audio::XaStream& xa() { return *xa_; }
  SpuDevice& spu() { return *spu_; }
  SpuAudio& spuAudio() { return *spuAudio_; }

  psx::config::Config config;
  std::unique_ptr<psx::render::RenderDevice> ownedRenderDevice;
  psx::render::RenderDevice& renderDevice = *ownedRenderDevice;
  std::unique_ptr<Core> core;
  psx::frame::Timing timing;
  // The interrupt controller; bits 0 to 10 are used.
  std::uint32_t iStat = 0;
  std::uint32_t iMask = 0;
  // CD data-ready completions handed to the guest's ready callback, and those
  // found owed but not handed over.
  std::uint32_t readyDelivered = 0;
  std::uint32_t readyDeclined = 0;
  DmaCallbackRegistry dmaCallbacks;
  psx::cd::Disc disc;
  Hle hle;
  PlatformHle platform;
  Memcard memcard;
  // The stock library records the title bound, none at first.
  const psx::hle::StockLibgpu* stockLibgpu = nullptr;
  const psx::hle::StockDmaCallbacks* stockDmaCallbacks = nullptr;
  const psx::cd::StockLibcd* stockLibcd = nullptr;
  psx::diag::FieldDigest fieldDigest;
  DbgServer dbgServer;
  psx::debug::BugReportSession bugReport;
  RmlOverlay menuOverlay;
  psx::present::DisplayPresenter displayPresenter;
  psx::frame::FramePacer pacer;
  // Each pacing call adds the display fields it covered.
  std::array<double, 2> fieldAccumulators{};
  // While held with its flag clear, fields run unpaced: the Pad's, cleared
  // while a pad resume fast-forwards.
  const psx::frame::PaceGate* paceGate = nullptr;

 private:
  std::unique_ptr<psx::input::HostInput> ownedHostInput_;
  psx::input::HostInput* hostInput_ = nullptr;
  std::unique_ptr<Pad> pad_;
  std::unique_ptr<Sio0> sio0_;
  std::unique_ptr<Fmv> fmv_;
  std::unique_ptr<MdecDevice> mdec_;
  std::unique_ptr<Cd> stockCd_;
  std::unique_ptr<psx::cd::CdController> cd_;
  std::unique_ptr<psx::audio::XaStream> xa_;
  std::unique_ptr<SpuDevice> spu_;
  std::unique_ptr<SpuAudio> spuAudio_;
};
