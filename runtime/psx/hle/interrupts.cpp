// The event and interrupt half of the BIOS kernel: event slots, the chain
// of interrupt elements, and the poll that runs the game's handlers.
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "quorin/log.h"
#include "runtime/psx/cd/owed_completion_hold.h"
#include "runtime/psx/cd/stock_libcd.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/core/dma_callback_registry.h"
#include "runtime/psx/cpu/execution_budget.h"
#include "runtime/psx/cpu/execution_control.h"
#include "runtime/psx/cpu/guest_call.h"
#include "runtime/psx/cpu/image_catalog.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/hle/exception_exit.h"
#include "runtime/psx/hle/guest_registers.h"
#include "runtime/psx/hle/hle.h"
#include "runtime/psx/hle/stock_libraries.h"

using psx::cpu::ExecutionBudget;
using psx::cpu::ExecutionResult;
using psx::hle::kA0;
using psx::hle::kA1;
using psx::hle::kA2;
using psx::hle::kA3;
using psx::hle::kRa;
using psx::hle::kSp;
using psx::hle::kV0;

namespace {

// A slot runs its handler on delivery only when its mode equals this value exactly and its handler
// is nonzero; any other mode only sets the slot's ready flag.
constexpr std::uint32_t kModeHandler = 0x1000;
// UnDeliverEvent clears the ready flag only of slots opened in this mode.
constexpr std::uint32_t kModeReadyOnly = 0x2000;
// Declines are reported when their running total is a multiple of 200000 (200000, 400000, …), and
// at most kDeclineReportsMax times in a run.
constexpr std::uint32_t kDeclineReportEvery = 200000;
constexpr std::uint32_t kDeclineReportsMax = 6;
// Bits 0 to 6 of core.dma.owed are walked, one per channel.
constexpr std::uint32_t kDmaChannels = 7;

const quorin::Channel evLog{"ev"};
const quorin::Channel irqLog{"irq"};
const quorin::Channel dmaIrqLog{"dmairq"};

// The guest function gets no arguments and runs on the budget of the current turn.
ExecutionResult callGuest(Core& core, std::uint32_t entry) {
  return psx::cpu::dispatchGuestWithArguments(core, entry, {}, ExecutionBudget::currentTurn(core));
}

ExecutionResult runCustomExitCall(Core& core, std::uint32_t entry) {
  return psx::cpu::dispatchGuest(core, entry, ExecutionBudget::currentTurn(core), "BIOS custom exception exit");
}

// A handler outside every loaded image usually means a stale element whose
// code was unloaded; the call goes ahead, as on the console.
void checkInImage(Core& core, std::uint32_t element, const char* role, std::uint32_t address, std::uint32_t slot) {
  // The check only logs: the call goes ahead whether or not an image holds the address.
  if (core.imageCatalog().resolve(address)) return;
  quorin::error("irq", "interrupt element 0x{:08X} has {} 0x{:08X} at [0x{:08X}] in no loaded code image; mask=0x{:08X}",
                element, role, address, slot, core.mem_r32(element));
}

}  // namespace

// The whole register file, hi, lo and pc are copied before anything is changed. Only the outermost
// scope (nested was 0) moves sp to the exception stack. An inner scope keeps the sp it finds, so
// nested handlers stack below the outer one.
Hle::InterruptScope::InterruptScope(Hle& hle, Core& core)
    : hle_(hle), core_(core), gpr_(core.gpr), hi_(core.hi), lo_(core.lo), pc_(core.pc), nested_(hle.nested) {
  hle.nested = 1;
  if (nested_ == 0) hle.enterExceptionStack(core);
}

// Putting back every register and pc discards whatever the guest call left behind, so the
// interrupted code resumes untouched. nested goes back to its previous value, so an outer scope
// still reads 1.
Hle::InterruptScope::~InterruptScope() {
  hle_.nested = nested_;
  core_.gpr = gpr_;
  core_.hi = hi_;
  core_.lo = lo_;
  core_.pc = pc_;
}

void Hle::enterExceptionStack(Core& core) {
  core.gpr[kSp] = kExceptionStack;
  // The handler's final jr ra lands on the sentinel address, not in game code.
  core.gpr[kRa] = kSentinelReturn;
}

ExecutionResult Hle::runAsInterrupt(Core& core, std::uint32_t handler) {
  // The scope outlives callGuest, so the registers are restored only after the result has been
  // taken.
  const InterruptScope scope(*this, core);
  return callGuest(core, handler);
}

int Hle::eventIndex(std::uint32_t handle) const {
  // The unsigned difference is taken only after the lower-bound check, so it cannot wrap. For
  // example, 0xF1000003 gives slot 3 if that slot is in use, while 0xF1000010 gives -1.
  if (handle < kEventHandleBase || handle - kEventHandleBase >= static_cast<std::uint32_t>(kEventSlots)) return -1;
  const auto index = static_cast<int>(handle - kEventHandleBase);
  return events[index].used != 0 ? index : -1;
}

// Serves the event calls of the B0 table and returns false for any other number.
bool Hle::dispatchEventB0(std::uint32_t number) {
  Core& c = core();
  const std::uint32_t a0 = c.gpr[kA0];
  std::uint32_t& v0 = c.gpr[kV0];
  if (number == 0x07 || number == 0x20) {
    if (number == 0x07) {
      deliverEvent(a0, c.gpr[kA1]);
    } else {
      unDeliverEvent(a0, c.gpr[kA1]);
    }
    c.gpr[kV0] = 0;
    return true;
  }
  if (number == 0x08) {
    // The first unused slot is taken; with all 16 in use the answer is 0xFFFFFFFF.
    const auto free = std::find_if(events.begin(), events.end(), [](const EventSlot& slot) { return slot.used == 0; });
    if (free == events.end()) {
      v0 = 0xFFFFFFFF;
      return true;
    }
    *free = EventSlot{1, 0, 0, a0, c.gpr[kA1], c.gpr[kA2], c.gpr[kA3]};
    // For example, slot 2 yields handle 0xF1000002.
    v0 = kEventHandleBase + static_cast<std::uint32_t>(free - events.begin());
    quorin::debug(evLog, "OpenEvent class=0x{:08X} spec=0x{:08X} mode=0x{:08X} handler=0x{:08X} -> handle=0x{:08X}",
                  free->eventClass, free->spec, free->mode, free->handler, v0);
    return true;
  }
  if (number < 0x09 || number > 0x0D) return false;
  const int index = eventIndex(a0);
  // A handle that is out of range or closed answers 0, but the call still counts as served.
  if (index < 0) {
    v0 = 0;
    return true;
  }
  EventSlot& slot = events[index];
  // Every call below answers 1, except 0x0B, which answers the ready flag and clears it in the
  // same step.
  v0 = 1;
  switch (number) {
    case 0x09:
      slot.used = 0;
      break;
    case 0x0A:
      slot.ready = 0;
      break;
    case 0x0B:
      v0 = slot.ready;
      slot.ready = 0;
      break;
    case 0x0C:
      slot.enabled = 1;
      break;
    // Number 0x0D, the only one left, disables the slot.
    default:
      slot.enabled = 0;
      break;
  }
  return true;
}

void Hle::deliverEvent(std::uint32_t eventClass, std::uint32_t spec) {
  for (EventSlot& slot : events) {
    // A slot matches when it is in use, enabled, of the same class, and shares at least one spec
    // bit. Ready is set even when no handler runs.
    if (slot.used == 0 || slot.enabled == 0 || slot.eventClass != eventClass || (slot.spec & spec) == 0) continue;
    slot.ready = 1;
    if (slot.mode != kModeHandler || slot.handler == 0) continue;
    // delivering is set around the handler call, so an event the handler delivers still marks its
    // slots ready but skips their handlers.
    if (delivering != 0) {
      quorin::warn("ev",
                   "nested delivery of class=0x{:08X} spec=0x{:08X} dropped (handler 0x{:08X}): the BIOS runs these "
                   "with interrupts masked, so re-entry is not faithful",
                   eventClass, spec, slot.handler);
      continue;
    }
    Core& c = core();
    delivering = 1;
    const ExecutionResult result = runAsInterrupt(c, slot.handler);
    delivering = 0;
    // When the handler's call did not complete, the remaining slots are not visited.
    if (!psx::cpu::completeOrPropagate(c, result)) return;
  }
}

void Hle::unDeliverEvent(std::uint32_t eventClass, std::uint32_t spec) {
  for (EventSlot& slot : events) {
    // Unlike delivery, this ignores the enabled flag.
    if (slot.used != 0 && slot.eventClass == eventClass && (slot.spec & spec) != 0 && slot.mode == kModeReadyOnly) {
      slot.ready = 0;
    }
  }
}

void Hle::irqEnq(std::uint32_t priority, std::uint32_t element) {
  // Element 0 is ignored. Dequeuing first makes a repeated registration move the element rather
  // than duplicate it.
  if (element == 0) return;
  irqDeq(element);
  if (chainCount >= kChainMax) {
    quorin::warn("irq",
                 "interrupt chain full ({}) — dropping elem 0x{:08X}. Raise IRQ_CHAIN_MAX; a silently dropped handler "
                 "is an interrupt that never gets serviced.",
                 kChainMax, element);
    return;
  }
  int at = 0;
  while (at < chainCount && chainPriorities[at] <= priority) ++at;
  for (int i = chainCount; i > at; --i) {
    chainElements[i] = chainElements[i - 1];
    chainPriorities[i] = chainPriorities[i - 1];
  }
  chainElements[at] = element;
  chainPriorities[at] = priority;
  ++chainCount;
  quorin::info("irq", "registered interrupt element 0x{:08X} prio={} (chain now {})", element, priority, chainCount);
}

void Hle::irqDeq(std::uint32_t element) {
  // The chain is compacted in place, keeping order and removing every copy of the element.
  int kept = 0;
  for (int i = 0; i < chainCount; ++i) {
    if (chainElements[i] == element) continue;
    chainElements[kept] = chainElements[i];
    chainPriorities[kept] = chainPriorities[i];
    ++kept;
  }
  chainCount = kept;
}

bool Hle::canDispatchInterrupt(Core& core) const {
  return interruptsEnabled != 0 && nested == 0 && core.nativeEntry == 0 && core.placingSite == 0;
}

bool Hle::irqDeliverable(Core& core, bool extra) {
  // extra stands for the CD library delivering on its own. Without it, a pending interrupt counts
  // only if a custom exit or a chain element could take it.
  return core.irqPendingEnabled() != 0 && (extra || customExit != 0 || chainCount > 0);
}

void Hle::disarmIrqGateIfIdle(Core& core, bool extra) {
  if ((core.dma.owed != 0 && dmaInterruptUnmasked()) || irqDeliverable(core, extra)) return;
  // Only bit 0 of pendingWork is cleared, as an atomic read-modify-write that leaves the other
  // bits alone. It stays set while a DMA completion is owed with the DMA interrupt unmasked.
  std::atomic_ref<std::uint32_t>(core.pendingWork).fetch_and(~1u);
}

void Hle::countDecline(Core&) {
  // Nothing is counted unless the irq log is on. A decline is charged to the critical section
  // first, then to nesting, and otherwise counts as transient.
  if (!irqLog.enabled()) return;
  if (interruptsEnabled == 0) {
    ++declinesCriticalSection;
  } else if (nested != 0) {
    ++declinesNested;
  } else {
    ++declinesTransient;
  }
  const std::uint32_t total = declinesCriticalSection + declinesNested + declinesTransient;
  if (total % kDeclineReportEvery != 0 || declineLogCount >= kDeclineReportsMax) return;
  ++declineLogCount;
  quorin::info("irq", "delivery declined {} times: critical-section={} nested={} transient={} (irq_enabled={} now)",
               total, declinesCriticalSection, declinesNested, declinesTransient, interruptsEnabled);
}

// A completion reaches the guest as the console's DMA interrupt would: only
// outside critical sections and handlers, and while I_MASK lets it through.
// Until then it stays owed.
bool Hle::deliverOwedDmaCallbacks(Core& core) {
  if (core.dma.owed == 0) return true;
  const psx::hle::StockDmaCallbacks* table = game->stockDmaCallbacks;
  // An empty deferral means deliver now. Otherwise each owed channel is only logged and its owed
  // bit kept, so a later poll retries it.
  const char* deferral = "";
  if (nested != 0) {
    deferral = "  DEFERRED: a guest callback is running";
  } else if (!canDispatchInterrupt(core)) {
    deferral = "  DEFERRED: interrupts are held off";
  } else if (!dmaInterruptUnmasked()) {
    deferral = "  DEFERRED: the DMA interrupt is masked";
  }
  for (std::uint32_t channel = 0; channel < kDmaChannels; ++channel) {
    const std::uint32_t bit = 1u << channel;
    if ((core.dma.owed & bit) == 0) continue;
    const std::uint32_t callback =
        table != nullptr ? table->callback(core, channel) : game->dmaCallbacks().current(channel);
    quorin::debug(dmaIrqLog, "owed ch{} -> callback {:08X} ({}){}", channel, callback,
                  table != nullptr ? "guest table" : "direct registry", deferral);
    if (*deferral != 0) continue;
    // The owed bit is cleared before the callback runs, so a callback that does not complete is
    // not owed again.
    core.dma.owed &= ~bit;
    // The library's handler acknowledges the channel's flag before it calls
    // back; with no library bound the flag waits for the program's own write.
    if (table != nullptr) core.dma.dicr &= ~(1u << (24 + channel));
    // A zero callback still clears the owed bit, with nothing run.
    if (callback != 0 && !psx::cpu::completeOrPropagate(core, runAsInterrupt(core, callback))) return false;
  }
  return true;
}

bool Hle::dmaInterruptUnmasked() const { return (game->iMask & 1u << static_cast<unsigned>(IrqBit::kDma)) != 0; }

bool Hle::runChain(Core& core, bool& taken) {
  const InterruptScope scope(*this, core);
  // The walk uses a copy, so a handler that enqueues or dequeues elements cannot shift it. All
  // elements run inside the single scope above.
  const std::array<std::uint32_t, kChainMax> elements = chainElements;
  const int count = chainCount;
  for (int i = 0; i < count; ++i) {
    const std::uint32_t element = elements[i];
    // An element holds its handler at +4 and its verifier at +8. A nonzero verifier that returns
    // v0 = 0 skips the element.
    const std::uint32_t verifier = core.mem_r32(element + 8);
    if (verifier != 0) {
      checkInImage(core, element, "verifier", verifier, element + 8);
      if (!psx::cpu::completeOrPropagate(core, callGuest(core, verifier))) return false;
      if (core.gpr[kV0] == 0) continue;
    }
    const std::uint32_t handler = core.mem_r32(element + 4);
    if (handler == 0) continue;
    // The verifier's v0 becomes the handler's a0; with no verifier, a0 gets whatever v0 held.
    core.gpr[kA0] = core.gpr[kV0];
    checkInImage(core, element, "handler", handler, element + 4);
    if (irqLog.enabled()) {
      quorin::debug(irqLog, "delivering: elem 0x{:08X} handler 0x{:08X} (I_STAT&I_MASK=0x{:03X})", element, handler,
                    core.irqPendingEnabled());
    }
    if (!psx::cpu::completeOrPropagate(core, callGuest(core, handler))) return false;
    // The first handler that runs ends the walk and marks the interrupt taken.
    taken = true;
    return true;
  }
  return true;
}

void Hle::runCustomExit(Core& core) {
  const InterruptScope scope(*this, core);
  // ra is set again here because enterExceptionStack runs only for the outermost scope.
  core.gpr[kRa] = kSentinelReturn;
  inCustomExit = 1;
  const int result = psx::hle::dispatchInterruptCustomExit(core, customExit, runCustomExitCall);
  inCustomExit = 0;
  // 3: the continuation's own fault or exit, passed on already.
  if (result == 1 || result == 3) return;
  // The game's continuation has nowhere to return to, or there is none to
  // run: the guest stops as a fault of its own, and its run ends, not the
  // host. An exit without a return address stops where it interrupted.
  const std::uint32_t entry = core.mem_r32(customExit);
  const bool returned = result == 2;
  const std::string why =
      returned ? fmt::format("the exit at 0x{:08X} returned without B0:0x17 ReturnFromException", entry)
               : fmt::format("the exit's buffer at 0x{:08X} holds no return address", customExit);
  quorin::error("irq", "custom exception exit violated B0:0x17 contract (result={}): {}; the guest stops here", result,
                why);
  // The fault carries the exit's entry as its address. Result 2 means the exit returned; any other
  // value means the buffer held no return address.
  psx::cpu::requestExecutionExit(
      core, ExecutionResult{psx::cpu::ExecutionExitReason::kFault, entry, 0,
                            returned ? "custom exception exit returned" : "custom exception exit has no return address"});
}

void Hle::irqPoll(Core& core) {
  // The hold lasts for the whole poll, owed DMA delivery included.
  const psx::cd::OwedCompletionHold hold(core);
  // Owed DMA callbacks go first; they do their own deferral checks.
  if (!deliverOwedDmaCallbacks(core)) return;
  if (nested != 0 || interruptsEnabled == 0) {
    countDecline(core);
    return;
  }
  const psx::cd::StockLibcd* libcd = game->stockLibcd;
  const bool cdDelivers = libcd != nullptr && libcd->deliversOnInterrupt();
  const std::uint32_t pending = core.irqPendingEnabled();
  if (pending != 0 && (customExit != 0 || chainCount > 0 || cdDelivers)) {
    // Beyond the checks above, canDispatchInterrupt also declines while a native entry or a
    // placing site is active.
    if (!canDispatchInterrupt(core)) {
      countDecline(core);
      return;
    }
    bool taken = false;
    if (!runChain(core, taken)) return;
    // Each distinct unclaimed pending value is logged once.
    if (!taken && pending != lastReportedPending) {
      quorin::info("irq", "pending I_STAT&I_MASK=0x{:03X}; no SysEnq element claimed it ({} in chain), custom exception "
                          "exit {}",
                   pending, chainCount, customExit != 0 ? "installed" : "not installed");
      lastReportedPending = pending;
    }
    // The CD library gets its turn when no element took the interrupt, or when the CD-ROM
    // interrupt is still pending. A result of 3 ends the poll before the custom exit runs and
    // before the gate is disarmed.
    if (cdDelivers && (!taken || core.irqPendingEnabled(IrqBit::kCdRom)) && libcd->deliverOnInterrupt(core) == 3) {
      return;
    }
    if (customExit != 0) runCustomExit(core);
  }
  disarmIrqGateIfIdle(core, cdDelivers);
}
