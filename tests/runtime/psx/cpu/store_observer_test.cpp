/*
 * Tests the store observer: arming it from the CORVANE_STORE_OBSERVE knob through
 * configureStoreObserver and the log lines that produces, the executor's refusals while the
 * machine runs or when given a callback without PCs, and how recordObservation counts entries and
 * how reportStoreObserver prints them. Each knob case sets the runtime override, captures the log,
 * then clears the knob so the next Machine starts unarmed.
 */
#include "runtime/psx/cpu/store_observer.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/psx/config/runtime_override.h"
#include "runtime/psx/cpu/gte.h"
#include "runtime/psx/cpu/mrec_executor.h"
#include "tests/runtime/psx/cpu/cpu_machine.h"

namespace {

using cpu_test::ChannelLog;
using cpu_test::Lines;
using cpu_test::Machine;
using psx::cpu::StoreObserverStatus;

constexpr const char* kKnob = "CORVANE_STORE_OBSERVE";

// Builds the knob value for count consecutive word PCs from 0x80010000, as bare hex joined by
// commas; pcList(2) gives "80010000,80010004".
std::string pcList(int count) {
  std::string list;
  for (int i = 0; i < count; ++i) list += fmt::format("{}{:X}", i == 0 ? "" : ",", 0x80010000 + 4 * i);
  return list;
}

TEST(StoreObserver, ArmsFromItsKnobOrRefuses) {
  struct Case {
    std::string value;
    bool armed;
    Lines lines;
  };
  Lines eight = {"[store-observe] watching 8 store-instruction PC(s)"};
  for (int i = 0; i < 8; ++i) eight.push_back(fmt::format("[store-observe]   [{}] store PC 0x{:08X}", i, 0x80010000 + 4 * i));
  // The first three cases are refused while the knob is parsed. The PC that is not a multiple of
  // four and the duplicated PC pass the parse and fail only when the executor arms, logged with
  // status 1. Eight PCs is the most that arms.
  const Case cases[] = {
      {"", false, {}},
      {"8001xyz", false, {"[store-observe:error] refusing CORVANE_STORE_OBSERVE: not a list of hex store PCs"}},
      {pcList(9), false, {"[store-observe:error] refusing CORVANE_STORE_OBSERVE: more than 8 store PCs"}},
      {"80010002", false, {"[store-observe:error] could not arm the store observer (status 1)"}},
      {"80010000,80010000", false, {"[store-observe:error] could not arm the store observer (status 1)"}},
      {pcList(8), true, eight},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Machine m;
    ASSERT_TRUE(psx::config::set_runtime(kKnob, c.value.empty() ? " " : c.value));
    ChannelLog log("");
    psx::cpu::configureStoreObserver(m.core);
    EXPECT_EQ(log.take(), c.lines);
    EXPECT_EQ(m.core.mrecExecutor().storeObserverReport().armed, c.armed);
    psx::config::clear_runtime(kKnob);
  }
}

void armFromInsideTheRun(Core& core, const psx::cpu::GteCommand&, void* status) {
  const std::uint32_t pc = 0x80010000;
  *static_cast<StoreObserverStatus*>(status) =
      core.mrecExecutor().configureStoreObserver({&pc, 1}, [](const psx::cpu::StoreObservation&, void*) {}, nullptr);
}

// The status starts at kDone, so kBusy can only come from the call the GTE observer makes during
// ROUTINE_PROJECT; the refused call must also leave the observer unarmed.
TEST(StoreObserver, IsBusyWhileTheMachineRuns) {
  Machine m;
  StoreObserverStatus status = StoreObserverStatus::kDone;
  m.core.gte().observer.before = armFromInsideTheRun;
  m.core.gte().observer.user = &status;
  ASSERT_TRUE(m.call(ROUTINE_PROJECT, {0, 0}).returned());
  EXPECT_EQ(status, StoreObserverStatus::kBusy);
  EXPECT_FALSE(m.core.mrecExecutor().storeObserverReport().armed);
}

// Only a callback with no PCs is refused; no PCs and no callback together succeed.
TEST(StoreObserver, RefusesACallbackWithoutPcs) {
  Machine m;
  EXPECT_EQ(m.core.mrecExecutor().configureStoreObserver({}, [](const psx::cpu::StoreObservation&, void*) {}, nullptr),
            StoreObserverStatus::kInvalid);
  EXPECT_EQ(m.core.mrecExecutor().configureStoreObserver({}, nullptr, nullptr), StoreObserverStatus::kDone);
}

TEST(StoreObserver, CountsWritesAndReportsThem) {
  psx::cpu::StoreObserverReport report;
  report.armed = true;
  report.count = 3;
  report.entries[0].pc = 0x80010010;
  report.entries[1].pc = 0x80010020;
  report.entries[2].pc = 0x80010030;
  report.translatedInstructions = 900;
  std::uint32_t gpr[32] = {};
  // Each call puts the store's base in $r4 and its value in $r5 before recording. With base
  // 0x80100000, the value 0xCAFE0000 + base wraps to 0x4B0E0000 and the address is base - 4 =
  // 0x800FFFFC, as the report shows.
  const auto observe = [&](std::uint32_t pc, psx::cpu::StorePhase phase, std::uint32_t base) {
    gpr[4] = base;
    gpr[5] = 0xCAFE0000 + base;
    psx::cpu::StoreObservation o;
    o.pc = pc;
    o.phase = phase;
    o.instruction = 0xAC85FFFC;  // sw a1, -4(a0)
    o.gpr = gpr;
    return psx::cpu::recordObservation(report, o);
  };
  EXPECT_TRUE(observe(0x80010010, psx::cpu::StorePhase::kBefore, 0x80100000));
  // A kBefore and a kAfter at the same PC count as one execution of entry [0].
  EXPECT_TRUE(observe(0x80010010, psx::cpu::StorePhase::kAfter, 0x80100000));
  EXPECT_TRUE(observe(0x80010020, psx::cpu::StorePhase::kBefore, 0x80100000));
  // The second base moves entry [1]'s address, so its report keeps the first write and counts one
  // address change.
  EXPECT_TRUE(observe(0x80010020, psx::cpu::StorePhase::kBefore, 0x80200000));
  // A PC outside the report's entries is not recorded: it returns false and counts as unmatched,
  // not as an observation, so the four matched calls give observations=4.
  EXPECT_FALSE(observe(0x80010040, psx::cpu::StorePhase::kBefore, 0));
  EXPECT_EQ(report.observations, 4u);
  EXPECT_EQ(report.unmatched, 1u);
  ChannelLog log("");
  psx::cpu::reportStoreObserver(report);
  EXPECT_EQ(log.take(),
            (Lines{"[store-observe] report: armed=yes store_pcs=3 jit_instructions=900 fallback_instructions=0 "
                   "observations=4",
                   "[store-observe]   [0] store PC 0x80010010 executed 1 time(s)",
                   "[store-observe]       last write: address=0x800FFFFC value=0x4B0E0000 (base $r4, disp -4, from "
                   "$r5)",
                   "[store-observe]   [1] store PC 0x80010020 executed 2 time(s)",
                   "[store-observe]       last write: address=0x801FFFFC value=0x4B1E0000 (base $r4, disp -4, from "
                   "$r5); 1 further address change(s)",
                   "[store-observe]       first write: address=0x800FFFFC value=0x4B0E0000 (the store moved)",
                   "[store-observe]   [2] store PC 0x80010030 never executed in 900 JIT instruction(s)"}));
}

// A default report is unarmed, and an unarmed report logs nothing.
TEST(StoreObserver, ReportsNothingWhenNeverArmed) {
  ChannelLog log("");
  psx::cpu::reportStoreObserver({});
  EXPECT_EQ(log.take(), Lines{});
}

}  // namespace
