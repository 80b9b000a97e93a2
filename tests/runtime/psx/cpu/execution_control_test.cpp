/*
 * Tests the CPU's execution-control pieces: exit-reason names, the first-wins exit request, nested
 * budget scopes, the host turn clock, the segment clock ledger, the executor's ledger lines and
 * the guest call census log. The turn clock is armed with a handler and a field rate.
 * requestWhenDue raises kTurnDue in pendingWork once the guest clock passes the deadline, and
 * service runs the handler. Each test builds its own machine or object, drives it by direct calls
 * and checks returned values or captured log lines. The global served counter is shared, so tests
 * that read it reset it first.
 */
#include "runtime/psx/cpu/execution_control.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "runtime/psx/cpu/execution_ledger.h"
#include "runtime/psx/cpu/guest_call_census.h"
#include "runtime/psx/cpu/host_turn_clock.h"
#include "runtime/psx/cpu/segment_clock_ledger.h"
#include "runtime/psx/frame/emulated_time.h"
#include "runtime/psx/frame/timing.h"
#include "tests/runtime/psx/core/machine_fixture.h"

namespace {

using core_test::ChannelLog;
using core_test::Machine;
using psx::cpu::ExecutionBudget;
using psx::cpu::ExecutionControl;
using psx::cpu::ExecutionResult;
using psx::cpu::HostTurnClock;
using Lines = std::vector<std::string>;
using Reason = psx::cpu::ExecutionExitReason;

// Reasons 0 to 7 map in order onto the names array, and any value past the last reason, such as 8
// or 255, reads "invalid". gprName(32) is past the 32 registers and gives "?".
TEST(ExecutionResult, NamesEveryReason) {
  const char* names[] = {"guest-return",   "budget-exhausted",  "host-service", "interrupt-or-exception",
                         "frame-boundary", "cooperative-yield", "process-exit", "fault"};
  for (unsigned reason = 0; reason < 8; ++reason) {
    EXPECT_EQ(psx::cpu::executionExitName(static_cast<Reason>(reason)), names[reason]);
  }
  EXPECT_EQ(psx::cpu::executionExitName(static_cast<Reason>(8)), "invalid");
  EXPECT_EQ(psx::cpu::executionExitName(static_cast<Reason>(255)), "invalid");
  EXPECT_EQ(psx::cpu::gprName(30), "fp");
  EXPECT_EQ(psx::cpu::gprName(32), "?");
}

// Only the first request is kept, and the second returns false. consume adds the stop's cycles to
// the request's own, so 4 + 100 gives 104. A request pc of 0 takes the stop's pc. Once consumed,
// nothing is pending, so a second consume returns empty.
TEST(ExecutionControl, FirstRequestWins) {
  ExecutionControl control;
  EXPECT_TRUE(control.request({Reason::kFrameBoundary, 0, 4, "first"}));
  EXPECT_FALSE(control.request({Reason::kFault, 0x1234, 0, "second"}));
  const auto consumed = control.consume(0x80010000, 100);
  ASSERT_TRUE(consumed);
  EXPECT_EQ(consumed->reason, Reason::kFrameBoundary);
  EXPECT_EQ(consumed->pc, 0x80010000u) << "a request without a pc takes the stop's";
  EXPECT_EQ(consumed->cycles, 104u);
  EXPECT_EQ(consumed->message, "first");
  EXPECT_FALSE(control.consume(0, 0));
  EXPECT_TRUE(control.request({Reason::kGuestReturn, 0x80020000, 0, {}}));
  EXPECT_EQ(control.consume(0x80010000, 0)->pc, 0x80020000u) << "a request's own pc stays";
}

// Each Unsuspendable scope pins currentTurn to its own budget and gives back the enclosing one
// when it ends: 100, then 7, then 100 again, then the field budget. Inside the inner scope
// untilFieldEdge is capped to 7 as well.
TEST(ExecutionControl, UnsuspendableScopesPinTheTurnAndNest) {
  Machine m;
  const ExecutionBudget field = ExecutionBudget::currentTurn(m.core);
  {
    const ExecutionControl::Unsuspendable outer(m.core.executionControl(), {100, 1});
    EXPECT_EQ(ExecutionBudget::currentTurn(m.core).cycles, 100u);
    {
      const ExecutionControl::Unsuspendable inner(m.core.executionControl(), {7, 0});
      EXPECT_EQ(ExecutionBudget::currentTurn(m.core).cycles, 7u);
      EXPECT_EQ(ExecutionBudget::untilFieldEdge(m.core).cycles, 7u);
    }
    EXPECT_EQ(ExecutionBudget::currentTurn(m.core).cycles, 100u);
  }
  EXPECT_EQ(ExecutionBudget::currentTurn(m.core).cycles, field.cycles);
}

// A Core with no game falls back to one NTSC field of ticks, with cycles and dispatches equal.
// untilFieldEdge instead follows the game timing's distance to the next field.
TEST(ExecutionBudget, IsOneDisplayFieldOfTicks) {
  core_test::NoTitle runtime;
  Core bare(runtime);
  const std::uint64_t ntsc = psx::frame::displayFieldCpuTicks(1, 1, psx::frame::kNtscFieldRate.milliHertz());
  EXPECT_EQ(ExecutionBudget::currentTurn(bare).cycles, ntsc) << "no Game: the NTSC rate";
  EXPECT_EQ(ExecutionBudget::currentTurn(bare).dispatches, ntsc);
  Machine m;
  EXPECT_EQ(ExecutionBudget::currentTurn(m.core).cycles, ntsc);
  EXPECT_EQ(ExecutionBudget::untilFieldEdge(m.core).cycles, m.game.timing().ticksToNextField());
}

// countTurn clears sp (gpr 29), so a test can check that service gives the guest its registers
// back.
int served = 0;
void countTurn(Core& core) {
  ++served;
  core.gpr[29] = 0;
}
// A turn handler that asks for another turn and tries to serve it at once.
void nestTurn(Core& core) {
  ++served;
  core.pendingWork |= HostTurnClock::kTurnDue;
  core.hostTurnClock().service(core);
}

// A null handler or a zero rate logs an error and leaves the clock unarmed, so ticksUntilDue reads
// the uint64 maximum. At 59817 mHz one field is 566206 ticks. Arming an armed clock only warns and
// keeps the first rate.
TEST(HostTurnClock, RefusesToArmWithoutAHandlerOrARate) {
  Machine m;
  HostTurnClock& clock = m.core.hostTurnClock();
  ChannelLog log("");
  clock.arm(m.core, nullptr, 59817);
  clock.arm(m.core, countTurn, 0);
  EXPECT_FALSE(clock.armed());
  EXPECT_EQ(clock.ticksUntilDue(m.core), std::numeric_limits<std::uint64_t>::max());
  clock.arm(m.core, countTurn, 59817);
  clock.arm(m.core, nestTurn, 50000);
  const Lines lines = log.take();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "[hostturn:error] refusing to arm: a null handler or a zero field rate (59817 mHz)");
  EXPECT_EQ(lines[1], "[hostturn:error] refusing to arm: a null handler or a zero field rate (0 mHz)");
  EXPECT_EQ(lines[2], "[hostturn] host turn armed at 59.817 Hz: one field per 566206 guest ticks");
  EXPECT_EQ(lines[3].substr(0, 20), "[hostturn:warn] core");
  EXPECT_EQ(clock.ticksPerField(), 566206u) << "the second arm changed nothing";
}

// At tick 566205 the deadline 566206 is one tick off, so nothing is raised. After 10 more ticks,
// now = 566215 overruns by 9. The repeated requestWhenDue logs no second line.
TEST(HostTurnClock, RaisesTheTurnOnceItsDeadlinePasses) {
  Machine m;
  HostTurnClock& clock = m.core.hostTurnClock();
  clock.arm(m.core, countTurn, 59817);
  m.game.timing().advanceGuestInstructionTicks(566205);
  clock.requestWhenDue(m.core);
  EXPECT_EQ(clock.ticksUntilDue(m.core), 1u);
  EXPECT_EQ(m.core.pendingWork, 0u);
  m.game.timing().advanceGuestInstructionTicks(10);
  ChannelLog log("hostturn");
  clock.requestWhenDue(m.core);
  clock.requestWhenDue(m.core);
  EXPECT_EQ(clock.ticksUntilDue(m.core), 0u);
  EXPECT_EQ(m.core.pendingWork, HostTurnClock::kTurnDue);
  EXPECT_EQ(log.take(), Lines{"[hostturn] field due: now=566215 deadline=566206 (overrun 9 ticks)"}) << "once";
}

// Served at tick 600000, past the deadline of 566206, the next deadline counts from now (600000 +
// 566206), not from the missed one. The sp set before service survives the handler's clearing of
// it.
TEST(HostTurnClock, ServesTheHandlerAndKeepsTheGuestsRegisters) {
  Machine m;
  served = 0;
  HostTurnClock& clock = m.core.hostTurnClock();
  clock.arm(m.core, countTurn, 59817);
  m.game.timing().advanceGuestInstructionTicks(600000);
  clock.requestWhenDue(m.core);
  m.core.gpr[29] = 0x801FFF00;
  m.core.pc = 0x80012345;
  clock.service(m.core);
  EXPECT_EQ(served, 1);
  EXPECT_EQ(m.core.gpr[29], 0x801FFF00u);
  EXPECT_EQ(m.core.pendingWork, 0u);
  EXPECT_EQ(clock.deadline(), 600000u + 566206u) << "a late turn starts the next field from now";
}

// nestTurn raises kTurnDue and calls service from inside its own handler. The inner call only logs
// a deferral and leaves the bit set, so the next outer service runs the handler a second time.
TEST(HostTurnClock, DefersATurnAskedForWhileItsHandlerRuns) {
  Machine m;
  served = 0;
  HostTurnClock& clock = m.core.hostTurnClock();
  clock.arm(m.core, nestTurn, 59817);
  m.core.pendingWork = HostTurnClock::kTurnDue;
  ChannelLog log("hostturn");
  clock.service(m.core);
  EXPECT_EQ(served, 1) << "not nested";
  EXPECT_EQ(m.core.pendingWork, HostTurnClock::kTurnDue) << "still due";
  EXPECT_EQ(log.take().front(), "[hostturn] turn deferred: nested inside the handler at pc=0x00000000");
  clock.service(m.core);
  EXPECT_EQ(served, 2) << "served once the handler returned";
}

// While nativeEntry is set, service leaves the due turn pending and does not run the handler.
// reset then leaves the clock unarmed.
TEST(HostTurnClock, WaitsWhileANativeRoutineRuns) {
  Machine m;
  served = 0;
  HostTurnClock& clock = m.core.hostTurnClock();
  clock.arm(m.core, countTurn, 59817);
  m.core.pendingWork = HostTurnClock::kTurnDue;
  m.core.nativeEntry = 0x80010000;
  clock.service(m.core);
  EXPECT_EQ(served, 0);
  EXPECT_EQ(m.core.pendingWork, HostTurnClock::kTurnDue);
  clock.reset();
  EXPECT_FALSE(clock.armed());
}

// commitThrough returns the ticks since the last commit point, starting from the segment's start
// at 1000: 999 gives 0, 1007 gives 7, 1007 again gives 0, and 1010 gives 3. uncommitted is clamped
// at zero.
TEST(SegmentClockLedger, ChargesEachInstructionOnce) {
  psx::cpu::SegmentClockLedger ledger;
  ledger.beginSegment(1000);
  EXPECT_EQ(ledger.commitThrough(999), 0u) << "before the segment began";
  EXPECT_EQ(ledger.commitThrough(1007), 7u);
  EXPECT_EQ(ledger.commitThrough(1007), 0u);
  EXPECT_EQ(ledger.commitThrough(1010), 3u);
  EXPECT_EQ(ledger.uncommitted(15), 5u);
  EXPECT_EQ(ledger.uncommitted(4), 0u) << "never below zero";
}

// Only the fields set here print nonzero. Source index 2 prints as dma, fallback reason 3 as
// load_delay_hazard and refused reason 4 as refused_unsafe_instruction_fetch. The -1 limit prints
// as given. logLedger writes the same five lines on the guest channel, each prefixed with its
// label and the level.
TEST(ExecutionLedger, WritesItsFiveLines) {
  psx::cpu::ExecutorCounters c;
  c.calls = 3;
  c.invalidationsBySource[2] = 4;
  c.invalidationCalls = 10;
  c.guardedCalls = 7;
  c.budgetExits = 2;
  c.budgetExitsInImage = 1;
  c.budgetExitsOutsideImage = 1;
  c.maxBlocksPerExecution = -1;
  c.fallbacksByReason[3] = 5;
  c.refusedByReason[4] = 6;
  const auto lines = psx::cpu::ledgerLines(c);
  EXPECT_EQ(lines[0], "guest: calls=3 translated_blocks=0 executed_blocks=0 executed_instructions=0 host_dispatches=0 "
                      "cache_hits=0 cache_misses=0 memory_callbacks=0 device_clock_commits=0 "
                      "device_clock_commit_instructions=0 invalidations=0 faults=0");
  EXPECT_EQ(lines[1], "invalidations_by_source: cpu=0 mapped_store=0 dma=4 module_load=0 debugger=0 savestate=0 "
                      "native=0");
  EXPECT_EQ(lines[2], "invalidation_work: mrec_calls=10 words_examined=0 guarded_calls=7 walks=3 block_scans=0 "
                      "revoked_blocks=0");
  EXPECT_EQ(lines[3], "budget_exit: exits=2 pc_in_code_image=1 pc_outside_code_image=1");
  EXPECT_EQ(lines[4], "fallback: max_blocks_per_execution=-1 calls=0 instructions=0 refused_calls=0 "
                      "compilation_failed=0 self_modifying_code=0 unsupported_block=0 load_delay_hazard=5 "
                      "unsafe_instruction_fetch=0 refused_compilation_failed=0 refused_self_modifying_code=0 "
                      "refused_unsupported_block=0 refused_load_delay_hazard=0 refused_unsafe_instruction_fetch=6");
  ChannelLog log("");
  psx::cpu::logLedger(c, "run-end", quorin::Level::warn);
  const Lines logged = log.take();
  ASSERT_EQ(logged.size(), 5u);
  EXPECT_EQ(logged[3], "[guest:warn] run-end: budget_exit: exits=2 pc_in_code_image=1 pc_outside_code_image=1");
}

// A log with no completed call reports that nothing was measured. A call finished in 1 turn needs
// no resume. A call taking 3 turns logs at once with the running tally, 1 of 2, and the deepest
// turn count. The final log summarises both calls.
TEST(GuestCallCensus, CountsCallsThatOutlivedATurn) {
  psx::cpu::GuestCallCensus census;
  ChannelLog log("");
  census.log("product loop ended");
  census.recordCompleted(0x80010000, 0x80020000, 1, 50);
  census.log("product loop ended");
  census.recordCompleted(0x80010000, 0x80020000, 3, 2000);
  census.log("product loop ended");
  EXPECT_EQ(log.take(),
            (Lines{"[guest-call] run-end (product loop ended): NO resumable guest call completed, so this run "
                   "measured nothing",
                   "[guest-call] run-end (product loop ended): 1 resumable guest call(s) completed, 0 needed a resume "
                   "- every call returned inside the one display field its host turn allows",
                   "[guest-call] guest call 0x80010000 to return address 0x80020000 outlived one host turn: 3 turn(s), "
                   "2000 guest cycles. Denominator so far: 1 of 2 completed guest call(s) needed a resume; deepest 3 "
                   "turn(s)",
                   "[guest-call] run-end (product loop ended): 2 resumable guest call(s) completed, 1 needed a resume "
                   "(deepest 3 host turn(s), 2000 guest cycles over those calls); the other 1 finished inside one "
                   "field"}));
}

}  // namespace
