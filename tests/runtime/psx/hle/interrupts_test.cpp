/*
 * Exercises Hle's event slots, SysEnq interrupt chain, critical-section syscalls, custom exception
 * exits, DMA callbacks and CD delivery. Most tests set I_MASK, raise an interrupt bit on the core
 * and call irqPoll directly, or reach BIOS B and C vectors from guest code. Guest test routines
 * report through the results area, read with result(), and interrupt elements are laid out in
 * guest memory at kElements by element().
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string>

#include "runtime/psx/cd/stock_libcd.h"
#include "runtime/psx/cpu/execution_control.h"
#include "runtime/psx/hle/exception_exit.h"
#include "runtime/psx/hle/hle.h"
#include "runtime/psx/hle/stock_libraries.h"
#include "runtime/psx/hle/syscall.h"
#include "tests/runtime/psx/hle/hle_machine.h"
#include "tests/support/log_capture.h"

namespace {

using hle_test::ChannelLog;
using hle_test::kData;
using hle_test::kResults;
using hle_test::Lines;
using hle_test::Machine;
using Reason = psx::cpu::ExecutionExitReason;

// Elements are 16 bytes each, placed 0x400 past kData.
constexpr std::uint32_t kElements = kData + 0x400;
// Indices of the coprocessor 0 status, cause and exception-PC registers.
constexpr std::uint32_t kSr = 12;
constexpr std::uint32_t kCause = 13;
constexpr std::uint32_t kEpc = 14;

std::uint32_t result(Machine& m, unsigned index) { return m.word(kResults + 4 * index); }

// An interrupt element in guest memory: next, handler, verifier, unused.
std::uint32_t element(Machine& m, unsigned index, std::uint32_t handler, std::uint32_t verifier) {
  // Only the handler and verifier words are written; the next word at offset 0 keeps whatever
  // memory holds.
  const std::uint32_t address = kElements + 16 * index;
  m.setWord(address + 4, handler);
  m.setWord(address + 8, verifier);
  return address;
}

TEST(HleEvents, SlotsAnswerOnlyForOpenHandles) {
  Machine m;
  // B:0x08 hands out handles 0xF1000000 + slot in slot order, so sixteen opens fill slots 0 to 15.
  for (std::uint32_t i = 0; i < 16; ++i) EXPECT_EQ(m.bios('B', 0x08, {0xF0000011, 4, 0x2000, 0}), 0xF1000000 + i);
  EXPECT_EQ(m.bios('B', 0x08, {0xF0000011, 4, 0x2000, 0}), 0xFFFFFFFFu) << "all sixteen used";
  EXPECT_EQ(m.bios('B', 0x09, {0xF1000003}), 1u);
  EXPECT_EQ(m.game.hle().eventIndex(0xF1000003), -1);
  // After slot 3 is closed, each of B:0x09 to 0x0D answers 0 for its handle, for 0xF1000010 past
  // the last slot, and for a bare index without the 0xF1000000 prefix.
  for (const std::uint32_t number : {0x09u, 0x0Au, 0x0Bu, 0x0Cu, 0x0Du}) {
    SCOPED_TRACE(number);
    EXPECT_EQ(m.bios('B', number, {0xF1000003}), 0u) << "closed";
    EXPECT_EQ(m.bios('B', number, {0xF1000010}), 0u) << "one past the sixteenth";
    EXPECT_EQ(m.bios('B', number, {3}), 0u);
  }
  EXPECT_EQ(m.bios('B', 0x08, {0xF4000001, 4, 0x2000, 0}), 0xF1000003u) << "the closed slot is free again";
}

TEST(HleEvents, DeliveryMakesEnabledMatchingEventsReady) {
  Machine m;
  // Four events on class 0xF4000001: three are enabled below and disabled stays off; otherSpec
  // listens on 0x8000, and only handled has mode 0x1000 and a handler.
  const std::uint32_t waiting = m.bios('B', 0x08, {0xF4000001, 4, 0x2000, 0});
  const std::uint32_t disabled = m.bios('B', 0x08, {0xF4000001, 4, 0x2000, 0});
  const std::uint32_t otherSpec = m.bios('B', 0x08, {0xF4000001, 0x8000, 0x2000, 0});
  const std::uint32_t handled = m.bios('B', 0x08, {0xF4000001, 0x4, 0x1000, m.routine(ROUTINE_EVENT_HANDLER)});
  for (const std::uint32_t handle : {waiting, otherSpec, handled}) EXPECT_EQ(m.bios('B', 0x0C, {handle}), 1u);
  m.core.gpr[16] = 0x5116;
  // Spec 0xC covers 0x4 but not 0x8000, so the enabled waiting and handled match and otherSpec
  // does not; the handler runs inside the call, and s0 is checked to survive it.
  EXPECT_EQ(m.bios('B', 0x07, {0xF4000001, 0xC}), 0u);
  EXPECT_EQ(m.core.gpr[16], 0x5116u) << "the handler ran in an interrupt context";
  EXPECT_EQ(result(m, 0), 1u) << "the mode 0x1000 handler ran once";
  EXPECT_EQ(m.bios('B', 0x0B, {disabled}), 0u);
  EXPECT_EQ(m.bios('B', 0x0B, {otherSpec}), 0u);
  EXPECT_EQ(m.bios('B', 0x0B, {handled}), 1u);
  // UnDeliverEvent takes readiness back from ready-only events alone.
  m.bios('B', 0x07, {0xF4000001, 0x4});
  EXPECT_EQ(m.bios('B', 0x20, {0xF4000001, 0x4}), 0u);
  // After a fresh delivery and B:0x20, the mode 0x2000 event is no longer ready while the mode
  // 0x1000 one still is.
  EXPECT_EQ(m.bios('B', 0x0B, {waiting}), 0u);
  EXPECT_EQ(m.bios('B', 0x0B, {handled}), 1u);
  EXPECT_EQ(m.bios('B', 0x0B, {handled}), 0u) << "TestEvent takes the readiness";
  m.bios('B', 0x07, {0xF4000001, 0x4});
  // B:0x0A answers 1 for a ready event and consumes its readiness like B:0x0B.
  EXPECT_EQ(m.bios('B', 0x0A, {waiting}), 1u);
  EXPECT_EQ(m.bios('B', 0x0B, {waiting}), 0u) << "WaitEvent took it";
  // B:0x0D disables waiting, so the next delivery leaves it unready.
  m.bios('B', 0x0D, {waiting});
  m.bios('B', 0x07, {0xF4000001, 0x4});
  EXPECT_EQ(m.bios('B', 0x0B, {waiting}), 0u) << "disabled again";
}

TEST(HleEvents, NestedDeliveryIsDroppedButStillReady) {
  Machine m;
  const std::uint32_t handled = m.bios('B', 0x08, {0xF0000011, 0x4, 0x1000, m.routine(ROUTINE_EVENT_HANDLER)});
  m.bios('B', 0x0C, {handled});
  // Setting delivering makes this call look like a delivery from inside another; the handler is
  // skipped but the event is still marked ready.
  m.game.hle().delivering = 1;
  ChannelLog log("");
  m.game.hle().deliverEvent(0xF0000011, 4);
  EXPECT_EQ(log.take(), Lines{"[ev:warn] nested delivery of class=0xF0000011 spec=0x00000004 dropped (handler "
                              "0x" + fmt::format("{:08X}", m.routine(ROUTINE_EVENT_HANDLER)) +
                              "): the BIOS runs these with interrupts masked, so re-entry is not faithful"});
  EXPECT_EQ(result(m, 0), 0u);
  EXPECT_EQ(m.game.hle().events[0].ready, 1u);
}

TEST(HleInterruptChain, KeepsElementsByPriority) {
  Machine m;
  Hle& hle = m.game.hle();
  // irqEnq takes priority then element; lower numbers sort first, and within one priority the
  // newer element goes first, so 0xB ends up before 0xA.
  hle.irqEnq(1, 0xA);
  hle.irqEnq(1, 0xB);
  hle.irqEnq(0, 0xC);
  hle.irqEnq(1, 0xA);
  // Neither the repeated 0xA nor this priority 5, element 0 call adds an entry, so three remain.
  hle.irqEnq(5, 0);
  EXPECT_EQ(hle.chainCount, 3);
  EXPECT_EQ((std::array{hle.chainElements[0], hle.chainElements[1], hle.chainElements[2]}),
            (std::array<std::uint32_t, 3>{0xC, 0xB, 0xA}));
  // Five more at priority 2 fill the chain to 8, so the next enqueue is dropped and logged.
  for (std::uint32_t e = 0xD; e < 0x12; ++e) hle.irqEnq(2, e);
  ChannelLog log("");
  hle.irqEnq(0, 0x99);
  EXPECT_EQ(log.take(), Lines{"[irq:warn] interrupt chain full (8) — dropping elem 0x00000099. Raise IRQ_CHAIN_MAX; a "
                              "silently dropped handler is an interrupt that never gets serviced."});
  EXPECT_EQ(hle.chainCount, 8);
  // SysDeqIntRP from guest code keeps the others in order.
  EXPECT_EQ(m.bios('C', 0x03, {0, 0xB}), 0xBu);
  EXPECT_EQ(hle.chainCount, 7);
  EXPECT_EQ(hle.chainElements[1], 0xAu);
  // Priority 3 sorts after every priority-2 entry, landing last at index 7.
  EXPECT_EQ(m.bios('C', 0x02, {3, 0x40}), 0x40u);
  EXPECT_EQ(hle.chainElements[7], 0x40u);
}

TEST(HleInterruptChain, VerifierPassesTheInterruptOn) {
  Machine m;
  const std::uint32_t handler = m.routine(ROUTINE_CHAIN_HANDLER);
  // Element 0 at priority 0 has the verifier, element 1 at priority 1 has none; the shared handler
  // records its a0 at result 2 and counts runs at result 3, and the verifier answers the word at
  // result 1.
  m.bios('C', 0x02, {0, element(m, 0, handler, m.routine(ROUTINE_VERIFIER))});
  m.bios('C', 0x02, {1, element(m, 1, handler, 0)});
  m.game.iMask = 1;
  struct Case {
    std::uint32_t verifierAnswer;
    std::uint32_t taken;
  };
  // a0 is the current v0: what the verifier that passed it on answered.
  for (const Case c : {Case{0, 0}, Case{5, 5}}) {
    SCOPED_TRACE(c.verifierAnswer);
    m.setWord(kResults + 4, c.verifierAnswer);
    m.setWord(kResults + 12, 0);
    m.core.raiseInterrupt(IrqBit::kVBlank);
    // v0, sp and ra get marker values so the checks after irqPoll show the chain left them as they
    // were.
    m.core.gpr[2] = 0x77;
    m.core.gpr[29] = 0x801FFE00;
    m.core.gpr[31] = 0x80012340;
    m.game.hle().irqPoll(m.core);
    EXPECT_EQ(result(m, 2), c.taken) << "a0 of the handler that took it";
    EXPECT_EQ(result(m, 3), 1u) << "one element takes the interrupt";
    EXPECT_EQ(m.core.gpr[2], 0x77u);
    EXPECT_EQ(m.core.gpr[29], 0x801FFE00u);
    EXPECT_EQ(m.core.gpr[31], 0x80012340u);
    EXPECT_EQ(m.game.hle().nested, 0u);
    EXPECT_EQ(m.core.pendingWork & 1u, 1u) << "nobody acknowledged it, and it has takers";
    m.game.iStat = 0;
  }
  // With element 0 removed only the verifier-less element remains, and its handler gets the
  // interrupted v0, 0x77, as a0.
  m.bios('C', 0x03, {0, kElements});
  m.core.raiseInterrupt(IrqBit::kVBlank);
  m.core.gpr[2] = 0x77;
  m.game.hle().irqPoll(m.core);
  EXPECT_EQ(result(m, 2), 0x77u) << "without a verifier, the interrupted v0";
}

TEST(HleInterruptChain, ReportsAnUnclaimedInterruptOnce) {
  Machine m;
  m.bios('C', 0x02, {0, element(m, 0, 0, 0)});
  // I_MASK 5 admits VBlank (bit 0) and the CD bit (bit 2); the element has neither handler nor
  // verifier, so nothing claims the interrupt.
  m.game.iMask = 5;
  m.core.raiseInterrupt(IrqBit::kVBlank);
  ChannelLog log("");
  m.game.hle().irqPoll(m.core);
  // A second poll with the same pending bits adds no line; raising the CD bit changes them to
  // 0x005 and gives one more.
  m.game.hle().irqPoll(m.core);
  m.core.raiseInterrupt(IrqBit::kCdRom);
  m.game.hle().irqPoll(m.core);
  EXPECT_EQ(log.take(), (Lines{"[irq] pending I_STAT&I_MASK=0x001; no SysEnq element claimed it (1 in chain), custom "
                               "exception exit not installed",
                               "[irq] pending I_STAT&I_MASK=0x005; no SysEnq element claimed it (1 in chain), custom "
                               "exception exit not installed"}));
}

TEST(HleInterruptChain, WithoutATakerThePollDisarms) {
  Machine m;
  m.game.iMask = 1;
  m.core.raiseInterrupt(IrqBit::kVBlank);
  // With no chain elements the poll clears the pending-work bit; irqDeliverable then answers
  // false, and true only when its second argument is true.
  m.game.hle().irqPoll(m.core);
  EXPECT_EQ(m.core.pendingWork & 1u, 0u);
  EXPECT_FALSE(m.game.hle().irqDeliverable(m.core, false));
  EXPECT_TRUE(m.game.hle().irqDeliverable(m.core, true));
}

TEST(HleCriticalSection, SyscallsEnterAndLeaveIt) {
  Machine m;
  m.core.cop0[kSr] = 0x401;
  // 0xFF7C must become 0xFF20: the exception-code bits 2 to 6 take 8 << 2 = 0x20, the syscall
  // code, while 0xFF00 stays.
  m.core.cop0[kCause] = 0x0000FF7C;
  struct Step {
    std::uint32_t selector;
    std::uint32_t v0;
    std::uint32_t sr;
    std::uint32_t enabled;
  };
  // Selector 1 clears SR bit 0 and answers 1 if it was set, 0 if already clear; selector 2 sets it
  // again; selector 0 changes nothing and answers 0.
  const Step steps[] = {{1, 1, 0x400, 0}, {1, 0, 0x400, 0}, {2, 0, 0x401, 1}, {0, 0, 0x401, 1}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.selector);
    ASSERT_TRUE(m.call(ROUTINE_SYSCALL, {s.selector}).returned());
    EXPECT_EQ(m.core.gpr[2], s.v0);
    EXPECT_EQ(m.core.cop0[kSr], s.sr);
    EXPECT_EQ(m.game.hle().interruptsEnabled, s.enabled);
    EXPECT_EQ(m.core.cop0[kEpc], m.routine(ROUTINE_SYSCALL));
    EXPECT_EQ(m.core.cop0[kCause], 0xFF20u);
  }
  const std::array<std::uint32_t, 16> before = m.core.cop0;
  // Selector 3 faults, and coprocessor 0 is compared whole with its earlier state to show it was
  // not touched.
  const psx::cpu::ExecutionResult refused = m.call(ROUTINE_SYSCALL, {3});
  EXPECT_EQ(refused.reason, Reason::kFault);
  EXPECT_EQ(refused.message, "unsupported syscall selector");
  EXPECT_EQ(m.core.cop0, before);
}

TEST(HleCriticalSection, PollDeclinesInsideIt) {
  Machine m;
  m.bios('C', 0x02, {0, element(m, 0, m.routine(ROUTINE_CHAIN_HANDLER), 0)});
  // Selector 1 enters the critical section before the interrupt is raised.
  ASSERT_TRUE(m.call(ROUTINE_SYSCALL, {1}).returned());
  m.game.iMask = 1;
  m.core.raiseInterrupt(IrqBit::kVBlank);
  ChannelLog log("irq");
  // Inside the section the poll declines, counts the decline and keeps the pending bit, so the
  // interrupt stays owed.
  m.game.hle().irqPoll(m.core);
  EXPECT_EQ(result(m, 3), 0u) << "nothing delivered";
  EXPECT_EQ(m.game.hle().declinesCriticalSection, 1u);
  EXPECT_EQ(m.core.pendingWork & 1u, 1u);
  EXPECT_FALSE(m.game.hle().canDispatchInterrupt(m.core));
  // Leaving with selector 2 is enough for the handler to run, with no further irqPoll from the
  // test.
  ASSERT_TRUE(m.call(ROUTINE_SYSCALL, {2}).returned());
  EXPECT_EQ(result(m, 3), 1u) << "delivered as soon as the guest left the section";
}

TEST(HleCustomExit, ReturnFromExceptionEndsTheExitAndRestoresTheGuest) {
  Machine m;
  // The hook routine installs a custom exit whose continuation writes result 4; with an empty
  // chain the poll logs the unclaimed line and then runs it.
  ASSERT_TRUE(m.call(ROUTINE_HOOK_EXIT, {}).returned());
  ASSERT_NE(m.game.hle().customExit, 0u);
  m.game.iMask = 1;
  m.core.raiseInterrupt(IrqBit::kVBlank);
  // v0, s0, sp and pc get markers that ReturnFromException from the exit must bring back.
  m.core.gpr[2] = 0x22;
  m.core.gpr[16] = 0x1616;
  m.core.gpr[29] = 0x801FFD00;
  m.core.pc = 0x80012344;
  ChannelLog log("");
  m.game.hle().irqPoll(m.core);
  EXPECT_EQ(result(m, 4), 1u) << "the exit's continuation ran";
  EXPECT_EQ(log.take(), Lines{"[irq] pending I_STAT&I_MASK=0x001; no SysEnq element claimed it (0 in chain), custom "
                              "exception exit installed"});
  EXPECT_EQ(m.core.gpr[2], 0x22u);
  EXPECT_EQ(m.core.gpr[16], 0x1616u);
  EXPECT_EQ(m.core.gpr[29], 0x801FFD00u);
  EXPECT_EQ(m.core.pc, 0x80012344u);
  EXPECT_EQ(m.game.hle().nested, 0u);
  EXPECT_EQ(m.game.hle().inCustomExit, 0u);
  EXPECT_FALSE(m.core.executionControl().pending());
}

TEST(HleCustomExit, RunsFromAGuestRunAndTheRunGoesOn) {
  Machine m;
  ASSERT_TRUE(m.call(ROUTINE_HOOK_EXIT, {}).returned());
  m.game.iMask = 1;
  m.core.raiseInterrupt(IrqBit::kVBlank);
  m.setWord(kResults + 4, 0x4242);
  // The executor polls before the first block: the exit runs nested, its
  // ReturnFromException ends only the exit, and the verifier still returns.
  const psx::cpu::ExecutionResult run = m.call(ROUTINE_VERIFIER, {});
  EXPECT_TRUE(run.returned());
  // The verifier answers the word at result 1, so 0x4242 in v0 shows it ran to its end after the
  // nested exit.
  EXPECT_EQ(m.core.gpr[2], 0x4242u);
  EXPECT_EQ(result(m, 4), 1u);
}

TEST(HleCustomExit, DispatchAnswersZeroWithoutAnExit) {
  Machine m;
  const auto never = [](Core&, std::uint32_t) -> psx::cpu::ExecutionResult {
    ADD_FAILURE() << "nothing to run";
    return {};
  };
  // The answer is 0 when there is no buffer or its entry word is 0, 2 when the runner returns, and
  // 3 when it faults.
  EXPECT_EQ(psx::hle::dispatchInterruptCustomExit(m.core, 0, never), 0);
  EXPECT_EQ(psx::hle::dispatchInterruptCustomExit(m.core, kData, never), 0) << "its ra word is 0";
  // The buffer holds the entry at offset 0, the stack pointer at 4 and s0 at 12; the runner is
  // checked to start there with those registers and v0 = 1.
  m.setWord(kData, 0x80010000);
  m.setWord(kData + 4, 0x801FF000);
  m.setWord(kData + 12, 0x5050);
  const auto returns = [](Core& core, std::uint32_t entry) -> psx::cpu::ExecutionResult {
    EXPECT_EQ(entry, 0x80010000u);
    EXPECT_EQ(core.gpr[2], 1u) << "what longjmp hands the continuation";
    EXPECT_EQ(core.gpr[29], 0x801FF000u);
    EXPECT_EQ(core.gpr[16], 0x5050u);
    return {};
  };
  EXPECT_EQ(psx::hle::dispatchInterruptCustomExit(m.core, kData, returns), 2);
  EXPECT_FALSE(m.core.executionControl().pending().has_value());
  const auto faults = [](Core&, std::uint32_t entry) {
    return psx::cpu::ExecutionResult{psx::cpu::ExecutionExitReason::kFault, entry + 8, 0, "bad load"};
  };
  // The runner's fault is stored as the pending result, so the interrupted run stops with it at pc
  // 0x80010000 + 8.
  EXPECT_EQ(psx::hle::dispatchInterruptCustomExit(m.core, kData, faults), 3);
  const std::optional<psx::cpu::ExecutionResult>& passed = m.core.executionControl().pending();
  ASSERT_TRUE(passed.has_value()) << "the exit's fault is the interrupted run's";
  EXPECT_EQ(passed->reason, psx::cpu::ExecutionExitReason::kFault);
  EXPECT_EQ(passed->pc, 0x80010008u);
}

// No exception context to return to: the guest stops, not the host.
TEST(HleCustomExit, ReturnFromExceptionOutsideAnExitFaultsTheGuest) {
  Machine m;
  const test_support::LogCapture log;
  // t1 = 0x17 selects B:0x17 while no custom exit is active.
  m.core.gpr[9] = 0x17;
  const psx::cpu::ExecutionResult result = m.call(ROUTINE_CALL_B0, {});
  EXPECT_EQ(result.reason, psx::cpu::ExecutionExitReason::kFault);
  EXPECT_EQ(result.message, "B0:0x17 ReturnFromException outside an exception");
  EXPECT_TRUE(std::any_of(log.lines.begin(), log.lines.end(), [](const std::string& line) {
    return line.find("B0:0x17 ReturnFromException called without an active custom exit") != std::string::npos;
  }));
  EXPECT_EQ(m.game.hle().returnFromExceptionTaken, 0u);
}

// A custom exit that breaks its contract, by returning or by holding no
// return address to run, is said once and ends the guest's run as a fault;
// the interrupted state is restored.
TEST(HleCustomExit, AnExitThatBreaksItsContractFaultsTheGuest) {
  struct Case {
    const char* name;
    bool hasEntry;  // else the buffer's ra word is 0
    std::string message;
    std::string why;  // the error line's, after the contract
  };
  // The why strings pick fmt arguments by position: the first formats entry, the second kData
  // through {1}.
  const Case cases[] = {
      {"an exit that returns", true, "custom exception exit returned",
       "(result=2): the exit at 0x{:08X} returned without B0:0x17 ReturnFromException; the guest stops here"},
      {"an exit without a return address", false, "custom exception exit has no return address",
       "(result=0): the exit's buffer at 0x{1:08X} holds no return address; the guest stops here"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    // The verifier returns normally, which is the first case's broken contract; the second case
    // leaves the entry word 0.
    const std::uint32_t entry = c.hasEntry ? m.routine(ROUTINE_VERIFIER) : 0;
    m.setWord(kData, entry);
    m.setWord(kData + 4, hle_test::kStack);
    // customExit is pointed straight at a buffer holding entry and stack, without the hook
    // routine.
    m.game.hle().customExit = kData;
    m.game.iMask = 1;
    m.core.raiseInterrupt(IrqBit::kVBlank);
    m.core.gpr[16] = 0x1616;
    const test_support::LogCapture log;
    m.game.hle().irqPoll(m.core);
    const std::optional<psx::cpu::ExecutionResult>& stop = m.core.executionControl().pending();
    ASSERT_TRUE(stop.has_value());
    EXPECT_EQ(stop->reason, psx::cpu::ExecutionExitReason::kFault);
    EXPECT_EQ(stop->pc, entry) << "a pc of 0 stands for where the run stopped";
    EXPECT_EQ(stop->message, c.message);
    const std::string line = "[irq:error] custom exception exit violated B0:0x17 contract " +
                             fmt::format(fmt::runtime(c.why), entry, kData);
    const Lines said = log.bodies();
    // Exactly one line mentions B0:0x17, and the next check shows it is the expected error line.
    EXPECT_EQ(std::count_if(said.begin(), said.end(),
                            [](const std::string& l) { return l.find("B0:0x17") != std::string::npos; }),
              1);
    EXPECT_EQ(std::count(said.begin(), said.end(), line), 1) << line;
    EXPECT_EQ(m.core.gpr[16], 0x1616u);
    EXPECT_EQ(m.game.hle().nested, 0u);
    EXPECT_EQ(m.game.hle().inCustomExit, 0u);
  }
}

TEST(HleDmaCallbacks, OwedCallbacksRunFromTheStockTable) {
  Machine m;
  // One callback word per DMA channel at kData + 0x800; slot 2 gets the event handler routine,
  // which counts its runs in result 0.
  const psx::hle::StockDmaCallbacks table{kData + 0x800};
  table.bind(m.game);
  m.setWord(kData + 0x800 + 4 * 2, m.routine(ROUTINE_EVENT_HANDLER));
  // Channel 2 owes a callback with its DICR flag at bit 26, 24 + 2; the pending-work bit asks the
  // next poll to look.
  m.core.dma.owed = 1u << 2;
  m.core.dma.dicr = 1u << 26;
  m.core.pendingWork |= 1u;
  ChannelLog log("dmairq");
  m.game.hle().irqPoll(m.core);
  EXPECT_EQ(result(m, 0), 0u) << "the DMA interrupt is masked off";
  EXPECT_EQ(m.core.dma.owed, 1u << 2);
  EXPECT_EQ(m.core.pendingWork & 1u, 0u) << "an I_MASK write polls again";
  // Unmasking the DMA interrupt (I_MASK bit 3) is not enough while nested is set: the poll defers
  // as if a callback were running.
  m.game.iMask = 1u << 3;
  m.game.hle().nested = 1;
  m.game.hle().irqPoll(m.core);
  m.game.hle().nested = 0;
  // interruptsEnabled 0 defers it as a critical section, and the pending bit stays set.
  m.game.hle().interruptsEnabled = 0;
  m.core.pendingWork |= 1u;
  m.game.hle().irqPoll(m.core);
  EXPECT_EQ(result(m, 0), 0u) << "inside a critical section";
  EXPECT_EQ(m.core.pendingWork & 1u, 1u) << "a callback is still owed";
  m.game.hle().interruptsEnabled = 1;
  m.game.hle().irqPoll(m.core);
  // With both cleared the callback runs once, owed drops to 0 and the handler clears the DICR
  // flag.
  EXPECT_EQ(result(m, 0), 1u);
  EXPECT_EQ(m.core.dma.owed, 0u);
  EXPECT_EQ(m.core.dma.dicr, 0u) << "the library's handler acknowledges the flag";
  EXPECT_EQ(m.core.pendingWork & 1u, 0u);
  const std::string line = "[dmairq] owed ch2 -> callback " + fmt::format("{:08X}", m.routine(ROUTINE_EVENT_HANDLER)) +
                           " (guest table)";
  // The three deferrals log the callback line with their reason; the delivery logs it bare.
  EXPECT_EQ(log.take(), (Lines{line + "  DEFERRED: the DMA interrupt is masked",
                               line + "  DEFERRED: a guest callback is running",
                               line + "  DEFERRED: interrupts are held off", line}));
}

TEST(HleDmaCallbacks, WithoutALibraryTheFlagWaitsForTheProgram) {
  Machine m;
  // Channel 6 owes a callback with DICR bit 30, 24 + 6, set, and no table is bound; the poll drops
  // the owed bit but leaves the DICR flag.
  m.core.dma.owed = 1u << 6;
  m.core.dma.dicr = 1u << 30;
  m.game.iMask = 1u << 3;
  m.game.hle().irqPoll(m.core);
  EXPECT_EQ(m.core.dma.owed, 0u);
  EXPECT_EQ(m.core.dma.dicr, 1u << 30);
}

class DeliveringLibcd final : public psx::cd::StockLibcd {
 public:
  // A CD library that claims CD interrupts, counting each call and answering a settable value.
  bool deliversOnInterrupt() const override { return true; }
  int deliverOnInterrupt(Core&) const override {
    ++calls;
    return answer;
  }
  mutable int calls = 0;
  int answer = 1;
};

TEST(HleCdDelivery, TheCdLibraryTakesCdInterrupts) {
  Machine m;
  DeliveringLibcd libcd;
  m.game.stockLibcd = &libcd;
  ASSERT_TRUE(m.call(ROUTINE_HOOK_EXIT, {}).returned());
  // I_MASK 4 unmasks the CD bit; with answer 1 the library runs once and then the custom exit
  // runs.
  m.game.iMask = 4;
  m.core.raiseInterrupt(IrqBit::kCdRom);
  m.game.hle().irqPoll(m.core);
  EXPECT_EQ(libcd.calls, 1);
  EXPECT_EQ(result(m, 4), 1u) << "then the custom exit";
  libcd.answer = 3;
  m.game.hle().irqPoll(m.core);
  EXPECT_EQ(libcd.calls, 2);
  EXPECT_EQ(result(m, 4), 1u) << "a callback that did not complete ends the poll";
}

}  // namespace
