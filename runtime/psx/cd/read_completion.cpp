/*
 * Carries a native stock CD read to the guest: it announces the landed bytes, makes the emulated
 * controller owe a data-ready completion, and at interrupt time acknowledges that response and
 * calls the guest's ready callback. OwedCompletionHold sets the controller's owed-hold flag around
 * guest interrupt handling. Only a hold that set the flag clears it, and it then services the
 * controller. deliverReadyCompletion first checks readyCompletionOwed, then acknowledges through
 * acknowledgeCurrentCdResponse, then runs the callback inside an HLE interrupt scope.
 * armCdInterrupt unmasks the CD-ROM bit in I_MASK and flags pending work.
 */
#include "runtime/psx/cd/read_completion.h"

#include <algorithm>
#include <array>
#include <atomic>

#include "quorin/log.h"
#include "runtime/psx/cd/owed_completion_hold.h"
#include "runtime/psx/cd/stock_read_landing.h"
#include "runtime/psx/core/code_module.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/execution_budget.h"
#include "runtime/psx/cpu/execution_control.h"
#include "runtime/psx/cpu/guest_call.h"
#include "runtime/psx/frame/timing.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/game/game_runtime.h"
#include "runtime/psx/hle/exception_exit.h"
#include "runtime/psx/hle/hle.h"

namespace psx::cd {
namespace {

const quorin::Channel cdLog{"cd"};
const quorin::Channel irqLog{"cdirq"};

// The CD-ROM source is bit 2 of both I_STAT and I_MASK.
constexpr std::uint32_t kCdRomBit = 1u << 2;
// Drops the segment bits, so a landing at 0x80010000 is published at physical 0x00010000.
constexpr std::uint32_t kPhysicalMask = 0x1FFFFFFF;

}  // namespace

// setHere_ is true only when no outer hold already had the flag set, so only the outermost hold
// clears it.
OwedCompletionHold::OwedCompletionHold(Core& core) : core_(core), setHere_(!core.requireGame().cd().owedHold()) {
  core.requireGame().cd().setOwedHold(true);
}

OwedCompletionHold::~OwedCompletionHold() {
  if (!setHere_) return;
  Game& game = core_.requireGame();
  game.cd().setOwedHold(false);
  // Servicing right after the flag clears lets a completion that fell due during the hold be
  // announced at once.
  game.timing().serviceCdc();
}

void announceStockReadLanding(Core& core, const StockReadLanding& landing) {
  // Neither the runtime nor the code catalogue hears of a zero-byte landing.
  if (landing.bytes == 0) return;
  core.runtime.stockCdReadLanded(core, landing);
  const std::uint32_t begin = landing.address & kPhysicalMask;
  psx::code_module::publishLanding(core, {begin, begin + landing.bytes});
}

bool raiseStockReadCompletion(Core& core, std::int32_t firstLba, std::uint32_t count, std::uint8_t mode,
                              ReadTiming timing) {
  if (count == 0) return false;
  Game& game = core.requireGame();
  if (!game.cd().postDataReadyAfterRead(firstLba, count, mode, timing)) {
    quorin::error(cdLog.name(),
                  "stock CdRead of {} sector(s) completed but its completion could NOT be queued: four completions are "
                  "already owed or the response queue is full, so the guest's ready callback will not run for this "
                  "read",
                  count);
    return false;
  }
  quorin::debug(irqLog, "stock CdRead of {} sector(s) owes its data-ready completion{} (I_STAT=0x{:03X} I_MASK=0x{:03X}, "
                        "interrupts {})",
                count, timing == ReadTiming::kAtOnce ? " at once" : " after the drive time", game.iStat, game.iMask,
                game.hle().interruptsEnabled != 0 ? "enabled" : "disabled");
  return true;
}

std::uint8_t acknowledgeCurrentCdResponse(Core& core, std::span<std::uint8_t> out) {
  Game& game = core.requireGame();
  CdController& cd = game.cd();
  const std::uint8_t type = cd.currentIrqType();
  if (type == 0) return 0;
  const std::uint8_t index = cd.index();
  // The buffer is zeroed first, so bytes the response does not fill read as 0.
  std::fill(out.begin(), out.end(), std::uint8_t{0});
  cd.takeCurrentResponse(out.data(), static_cast<std::int32_t>(out.size()));
  cd.clearIrqLatch();
  // The CD bit in I_STAT is cleared directly, alongside the controller's latch.
  game.iStat &= ~kCdRomBit;
  // The interrupt type is written to register 3 under index 1, which acknowledges those flags. The
  // index the guest had selected is then put back, so the guest's view of the registers is
  // unchanged.
  cd.write(CdcRegister::k0, 1);
  cd.write(CdcRegister::k3, type);
  cd.write(CdcRegister::k0, index);
  core.irqStatLatch();
  // Bit 0 of pendingWork is set atomically through atomic_ref, the same flag armCdInterrupt
  // raises.
  std::atomic_ref<std::uint32_t>(core.pendingWork).fetch_or(1u);
  return type;
}

bool readyCompletionOwed(Core& core) {
  return (core.irqPendingEnabled() & kCdRomBit) != 0 &&
         core.requireGame().cd().currentIrqType() == static_cast<std::uint8_t>(CdcResponse::kDataReady);
}

bool armCdInterrupt(Core& core) {
  Game& game = core.requireGame();
  // Already unmasked: nothing changes and no work is flagged.
  if ((game.iMask & kCdRomBit) != 0) return false;
  const std::uint32_t old = game.iMask;
  game.iMask |= kCdRomBit;
  // As a guest's I_MASK write does: a CD interrupt already pending is taken.
  std::atomic_ref<std::uint32_t>(core.pendingWork).fetch_or(1u);
  quorin::debug(irqLog, "CD interrupt armed: I_MASK 0x{:03X} -> 0x{:03X}", old, game.iMask);
  return true;
}

int deliverReadyCompletion(Core& core, std::uint32_t slot, std::uint8_t argument) {
  Game& game = core.requireGame();
  CdController& cd = game.cd();
  // Every early exit answers 1. Only a refused dispatch or an empty slot counts as declined; a
  // completion that is not owed counts as neither.
  if (!readyCompletionOwed(core)) return 1;
  if (!game.hle().canDispatchInterrupt(core)) {
    ++game.readyDeclined;
    quorin::debug(irqLog, "CD data-ready owed, deferred (a guest interrupt handler is running); {} of {} delivered",
                  game.readyDelivered, game.readyDelivered + game.readyDeclined);
    return 1;
  }
  // slot is a guest address that holds the callback pointer, and it is read only when it is
  // non-zero.
  const std::uint32_t callback = slot != 0 ? core.mem_r32(slot) : 0;
  if (slot == 0 || callback == 0) {
    ++game.readyDeclined;
    quorin::debug(irqLog, "CD data-ready owed, nothing installed: slot 0x{:08X} holds 0x{:08X} ({} of {} delivered)",
                  slot, callback, game.readyDelivered, game.readyDelivered + game.readyDeclined);
    return 1;
  }
  std::array<std::uint8_t, 1> status{};
  // The response is acknowledged before the callback runs, and its first byte is kept for the log.
  acknowledgeCurrentCdResponse(core, status);
  const std::uint8_t index = cd.index();
  // A further write of 0 to register 3 under index 0, again with the guest's index restored
  // afterwards.
  cd.write(CdcRegister::k0, 0);
  cd.write(CdcRegister::k3, 0);
  cd.write(CdcRegister::k0, index);
  ++game.readyDelivered;
  quorin::debug(irqLog,
                "CD data-ready -> callback 0x{:08X} (slot 0x{:08X}, controller status 0x{:02X}, a0={} a1={}); {} of {} "
                "delivered",
                callback, slot, status[0], argument, 0, game.readyDelivered, game.readyDelivered + game.readyDeclined);
  psx::cpu::ExecutionResult result;
  {
    // The interrupt scope and handler context end at the closing brace, before the result is
    // examined.
    const Hle::InterruptScope scope(game.hle(), core);
    psx::hle::enterInterruptHandlerContext(core, game.hle().customExit);
    const std::uint32_t arguments[] = {argument, 0};
    result = psx::cpu::dispatchGuestWithArguments(core, callback, arguments,
                                                  psx::cpu::ExecutionBudget::currentTurn(core));
  }
  // A normal return answers 2. Any other result is handed to completeOrPropagate, and 3 tells the
  // caller it is now the pending exit.
  if (result.returned()) return 2;
  psx::cpu::completeOrPropagate(core, result);
  return 3;
}

}  // namespace psx::cd
