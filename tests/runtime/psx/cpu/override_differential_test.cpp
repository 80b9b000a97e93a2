/*
 * Checks OverrideDifferential, which shadows sampled calls of selected native overrides. The guest
 * original and the native twin both run from the same machine state, and their registers, RAM,
 * scratchpad, GTE and logged side effects are compared. The machine then goes on from the guest
 * routine's outcome. arm attaches the differential to the core's native dispatcher, which owns it,
 * and configFor builds a config from selectors, sampling counts and a report path. The guest mix
 * stores a0 at a1, writes a0 to the timer 2 target, spills s0 in its frame and returns 3 * a0 + 1;
 * each variant departs from mixRight in one way.
 */
#include "runtime/psx/cpu/override_differential.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "runtime/psx/cpu/executable_write.h"
#include "runtime/psx/cpu/gte.h"
#include "runtime/psx/cpu/native_dispatcher.h"
#include "runtime/psx/cpu/native_override.h"
#include "runtime/psx/gpu/host_packets.h"
#include "tests/runtime/psx/cpu/cpu_machine.h"
#include "tests/support/temp_dir.h"

namespace {

using cpu_test::ChannelLog;
using cpu_test::Machine;
using psx::cpu::DifferentialVerdict;
using psx::cpu::NativeReturn;
using psx::cpu::OverrideDifferential;
using psx::cpu::OverrideDifferentialConfig;
using Reason = psx::cpu::ExecutionExitReason;
using psx::cpu::ExecutableWriteSource;

// A device register: writes to it appear in the side-effect log as device writes.
constexpr std::uint32_t kTimer2Target = 0x1F801128;
// The RAM word where mix stores a0; its physical address 0x100000 is what the "wrong store" detail
// names.
constexpr std::uint32_t kOut = 0x80100000;

// The mix routine, done natively as it should be.
void mixRight(Core& core) {
  const std::uint32_t a0 = core.gpr[4];
  core.mem_w32(core.gpr[5], a0, ExecutableWriteSource::kNative);
  core.mem_w32(kTimer2Target, a0, ExecutableWriteSource::kNative);
  core.gpr[2] = 3 * a0 + 1;
}
void mixWrongResult(Core& core) {
  mixRight(core);
  core.gpr[2] = 3 * core.gpr[4];
}
void mixWrongStore(Core& core) {
  mixRight(core);
  core.mem_w32(core.gpr[5], core.gpr[4] + 1, ExecutableWriteSource::kNative);
}
void mixExtraWrite(Core& core) {
  mixRight(core);
  core.mem_w32(kTimer2Target, 7, ExecutableWriteSource::kNative);
}
void mixClobbersS0(Core& core) {
  mixRight(core);
  core.gpr[16] = 0xBAD;
}
void mixWrongV0(Core& core) {
  mixRight(core);
  core.gpr[2] = 0;
}
// Its own frame, laid out unlike the guest's.
void mixScribblesItsFrame(Core& core) {
  mixRight(core);
  // Writes 64 bytes below sp, inside the dead stack under the entry sp, which the comparison
  // ignores, so this twin still matches.
  core.mem_w32(core.gpr[29] - 64, 0xDEADBEEF, ExecutableWriteSource::kNative);
}
void mixAddsHostPacket(Core& core) {
  mixRight(core);
  const std::uint32_t words[] = {0x02000000, 0, 0};
  // A new host packet is host-side state the replay cannot compare, so the call becomes
  // incomparable.
  core.hostPackets().insertBefore(core, 0x80180000, 0x80180000, words);
}
void mixSetsBaseDepth(Core& core) {
  mixRight(core);
  // Base depth values are put back after the replay and do not count as a difference, so this twin
  // matches.
  core.gte().baseDepthScale = 4.0f;
  core.gte().baseDepthBias = 9.0f;
}
// Installed at the break routine, which never returns. Only the original runs there, so reaching
// this function fails the test.
void neverCalled(Core&) { FAIL() << "the native twin of a routine that never returned ran"; }

OverrideDifferentialConfig configFor(std::string selectors, const std::string& report, std::int64_t first = 16,
                                     std::int64_t every = 64) {
  // An error in the built config fails the test and prints its reason; the config is returned
  // either way.
  OverrideDifferentialConfig config =
      psx::cpu::overrideDifferentialConfigFrom(selectors, first, every, 8192, report);
  EXPECT_FALSE(config.error) << *config.error;
  return config;
}

OverrideDifferential& arm(Machine& m, OverrideDifferentialConfig config) {
  // The dispatcher takes ownership. The returned reference stays usable until the differential is
  // detached or replaced, as the report test does with nullptr.
  m.core.nativeDispatcher().attachDifferential(std::make_unique<OverrideDifferential>(m.core, std::move(config)));
  return *m.core.nativeDispatcher().differential();
}

TEST(OverrideDifferential, JudgesNativeTwinsAgainstTheGuestRoutine) {
  struct Case {
    const char* twin;
    psx::cpu::NativeFunction function;
    NativeReturn nativeReturn;
    DifferentialVerdict verdict;
    std::string detail;  // what the first difference names, or the reason
  };
  // Registers are named by ABI name and memory as a half-open physical range. Side effects are
  // named by index, with both log lengths. With NativeReturn::Void a differing v0 is not compared.
  const Case cases[] = {
      {"right", mixRight, NativeReturn::Value, DifferentialVerdict::kMatch, ""},
      {"wrong result", mixWrongResult, NativeReturn::Value, DifferentialVerdict::kMismatch, "register v0"},
      {"wrong store", mixWrongStore, NativeReturn::Value, DifferentialVerdict::kMismatch, "ram [0x00100000,0x00100001)"},
      {"extra write", mixExtraWrite, NativeReturn::Value, DifferentialVerdict::kMismatch,
       "side effect #1 (logs of 1 and 2 effects)"},
      {"clobbers s0", mixClobbersS0, NativeReturn::Value, DifferentialVerdict::kMismatch, "register s0"},
      {"void, other v0", mixWrongV0, NativeReturn::Void, DifferentialVerdict::kMatch, ""},
      {"wrong v0", mixWrongV0, NativeReturn::Value, DifferentialVerdict::kMismatch, "register v0"},
      {"own frame", mixScribblesItsFrame, NativeReturn::Value, DifferentialVerdict::kMatch, ""},
      {"base depth", mixSetsBaseDepth, NativeReturn::Value, DifferentialVerdict::kMatch, ""},
      {"host packet", mixAddsHostPacket, NativeReturn::Value, DifferentialVerdict::kIncomparable,
       "native path changed host-side state: host packets"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.twin);
    const test_support::TempDir dir;
    Machine m;
    OverrideDifferential& differential = arm(m, configFor("mix", dir.file("report.json")));
    psx::cpu::installNativeOverride(m.core, m.routine(ROUTINE_MIX), "mix", c.function, c.nativeReturn);
    // s0 and the timer target start at known values, so a clobbered register or a stray device
    // write shows.
    m.core.gpr[16] = 0x5A5A5A5A;
    m.core.mem_w32(kTimer2Target, 0, ExecutableWriteSource::kNative);

    // In the guest, mix(5, kOut) gives 3 * 5 + 1 = 16 and stores 5 at kOut.
    const psx::cpu::ExecutionResult result = m.call(ROUTINE_CALL_MIX, {5, kOut});

    EXPECT_EQ(result.reason, Reason::kGuestReturn);
    EXPECT_EQ(m.core.gpr[2], 16u) << "the machine goes on from the guest routine";
    EXPECT_EQ(m.core.gpr[16], 0x5A5A5A5Au);
    EXPECT_EQ(m.core.mem_r32(kOut), 5u);
    EXPECT_EQ(m.core.mem_r32(kTimer2Target) & 0xFFFF, 5u) << "the device saw the guest's write only";
    EXPECT_EQ(m.core.gte().baseDepthScale, 1.0f) << "the replay's base depth was put back";
    EXPECT_EQ(m.core.gte().baseDepthBias, 0.0f);
    m.core.hostPackets().select(0x80180000);
    EXPECT_EQ(m.core.hostPackets().selectedCount(), 0u) << "the replay added no host packet";

    // Each called override gets one key. The first call falls within the default first 16, so it
    // is sampled.
    ASSERT_EQ(differential.keys().size(), 1u);
    const psx::cpu::DifferentialKeyStats& stats = differential.keys()[0];
    EXPECT_EQ(stats.sampled, 1u);
    EXPECT_EQ(stats.lastVerdict, c.verdict);
    if (c.verdict == DifferentialVerdict::kMismatch) {
      ASSERT_TRUE(stats.firstMismatch && stats.firstMismatch->first);
      EXPECT_EQ(stats.firstMismatch->first->what, c.detail);
      EXPECT_EQ(stats.firstMismatchCall, 1u);
    } else if (c.verdict == DifferentialVerdict::kIncomparable) {
      EXPECT_EQ(stats.incomparableByReason.count(c.detail), 1u);
    }
    // Every case but the incomparable one ignores some dead-stack bytes, because the guest
    // original spills s0 below its entry sp.
    EXPECT_EQ(stats.deadStackBytesIgnored > 0, c.verdict != DifferentialVerdict::kIncomparable)
        << "the guest's spill of s0 is in its own frame";
  }
}

TEST(OverrideDifferential, ExtraEffectNamesTheEndedLog) {
  const test_support::TempDir dir;
  Machine m;
  OverrideDifferential& differential = arm(m, configFor("mix", dir.file("report.json")));
  psx::cpu::installNativeOverride(m.core, m.routine(ROUTINE_MIX), "mix", mixExtraWrite, NativeReturn::Value);
  m.call(ROUTINE_CALL_MIX, {5, kOut});
  const psx::cpu::DifferentialDifference& first = *differential.keys()[0].firstMismatch->first;
  // The native log holds one more effect than the original's, so the original's side reads as an
  // ended log.
  EXPECT_EQ(first.original, "(none: log ended)");
  EXPECT_EQ(first.native, "device-write 32-bit @0x1F801128 = 0x00000007");
}

TEST(OverrideDifferential, OriginalThatNeverReturnsIsIncomparableAndLeftAsItStopped) {
  const test_support::TempDir dir;
  Machine m;
  const std::uint32_t address = m.routine(ROUTINE_BREAK);
  // A selector may be a hex address instead of an override name.
  OverrideDifferential& differential = arm(m, configFor(fmt::format("0x{:08X}", address), dir.file("report.json")));
  psx::cpu::installNativeOverride(m.core, address, "break", neverCalled, NativeReturn::Value);
  const psx::cpu::ExecutionResult result = m.run(ROUTINE_BREAK);
  EXPECT_NE(result.reason, Reason::kGuestReturn);
  // The break routine set v0 = 5 before stopping, and the machine is left there. The key records
  // one incomparable reason starting "original did not return: ".
  EXPECT_EQ(m.core.gpr[2], 5u) << "the guest routine ran up to its BREAK";
  ASSERT_EQ(differential.keys().size(), 1u);
  const auto& reasons = differential.keys()[0].incomparableByReason;
  ASSERT_EQ(reasons.size(), 1u);
  EXPECT_EQ(reasons.begin()->first.rfind("original did not return: ", 0), 0u) << reasons.begin()->first;
}

void timesTen(Core& core) { core.gpr[2] = core.gpr[4] * 10; }
void callsNothing(Core& core) { core.gpr[2] = core.gpr[4] * 10 + 1; }

TEST(OverrideDifferential, OverridesCalledWhileShadowingRunAsUsualUncounted) {
  const test_support::TempDir dir;
  Machine m;
  // Both routines are selected. call-double's guest original calls double, which runs as the
  // native timesTen without being sampled.
  OverrideDifferential& differential = arm(m, configFor("double,call-double", dir.file("report.json")));
  psx::cpu::installNativeOverride(m.core, m.routine(ROUTINE_DOUBLE), "double", timesTen, NativeReturn::Value);
  psx::cpu::installNativeOverride(m.core, m.routine(ROUTINE_CALL_DOUBLE), "call-double", callsNothing,
                                  NativeReturn::Value);
  ASSERT_EQ(m.call(ROUTINE_CALL_DOUBLE, {2}).reason, Reason::kGuestReturn);
  // The native double gives 2 * 10 = 20, and call-double's +1 makes 21.
  EXPECT_EQ(m.core.gpr[2], 21u) << "the guest original called the native double";
  ASSERT_EQ(differential.keys().size(), 1u) << "the nested override was not counted";
  EXPECT_EQ(differential.keys()[0].name, "call-double");
  // The guest's nested native call is logged as a side effect the twin lacks, so the logs hold 1
  // and 0 effects.
  EXPECT_EQ(differential.keys()[0].firstMismatch->first->what, "side effect #0 (logs of 1 and 0 effects)")
      << "the twin made no nested call where the guest made one";
}

TEST(OverrideDifferential, SamplesTheFirstCallsThenEveryKth) {
  struct Case {
    std::int64_t first;
    std::int64_t every;
    unsigned calls;
    std::vector<unsigned> sampled;
  };
  // Sampling takes the first `first` calls, then every multiple of `every`. With 16 and 64 over
  // 130 calls that is calls 1-16, 64 and 128. every = 0 samples only the first calls, and first 1
  // with every 3 gives calls 1, 3 and 6.
  const Case cases[] = {
      {16, 64, 130, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 64, 128}},
      {0, 1, 4, {1, 2, 3, 4}},
      {2, 0, 6, {1, 2}},
      {1, 3, 7, {1, 3, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("first {} every {}", c.first, c.every));
    const test_support::TempDir dir;
    Machine m;
    OverrideDifferential& differential = arm(m, configFor("mix", dir.file("report.json"), c.first, c.every));
    psx::cpu::installNativeOverride(m.core, m.routine(ROUTINE_MIX), "mix", mixRight, NativeReturn::Value);
    std::vector<unsigned> sampled;
    for (unsigned call = 1; call <= c.calls; ++call) {
      // The key appears only after the first call, so the count before that call is 0.
      const std::uint64_t before = differential.keys().empty() ? 0 : differential.keys()[0].sampled;
      ASSERT_EQ(m.call(ROUTINE_CALL_MIX, {call, kOut}).reason, Reason::kGuestReturn);
      ASSERT_EQ(m.core.gpr[2], 3 * call + 1);
      if (differential.keys()[0].sampled != before) sampled.push_back(call);
    }
    EXPECT_EQ(sampled, c.sampled);
    EXPECT_EQ(differential.keys()[0].callsSeen, c.calls);
    // mixRight always matches, so every sample counts as a match.
    EXPECT_EQ(differential.keys()[0].match, c.sampled.size());
  }
}

// Fills the snapshot's RAM and scratchpad with a pattern the other differs from.
struct Pair {
  psx::cpu::MachineSnapshot original;
  psx::cpu::MachineSnapshot native;
  psx::cpu::ExecutionResult result;
  // Both snapshots start zeroed, so only the bytes set by differ compare unequal.
  Pair() {
    std::memset(original.ram.get(), 0, Core::kRamBytes);
    std::memset(native.ram.get(), 0, Core::kRamBytes);
    std::memset(original.scratchpad.get(), 0, Core::kScratchpadBytes);
    std::memset(native.scratchpad.get(), 0, Core::kScratchpadBytes);
  }
  void differ(std::uint32_t begin, std::uint32_t end) {
    for (std::uint32_t at = begin; at < end; ++at) {
      // Addresses from 0x1F800000 up are scratchpad offsets; lower ones index RAM directly as
      // physical addresses.
      if (at >= 0x1F800000) {
        native.scratchpad[at - 0x1F800000] = 0xAB;
      } else {
        native.ram[at] = 0xAB;
      }
    }
  }
  psx::cpu::DifferentialOutcome judge(std::uint32_t sp, std::uint32_t bytes) const {
    // Both sides share the same result and an empty effect log, so only the snapshots differ. {sp,
    // bytes} gives the entry sp and the size of the dead-stack window below it.
    return psx::cpu::judgeCompletedCall({original, result, {}}, {native, result, {}}, {sp, bytes},
                                        NativeReturn::Value);
  }
};

TEST(OverrideDifferential, IgnoresOnlyTheDeadStackWindowBelowTheEntrySp) {
  struct Case {
    const char* what;
    std::uint32_t sp;
    std::uint32_t begin, end;  // the differing bytes
    std::uint64_t ignored;
    std::uint32_t ranges;
    std::string first;
  };
  // The window is [sp - 0x100, sp), taken physically. For sp 0x80001010 it is [0xF10, 0x1010), so
  // 0x100 bytes of [0xF00, 0x1020) are ignored and two runs remain. For sp 0x80000010 it clips to
  // [0, 0x10). sp 0x80600100 mirrors 0x100 and covers [0xF0, 0x100). sp 0x1F000000 is in neither
  // memory, so nothing is ignored.
  const Case cases[] = {
      {"inside the window", 0x801FFF00, 0x1FFF00 - 100, 0x1FFF00 - 90, 10, 0, ""},
      {"at and above sp", 0x801FFF00, 0x1FFF00, 0x1FFF04, 0, 1, "ram [0x001FFF00,0x001FFF04)"},
      {"across both ends", 0x80001010, 0x0F00, 0x1020, 0x100, 2, "ram [0x00000F00,0x00000F10)"},
      {"window clipped at RAM's start", 0x80000010, 0x0, 0x20, 0x10, 1, "ram [0x00000010,0x00000020)"},
      {"scratchpad stack", 0x1F800100, 0x1F800000, 0x1F800104, 0x100, 1, "scratchpad [0x1F800100,0x1F800104)"},
      {"sp nowhere", 0x1F000000, 0x10, 0x14, 0, 1, "ram [0x00000010,0x00000014)"},
      {"mirror of RAM", 0x80600100, 0xF0, 0x100, 0x10, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pair pair;
    pair.differ(c.begin, c.end);
    const psx::cpu::DifferentialOutcome outcome = pair.judge(c.sp, 0x100);
    EXPECT_EQ(outcome.deadStackBytesIgnored, c.ignored);
    EXPECT_EQ(outcome.memoryRangesDiffering, c.ranges);
    EXPECT_EQ(outcome.first ? outcome.first->what : "", c.first);
  }
}

TEST(OverrideDifferential, ShowsSixteenBytesAndKeepsNineDifferences) {
  Pair pair;
  pair.differ(0x100, 0x120);
  for (const unsigned index : {16u, 17u, 18u, 19u, 20u, 21u, 22u, 23u, 28u, 29u}) pair.native.registers.gpr[index] = index;
  // A window of 0 bytes ignores nothing.
  const psx::cpu::DifferentialOutcome outcome = pair.judge(0x80001000, 0);
  // Ten registers differ. The outcome keeps the first and eight more, nine in all, so sp and the
  // memory run are counted but not kept.
  EXPECT_EQ(outcome.registersDiffering, 10u) << "s0 to s7, gp, sp";
  EXPECT_EQ(outcome.first->what, "register s0");
  ASSERT_EQ(outcome.more.size(), 8u);
  EXPECT_EQ(outcome.more.back().what, "register gp") << "sp and the memory are counted, not kept";
  EXPECT_EQ(outcome.memoryBytesDiffering, 0x20u);

  Pair memory;
  memory.differ(0x100, 0x120);
  const psx::cpu::DifferentialOutcome shown = memory.judge(0x80001000, 0);
  // Memory is shown as hex of the first 16 bytes, followed by the run's total length.
  EXPECT_EQ(shown.first->original, "00000000000000000000000000000000... (16 of 32 bytes shown)");
  EXPECT_EQ(shown.first->native, "ABABABABABABABABABABABABABABABAB... (16 of 32 bytes shown)");
}

TEST(OverrideDifferential, GteRegistersCompareAsTheyAreRead) {
  struct Case {
    unsigned index;
    std::uint32_t a, b;
    bool differs;
  };
  // Only the value a read returns counts: a differing upper half is a difference at index 0 but
  // not at 1 or 7.
  const Case cases[] = {
      {1, 0x00001234, 0xFFFF1234, false},  // VZ0 reads sign-extended from 16 bits
      {7, 0x00001234, 0x55551234, false},  // OTZ reads zero-extended
      {0, 0x00001234, 0xFFFF1234, true},
      {63, 1, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    Pair pair;
    std::memcpy(pair.original.gte.registers.data() + 4 * c.index, &c.a, 4);
    std::memcpy(pair.native.gte.registers.data() + 4 * c.index, &c.b, 4);
    const psx::cpu::DifferentialOutcome outcome = pair.judge(0x80001000, 0);
    EXPECT_EQ(outcome.registersDiffering, c.differs ? 1u : 0u);
  }
}

// Answers every call wrongly once, then floods the journal.
unsigned floodCalls = 0;
void mixThenFlood(Core& core) {
  mixRight(core);
  // The first call returns a wrong v0. Each later call reads a device register one more time than
  // the per-call side-effect bound allows.
  if (floodCalls++ == 0) {
    core.gpr[2] = 0;
    return;
  }
  for (std::size_t i = 0; i <= psx::cpu::kMaxSideEffectsPerCall; ++i) core.deviceRead(0x1F801120, 4);
}

TEST(OverrideDifferential, JournalBoundFaultNamesItsOwnFirstCall) {
  const test_support::TempDir dir;
  Machine m;
  floodCalls = 0;
  OverrideDifferential& differential = arm(m, configFor("mix", dir.file("report.json")));
  psx::cpu::installNativeOverride(m.core, m.routine(ROUTINE_MIX), "mix", mixThenFlood, NativeReturn::Value);
  for (std::uint32_t call = 1; call <= 2; ++call) {
    ASSERT_EQ(m.call(ROUTINE_CALL_MIX, {call, kOut}).reason, Reason::kGuestReturn);
    EXPECT_EQ(m.core.gpr[2], 3 * call + 1);
  }
  const psx::cpu::DifferentialKeyStats& stats = differential.keys()[0];
  // Both calls mismatch but only the second hits the journal bound, and each kind keeps its own
  // first call.
  EXPECT_EQ(stats.mismatch, 2u);
  EXPECT_EQ(stats.journalBoundFaults, 1u);
  EXPECT_EQ(stats.firstMismatchCall, 1u);
  EXPECT_EQ(stats.firstJournalBoundCall, 2u);
  const std::vector<std::string> failures = psx::cpu::failuresOf(differential);
  ASSERT_EQ(failures.size(), 2u);
  // The failure text gives the bound as 1048576 effects.
  EXPECT_NE(failures[1].find("reached the 1048576-effect per-call journal bound; first at call 2: native path"),
            std::string::npos)
      << failures[1];
  EXPECT_NE(differential.reportJson(false).find("\"first_journal_bound\": {\"call\": 2, \"path\": \"native\""),
            std::string::npos);
}

std::string golden(const std::string& name) { return test_support::readText(std::string(GOLDEN_DIR) + "/" + name); }

TEST(OverrideDifferentialReport, MatchesTheGoldenReports) {
  const test_support::TempDir dir;
  const std::string path = dir.file("diff/report.json");
  {
    Machine m;
    ChannelLog log("override-diff");
    // Three selectors: mix, a name with no override and the break routine's address. After one
    // mismatching call and one that never returns, the summary counts 2 keys called and 3
    // failures.
    arm(m, configFor(fmt::format("mix,nobody,0x{:08X}", m.routine(ROUTINE_BREAK)), path));
    // Arming writes the report at once, before any call.
    EXPECT_EQ(test_support::readText(path), golden("differential_armed.json"));
    psx::cpu::installNativeOverride(m.core, m.routine(ROUTINE_MIX), "mix", mixWrongResult, NativeReturn::Value);
    psx::cpu::installNativeOverride(m.core, m.routine(ROUTINE_BREAK), "break", neverCalled, NativeReturn::Value);
    m.call(ROUTINE_CALL_MIX, {5, kOut});
    m.run(ROUTINE_BREAK);
    // Detaching the differential writes the complete report and logs the summary.
    m.core.nativeDispatcher().attachDifferential(nullptr);
    const std::vector<std::string> lines = log.take();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "[override-diff] summary: 3 selector(s), 2 override key(s) called, 3 failure(s); report " +
                            path),
              lines.end());
  }
  // The complete report is checked after the machine is gone. Only report.json is left in the
  // directory, because it is written through a temporary sibling.
  EXPECT_EQ(test_support::readText(path), golden("differential_complete.json"));
  EXPECT_EQ(test_support::entryNames(dir.file("diff")), std::vector<std::string>{"report.json"})
      << "the report replaces the file through a sibling that is gone";
}

TEST(OverrideDifferentialReport, AnUnwritableReportIsLoggedAndTheRunGoesOn) {
  const test_support::TempDir dir;
  Machine m;
  ChannelLog log("override-diff");
  // A directory where the file should be.
  OverrideDifferential& differential = arm(m, configFor("mix", dir.path()));
  psx::cpu::installNativeOverride(m.core, m.routine(ROUTINE_MIX), "mix", mixRight, NativeReturn::Value);
  // A failed report write is logged on the override-diff channel and stops neither the call nor
  // the sampling.
  EXPECT_EQ(m.call(ROUTINE_CALL_MIX, {5, kOut}).reason, Reason::kGuestReturn);
  EXPECT_EQ(differential.keys()[0].match, 1u);
  const std::vector<std::string> lines = log.take();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("could not write the report: ") != std::string::npos;
  }));
}

}  // namespace
