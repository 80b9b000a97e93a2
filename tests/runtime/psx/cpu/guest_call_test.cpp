/*
 * Checks the host's ways of entering guest code: a call that runs to the return address in ra, one
 * that runs until any exit, one that must return or abort, one that hands a non-returning exit to
 * the enclosing run, and a call of the original routine under an override. Each test builds a
 * fresh Machine and reads the outcome from the ExecutionResult and the core's registers. Tests
 * also check that host call depth and the writer latch end where they began. The last test checks
 * the R3000 division rules through divide and divideUnsigned.
 */
#include "runtime/psx/cpu/guest_call.h"

#include <gtest/gtest.h>

#include <vector>

#include "runtime/psx/cpu/execution_control.h"
#include "runtime/psx/cpu/guest_writer_latch.h"
#include "runtime/psx/cpu/mrec_executor.h"
#include "runtime/psx/cpu/native_override.h"
#include "tests/runtime/psx/cpu/cpu_machine.h"

namespace {

using cpu_test::ChannelLog;
using cpu_test::Lines;
using cpu_test::Machine;
using psx::cpu::ExecutionResult;
using Reason = psx::cpu::ExecutionExitReason;

TEST(GuestCall, RunsCompiledCodeToItsReturnAddress) {
  Machine m;
  // The sum of 1 through 100 is 100 * 101 / 2 = 5050, read back through guestReturnValue.
  const ExecutionResult result = m.call(ROUTINE_SUM_TO, {100});
  EXPECT_EQ(result.reason, Reason::kGuestReturn);
  EXPECT_TRUE(result.message.empty());
  // The run stops at the return address in ra, which is the halt routine's entry.
  EXPECT_EQ(result.pc, m.routine(ROUTINE_HALT));
  EXPECT_EQ(psx::cpu::guestReturnValue(m.core), 5050u);
  EXPECT_GT(result.cycles, 0u);
  EXPECT_EQ(m.core.writerDepth, 0) << "the host call path is as it was";
  EXPECT_EQ(m.core.guestWriterLatch().depth(), 0u) << "so is the writer latch";
}

TEST(GuestCall, SetsOnlyTheArgumentsGiven) {
  Machine m;
  // a2 and a3 hold markers, so the test can see that only as many of a0-a3 are written as there
  // are arguments.
  m.core.gpr[6] = 0xA2;
  m.core.gpr[7] = 0xA3;
  const std::vector<std::uint32_t> two = {3, 4};
  // ra is set by hand so that double returns to the halt routine.
  m.core.gpr[31] = m.routine(ROUTINE_HALT);
  EXPECT_TRUE(psx::cpu::dispatchGuestWithArguments(m.core, m.routine(ROUTINE_DOUBLE), two, cpu_test::kBudget)
                  .returned());
  EXPECT_EQ(m.core.gpr[4], 3u);
  EXPECT_EQ(m.core.gpr[5], 4u);
  EXPECT_EQ(m.core.gpr[6], 0xA2u);
  EXPECT_EQ(m.core.gpr[7], 0xA3u);
  // v0 holds 3 doubled, which shows that a0 took the first argument.
  EXPECT_EQ(m.core.gpr[2], 6u);
}

TEST(GuestCall, RefusesMoreThanFourArguments) {
  Machine m;
  const std::vector<std::uint32_t> five = {1, 2, 3, 4, 5};
  ChannelLog log("");
  const ExecutionResult result =
      psx::cpu::dispatchGuestWithArguments(m.core, m.routine(ROUTINE_DOUBLE), five, cpu_test::kBudget);
  // Five arguments are refused before any code runs, because the R3000 ABI passes only four, in
  // a0-a3. The result is a fault at the entry and no register is written.
  EXPECT_EQ(result.reason, Reason::kFault);
  EXPECT_EQ(result.pc, m.routine(ROUTINE_DOUBLE));
  EXPECT_EQ(result.message, "too many guest arguments");
  EXPECT_EQ(log.take(), Lines{"[guest-call:error] refused 5 guest arguments; R3000 call ABI supports at most four"});
  EXPECT_EQ(m.core.gpr[4], 0u) << "nothing ran";
}

TEST(GuestCall, OriginalOfAnAddressInNoImageRunsNothing) {
  Machine m;
  // 0x80100000 lies in no activated image, so no image identity resolves. The call faults with
  // zero cycles and no executor call.
  const ExecutionResult result = psx::cpu::callOriginal(m.core, 0x80100000u, cpu_test::kBudget);
  EXPECT_EQ(result.reason, Reason::kFault);
  EXPECT_EQ(result.pc, 0x80100000u);
  EXPECT_EQ(result.cycles, 0u);
  EXPECT_EQ(result.message, "ambiguous code-image identity");
  EXPECT_EQ(m.core.mrecExecutor().counters().calls, 0u);
}

TEST(GuestCall, UntilExitHasNoReturnAddress) {
  Machine m;
  m.core.gpr[31] = m.routine(ROUTINE_HALT);
  // With no return address to stop at, the run goes past the ra target. It stops only at the halt
  // routine's BREAK, reported as a host service with pc one word past the halt entry.
  const ExecutionResult result = psx::cpu::dispatchGuestUntilExit(m.core, m.routine(ROUTINE_DOUBLE), cpu_test::kBudget);
  EXPECT_EQ(result.reason, Reason::kHostService) << "it runs on into the halt routine's BREAK";
  EXPECT_EQ(result.pc, m.routine(ROUTINE_HALT) + 4);
}

// dispatchGuestToReturn aborts the process when the call ends in any way other than returning. The
// message names the caller's label, the exit reason, the pc and the cycles, here 3 for
// ROUTINE_BREAK.
TEST(GuestCallDeathTest, ToReturnStopsOnACallThatDidNotReturn) {
  EXPECT_DEATH(
      {
        Machine m;
        m.core.gpr[31] = m.routine(ROUTINE_HALT);
        psx::cpu::dispatchGuestToReturn(m.core, m.routine(ROUTINE_BREAK), cpu_test::kBudget, "the boot");
      },
      "the boot required a completed guest call, but execution exited as host-service at 0x[0-9A-F]{8} after 3 "
      "cycles: break");
}

// A native routine that calls guest code the first title's way: a call that
// does not return becomes the exit request of the run that entered it.
void propagateBreak(Core& core) {
  // Reads the break routine's entry address from its word in the routine table at 0x80010000.
  const std::uint32_t entry = core.mem_r32(0x80010000 + 4 * ROUTINE_BREAK);
  const std::uint32_t ra = core.gpr[31];
  // The break routine does not return, so the guarded assignment is skipped and v0 is never set to
  // 0xBAD. The exit goes to the outer run instead.
  if (psx::cpu::dispatchGuestOrPropagate(core, entry, "propagateBreak")) core.gpr[2] = 0xBAD;
  // ra is put back after the guest call, so the override still returns to its own caller.
  core.gpr[31] = ra;
}

TEST(GuestCall, OrPropagateHandsTheExitToTheRunningExecution) {
  Machine m;
  psx::cpu::installNativeOverride(m.core, m.routine(ROUTINE_DOUBLE), "propagate", propagateBreak,
                                  psx::cpu::NativeReturn::Value);
  const ExecutionResult result = m.call(ROUTINE_CALL_DOUBLE, {1});
  EXPECT_EQ(result.reason, Reason::kHostService);
  EXPECT_EQ(result.message, "break");
  // The outer run ends with the inner routine's exit and pc (the break entry + 12), and no exit
  // request is left pending in executionControl.
  EXPECT_EQ(result.pc, m.routine(ROUTINE_BREAK) + 12) << "the inner exit, with its own pc";
  EXPECT_NE(m.core.gpr[2], 0xBADu);
  EXPECT_FALSE(m.core.executionControl().pending());
}

void takeInterrupts(Core& core) { psx::cpu::takePendingInterrupts(core); }

TEST(GuestCall, NativeRoutineTakesPendingInterruptsWhenAsked) {
  Machine m;
  psx::cpu::installNativeOverride(m.core, m.routine(ROUTINE_DOUBLE), "take-interrupts", takeInterrupts,
                                  psx::cpu::NativeReturn::Void);
  m.core.gpr[31] = m.routine(ROUTINE_HALT);
  // Bit 0 of the game's mask enables VBlank, the handlers are claimed for the test, and VBlank is
  // raised. One interrupt is therefore pending when the native routine runs.
  m.game.iMask = 1;
  core_test::claimInterrupts(m);
  m.core.raiseInterrupt(IrqBit::kVBlank);
  ChannelLog log("irq");
  // Entered directly, the native routine is the first thing to run.
  EXPECT_TRUE(psx::cpu::dispatchGuest(m.core, m.routine(ROUTINE_DOUBLE), cpu_test::kBudget, "test").returned());
  EXPECT_EQ(log.take(), (Lines{"[irq] delivering: elem 0x80001100 handler 0x80001000 (I_STAT&I_MASK=0x001)",
                               "[irq] w I_STAT 0x000: 0x001 -> 0x000 ra=DEAD0000"}));
  // Delivery clears I_STAT, so no pending work is left, and nativeEntry is back to 0 once the
  // native routine has returned.
  EXPECT_EQ(m.core.pendingWork, 0u);
  EXPECT_EQ(m.core.nativeEntry, 0u);
}

TEST(GuestCall, DividesTheWayTheR3000Does) {
  struct Case {
    bool isSigned;
    std::uint32_t n, d, lo, hi;
  };
  // Each row is numerator, divisor, expected lo (quotient) and hi (remainder). Quotients truncate
  // toward zero, so -7 / 2 gives -3 remainder -1. A zero divisor gives lo 0xFFFFFFFF for a
  // non-negative numerator and 1 for a negative one, with hi equal to the numerator. 0x80000000 /
  // -1 overflows and gives 0x80000000 remainder 0.
  const Case cases[] = {
      {true, 7, 2, 3, 1},
      {true, static_cast<std::uint32_t>(-7), 2, static_cast<std::uint32_t>(-3), static_cast<std::uint32_t>(-1)},
      {true, 5, 0, 0xFFFFFFFF, 5},
      {true, static_cast<std::uint32_t>(-5), 0, 1, static_cast<std::uint32_t>(-5)},
      {true, 0x80000000, 0xFFFFFFFF, 0x80000000, 0},
      {false, 7, 2, 3, 1},
      {false, 0xFFFFFFF9, 2, 0x7FFFFFFC, 1},
      {false, 5, 0, 0xFFFFFFFF, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.isSigned ? "div " : "divu ") << c.n << " / " << c.d);
    // Each case uses a new machine, so no lo or hi from an earlier case can be read back.
    core_test::Machine m;
    if (c.isSigned) {
      psx::cpu::divide(m.core, {c.n, c.d});
    } else {
      psx::cpu::divideUnsigned(m.core, {c.n, c.d});
    }
    EXPECT_EQ(m.core.lo, c.lo);
    EXPECT_EQ(m.core.hi, c.hi);
  }
}

}  // namespace
