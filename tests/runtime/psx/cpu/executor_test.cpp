#include "runtime/psx/cpu/mrec_executor.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "runtime/psx/cd/cd_controller.h"
#include "runtime/psx/config/runtime_override.h"
#include "runtime/psx/core/code_module.h"
#include "runtime/psx/cpu/executable_write.h"
#include "runtime/psx/cpu/execution_control.h"
#include "runtime/psx/cpu/execution_ledger.h"
#include "runtime/psx/cpu/guest_call.h"
#include "runtime/psx/cpu/guest_writer_latch.h"
#include "runtime/psx/cpu/host_turn_clock.h"
#include "runtime/psx/cpu/native_override.h"
#include "runtime/psx/frame/emulated_time.h"
#include "runtime/psx/frame/timing.h"
#include "runtime/psx/hle/hle.h"
#include "tests/recompiler/guest/coprocessor_traps.h"
#include "tests/runtime/psx/cpu/cpu_machine.h"

namespace {

using cpu_test::ChannelLog;
using cpu_test::Lines;
using cpu_test::Machine;
using psx::cpu::ExecutionBudget;
using psx::cpu::ExecutionExitReason;
using psx::cpu::ExecutionResult;
using Reason = ExecutionExitReason;

constexpr const char* kFallbackLimit = "CORVANE_MREC_FALLBACK_BLOCK_LIMIT";

// A knob value for the test's lifetime only.
class KnobValue {
 public:
  KnobValue(const char* name, const char* value) : name_(name) { EXPECT_TRUE(psx::config::set_runtime(name, value)); }
  ~KnobValue() { psx::config::clear_runtime(name_); }
  KnobValue(const KnobValue&) = delete;
  KnobValue& operator=(const KnobValue&) = delete;

 private:
  const char* name_;
};

TEST(MrecExecutor, ClassifiesEveryWayARunEnds) {
  struct Case {
    const char* name;
    unsigned routine;
    std::uint32_t a0;
    bool hostDispatch;
    std::uint64_t budget;
    Reason reason;
    std::uint32_t pcOffset;  // from the routine's entry; ~0u: outside the program
    std::uint64_t cycles;
    const char* message;
  };
  const Case cases[] = {
      {"zero budget runs nothing", ROUTINE_BREAK, 0, true, 0, Reason::kBudgetExhausted, 0, 0, "cycle budget exhausted"},
      {"break", ROUTINE_BREAK, 0, true, 100, Reason::kHostService, 12, 3, "break"},
      // Budgets beyond what one recompiler run can take.
      {"a budget of 2^30 ticks", ROUTINE_BREAK, 0, true, 0x4000'0000, Reason::kHostService, 12, 3, "break"},
      {"a budget of 2^32 ticks", ROUTINE_BREAK, 0, true, 0x1'0000'0000, Reason::kHostService, 12, 3, "break"},
      {"syscall without host dispatch", ROUTINE_SYSCALL, 1, false, 100, Reason::kInterruptOrException, 4, 1,
       "syscall"},
      {"syscall with host dispatch goes on", ROUTINE_SYSCALL, 2, true, 100, Reason::kHostService, 12, 3, "break"},
      {"unsupported syscall", ROUTINE_SYSCALL, 3, true, 100, Reason::kFault, 0, 1, "unsupported syscall selector"},
      {"a jump outside every image", ROUTINE_JUMP_NOWHERE, 0, true, 100, Reason::kFault, ~0u, 3,
       "ambiguous code-image identity"},
      {"a fetch outside guest memory", ROUTINE_JUMP_NOWHERE, 0, false, 100, Reason::kFault, ~0u, 3,
       "Mrec execution fault"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    m.core.gpr[4] = c.a0;
    const std::uint32_t entry = m.routine(c.routine);
    const ExecutionResult result =
        m.core.mrecExecutor().executeWithBoundary(entry, std::nullopt, c.hostDispatch, {c.budget, 10});
    EXPECT_EQ(result.reason, c.reason);
    EXPECT_EQ(result.pc, c.pcOffset == ~0u ? 0x1F000000u : entry + c.pcOffset);
    EXPECT_EQ(result.cycles, c.cycles);
    EXPECT_EQ(result.message, c.message);
    if (c.budget > 0) {
      EXPECT_EQ(m.core.pc, result.pc);
    }
  }
}

TEST(MrecExecutor, ZeroBudgetLeavesTheMachineAlone) {
  Machine m;
  const ExecutionResult result = m.run(ROUTINE_BREAK, {0, 0});
  EXPECT_EQ(result.reason, Reason::kBudgetExhausted);
  EXPECT_EQ(m.core.gpr[2], 0u);
  EXPECT_EQ(m.game.timing().emulatedCpuTicks(), 0u);
}

TEST(MrecExecutor, BreakLogsItsCode) {
  Machine m;
  ChannelLog log("break");
  EXPECT_EQ(m.run(ROUTINE_BREAK).reason, Reason::kHostService);
  // BREAK 1, 2 holds 1 in the code field's upper ten bits and 2 in its lower ten.
  EXPECT_EQ(log.take(), Lines{"[break] code 1026"});
  EXPECT_EQ(m.core.gpr[2], 5u);
  EXPECT_EQ(m.core.gpr[3], 6u);
}

TEST(MrecExecutor, UsesUpItsCycleBudget) {
  Machine m;
  const ExecutionResult result = m.run(ROUTINE_SPIN, {999, 10});
  EXPECT_EQ(result.reason, Reason::kBudgetExhausted);
  EXPECT_EQ(result.message, "cycle budget exhausted");
  // A block runs whole: the spin loop's three instructions.
  EXPECT_GE(result.cycles, 999u);
  EXPECT_LT(result.cycles, 1002u);
  EXPECT_EQ(m.game.timing().emulatedCpuTicks(), result.cycles);
  EXPECT_EQ(m.core.mrecExecutor().counters().budgetExitsInImage, 1u);
}

TEST(MrecExecutor, PendingRequestWinsOverTheSegmentsOwnExit) {
  for (const unsigned routine : {ROUTINE_JUMP_NOWHERE, ROUTINE_BREAK, ROUTINE_SYSCALL}) {
    SCOPED_TRACE(routine);
    Machine m;
    m.core.gpr[4] = 7;  // an unsupported syscall
    psx::cpu::requestExecutionExit(m.core, ExecutionResult{Reason::kFrameBoundary, 0, 5, "vsync"});
    psx::cpu::requestExecutionExit(m.core, Reason::kFault);
    const ExecutionResult result = m.run(routine);
    EXPECT_EQ(result.reason, Reason::kFrameBoundary) << "the first request wins";
    EXPECT_EQ(result.pc, m.core.pc) << "a request without a pc resumes where the run stopped";
    EXPECT_EQ(result.cycles, 5 + m.game.timing().emulatedCpuTicks());
    EXPECT_EQ(result.message, "vsync");
    EXPECT_FALSE(m.core.executionControl().pending());
  }
}

TEST(MrecExecutor, FallbackLimitBoundsInterpretedBlocks) {
  struct Case {
    const char* limit;
    std::uint32_t pc;
    const char* message;
  };
  const Case cases[] = {
      {"0", 0x1F000000, "Mrec fallback refused before interpreter execution: reason=unsafe_fetch, "
                        "admitted_blocks=0, limit=0"},
      {"1", 0x1F000000, "Mrec execution fault"},
      {"-1", 0, "CORVANE_MREC_FALLBACK_BLOCK_LIMIT=-1 is invalid; expected a non-negative integer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    Machine m;
    const KnobValue limit(kFallbackLimit, c.limit);
    ChannelLog log("");
    const std::uint32_t entry = m.routine(ROUTINE_JUMP_NOWHERE);
    const ExecutionResult result = m.core.mrecExecutor().executeWithBoundary(entry, std::nullopt, false, {100, 0});
    EXPECT_EQ(result.reason, Reason::kFault);
    EXPECT_EQ(result.pc, c.pc != 0 ? c.pc : entry);
    EXPECT_EQ(result.message, c.message);
    EXPECT_EQ(m.core.mrecExecutor().counters().faults, 1u);
    EXPECT_EQ(m.core.mrecExecutor().counters().maxBlocksPerExecution, std::stoll(c.limit));
    const Lines lines = log.take();
    if (std::string(c.limit) == "1") {
      EXPECT_EQ(lines, Lines{});
    } else {
      ASSERT_EQ(lines.size(), 5u) << "the ledger, once";
      EXPECT_EQ(lines[0].rfind(std::string("[guest:error] ") + (c.limit[0] == '0' ? "threshold-exceeded" : "invalid-policy") +
                                   ": guest: calls=1 ",
                               0),
                0u)
          << lines[0];
    }
  }
}

TEST(MrecExecutor, RefusesANinthMachine) {
  core_test::NoTitle runtime;
  std::vector<std::unique_ptr<Core>> cores;
  for (int i = 0; i < 8; ++i) {
    Core& core = *cores.emplace_back(std::make_unique<Core>(runtime));
    const cpu_test::GuestImage image = cpu_test::loadGuest(core, "psx_cpu_guest.exe");
    const ExecutionResult result =
        core.mrecExecutor().executeUntilExit(core.mem_r32(image.base + 4 * ROUTINE_HALT), cpu_test::kBudget);
    ASSERT_EQ(result.reason, Reason::kHostService) << "machine " << i;
  }
  Core ninth(runtime);
  ChannelLog log("");
  for (int attempt = 0; attempt < 2; ++attempt) {
    const ExecutionResult result = ninth.mrecExecutor().executeUntilExit(0x80010000, cpu_test::kBudget);
    EXPECT_EQ(result.reason, Reason::kFault);
    EXPECT_EQ(result.message, "Mrec initialization failed");
  }
  EXPECT_EQ(log.take(), Lines{"[executor:error] refusing to initialize a 9. Mrec machine in one process (8 already "
                              "live)"})
      << "a failed machine is not tried again";
  EXPECT_FALSE(ninth.mrecExecutor().available());
  cores.pop_back();
  Core another(runtime);
  EXPECT_EQ(another.mrecExecutor().executeUntilExit(0x80010000, {0, 0}).reason, Reason::kBudgetExhausted)
      << "a machine that went frees its place";
}

TEST(MrecExecutor, IoReadInsideASegmentSeesTheCommittedClock) {
  Machine m;
  const ExecutionResult result = m.run(ROUTINE_READ_TIMER);
  EXPECT_EQ(result.reason, Reason::kHostService);
  // Root counter 2 counts CPU ticks: the five nops, the lui and the load itself.
  EXPECT_EQ(m.core.gpr[2], 7u);
  EXPECT_EQ(result.cycles, 9u);
  EXPECT_EQ(m.game.timing().emulatedCpuTicks(), 9u) << "charged once: early at the read, the rest at the end";
  const psx::cpu::ExecutorCounters& counters = m.core.mrecExecutor().counters();
  EXPECT_EQ(counters.deviceClockCommits, 1u);
  EXPECT_EQ(counters.deviceClockCommitInstructions, 7u);
}

int turnsServed = 0;
void countTurn(Core& core) {
  ++turnsServed;
  core.gpr[16] = 0xDEAD;
}

TEST(MrecExecutor, ServesHostTurnsWhileTheGuestRuns) {
  Machine m;
  turnsServed = 0;
  const std::uint32_t rate = psx::frame::kNtscFieldRate.milliHertz();
  m.core.hostTurnClock().arm(m.core, countTurn, rate);
  const std::uint64_t field = psx::frame::displayFieldCpuTicks(1, 1, rate);
  m.core.gpr[16] = 0x1234;
  const ExecutionResult result = m.run(ROUTINE_SPIN, {2 * field + 300, 10});
  EXPECT_EQ(result.reason, Reason::kBudgetExhausted);
  EXPECT_EQ(turnsServed, 2);
  EXPECT_EQ(m.core.gpr[16], 0x1234u) << "a turn leaves the guest's registers as it found them";
  EXPECT_GT(m.core.hostTurnClock().deadline(), m.game.timing().emulatedCpuTicks());
}

constexpr std::uint32_t kWaitWord = 0x80100000;
constexpr std::uint32_t kWaitLoop = 0x80080000;
constexpr int kWaitFields = 10;

// A game waiting for its draw to end: it polls the word at a0 until it is
// nonzero and returns it.
void loadWaitLoop(Core& core) {
  const std::uint32_t code[] = {
      0x8C820000,  // lw v0, 0(a0)
      0x00000000,  // nop
      0x1040FFFD,  // beqz v0, back to the load
      0x00000000,  // nop
      0x03E00008,  // jr ra
      0x00000000,  // nop
  };
  const auto bytes = std::as_bytes(std::span(code));
  const std::span<const std::uint8_t> image(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  core.mem_write(kWaitLoop, image, psx::cpu::ExecutableWriteSource::kModuleLoad);
  const std::uint32_t physical = kWaitLoop & 0x1FFFFFFFu;
  psx::code_module::activate(core, "wait loop", {physical, physical + static_cast<std::uint32_t>(image.size())},
                             psx::code_module::digest(image));
}
int fieldsWaited = 0;
// The field loop's turn in miniature: the guest's wait ends with the tenth.
void endWaitAfterTenFields(Core& core) {
  if (++fieldsWaited == kWaitFields) core.mem_w32(kWaitWord, 1, psx::cpu::ExecutableWriteSource::kNative);
}

// Windows of 100,000 ticks, four to a fault, are each shorter than a field:
// a guest polling RAM across ten fields spans windows that each end at a
// turn's deadline. Served turns make that a wait; turns a critical section
// holds off make it a hang.
TEST(MrecExecutorDeathTest, SpinDetectorTellsAWaitFromAHang) {
  struct Case {
    const char* name;
    bool interruptsEnabled;
    int exitCode;
    const char* output;
  };
  const Case cases[] = {{"turns served", true, 0, ""},
                        {"turns held off", false, 137, "guest burned instruction time without yielding"}};
  const std::uint32_t rate = psx::frame::kNtscFieldRate.milliHertz();
  const std::uint64_t field = psx::frame::displayFieldCpuTicks(1, 1, rate);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          KnobValue window("CORVANE_SPIN_TICKS", "100000");
          KnobValue runs("CORVANE_SPIN_RUNS", "4");
          Machine m;
          m.game.hle().interruptsEnabled = c.interruptsEnabled ? 1 : 0;
          m.core.hostTurnClock().arm(m.core, endWaitAfterTenFields, rate);
          loadWaitLoop(m.core);
          m.core.gpr[31] = m.routine(ROUTINE_HALT);
          const std::uint32_t argument[] = {kWaitWord};
          const ExecutionResult result = psx::cpu::dispatchGuestWithArguments(
              m.core, kWaitLoop, argument, {2 * kWaitFields * field, 100'000'000});
          std::_Exit(result.returned() && m.core.gpr[2] == 1 ? 0 : 1);
        },
        testing::ExitedWithCode(c.exitCode), c.output);
  }
}

// A Getstat written at tick 0 executes at 20,815, after an earlier
// pipeline step at 12,315; each ends a segment with the block that crosses
// it, three instructions long here.
TEST(MrecExecutor, EndsASegmentAtTheNextDeviceEvent) {
  struct Case {
    std::uint64_t writtenAt;
    const char* line;
  };
  // A due event never shortens a segment to nothing.
  const Case cases[] = {{0, "[cdc] cmd 0x01 args=0 [00 00 00] | 20817"},
                        {20'815, "[cdc] cmd 0x01 args=0 [00 00 00] | 41932"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.writtenAt);
    Machine m;
    core_test::writeCdCommand(m.game, static_cast<std::uint8_t>(psx::cd::CdcCommand::kGetstat));
    core_test::jumpClock(m.game, c.writtenAt);
    ChannelLog log("cdc", [&m] { return std::to_string(m.game.timing().emulatedCpuTicks()); });
    const ExecutionResult result = m.run(ROUTINE_SPIN, {21'117, 0});
    EXPECT_EQ(result.reason, Reason::kBudgetExhausted);
    EXPECT_EQ(result.cycles, 21'117u);
    EXPECT_EQ(log.take(), Lines{c.line});
  }
}

TEST(MrecExecutor, StopsForAnInterruptAndPollsIt) {
  Machine m;
  m.game.iMask = 1;
  core_test::claimInterrupts(m);
  m.core.raiseInterrupt(IrqBit::kVBlank);
  ChannelLog log("irq,break");
  const ExecutionResult result = m.run(ROUTINE_BREAK);
  EXPECT_EQ(result.reason, Reason::kHostService);
  EXPECT_EQ(log.take(), (Lines{"[irq] delivering: elem 0x80001100 handler 0x80001000 (I_STAT&I_MASK=0x001)",
                               "[irq] w I_STAT 0x000: 0x001 -> 0x000 ra=DEAD0000", "[break] code 1026"}))
      << "polled before the first block";
  EXPECT_EQ(m.core.pendingWork, 0u);
}

TEST(MrecExecutor, PendingWorkWithoutHostDispatchEndsTheRun) {
  Machine m;
  m.core.raiseInterrupt(IrqBit::kVBlank);
  const std::uint32_t entry = m.routine(ROUTINE_BREAK);
  const ExecutionResult result = m.core.mrecExecutor().executeWithBoundary(entry, std::nullopt, false, {100, 0});
  EXPECT_EQ(result.reason, Reason::kHostService);
  EXPECT_EQ(result.message, "pending work");
  EXPECT_EQ(result.pc, entry);
  EXPECT_EQ(result.cycles, 0u);
}

// A loop of one block enters the same pc turn after turn; what its body
// changes must still be seen at the very next entry. The copy loop's third
// store raises an interrupt, or installs an override over the loop itself.
struct CopyProbe {
  Core* core = nullptr;
  std::uint32_t loop = 0;
  bool override = false;
  int stores = 0;
  std::vector<std::uint32_t> pendingAtStores;
};
std::uint32_t wordsLeftAtOverride = 0;
void overLoop(Core& core) { wordsLeftAtOverride = core.gpr[6]; }

void changeOnThirdStore(const psx::cpu::StoreObservation& observation, void* data) {
  auto& probe = *static_cast<CopyProbe*>(data);
  if (observation.phase != psx::cpu::StorePhase::kAfter) return;
  probe.pendingAtStores.push_back(probe.core->pendingWork);
  if (++probe.stores != 3) return;
  if (probe.override) {
    psx::cpu::installNativeOverride(*probe.core, probe.loop, "over-loop", overLoop, psx::cpu::NativeReturn::Value);
  } else {
    probe.core->raiseInterrupt(IrqBit::kVBlank);
  }
}

TEST(MrecExecutor, ALoopOfOneBlockSeesWhatItsBodyChangedAtTheNextEntry) {
  constexpr std::uint32_t kSource = 0x80100000;
  constexpr std::uint32_t kTarget = 0x80110000;
  for (const bool override : {false, true}) {
    SCOPED_TRACE(override ? "an override" : "pending work");
    Machine m;
    m.game.iMask = 1;
    core_test::claimInterrupts(m);
    for (std::uint32_t i = 0; i < 8; ++i) m.core.mem_w32(kSource + 4 * i, i, psx::cpu::ExecutableWriteSource::kCpu);
    const std::uint32_t copy = m.routine(ROUTINE_COPY_WORDS);
    CopyProbe probe{&m.core, copy + 8, override};
    const std::uint32_t store = copy + 16;
    ASSERT_EQ(m.core.mrecExecutor().configureStoreObserver({&store, 1}, changeOnThirdStore, &probe),
              psx::cpu::StoreObserverStatus::kDone);
    wordsLeftAtOverride = 0;
    EXPECT_TRUE(m.call(ROUTINE_COPY_WORDS, {kSource, kTarget, 8}).returned());
    if (override) {
      EXPECT_EQ(wordsLeftAtOverride, 5u);
      EXPECT_EQ(probe.stores, 3);
    } else {
      EXPECT_EQ(probe.pendingAtStores, std::vector<std::uint32_t>(8, 0)) << "served before the fourth turn";
    }
  }
}

// A loop turns inside its block once its entry was made without the
// executor's callback (the first turn after the callback's entry goes
// round through the dispatcher) and its stores know their owner: from then
// on more turns cost no more dispatches. Still exact: the copy is whole.
TEST(MrecExecutor, ALoopIsEnteredAsOftenHoweverLongItTurns) {
  constexpr std::uint32_t kSource = 0x80100000;
  constexpr std::uint32_t kTarget = 0x80110000;
  Machine m;
  for (std::uint32_t i = 0; i < 8; ++i) m.core.mem_w32(kSource + 4 * i, i + 1, psx::cpu::ExecutableWriteSource::kCpu);
  const psx::cpu::ExecutorCounters& counters = m.core.mrecExecutor().counters();
  const auto dispatchesOfCopy = [&](std::uint32_t words) {
    const std::uint64_t before = counters.cacheHits + counters.cacheMisses;
    EXPECT_TRUE(m.call(ROUTINE_COPY_WORDS, {kSource, kTarget, words}).returned());
    return counters.cacheHits + counters.cacheMisses - before;
  };
  dispatchesOfCopy(8);  // compiles, and learns the stores' owner
  dispatchesOfCopy(3);  // compiled again with the accesses' classes
  const std::uint64_t threeTurns = dispatchesOfCopy(3);
  EXPECT_EQ(dispatchesOfCopy(8), threeTurns);
  for (std::uint32_t i = 0; i < 8; ++i) EXPECT_EQ(m.core.mem_r32(kTarget + 4 * i), i + 1) << "word " << i;
}

// The latch takes an entry for a call when the register of the JALR before
// the return address holds the entry's pc, however the register got there:
// here the loop's body moves it onto the loop on its third turn.
TEST(MrecExecutor, LatchTakesACallWhenTheCallRegisterReachesALoop) {
  Machine m;
  const std::uint32_t caller = m.routine(ROUTINE_CALL_REGISTER_LOOP);
  const ExecutionResult result = m.run(ROUTINE_CALL_REGISTER_LOOP);
  EXPECT_EQ(result.reason, Reason::kHostService);
  const psx::cpu::GuestWriterLatch& latch = m.core.guestWriterLatch();
  // Called, then the loop taken for a call, then back at the return address.
  ASSERT_EQ(latch.depth(), 1u);
  EXPECT_EQ(latch.frame(0).return_address, caller + 16);
  EXPECT_EQ(latch.frame(1).entry, latch.frame(0).entry + 16) << "the loop's frame, popped";
}

// What the bus logs for the hardware routines' accesses at physical p:
// every load reads 0, every store is dropped. The SWL and SWR pair, which
// compiled code joins into one word, reaches the bus as its two
// instructions do: each reads the word it merges into first.
Lines hardwareAccessLines(std::uint32_t p, std::uint32_t stored) {
  const auto read = [p](int bits, std::uint32_t offset) {
    return fmt::format("[io] read{} @ 0x{:08X} -> 0", bits, p + offset);
  };
  const auto write = [p](int bits, std::uint32_t offset, std::uint32_t value) {
    return fmt::format("[io] write{} @ 0x{:08X} = 0x{:08X}", bits, p + offset, value);
  };
  return {read(8, 0),  read(8, 1),   read(16, 2),  read(16, 6),
          read(32, 8), read(32, 12), read(32, 12), write(8, 0, stored),
          write(16, 2, stored), write(32, 4, stored),
          // The SWL at 11, then the SWR at 8.
          read(32, 8), write(32, 8, stored), read(32, 8), write(32, 8, stored)};
}

// Addresses of the hardware region that no device owns, and those outside
// the physical window whose physical address lies there (KSEG2 beside the
// cache control word, the user segment's top), read 0 and drop writes at
// every width, as the bus answers them: in compiled code (the generic path
// first, then as the hardware access it learnt it is) and in the
// interpreter alike.
TEST(MrecExecutor, UnownedHardwareAddressesReadZeroAndDropWrites) {
  struct Region {
    std::uint32_t base;
    std::uint32_t physical;
  };
  const Region regions[] = {{0x1F000000, 0x1F000000}, {0xBFA00000, 0x1FA00000}, {0x9FC00100, 0x1FC00100},
                            {0xFFFE0100, 0x1FFE0100}, {0x7F000000, 0x1F000000}};
  for (const unsigned routine : {ROUTINE_HARDWARE, ROUTINE_HARDWARE_INTERPRETED}) {
    for (const Region& region : regions) {
      SCOPED_TRACE(fmt::format("routine {} at 0x{:08X}", routine, region.base));
      Machine m;
      ChannelLog log("io");
      for (int run = 0; run < 2; ++run) {
        m.core.gpr[4] = region.base;
        m.core.gpr[5] = 0x12345678;
        const ExecutionResult result = m.run(routine);
        EXPECT_EQ(result.reason, Reason::kHostService);
        EXPECT_EQ(result.message, "break");
        EXPECT_EQ(m.core.gpr[2], 0u);
        Lines lines;
        for (const std::string& line : log.take()) {
          if (line.starts_with("[io]")) lines.push_back(line.substr(0, line.find(" (ra=")));
        }
        EXPECT_EQ(lines, hardwareAccessLines(region.physical, 0x12345678)) << "run " << run;
      }
      const psx::cpu::ExecutorCounters& counters = m.core.mrecExecutor().counters();
      EXPECT_EQ(counters.fallbacksByReason[1], routine == ROUTINE_HARDWARE_INTERPRETED ? 2u : 0u)
          << "self-modifying blocks interpreted";
      EXPECT_EQ(m.core.mem_r32(region.base + 4), 0u);
    }
  }
}

// The system's run of a program that catches refused coprocessor
// instructions in its own handler: every exception reaches the handler and
// the run goes on to the program's end.
TEST(MrecExecutor, GuestHandlerTakesCoprocessorExceptions) {
  core_test::Machine m;
  const cpu_test::GuestImage program = cpu_test::loadGuest(m.core, "psx_cpu_coprocessor_traps.exe");
  const ExecutionResult result = m.core.mrecExecutor().executeUntilExit(program.entry, cpu_test::kBudget);
  EXPECT_EQ(result.reason, Reason::kHostService);
  EXPECT_EQ(result.message, "break");
  EXPECT_EQ(m.core.mem_r32(RESULTS + 0x300), static_cast<std::uint32_t>(TRAP_COUNT));
  EXPECT_EQ(m.core.mem_r32(RESULTS), 11u << 2) << "CAUSE of the first";
  EXPECT_EQ(m.core.mrecExecutor().counters().faults, 0u);
}

// This machine has no BIOS handler at the vector: an exception the guest
// installed no handler for ends the run with a fault rather than running
// whatever the vector holds.
TEST(MrecExecutor, ExceptionWithoutAGuestHandlerIsAFault) {
  Machine m;
  m.core.cop0[12] = 0;
  const ExecutionResult result = m.run(ROUTINE_PROJECT);
  EXPECT_EQ(result.reason, Reason::kFault);
  const std::uint32_t epc = m.core.cop0[14];
  EXPECT_EQ(m.core.mem_r32(epc), 0x48840000u) << "EPC names the routine's first MTC2";
  EXPECT_EQ(result.message,
            fmt::format("exception (CAUSE 0x2000002C, EPC 0x{:08X}) with no guest handler at 0x80000080", epc));
}

// A byte or halfword store hands a 32-bit DMA or timer register the whole
// source register, at any lane, while memory keeps only the stored bytes: in
// compiled code and in the interpreter alike.
TEST(MrecExecutor, NarrowStoresWriteWholeDeviceRegisters) {
  constexpr std::uint32_t kStored = 0x12345678;
  struct Word {
    std::uint32_t address;
    std::uint32_t value;
  };
  struct Case {
    const char* what;
    std::uint32_t byteAt;
    std::uint32_t halfAt;
    std::vector<Word> after;
  };
  const Case cases[] = {
      {"DPCR and channel 2's MADR", 0x1F8010F1, 0x1F8010A2, {{0x1F8010F0, kStored}, {0x1F8010A0, kStored & 0xFFFFFF}}},
      {"timer targets", 0x1F801128, 0x1F80110A, {{0x1F801128, 0x5678}, {0x1F801108, 0x5678}}},
      {"memory", 0x80100001, 0x80100006, {{0x80100000, 0x00007800}, {0x80100004, 0x56780000}}},
  };
  for (const unsigned routine : {ROUTINE_NARROW_STORES, ROUTINE_NARROW_STORES_INTERPRETED}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(fmt::format("{} ({})", c.what, routine == ROUTINE_NARROW_STORES ? "compiled" : "interpreted"));
      Machine m;
      m.core.gpr[4] = c.byteAt;
      m.core.gpr[5] = kStored;
      m.core.gpr[6] = c.halfAt;
      const ExecutionResult result = m.run(routine);
      EXPECT_EQ(result.message, "break");
      for (const Word& word : c.after) {
        EXPECT_EQ(m.core.mem_r32(word.address), word.value) << fmt::format("{:08X}", word.address);
      }
    }
  }
}

// The executed-instruction count holds every instruction a run executed,
// whether compiled code or the interpreter ran it, and so does the ledger
// line that shows it.
TEST(MrecExecutor, CountsEveryInstructionCompiledOrInterpreted) {
  struct Case {
    unsigned routine;
    std::uint64_t instructions;
    bool interpreted;
  };
  const Case cases[] = {
      {ROUTINE_NARROW_STORES, 5, false},             // sb, sh, j, nop, then the halt's break
      {ROUTINE_NARROW_STORES_INTERPRETED, 8, true},  // lui, sb, sh, sw, nop, j, nop, break
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.interpreted ? "interpreted" : "compiled");
    Machine m;
    m.core.gpr[4] = 0x80100001;
    m.core.gpr[5] = 0x12345678;
    m.core.gpr[6] = 0x80100006;
    EXPECT_EQ(m.run(c.routine).message, "break");
    const psx::cpu::ExecutorCounters& counters = m.core.mrecExecutor().counters();
    EXPECT_EQ(counters.fallbackInstructions != 0, c.interpreted);
    EXPECT_EQ(counters.executedInstructions, c.instructions);
    EXPECT_NE(psx::cpu::ledgerLines(counters)[0].find(fmt::format(" executed_instructions={} ", c.instructions)),
              std::string::npos)
        << psx::cpu::ledgerLines(counters)[0];
  }
}

TEST(MrecExecutor, BudgetExitOutsideEveryImageIsReported) {
  Machine m;
  const std::uint32_t loop = 0x80100000;
  // addiu t0, t0, 1; beq zero, zero, -1; nop: a loop no image holds.
  m.core.mem_w32(loop, 0x25080001, psx::cpu::ExecutableWriteSource::kDebugger);
  m.core.mem_w32(loop + 4, 0x1000FFFE, psx::cpu::ExecutableWriteSource::kDebugger);
  m.core.mem_w32(loop + 8, 0, psx::cpu::ExecutableWriteSource::kDebugger);
  ChannelLog log("");
  const ExecutionResult result = m.core.mrecExecutor().executeWithBoundary(loop, std::nullopt, false, {30, 0});
  EXPECT_EQ(result.reason, Reason::kBudgetExhausted);
  EXPECT_EQ(log.take(), Lines{fmt::format("[mrec:error] budget exit reported resume pc 0x{:08X}, which is NOT in any "
                                          "loaded code image; guest execution will resume there. 1 of 1 budget "
                                          "exit(s) so far reported a pc outside every code image",
                                          result.pc)});
  EXPECT_EQ(m.core.mrecExecutor().counters().budgetExitsOutsideImage, 1u);
}

TEST(MrecExecutor, RunsCodeRewrittenByItsOwnStores) {
  core_test::Machine m;
  const cpu_test::GuestImage program = cpu_test::loadGuest(m.core, "psx_cpu_self_modifying.exe");
  const ExecutionResult result = m.core.mrecExecutor().executeUntilExit(program.entry, cpu_test::kBudget);
  EXPECT_EQ(result.reason, Reason::kHostService);
  // The routine's answers before, while and after its first word was rewritten.
  EXPECT_EQ(m.core.gpr[16], 1u);
  EXPECT_EQ(m.core.gpr[17], 7u);
  EXPECT_EQ(m.core.gpr[18], 1u);
  EXPECT_EQ(m.core.mrecExecutor().counters().invalidationsBySource[0], 2u) << "the guest's two stores";
}

// Compiled code stores into words that hold no compiled code on its own;
// the words a block covers must be known exactly however they got there or
// were last replaced, or a guest store would leave stale code running.
TEST(MrecExecutor, GuestStoresIntoCompiledCodeRebuildItHoweverTheCodeCameThere) {
  constexpr std::uint32_t kRoutine = 0x80100000;  // addiu v0, zero, n; jr ra; nop
  constexpr std::uint32_t kWriter = 0x80100040;   // sw t1, 0(t0); jr ra; nop
  constexpr std::uint32_t kReturn = 0x80100080;
  constexpr std::uint32_t kData = kRoutine + 12;  // past the routine's delay slot
  const auto answer = [](std::uint32_t n) { return 0x24020000u | n; };
  constexpr auto kDebugger = psx::cpu::ExecutableWriteSource::kDebugger;
  const auto put = [](Core& core, std::uint32_t address, std::initializer_list<std::uint32_t> words) {
    for (const std::uint32_t word : words) {
      core.mem_w32(address, word, kDebugger);
      address += 4;
    }
  };
  const auto call = [&](Machine& m, std::uint32_t entry) {
    m.core.gpr[31] = kReturn;
    const ExecutionResult result = m.core.mrecExecutor().executeWithBoundary(entry, kReturn, false, {1000, 0});
    EXPECT_EQ(result.reason, Reason::kGuestReturn);
    return m.core.gpr[2];
  };
  const auto guestStore = [&](Machine& m, std::uint32_t address, std::uint32_t value) {
    m.core.gpr[8] = address;
    m.core.gpr[9] = value;
    call(m, kWriter);
  };
  struct Case {
    const char* name;
    void (*replace)(Core& core, std::uint32_t address, std::uint32_t word);
  };
  const Case cases[] = {
      {"never replaced", nullptr},
      {"a debugger write", [](Core& core, std::uint32_t address, std::uint32_t word) {
         core.mem_w32(address, word, kDebugger);
       }},
      {"a DMA write", [](Core& core, std::uint32_t address, std::uint32_t word) {
         const auto* bytes = reinterpret_cast<const std::uint8_t*>(&word);
         core.mem_write(address, {bytes, 4}, psx::cpu::ExecutableWriteSource::kDma);
       }},
      {"a restore of all RAM", [](Core& core, std::uint32_t address, std::uint32_t word) {
         std::memcpy(core.ram.data() + (address & Core::kRamWordMask), &word, 4);
         psx::cpu::notifyExecutableWrite(core, {0, Core::kRamBytes}, psx::cpu::ExecutableWriteSource::kSavestate);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    put(m.core, kRoutine, {answer(1), 0x03E00008, 0});
    put(m.core, kWriter, {0xAD090000, 0x03E00008, 0});
    put(m.core, kReturn, {0, 0});
    put(m.core, kData, {0});
    ASSERT_EQ(call(m, kRoutine), 1u);
    if (c.replace != nullptr) {
      c.replace(m.core, kRoutine, answer(2));
      EXPECT_EQ(call(m, kRoutine), 2u) << "the replaced code is rebuilt";
    }
    const psx::cpu::ExecutorCounters before = m.core.mrecExecutor().counters();
    const std::uint64_t revoked = before.revokedBlocks;
    guestStore(m, kData, 0x12345678);
    EXPECT_EQ(m.core.mem_r32(kData), 0x12345678u);
    // Counted as the memory callback it needed no longer would have been.
    const psx::cpu::ExecutorCounters& after = m.core.mrecExecutor().counters();
    EXPECT_EQ(after.revokedBlocks, revoked) << "a store beside the code revokes nothing";
    EXPECT_EQ(after.memoryCallbacks - before.memoryCallbacks, 1u);
    EXPECT_EQ(after.invalidationsBySource[0] - before.invalidationsBySource[0], 1u);
    EXPECT_EQ(after.invalidationCalls - before.invalidationCalls, 1u);
    EXPECT_EQ(after.guardedCalls - before.guardedCalls, 1u);
    guestStore(m, kRoutine, answer(3));
    EXPECT_EQ(call(m, kRoutine), 3u) << "the guest's store over the code is run";
    EXPECT_GT(m.core.mrecExecutor().counters().revokedBlocks, revoked);
  }
}

TEST(MrecExecutor, CountsInvalidationsBySource) {
  Machine m;
  const psx::cpu::ExecutorCounters before = m.core.mrecExecutor().counters();
  m.core.mem_w32(0x80100000, 1, psx::cpu::ExecutableWriteSource::kDebugger);
  m.core.mem_w8(0x80100000, 1, psx::cpu::ExecutableWriteSource::kSavestate);
  const psx::cpu::ExecutorCounters& after = m.core.mrecExecutor().counters();
  EXPECT_EQ(after.invalidations - before.invalidations, 2u);
  EXPECT_EQ(after.invalidationsBySource[4] - before.invalidationsBySource[4], 1u);
  EXPECT_EQ(after.invalidationsBySource[5] - before.invalidationsBySource[5], 1u);
}

}  // namespace
