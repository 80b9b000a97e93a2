/*
 * Runs guest functions for host and native code by wrapping each executor call in scoped guards,
 * which are destroyed in reverse order however the call ends. NativeCallerPc restores the caller's
 * pc. LatchFrame pushes a writer-latch frame and later cuts the depth back, HostCallPath records
 * the entry on the host call path, and Suppression holds one override key on the dispatcher.
 * Result helpers turn a call that did not return into a handed-back result, a process abort, or a
 * fault exit of the running native. R3000 divide semantics for native routines live here too.
 */
#include "runtime/psx/cpu/guest_call.h"

#include <cstdlib>
#include <mutex>
#include <set>
#include <string>

#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/execution_control.h"
#include "runtime/psx/cpu/guest_writer_latch.h"
#include "runtime/psx/cpu/host_call_path.h"
#include "runtime/psx/cpu/mrec_executor.h"
#include "runtime/psx/cpu/native_dispatcher.h"
#include "runtime/psx/cpu/native_entry.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/hle/hle.h"

namespace psx::cpu {
namespace {

constexpr unsigned kRa = 31;

// A call made from inside a native routine leaves that routine's pc alone,
// so its own return is unaffected.
class NativeCallerPc {
 public:
  // The pc is always captured but is written back only when nativeEntry was non-zero at
  // construction.
  explicit NativeCallerPc(Core& core) : core_(core), pc_(core.pc), inside_(core.nativeEntry != 0) {}
  ~NativeCallerPc() {
    if (inside_) core_.pc = pc_;
  }
  NativeCallerPc(const NativeCallerPc&) = delete;
  NativeCallerPc& operator=(const NativeCallerPc&) = delete;

 private:
  Core& core_;
  std::uint32_t pc_;
  bool inside_;
};

// A frame of the writer latch for the call; the depth goes back afterwards.
class LatchFrame {
 public:
  LatchFrame(Core& core, std::uint32_t entry, std::uint32_t returnAddress)
      : latch_(core.guestWriterLatch()), depth_(latch_.depth()) {
    // The depth is read before the push, so the destructor drops this frame and also any frames
    // the guest left above it, as when a call did not return.
    latch_.push(entry, returnAddress);
  }
  ~LatchFrame() { latch_.restoreDepth(depth_); }
  LatchFrame(const LatchFrame&) = delete;
  LatchFrame& operator=(const LatchFrame&) = delete;

 private:
  GuestWriterLatch& latch_;
  std::uint64_t depth_;
};

class Suppression {
 public:
  // The key stays pushed for the guard's lifetime; callOriginal and resumeOriginal use this to run
  // the guest original instead of its override.
  Suppression(Core& core, const NativeKey& key) : dispatcher_(core.nativeDispatcher()) {
    dispatcher_.pushSuppression(key);
  }
  ~Suppression() { dispatcher_.popSuppression(); }
  Suppression(const Suppression&) = delete;
  Suppression& operator=(const Suppression&) = delete;

 private:
  NativeDispatcher& dispatcher_;
};

void requireReturn(const ExecutionResult& result, std::string_view caller) {
  // A call that requireGuestReturn rejects stops the whole process here.
  if (!requireGuestReturn(result, caller)) std::abort();
}

}  // namespace

ExecutionResult dispatchGuest(Core& core, std::uint32_t entry, ExecutionBudget budget, std::string_view caller) {
  // Constructed first so it is destroyed last, after the latch frame and host call path have been
  // unwound.
  const NativeCallerPc callerPc(core);
  // Anything not classified as guest code goes to the host service path; an entry in no loaded
  // image is logged but still dispatched there.
  if (core.nativeDispatcher().classify(entry) != DispatchKind::kGuestCode) {
    if (!core.imageCatalog().resolve(entry)) {
      quorin::error("native-dispatch",
                    "dispatchGuest was handed 0x{:08X}, which is in no loaded code image, via the entry classify path "
                    "(not a host-dispatch boundary); caller: {}",
                    entry, caller);
    }
    return dispatchGuestHostService(core, entry);
  }
  // ra is read before any guard runs; the executor stops when control reaches it, and the latch
  // frame records it as the call's return address.
  const std::uint32_t ra = core.gpr[kRa];
  const HostCallPath path(core, entry);
  const LatchFrame frame(core, entry, ra);
  return core.mrecExecutor().executeFunction(entry, ra, budget);
}

void dispatchGuestToReturn(Core& core, std::uint32_t entry, ExecutionBudget budget, std::string_view caller) {
  requireReturn(dispatchGuest(core, entry, budget, caller), caller);
}

ExecutionResult dispatchGuestWithArguments(Core& core, std::uint32_t entry, std::span<const std::uint32_t> arguments,
                                           ExecutionBudget budget) {
  // Only a0 to a3 carry arguments, so a fifth makes the call a fault at entry with zero cycles and
  // nothing run.
  if (arguments.size() > 4) {
    quorin::error("guest-call", "refused {} guest arguments; R3000 call ABI supports at most four", arguments.size());
    return {ExecutionExitReason::kFault, entry, 0, "too many guest arguments"};
  }
  // Argument i goes to register 4 + i: two arguments set a0 and a1 and leave a2 and a3 as they
  // were.
  for (std::size_t i = 0; i < arguments.size(); ++i) core.gpr[4 + i] = arguments[i];
  return dispatchGuest(core, entry, budget, "dispatchGuestWithArguments");
}

bool dispatchGuestOrPropagate(Core& core, std::uint32_t entry, std::string_view caller) {
  // The budget is whatever remains of the current host turn.
  return completeOrPropagate(core, dispatchGuest(core, entry, ExecutionBudget::currentTurn(core), caller));
}

// Unlike dispatchGuest, this skips classification and runs until the executor exits rather than
// until a return to ra; the latch frame still takes the current ra.
ExecutionResult dispatchGuestUntilExit(Core& core, std::uint32_t entry, ExecutionBudget budget) {
  const NativeCallerPc callerPc(core);
  const HostCallPath path(core, entry);
  const LatchFrame frame(core, entry, core.gpr[kRa]);
  return core.mrecExecutor().executeUntilExit(entry, budget);
}

ExecutionResult callOriginal(Core& core, const NativeKey& key, ExecutionBudget budget) {
  const NativeCallerPc callerPc(core);
  const std::uint32_t ra = core.gpr[kRa];
  // The suppression is pushed before the latch frame, so it is popped after the frame's depth is
  // restored.
  const Suppression off(core, key);
  const LatchFrame frame(core, key.address, ra);
  return core.mrecExecutor().executeFunction(key.address, ra, budget);
}

ExecutionResult callOriginal(Core& core, std::uint32_t address, ExecutionBudget budget) {
  const std::optional<ImageIdentity> owner = core.imageCatalog().resolve(address);
  // An address in no active image gives a fault result without running anything.
  if (!owner) return {ExecutionExitReason::kFault, address, 0, "ambiguous code-image identity"};
  return callOriginal(core, NativeKey{*owner, address}, budget);
}

void callOriginalToReturn(Core& core, const NativeKey& key, ExecutionBudget budget, std::string_view caller) {
  requireReturn(callOriginal(core, key, budget), caller);
}

void callOriginalToReturn(Core& core, std::uint32_t address, ExecutionBudget budget, std::string_view caller) {
  requireReturn(callOriginal(core, address, budget), caller);
}

bool callOriginalOrPropagate(Core& core, std::uint32_t address) {
  return completeOrPropagate(core, callOriginal(core, address, ExecutionBudget::currentTurn(core)));
}

// Execution starts at pc, but the latch frame and host call path name key.address, so the resumed
// code sits in the same frame as the first call.
ExecutionResult resumeOriginal(Core& core, const NativeKey& key, std::uint32_t pc, std::uint32_t returnAddress,
                               ExecutionBudget budget) {
  const NativeCallerPc callerPc(core);
  const Suppression off(core, key);
  const HostCallPath path(core, key.address);
  const LatchFrame frame(core, key.address, returnAddress);
  return core.mrecExecutor().executeFunction(pc, returnAddress, budget);
}

// Same shape as resumeOriginal without suppression; site gives both the entry recorded and the
// return address the executor stops at.
ExecutionResult resumeGuestToReturn(Core& core, GuestCallSite site, std::uint32_t pc, ExecutionBudget budget) {
  const NativeCallerPc callerPc(core);
  const HostCallPath path(core, site.entry);
  const LatchFrame frame(core, site.entry, site.returnAddress);
  return core.mrecExecutor().executeFunction(pc, site.returnAddress, budget);
}

bool completeOrFail(Core& core, const ExecutionResult& result, std::string_view caller) {
  if (result.returned()) return true;
  // One record for the whole process, whichever thread its machine runs on.
  static std::mutex reportedLock;
  // The set is keyed by caller string, so emplace reports an insertion only for each caller's
  // first failure.
  static std::set<std::string, std::less<>> reported;
  const bool first = [&] {
    const std::lock_guard lock(reportedLock);
    return reported.emplace(caller).second;
  }();
  if (first) {
    quorin::error("guest-call",
                  "{}: its guest call exited as {} at 0x{:08X} after {} cycles ({}); the native stops there and the "
                  "guest's stop ends the run it is part of (reported once)",
                  caller, executionExitName(result.reason), result.pc, result.cycles, result.message);
  }
  // Host code outside any native (a debug verb, say) has no execution to end.
  if (core.nativeEntry != 0) {
    // The fault carries the guest's stop pc and zero cycles, and its message puts the caller
    // before the guest's own message.
    requestExecutionExit(core, {ExecutionExitReason::kFault, result.pc, 0,
                                std::string(caller) + ": guest call stopped: " + result.message});
  }
  return false;
}

void takePendingInterrupts(Core& core) {
  // Bit 0 of pendingWork marks waiting interrupts; without a game, or with the bit clear, nothing
  // is polled.
  if (core.game == nullptr || (core.pendingWork & 1u) == 0) return;
  const NativeEntry outsideNativeCode(core, 0, NativeEntry::Pc::kRestore);
  core.game->hle().irqPoll(core);
}

// v0, register 2, holds a routine's first result word under O32.
std::uint32_t guestReturnValue(Core& core) { return core.gpr[2]; }

void divide(Core& core, Division division) {
  const auto n = static_cast<std::int32_t>(division.numerator);
  const auto d = static_cast<std::int32_t>(division.denominator);
  // Division by zero: LO is 0xFFFFFFFF for a non-negative numerator and 1 for a negative one, and
  // HI keeps the numerator, so 5 / 0 gives LO 0xFFFFFFFF, HI 5.
  if (d == 0) {
    core.lo = n >= 0 ? 0xFFFFFFFFu : 1u;
    core.hi = division.numerator;
  } else if (division.numerator == 0x80000000u && division.denominator == 0xFFFFFFFFu) {
    core.lo = 0x80000000u;
    core.hi = 0;
  } else {
    // C++ truncates toward zero, so -7 / 2 gives LO -3 (0xFFFFFFFD) and HI -1 (0xFFFFFFFF).
    core.lo = static_cast<std::uint32_t>(n / d);
    core.hi = static_cast<std::uint32_t>(n % d);
  }
}

void divideUnsigned(Core& core, Division division) {
  // Unsigned division by zero sets LO to all ones and HI to the numerator.
  if (division.denominator == 0) {
    core.lo = 0xFFFFFFFFu;
    core.hi = division.numerator;
    return;
  }
  core.lo = division.numerator / division.denominator;
  core.hi = division.numerator % division.denominator;
}

}  // namespace psx::cpu
