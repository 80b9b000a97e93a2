/*
 * Implements the per-title records of stock library routines. Each bind either hands its measured
 * addresses to the game's PlatformHle, or stores the record on the Game for bound handlers and
 * later readers to find. Serving VSync answers a query in v0; for a wait, it also notes the wait
 * with the frame timing and requests an exit at the frame boundary. The geometry setters pass
 * their arguments on to the GTE code, and the DMA callback table is read one word per channel from
 * guest RAM.
 */
#include "runtime/psx/hle/stock_libraries.h"

#include <cstdlib>

#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/executable_write.h"
#include "runtime/psx/cpu/execution_control.h"
#include "runtime/psx/frame/timing.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/gpu/gpu_device.h"
#include "runtime/psx/hle/guest_registers.h"
#include "runtime/psx/hle/platform_hle.h"
#include "runtime/psx/present/widescreen_projection.h"

namespace psx::hle {
namespace {

// VSync's answer to a wait: the line count of an NTSC or a PAL field, chosen by the display area's
// mode.
constexpr std::uint32_t kNtscLines = 263;
constexpr std::uint32_t kPalLines = 314;

// Relies on the pointer StockLibgpu::bind stores on the game before it binds this handler.
void armBoundTimeout(Core& core) { core.requireGame().stockLibgpu->armTimeout(core); }

}  // namespace

void StockVSync::bind(Game& game) const { game.platform().bindVSync(*this); }

void StockVSync::serve(Core& core) const {
  // a0 is read as signed, so 0xFFFFFFFF is -1 and takes the counter branch.
  const auto mode = static_cast<std::int32_t>(core.gpr[kA0]);
  if (mode < 0) {
    if (fieldCounter == 0) {
      quorin::error("plat-hle", "VSync negative query at 0x{:08X} has no measured libetc field counter", address);
      std::abort();
    }
    core.gpr[kV0] = core.mem_r32(fieldCounter);
    return;
  }
  Game& game = core.requireGame();
  if (mode == 1) {
    // Only the low 16 bits of the count are answered.
    core.gpr[kV0] = static_cast<std::uint16_t>(game.timing().hSyncsSinceDisplayBoundary());
    return;
  }
  // Every other mode, 0 included, is a wait.
  game.timing().noteVSyncWait(static_cast<std::uint32_t>(mode));
  core.gpr[kV0] = core.gpu().displayArea().pal ? kPalLines : kNtscLines;
  psx::cpu::requestExecutionExit(core, psx::cpu::ExecutionExitReason::kFrameBoundary);
}

void StockLibgpu::bind(Game& game) const {
  game.stockLibgpu = this;
  game.platform().bindStock(entries[0], PlatformHle::completeImmediately);
  game.platform().bindStock(entries[1], armBoundTimeout);
  game.platform().bindStock(entries[2], PlatformHle::completeImmediately);
}

void StockLibgpu::armTimeout(Core& core) const {
  constexpr auto kNative = psx::cpu::ExecutableWriteSource::kNative;
  // Only measured words are written: the first gets the largest positive 32-bit value and the
  // second gets 0, both as native writes.
  if (timeoutWords[0] != 0) core.mem_w32(timeoutWords[0], 0x7FFFFFFF, kNative);
  if (timeoutWords[1] != 0) core.mem_w32(timeoutWords[1], 0, kNative);
}

void StockLibgte::bind(Game& game) const {
  game.platform().bindStock(setGeomOffsetAddress, setGeomOffset);
  game.platform().bindStock(setGeomScreenAddress, setGeomScreen);
}

void StockLibgte::setGeomOffset(Core& core) {
  const auto x = static_cast<std::int32_t>(core.gpr[kA0]);
  const auto y = static_cast<std::int32_t>(core.gpr[kA1]);
  // The library routine leaves its arguments shifted into place.
  core.gpr[kA0] <<= 16;
  core.gpr[kA1] <<= 16;
  psx::gte::setGeomOffset(core, x, y);
}

void StockLibgte::setGeomScreen(Core& core) { psx::gte::setGeomScreen(core, core.gpr[kA0]); }

void StockDmaCallbacks::bind(Game& game) const { game.stockDmaCallbacks = this; }

std::uint32_t StockDmaCallbacks::callback(Core& core, std::uint32_t channel) const {
  // One word per channel, so channel 2 is read at table + 8.
  const std::uint32_t slot = table + 4 * channel;
  // An unmeasured table, or a slot whose sum wraps to 0, answers 0 without a read.
  if (table == 0 || slot == 0) return 0;
  return core.mem_r32(slot);
}

}  // namespace psx::hle
