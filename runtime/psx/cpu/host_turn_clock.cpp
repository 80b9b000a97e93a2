/*
 * Schedules host turns by emulated time. arm sets a deadline one field ahead, requestWhenDue
 * raises kTurnDue once it has passed, and service runs the handler with the guest registers saved
 * and restored. onDisplayField and rearm move the deadline one field past now; after a turn it
 * moves only if it had already passed.
 */
#include "runtime/psx/cpu/host_turn_clock.h"

#include <array>
#include <atomic>
#include <limits>

#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/frame/emulated_time.h"
#include "runtime/psx/frame/timing.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/hle/hle.h"
#include "runtime/psx/platform/spin_detector.h"

namespace psx::cpu {
namespace {

const quorin::Channel hostTurnLog{"hostturn"};

// Without a game the clock reads 0.
std::uint64_t now(Core& core) { return core.game != nullptr ? core.game->timing().emulatedCpuTicks() : 0; }

// An atomic read-modify-write on pendingWork, so setting or clearing kTurnDue leaves other bits
// set next to it intact.
std::atomic_ref<std::uint32_t> pendingFlags(Core& core) { return std::atomic_ref<std::uint32_t>(core.pendingWork); }

// The guest register block a handler may not leave changed.
struct SavedRegisters {
  // Copies gpr, hi, lo and pc in the constructor and writes them back in the destructor, undoing
  // whatever the handler changed there.
  explicit SavedRegisters(Core& core) : core(core), gpr(core.gpr), hi(core.hi), lo(core.lo), pc(core.pc) {}
  ~SavedRegisters() {
    core.gpr = gpr;
    core.hi = hi;
    core.lo = lo;
    core.pc = pc;
  }
  Core& core;
  std::array<std::uint32_t, 32> gpr;
  std::uint32_t hi;
  std::uint32_t lo;
  std::uint32_t pc;
};

}  // namespace

void HostTurnClock::arm(Core& core, Handler handler, std::uint32_t fieldRateMilliHz) {
  if (handler == nullptr || fieldRateMilliHz == 0) {
    quorin::error("hostturn", "refusing to arm: a null handler or a zero field rate ({} mHz)", fieldRateMilliHz);
    return;
  }
  // The first arm wins; a second is logged and ignored.
  if (handler_ != nullptr) {
    quorin::warn("hostturn", "core={} already has a host clock; ignoring the second arm", static_cast<void*>(&core));
    return;
  }
  handler_ = handler;
  ticksPerField_ = psx::frame::displayFieldCpuTicks(1, 1, fieldRateMilliHz);
  deadline_ = now(core) + ticksPerField_;
  // A rate of 59940 mHz prints as 59.940 Hz.
  quorin::info("hostturn", "host turn armed at {}.{:03} Hz: one field per {} guest ticks", fieldRateMilliHz / 1000,
               fieldRateMilliHz % 1000, ticksPerField_);
}

void HostTurnClock::rearm(Core& core) { deadline_ = now(core) + ticksPerField_; }

void HostTurnClock::requestWhenDue(Core& core) {
  if (handler_ == nullptr) return;
  const std::uint64_t ticks = now(core);
  if (ticks < deadline_) return;
  const std::uint32_t before = pendingFlags(core).fetch_or(kTurnDue);
  // fetch_or returns the old bits, so a deadline polled many times after it passed is logged only
  // once.
  if ((before & kTurnDue) == 0) {
    quorin::debug(hostTurnLog, "field due: now={} deadline={} (overrun {} ticks)", ticks, deadline_,
                  ticks - deadline_);
  }
}

std::uint64_t HostTurnClock::ticksUntilDue(Core& core) const {
  if (handler_ == nullptr) return std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t ticks = now(core);
  return deadline_ > ticks ? deadline_ - ticks : 0;
}

void HostTurnClock::onDisplayField(Core& core) {
  if (handler_ == nullptr) return;
  deadline_ = now(core) + ticksPerField_;
  pendingFlags(core).fetch_and(~kTurnDue);
}

void HostTurnClock::service(Core& core) {
  // Returning here leaves kTurnDue set, so the turn is tried again on a later check; a nested call
  // below does the same.
  if (core.game != nullptr && !core.game->hle().canDispatchInterrupt(core)) return;
  if (inHandler_) {
    quorin::debug(hostTurnLog, "turn deferred: nested inside the handler at pc=0x{:08X}", core.pc);
    return;
  }
  // Cleared before the handler runs, so a request raised during the handler survives; it is
  // cleared even when disarmed.
  pendingFlags(core).fetch_and(~kTurnDue);
  if (handler_ == nullptr) return;
  inHandler_ = true;
  {
    struct InHandler {
      bool& flag;
      ~InHandler() { flag = false; }
    } clearOnExit{inHandler_};
    // Declared after clearOnExit, so the registers are restored before inHandler_ goes false.
    const SavedRegisters saved(core);
    handler_(core);
  }
  psx::platform::noteHostTurnServed(core.spinDetector());
  const std::uint64_t ticks = now(core);
  // A deadline the handler already moved ahead is kept; with deadline 1000 and now 1500, the next
  // deadline is 1500 plus one field.
  if (deadline_ <= ticks) deadline_ = ticks + ticksPerField_;
  quorin::debug(hostTurnLog, "turn served at pc=0x{:08X}: now={} next deadline={} pending=0x{:X}", core.pc, ticks,
                deadline_, core.pendingWork);
}

}  // namespace psx::cpu
