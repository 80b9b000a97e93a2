/*
 * Checks how the native dispatcher serves guest control transfers: native overrides installed at a
 * guest address and keyed to the newest image owning it, BIOS vectors, address zero, stock
 * platform bindings and the host dispatch budget. Overrides are plain functions taking the Core;
 * they read the guest's argument in a0 and answer in v0. The Seen global records what timesTen and
 * originalPlusHundred observed, and each test resets it so no test reads another's calls.
 * ROUTINE_CALL_DOUBLE calls double and adds 1 to its answer.
 */
#include "runtime/psx/cpu/native_dispatcher.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "runtime/psx/core/code_module.h"
#include "runtime/psx/cpu/execution_control.h"
#include "runtime/psx/cpu/guest_call.h"
#include "runtime/psx/cpu/mrec_executor.h"
#include "runtime/psx/cpu/native_override.h"
#include "runtime/psx/hle/platform_hle.h"
#include "tests/runtime/psx/cpu/cpu_machine.h"

namespace {

using cpu_test::ChannelLog;
using cpu_test::Lines;
using cpu_test::Machine;
using psx::cpu::DispatchKind;
using psx::cpu::ExecutionResult;
using psx::cpu::NativeKey;
using psx::cpu::NativeReturn;
using Reason = psx::cpu::ExecutionExitReason;

// What the native routines below saw; reset by each test.
struct Seen {
  std::uint32_t calls = 0;
  std::uint32_t pc = 0;
  std::uint32_t hostCallTop = 0;
};
Seen seen;

// Reads double's entry address from its word in the routine table at 0x80010000.
std::uint32_t doubleAddress(Core& core) { return core.mem_r32(0x80010000 + 4 * ROUTINE_DOUBLE); }

void timesTen(Core& core) {
  ++seen.calls;
  seen.pc = core.pc;
  // The top writerStack entry, at writerDepth - 1, is the guest address of the host call in
  // progress; the test expects it to be the override's address.
  seen.hostCallTop = core.writerStack[static_cast<std::size_t>(core.writerDepth - 1)];
  core.gpr[2] = core.gpr[4] * 10;
}

// Delegates to the guest routine it replaces, then adds to its answer.
void originalPlusHundred(Core& core) {
  ++seen.calls;
  const std::uint32_t address = doubleAddress(core);
  // Runs the guest double that this override replaces instead of entering the override again, and
  // aborts if that call does not return.
  psx::cpu::callOriginalToReturn(core, address, cpu_test::kBudget, "originalPlusHundred");
  seen.pc = core.pc;
  core.gpr[2] += 100;
}

void answer42(Core& core) { core.gpr[2] = 42; }
// Requests an exit at a frame boundary without a pc; the run stops once the stock routine has
// returned.
void endField(Core& core) { psx::cpu::requestExecutionExit(core, Reason::kFrameBoundary); }

TEST(NativeOverride, ReplacesTheGuestRoutineAtItsAddress) {
  Machine m;
  seen = {};
  const std::uint32_t address = m.routine(ROUTINE_DOUBLE);
  psx::cpu::installNativeOverride(m.core, address, "times-ten", timesTen, NativeReturn::Value);
  // Four times ten gives 40 from the override, and the caller's +1 makes 41.
  const ExecutionResult result = m.call(ROUTINE_CALL_DOUBLE, {4});
  EXPECT_EQ(result.reason, Reason::kGuestReturn);
  EXPECT_EQ(result.pc, m.routine(ROUTINE_HALT));
  EXPECT_EQ(m.core.gpr[2], 41u);
  EXPECT_EQ(seen.calls, 1u);
  EXPECT_EQ(seen.pc, address) << "a native routine is entered at its guest address";
  EXPECT_EQ(seen.hostCallTop, address);
  EXPECT_EQ(m.core.writerDepth, 0);
  EXPECT_EQ(m.core.nativeEntry, 0u);
  // The override call counts as one host dispatch.
  EXPECT_EQ(m.core.mrecExecutor().counters().hostDispatches, 1u);
}

TEST(NativeOverride, CallsTheOriginalItReplaces) {
  Machine m;
  seen = {};
  const std::uint32_t address = m.routine(ROUTINE_DOUBLE);
  psx::cpu::installNativeOverride(m.core, address, "original-plus-hundred", originalPlusHundred,
                                  NativeReturn::Value);
  EXPECT_EQ(m.call(ROUTINE_CALL_DOUBLE, {4}).reason, Reason::kGuestReturn);
  EXPECT_EQ(m.core.gpr[2], 109u) << "the guest's 8, the override's 100, the caller's 1";
  EXPECT_EQ(seen.calls, 1u) << "the original ran instead of entering the override again";
  EXPECT_EQ(seen.pc, address) << "a guest call inside a native routine leaves its pc";

  // Called directly, the overridden entry is a host service returning to ra.
  seen = {};
  // With ra at the halt routine, 5 doubled to 10 plus 100 gives 110.
  EXPECT_EQ(m.call(ROUTINE_DOUBLE, {5}).reason, Reason::kGuestReturn);
  EXPECT_EQ(m.core.gpr[2], 110u);
  EXPECT_EQ(m.core.pc, m.routine(ROUTINE_HALT));
}

TEST(NativeOverride, IsAHostServiceAgainOnceItsOriginalReturned) {
  Machine m;
  seen = {};
  const std::uint32_t address = m.routine(ROUTINE_DOUBLE);
  psx::cpu::installNativeOverride(m.core, address, "original-plus-hundred", originalPlusHundred,
                                  NativeReturn::Value);
  psx::cpu::NativeDispatcher& dispatcher = m.core.nativeDispatcher();
  // Running the original from inside the override does not change how its address is classified.
  EXPECT_EQ(dispatcher.classify(address), DispatchKind::kHostService);
  m.call(ROUTINE_DOUBLE, {1});
  EXPECT_EQ(dispatcher.classify(address), DispatchKind::kHostService);
  EXPECT_EQ(m.call(ROUTINE_DOUBLE, {1}).reason, Reason::kGuestReturn);
  EXPECT_EQ(seen.calls, 2u);
  EXPECT_EQ(dispatcher.classify(address - 0x80000000u + 0xA0000000u), DispatchKind::kGuestCode)
      << "an override keys the address as given, not its uncached alias";
}

TEST(NativeOverride, RefusesWithTheReason) {
  Machine m;
  const std::uint32_t address = m.routine(ROUTINE_DOUBLE);
  ASSERT_TRUE(psx::cpu::tryInstallNativeOverride(m.core, address, "first", timesTen, NativeReturn::Value));
  struct Case {
    std::uint32_t address;
    const char* name;
    psx::cpu::NativeFunction function;
    std::string line;
  };
  // Each row is refused with nullopt and one error line. The rows are a null function, an address
  // in no image, addresses 2 and 1 bytes past a word boundary, an empty name, and a second
  // override at an address that 'first' already owns under image 1:1.
  const Case cases[] = {
      {address, "no-body", nullptr,
       fmt::format("cannot install 'no-body' at 0x{:08X}: it has no native implementation", address)},
      {0x80100000, "nowhere", timesTen,
       "cannot install 'nowhere' at 0x80100000: no active image owns that address, so it cannot be attributed to "
       "whichever module happens to be resident"},
      {address + 2, "halfway", timesTen,
       fmt::format("cannot install 'halfway' at 0x{:08X}: a routine starts on a word boundary", address + 2)},
      {address + 1, "odd", timesTen,
       fmt::format("cannot install 'odd' at 0x{:08X}: a routine starts on a word boundary", address + 1)},
      {address, "", timesTen, "refused incomplete native override registration"},
      {address, "second", answer42,
       fmt::format("refused duplicate override 'second' at image 1:1 address 0x{:08X}; owned by 'first'", address)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ChannelLog log("");
    EXPECT_EQ(psx::cpu::tryInstallNativeOverride(m.core, c.address, c.name, c.function, NativeReturn::Value),
              std::nullopt);
    EXPECT_EQ(log.take(), Lines{"[native-dispatch:error] " + c.line});
  }
}

TEST(NativeOverride, KeepsTheInstallOrder) {
  Machine m;
  const std::uint32_t a = m.routine(ROUTINE_DOUBLE);
  const std::uint32_t b = m.routine(ROUTINE_CALL_ZERO);
  const std::uint32_t c = m.routine(ROUTINE_CALL_BIOS);
  const psx::cpu::NativeDispatcher& dispatcher = m.core.nativeDispatcher();
  const auto addresses = [&] {
    std::vector<std::uint32_t> out;
    for (const NativeKey& key : dispatcher.installOrder()) out.push_back(key.address);
    return out;
  };
  // The list keeps install order rather than address order, and removing a then installing it
  // again moves it to the end.
  psx::cpu::installNativeOverride(m.core, c, "c", timesTen, NativeReturn::Value);
  psx::cpu::installNativeOverride(m.core, a, "a", timesTen, NativeReturn::Value);
  psx::cpu::installNativeOverride(m.core, b, "b", timesTen, NativeReturn::Value);
  EXPECT_EQ(addresses(), (std::vector<std::uint32_t>{c, a, b}));
  ASSERT_TRUE(psx::cpu::removeNativeOverride(m.core, a));
  psx::cpu::installNativeOverride(m.core, a, "a again", timesTen, NativeReturn::Value);
  EXPECT_EQ(addresses(), (std::vector<std::uint32_t>{c, b, a}));
}

TEST(NativeOverride, KeysToTheNewestImage) {
  Machine m;
  const std::uint32_t address = m.routine(ROUTINE_DOUBLE);
  const NativeKey first = psx::cpu::installNativeOverride(m.core, address, "boot", timesTen, NativeReturn::Value);
  const std::uint32_t physical = address & 0x1FFFFFFFu;
  const psx::cpu::ImageIdentity overlay =
      psx::code_module::activate(m.core, "overlay", {physical, physical + 0x100}, psx::code_module::Digest{"00", 7});
  const auto second = psx::cpu::tryInstallNativeOverride(m.core, address, "overlay", answer42, NativeReturn::Value);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->image, overlay);
  EXPECT_NE(second->image, first.image);
  EXPECT_EQ(m.call(ROUTINE_DOUBLE, {3}).reason, Reason::kGuestReturn);
  EXPECT_EQ(m.core.gpr[2], 42u) << "the overlay's override answers";
  EXPECT_TRUE(psx::cpu::removeNativeOverride(m.core, address));
  EXPECT_EQ(m.call(ROUTINE_DOUBLE, {3}).reason, Reason::kGuestReturn);
  // The answer is 6, not the boot override's 30, so the boot image's key is not served while the
  // overlay owns the address.
  EXPECT_EQ(m.core.gpr[2], 6u) << "the guest routine runs again";
  ChannelLog log("");
  EXPECT_FALSE(psx::cpu::removeNativeOverride(m.core, address));
  // After the removal the overlay has no override at that address, and the error names the
  // overlay's id and generation.
  EXPECT_EQ(log.take(), Lines{fmt::format("[native-dispatch:error] cannot remove the override at 0x{:08X}: image "
                                          "{}:{} has no native owner there",
                                          address, overlay.id, overlay.generation)});
}

TEST(NativeOverrideDeathTest, AbortsTheTitleWhoseOverrideIsRefused) {
  // Unlike tryInstallNativeOverride, installNativeOverride ends the process when the override is
  // refused.
  EXPECT_DEATH(
      {
        Machine m;
        const std::uint32_t address = m.routine(ROUTINE_DOUBLE);
        psx::cpu::installNativeOverride(m.core, address, "first", timesTen, NativeReturn::Value);
        psx::cpu::installNativeOverride(m.core, address, "first", timesTen, NativeReturn::Value);
      },
      "refused duplicate override 'first' at image 1:1 address 0x[0-9A-F]{8}; owned by 'first'");
}

TEST(NativeDispatcher, ServesAddressZeroByReturning) {
  Machine m;
  // A jump to address 0 is served as an immediate return, so the calling routine goes on and
  // answers 77.
  EXPECT_EQ(m.call(ROUTINE_CALL_ZERO, {}).reason, Reason::kGuestReturn);
  EXPECT_EQ(m.core.gpr[2], 77u);
}

TEST(NativeDispatcher, HandsBiosVectorsToTheBios) {
  Machine m;
  m.core.gpr[9] = 0x100;
  ChannelLog log("");
  const ExecutionResult result = m.call(ROUTINE_CALL_BIOS, {});
  // The A0 vector has no service for this call, so the run faults at 0xA0. Two lines are logged:
  // the BIOS error and the executor's note naming the block that jumped there.
  EXPECT_EQ(result.reason, Reason::kFault);
  EXPECT_EQ(result.pc, 0xA0u);
  EXPECT_EQ(result.message, "unimplemented BIOS service");
  EXPECT_EQ(log.take(), (Lines{"[native-dispatch:error] unimplemented BIOS A0:0x00",
                               fmt::format("[executor:error] host dispatch to 0x000000A0 FAILED (unimplemented BIOS "
                                           "service); the block that produced this target began at 0x{:08X}",
                                           m.routine(ROUTINE_CALL_BIOS))}));
}

TEST(NativeDispatcher, BiosAndStockBindingsNeedAGame) {
  core_test::NoTitle runtime;
  Core bare(runtime);
  // Without a title, the B0 vector resolves to no image, while address 0 is a host service either
  // way.
  EXPECT_EQ(psx::cpu::resolveHostDispatch(bare, 0xB0).kind, DispatchKind::kNoImage);
  EXPECT_EQ(psx::cpu::resolveHostDispatch(bare, 0).kind, DispatchKind::kHostService);
  Machine m;
  m.game.platform().bindStock(0x80100000, answer42);
  // With a game, 0x800000C0 resolves as the C vector and the verdict carries the vector letter; a
  // stock binding hands back its handler.
  const psx::cpu::DispatchVerdict bios = psx::cpu::resolveHostDispatch(m.core, 0x800000C0);
  EXPECT_EQ(bios.kind, DispatchKind::kHostService);
  EXPECT_EQ(bios.biosVector, 'C');
  EXPECT_EQ(psx::cpu::resolveHostDispatch(m.core, 0x80100000).stockHandler, &answer42);
}

TEST(NativeDispatcher, StockBindingEndsTheFieldAtItsReturnAddress) {
  Machine m;
  const std::uint32_t vsync = m.routine(ROUTINE_VSYNC);
  // Binding endField at vsync makes the first vsync call end the frame.
  m.game.platform().bindStock(vsync, endField);
  m.core.gpr[4] = 3;
  m.core.gpr[31] = m.routine(ROUTINE_HALT);
  const ExecutionResult result = m.run(ROUTINE_FRAME_LOOP);
  EXPECT_EQ(result.reason, Reason::kFrameBoundary);
  // The call to vsync is the loop's seventh instruction; it returns past its delay slot.
  const std::uint32_t afterCall = m.routine(ROUTINE_FRAME_LOOP) + 4 * 8;
  // The request gave no pc, so both the result and the core stop past the call's delay slot, 8
  // words into the loop.
  EXPECT_EQ(result.pc, afterCall);
  EXPECT_EQ(m.core.pc, afterCall) << "a request without a pc resumes at the routine's return";
  EXPECT_EQ(result.cycles, 8u);
  EXPECT_EQ(m.core.nativeEntry, 0u);
}

TEST(NativeDispatcher, HostDispatchBudgetCountsReturnedDispatches) {
  Machine m;
  const std::uint32_t vsync = m.routine(ROUTINE_VSYNC);
  m.game.platform().bindStock(vsync, answer42);
  // The budget's second field caps host dispatches. Caps of 0 and 2 both run out, stopping at
  // vsync, and are reported as budget exhaustion.
  for (const std::uint64_t dispatches : {0u, 2u}) {
    SCOPED_TRACE(dispatches);
    // sp is reset before each call so that every run starts with the same stack.
    m.core.gpr[29] = cpu_test::kStack;
    const ExecutionResult result = m.call(ROUTINE_FRAME_LOOP, {5}, {1000, dispatches});
    EXPECT_EQ(result.reason, Reason::kBudgetExhausted);
    EXPECT_EQ(result.pc, vsync);
    EXPECT_EQ(result.message, "host dispatch budget exhausted");
  }
  m.core.gpr[29] = cpu_test::kStack;
  // A cap of 5 is enough for a0 = 5, and the loop returns 5 in v0.
  EXPECT_EQ(m.call(ROUTINE_FRAME_LOOP, {5}, {1000, 5}).reason, Reason::kGuestReturn);
  EXPECT_EQ(m.core.gpr[2], 5u);
}

}  // namespace
