#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runtime/psx/cpu/execution_ledger.h"
#include "runtime/psx/cpu/guest_call.h"
#include "runtime/psx/cpu/mrec_executor.h"
#include "runtime/psx/present/owner_ledger.h"
#include "tests/runtime/psx/cpu/cpu_machine.h"
#include "tests/runtime/psx/cpu/guest/store_writers.h"

namespace {

using psx::cpu::ExecutionBudget;
using psx::cpu::ExecutionExitReason;

constexpr std::uint32_t kBuffer = 0x80150000;
constexpr ExecutionBudget kWhole{1'000'000, 1'000};
// Short enough to end segments inside loops and between a call and its
// return, so that stores come right after a segment's start.
constexpr ExecutionBudget kSlices{7, 1'000};

struct Case {
  const char* name;
  unsigned routine;
  std::array<std::uint32_t, 2> arguments;
  bool asCall;  // through the guest-call path (a dispatched writer), else run to its BREAK
  ExecutionBudget budget;
};

// What a run leaves behind that the store path decides: memory, every RAM
// word's writer as the present path reads it, and the counts the
// diagnostics show.
struct Outcome {
  std::vector<std::uint8_t> ram;
  std::vector<std::optional<psx::present::GuestWriter>> writers;
  std::vector<std::uint64_t> counts;
  std::uint32_t timerTarget = 0;
};

Outcome outcomeOf(Core& core) {
  Outcome outcome;
  outcome.ram.assign(core.ram.begin(), core.ram.end());
  const psx::present::OwnerLedger& owners = core.ownerLedger();
  outcome.writers.resize(psx::present::OwnerLedger::kRamWords);
  for (std::uint32_t word = 0; word < psx::present::OwnerLedger::kRamWords; ++word) {
    if (const psx::present::GuestWriter* writer = owners.writer(owners.ownerOf(4 * word))) {
      outcome.writers[word] = *writer;
    }
  }
  const psx::cpu::ExecutorCounters& c = core.mrecExecutor().counters();
  outcome.counts = {c.memoryCallbacks,   c.invalidations,   c.invalidationCalls,
                    c.wordsExamined,     c.guardedCalls,    c.blockScans,
                    c.revokedBlocks,     c.deviceClockCommits, c.deviceClockCommitInstructions,
                    c.executedInstructions, c.fallbackInstructions, owners.writerCount()};
  outcome.counts.insert(outcome.counts.end(), c.invalidationsBySource.begin(), c.invalidationsBySource.end());
  outcome.timerTarget = core.mem_r32(0x1F801128);
  return outcome;
}

std::string describe(const std::optional<psx::present::GuestWriter>& writer) {
  if (!writer) return "none";
  return fmt::format("{} block {:08X} function {:08X} dispatched {:08X}", psx::present::writerKindName(writer->kind),
                     writer->blockPc, writer->function, writer->dispatched);
}

void expectSame(const Outcome& booked, const Outcome& plain) {
  EXPECT_EQ(plain.counts, booked.counts);
  EXPECT_EQ(plain.timerTarget, booked.timerTarget);
  EXPECT_TRUE(plain.ram == booked.ram) << "RAM differs";
  int reported = 0;
  for (std::size_t word = 0; word < booked.writers.size() && reported < 8; ++word) {
    const auto& want = booked.writers[word];
    const auto& got = plain.writers[word];
    const bool same = want.has_value() == got.has_value() &&
                      (!want || (want->kind == got->kind && want->blockPc == got->blockPc &&
                                 want->function == got->function && want->dispatched == got->dispatched &&
                                 want->image == got->image));
    if (same) continue;
    ++reported;
    ADD_FAILURE() << fmt::format("word {:08X}: written by {}, expected {}", 4 * word, describe(got), describe(want));
  }
}

// Runs every case in turn, twice each (the second time through the code
// the first compiled), on one machine, with what each left behind.
std::vector<Outcome> runCases(const std::vector<Case>& cases) {
  core_test::Machine machine;
  Core& core = machine.core;
  const cpu_test::GuestImage image = cpu_test::loadGuest(core, "psx_cpu_store_writers.exe");
  const auto routine = [&](unsigned index) { return core.mem_r32(image.base + 4 * index); };
  std::vector<Outcome> outcomes;
  for (const Case& c : cases) {
    for (int pass = 0; pass < 2; ++pass) {
      core.gpr[31] = routine(STORE_WRITERS_HALT);
      if (c.asCall) {
        const auto result = psx::cpu::dispatchGuestWithArguments(core, routine(c.routine), c.arguments, c.budget);
        EXPECT_TRUE(result.returned()) << c.name << ": " << result.message;
        continue;
      }
      core.gpr[4] = c.arguments[0];
      core.gpr[5] = c.arguments[1];
      std::uint32_t pc = routine(c.routine);
      for (int slice = 0; slice < 100'000; ++slice) {
        const psx::cpu::ExecutionResult result = core.mrecExecutor().executeUntilExit(pc, c.budget);
        pc = result.pc;
        if (result.reason == ExecutionExitReason::kBudgetExhausted) continue;
        EXPECT_EQ(result.message, "break") << c.name;
        break;
      }
    }
    outcomes.push_back(outcomeOf(core));
  }
  return outcomes;
}

// A store compiled code hands back only to learn its writer must leave
// what a booked store leaves: the reference machine logs invalidations,
// which keeps every store booked.
TEST(MrecExecutor, StoresLeaveWhatBookedStoresLeave) {
  const std::vector<Case> cases = {
      {"loop", STORE_WRITERS_IN_LOOP, {kBuffer, 40}, true, kWhole},
      {"loop through KSEG1", STORE_WRITERS_IN_LOOP, {kBuffer + 0x20000000u + 0x1000, 40}, false, kWhole},
      {"loop in slices", STORE_WRITERS_IN_LOOP, {kBuffer + 0x2000, 40}, false, kSlices},
      {"calls", STORE_WRITERS_CALLS, {kBuffer + 0x3000, 12}, true, kWhole},
      {"calls in slices", STORE_WRITERS_CALLS, {kBuffer + 0x4000, 12}, false, kSlices},
      {"calls over the first calls", STORE_WRITERS_CALLS, {kBuffer + 0x3010, 5}, false, kWhole},
      {"rewrite", STORE_WRITERS_REWRITE, {kBuffer + 0x5000, 6}, true, kWhole},
      {"rewrite in slices", STORE_WRITERS_REWRITE, {kBuffer + 0x6000, 6}, false, kSlices},
      // Entered again and again, a block stamps the writer it last learnt;
      // a tail shared by two functions must not stamp the other's.
      {"blocks taking turns", STORE_WRITERS_TAKING_TURNS, {kBuffer + 0x7000, 40}, true, kWhole},
      {"blocks taking turns run", STORE_WRITERS_TAKING_TURNS, {kBuffer + 0x8000, 40}, false, kWhole},
      {"blocks taking turns in slices", STORE_WRITERS_TAKING_TURNS, {kBuffer + 0x9000, 40}, false, kSlices},
  };
  const std::vector<Outcome> plain = runCases(cases);
  std::vector<Outcome> booked;
  {
    const cpu_test::ChannelLog invalidations("invalidate");
    booked = runCases(cases);
  }
  ASSERT_EQ(plain.size(), cases.size());
  ASSERT_EQ(booked.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    expectSame(booked[i], plain[i]);
  }
}

}  // namespace
