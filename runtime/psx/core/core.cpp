/*
 * Builds the emulated machine and routes its interrupts. The constructor makes each owned service
 * in declaration order, then arms the development checks the configuration asks for and configures
 * the store watch. requireGame and requireSerialPort abort when the Game wiring has not been done,
 * and the interrupt paths reach I_STAT and I_MASK through the Game, so the wiring must come first.
 * irqStatLatch services the pad port and folds a latched CD-ROM interrupt into I_STAT before
 * answering, and irqPendingEnabled masks the result with the guest's I_MASK.
 */
#include "runtime/psx/core/core.h"

#include <cstdlib>

#include "runtime/psx/cd/cd_controller.h"
#include "runtime/psx/config/cpu_knobs.h"
#include "runtime/psx/config/debug_knobs.h"
#include "runtime/psx/core/serial_port.h"
#include "runtime/psx/cpu/execution_control.h"
#include "runtime/psx/cpu/fallback_policy.h"
#include "runtime/psx/cpu/function_reach.h"
#include "runtime/psx/cpu/gte.h"
#include "runtime/psx/cpu/guest_call_census.h"
#include "runtime/psx/cpu/guest_writer_latch.h"
#include "runtime/psx/cpu/host_turn_clock.h"
#include "runtime/psx/cpu/image_catalog.h"
#include "runtime/psx/cpu/mrec_executor.h"
#include "runtime/psx/cpu/native_dispatcher.h"
#include "runtime/psx/cpu/override_differential.h"
#include "runtime/psx/cpu/vertex_places.h"
#include "runtime/psx/debug/ot_attr.h"
#include "runtime/psx/debug/store_watch.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/gpu/gpu_device.h"
#include "runtime/psx/gpu/host_packets.h"
#include "runtime/psx/gpu/ot_tables.h"
#include "runtime/psx/platform/spin_detector.h"
#include "runtime/psx/present/depth_test.h"
#include "runtime/psx/present/owner_ledger.h"

namespace {

const quorin::Channel irqLog{"irq"};

void logRaised(unsigned bit, std::uint32_t stat, std::uint32_t mask) {
  // The message says whether the raised bit will interrupt or is held back by I_MASK.
  quorin::debug(irqLog, "IRQ{} raised -> I_STAT=0x{:03X} (mask=0x{:03X}, {})", bit, stat, mask,
                (mask >> bit & 1) != 0 ? "enabled" : "masked by the guest");
}

}  // namespace

Core::Core(psx::game::GameRuntime& runtime)
    : runtime(runtime),
      otAttr_(std::make_unique<OtAttr>()),
      guestCallCensus_(std::make_unique<psx::cpu::GuestCallCensus>()),
      guestWriterLatch_(std::make_unique<psx::cpu::GuestWriterLatch>()),
      ownerLedger_(std::make_unique<psx::present::OwnerLedger>(*this)),
      storeWatch_(),
      vertexPlaces_(writeRollback),
      hostTurnClock_(std::make_unique<psx::cpu::HostTurnClock>()),
      spinDetector_(std::make_unique<psx::platform::SpinDetectorState>()),
      gte_(std::make_unique<psx::cpu::Gte>(*this)),
      gpu_(std::make_unique<psx::gpu::GpuDevice>()),
      hostPackets_(std::make_unique<psx::gpu::HostPackets>()),
      otTables_(std::make_unique<psx::gpu::OtTables>()),
      executionControl_(std::make_unique<psx::cpu::ExecutionControl>()),
      imageCatalog_(std::make_unique<psx::cpu::ImageCatalog>(catalogGeneration)),
      mrecExecutor_(std::make_unique<psx::cpu::MrecExecutor>(*this, &psx::config::mrec_fallback_policy)),
      nativeDispatcher_(std::make_unique<psx::cpu::NativeDispatcher>(*this)),
      depthTest_(std::make_unique<psx::present::DepthTest>()) {
  // These run only after every member exists, since function reach needs both imageCatalog_ and
  // mrecExecutor_.
  attachOverrideDifferential();
  attachFunctionReach();
  storeWatch().configure();
}

Core::~Core() = default;

// A refused configuration is reported once and compares nothing; an empty
// one attaches nothing.
void Core::attachOverrideDifferential() {
  psx::cpu::OverrideDifferentialConfig config = psx::config::override_differential_config();
  // A configuration error wins over any selectors. Nothing is attached, and the error is logged
  // once for each Core made.
  if (config.error) {
    quorin::error("override-diff", "REFUSED, not armed: {}", *config.error);
    return;
  }
  if (config.selectors.empty()) return;
  nativeDispatcher_->attachDifferential(std::make_unique<psx::cpu::OverrideDifferential>(*this, std::move(config)));
}

void Core::attachFunctionReach() {
  std::string path = psx::config::function_reach_report_path();
  // An empty path means no reach report is wanted.
  if (path.empty()) return;
  mrecExecutor_->attachFunctionReach(std::make_unique<psx::cpu::FunctionReach>(*imageCatalog_, std::move(path)));
}

Game& Core::requireGame() {
  if (game == nullptr) [[unlikely]] {
    quorin::error("core", "FATAL: the machine was asked for its Game before one was wired");
    std::abort();
  }
  return *game;
}

SerialPort& Core::requireSerialPort() {
  if (serialPort == nullptr) [[unlikely]] {
    quorin::error("core", "FATAL: the machine was asked for its pad serial port before one was wired");
    std::abort();
  }
  return *serialPort;
}

void Core::raiseInterrupt(IrqBit bit) {
  Game& owner = requireGame();
  const unsigned index = static_cast<unsigned>(bit);
  // The bit is set whatever I_MASK holds, and bit 0 of pendingWork flags interrupt work to be
  // looked at.
  owner.iStat |= 1u << index;
  pendingWork |= 1u;
  logRaised(index, owner.iStat, owner.iMask);
}

std::uint32_t Core::irqStatLatch() {
  Game& owner = requireGame();
  // The pad port is serviced on every read of the latch, before I_STAT is sampled.
  requireSerialPort().service();
  if (psx::cd::CdController& cd = owner.cd(); cd.irqLatch()) {
    // The CD latch is used up when it is moved, so repeated reads set the I_STAT bit only once for
    // each latch.
    cd.clearIrqLatch();
    owner.iStat |= 1u << static_cast<unsigned>(IrqBit::kCdRom);
    pendingWork |= 1u;
    logRaised(static_cast<unsigned>(IrqBit::kCdRom), owner.iStat, owner.iMask);
  }
  return owner.iStat;
}

// For example, I_STAT 0x005 with I_MASK 0x001 answers 0x001.
std::uint32_t Core::irqPendingEnabled() { return irqStatLatch() & game->iMask; }

// Tests one bit of the masked value: with 0x001 pending and enabled, only bit 0 answers true.
bool Core::irqPendingEnabled(IrqBit bit) { return (irqPendingEnabled() >> static_cast<unsigned>(bit) & 1) != 0; }
