/*
 * Tests SideEffectJournal, which records device reads and writes, BIOS calls, syscalls, nested
 * overrides, platform services and pending work for a single call, in one of three modes. The
 * original path performs and records these effects. The native path answers device reads from the
 * record of a guest run and refuses host services that run did not make. The discarded path stops
 * with DiscardedRunTouchedDevice at its first device access. A Scope ties a journal to a core so
 * the machine's memory, syscall, BIOS and override paths consult it; the later cases run real
 * guest code under each mode. The tests also check effect descriptions, the first reason an
 * original or native path became unreplayable, withheld services, and the per-call bound.
 */
#include "runtime/psx/cpu/side_effect_journal.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "runtime/psx/cpu/mrec_executor.h"
#include "runtime/psx/frame/timing.h"
#include "runtime/psx/gpu/gpu_device.h"
#include "runtime/psx/cpu/native_override.h"
#include "tests/runtime/psx/cpu/cpu_machine.h"

namespace {

using cpu_test::Machine;
using psx::cpu::DiscardedRunTouchedDevice;
using psx::cpu::JournalBoundExceeded;
using psx::cpu::SideEffect;
using psx::cpu::SideEffectJournal;
using psx::cpu::SideEffectKind;
using psx::cpu::SideEffectMode;
using Reason = psx::cpu::ExecutionExitReason;
using Kind = SideEffectKind;
using Mode = SideEffectMode;

TEST(SideEffectJournal, DescribesEffects) {
  struct Case {
    SideEffect effect;
    const char* text;
  };
  // Widths are given in bytes but printed in bits, device values as eight hex digits, and BIOS and
  // syscall effects print their function. A kind outside the enum prints "unknown".
  const Case cases[] = {
      {{Kind::kDeviceRead, 0x1F801814, 4, 0x1C000000}, "device-read 32-bit @0x1F801814 = 0x1C000000"},
      {{Kind::kDeviceWrite, 0x1F801074, 2, 1}, "device-write 16-bit @0x1F801074 = 0x00000001"},
      {{Kind::kBiosCall, 0xB0, 0, 0x3D}, "bios-call @0x000000B0 function 0x3D"},
      {{Kind::kSyscall, 0x80010040, 0, 3}, "syscall @0x80010040 function 0x3"},
      {{Kind::kNestedOverride, 0x80012000, 0, 0}, "nested-override @0x80012000"},
      {{Kind::kPendingWork, 0, 0, 0}, "pending-work @0x00000000"},
      {{static_cast<Kind>(9), 0, 0, 0}, "unknown"},
  };
  for (const Case& c : cases) EXPECT_EQ(psx::cpu::describeSideEffect(c.effect), c.text);
  // The path name of a mode outside the enum is also "unknown".
  EXPECT_STREQ(psx::cpu::sideEffectPathName(static_cast<Mode>(3)), "unknown");
}

TEST(SideEffectJournal, NativeReadsAreAnsweredFromTheGuestRunsRecord) {
  struct Case {
    const char* name;
    std::vector<SideEffect> record;
    std::uint32_t value;
  };
  // The native answer comes from the record entry at the same position if it is a read of the same
  // register and width (7, not the later 8). Otherwise it is the last such read anywhere in the
  // record (9, skipping the 16-bit 6), and 0 when there is none.
  const Case cases[] = {
      {"the read at the same position", {{Kind::kDeviceRead, 0x1F801814, 4, 7}, {Kind::kDeviceRead, 0x1F801814, 4, 8}},
       7},
      {"a write there: the last read of the register",
       {{Kind::kDeviceWrite, 0x1F801814, 4, 1}, {Kind::kDeviceRead, 0x1F801814, 4, 5},
        {Kind::kDeviceRead, 0x1F801814, 2, 6}, {Kind::kDeviceRead, 0x1F801814, 4, 9}},
       9},
      {"no read of that register and width", {{Kind::kDeviceRead, 0x1F801814, 2, 6}}, 0},
      {"an empty record", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SideEffectJournal journal(Mode::kNative, c.record);
    EXPECT_EQ(journal.replayDeviceRead(0x1F801814, 4), c.value);
    // Every answered read is also appended to the journal's own effects with the value it
    // returned.
    EXPECT_EQ(journal.effects().back(), (SideEffect{Kind::kDeviceRead, 0x1F801814, 4, c.value}));
  }
}

TEST(SideEffectJournal, HostServicesByMode) {
  struct Case {
    const char* name;
    Mode mode;
    SideEffect recorded;
    SideEffect service;
    bool hostState;
    bool admitted;
    const char* reason;  // null: none
  };
  const SideEffect nested{Kind::kNestedOverride, 0x80012000, 0, 0};
  const SideEffect platform{Kind::kPlatformService, 0x80013000, 0, 0};
  // The original path admits every service, but a platform service marks it unreplayable. The
  // native path admits a nested override only when the record made it, and refuses a platform
  // service while marking it unreplayable even though it was recorded. A discarded run admits a
  // service that keeps no host state.
  const Case cases[] = {
      {"original nested override", Mode::kOriginal, {}, nested, false, true, nullptr},
      {"native nested override the guest run made", Mode::kNative, nested, nested, false, true, nullptr},
      {"native nested override it did not", Mode::kNative, platform, nested, false, false, nullptr},
      {"original platform service", Mode::kOriginal, {}, platform, false, true,
       "original path performed platform-service @0x80013000"},
      {"native platform service", Mode::kNative, platform, platform, false, false,
       "native path performed platform-service @0x80013000"},
      {"discarded service keeping no host state", Mode::kDiscarded, {}, platform, false, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SideEffect record[] = {c.recorded};
    SideEffectJournal journal(c.mode, record);
    EXPECT_EQ(journal.admitHostService(c.service.kind, c.service.address, c.service.value, c.hostState), c.admitted);
    // The service is journaled whether or not it was admitted.
    EXPECT_EQ(journal.effects().back(), c.service);
    EXPECT_EQ(journal.unreplayable().has_value(), c.reason != nullptr);
    if (c.reason) {
      EXPECT_EQ(*journal.unreplayable(), c.reason);
    }
  }
}

// After the first reason is set, later services and pending work are still admitted, but they
// never replace that reason.
TEST(SideEffectJournal, KeepsOnlyTheFirstReason) {
  SideEffectJournal journal(Mode::kOriginal, {});
  EXPECT_TRUE(journal.admitHostService(Kind::kPlatformService, 0x80013000, 0, false));
  EXPECT_TRUE(journal.admitHostService(Kind::kBiosCall, 0xB0, 0x3D, true));
  EXPECT_EQ(journal.unreplayable(), "original path performed platform-service @0x80013000");
  EXPECT_TRUE(journal.admitPendingWork());
  EXPECT_EQ(journal.unreplayable(), "original path performed platform-service @0x80013000");
}

TEST(SideEffectJournal, DiscardedRunSkipsWithheldServicesAndStopsAtHostState) {
  Machine m;
  SideEffectJournal journal(Mode::kDiscarded, {});
  const SideEffectJournal::Scope scope(m.core, journal);
  const std::uint32_t withheld[] = {0x80013000};
  journal.withhold(withheld);
  // A withheld address is refused quietly and does not count as the run's stop.
  EXPECT_FALSE(journal.admitHostService(Kind::kPlatformService, 0x80013000, 0, true));
  EXPECT_FALSE(journal.discardStop());
  // A service that keeps host state and is not withheld stops the discarded run. The stop is
  // recorded with value 0, not the value passed in.
  EXPECT_THROW(journal.admitHostService(Kind::kPadWorkArea, 0x80014000, 0, true), DiscardedRunTouchedDevice);
  EXPECT_EQ(journal.discardStop(), (SideEffect{Kind::kPadWorkArea, 0x80014000, 0, 0}));
}

// After kMaxSideEffectsPerCall effects the next one is refused and left out of the log. Only a
// native path outside compiled code can raise JournalBoundExceeded; in compiled code or on the
// original path the violation is only recorded, with stopped false.
TEST(SideEffectJournal, TheBoundRefusesTheNextEffect) {
  struct Case {
    const char* name;
    Mode mode;
    bool translated;
    bool raises;
  };
  const Case cases[] = {
      {"native call in native code", Mode::kNative, false, true},
      {"native call inside compiled code", Mode::kNative, true, false},
      {"original call", Mode::kOriginal, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    SideEffectJournal journal(c.mode, {});
    const SideEffectJournal::Scope scope(m.core, journal);
    std::optional<SideEffectJournal::TranslatedExecutionScope> translated;
    // Emplacing the scope marks the core as running compiled code for the rest of this case.
    if (c.translated) translated.emplace(m.core);
    for (std::size_t i = 0; i < psx::cpu::kMaxSideEffectsPerCall; ++i) journal.recordDeviceRead(0x1F801814, 4, 0);
    EXPECT_FALSE(journal.boundViolation());
    bool raised = false;
    try {
      journal.admitDeviceWrite(0x1F801810, 4, 0xE1000000);
    } catch (const JournalBoundExceeded&) {
      raised = true;
    }
    EXPECT_EQ(raised, c.raises);
    EXPECT_EQ(journal.effects().size(), psx::cpu::kMaxSideEffectsPerCall);
    ASSERT_TRUE(journal.boundViolation());
    const psx::cpu::JournalBoundViolation& violation = *journal.boundViolation();
    EXPECT_EQ(violation.journaled, psx::cpu::kMaxSideEffectsPerCall);
    EXPECT_EQ(violation.refused, 1u);
    EXPECT_EQ(violation.stopped, c.raises);
    EXPECT_EQ(violation.offending, (SideEffect{Kind::kDeviceWrite, 0x1F801810, 4, 0xE1000000}));
    EXPECT_EQ(violation.describe(),
              fmt::format("{} path reached the 1048576-effect per-call side-effect journal bound at device-write "
                          "32-bit @0x1F801810 = 0xE1000000 after 1048576 journaled effect(s); 1 further effect(s) "
                          "were refused and are NOT in the log; the call {} and the run continues from the original. "
                          "A call that reaches this bound is a gate failure, not a comparison",
                          psx::cpu::sideEffectPathName(c.mode), c.raises ? "was stopped" : "could not be stopped"));
  }
}

TEST(SideEffectJournalDeathTest, OnlyADiscardedRunWithholdsServices) {
  SideEffectJournal journal(Mode::kNative, {});
  const std::uint32_t withheld[] = {0x80013000};
  // Withholding services is only allowed on a Discard journal; any other mode aborts.
  EXPECT_DEATH(journal.withhold(withheld), "withheld host services need a Discard journal");
}

// The journal-gated paths of the machine, with real guest code.

TEST(JournalledExecution, DiscardedRunStopsAtItsFirstDeviceAccess) {
  Machine m;
  SideEffectJournal journal(Mode::kDiscarded, {});
  const SideEffectJournal::Scope scope(m.core, journal);
  m.core.mem_r32(0x1F801120);
  EXPECT_TRUE(journal.effects().empty()) << "root counter 2's count is read live";
  // The stop's value is 0 because the device register is never actually read.
  EXPECT_THROW(m.core.mem_r32(0x1F801100), DiscardedRunTouchedDevice);
  EXPECT_EQ(journal.discardStop(), (SideEffect{Kind::kDeviceRead, 0x1F801100, 4, 0}));
}

TEST(JournalledExecution, CompiledCodeIsStoppedAndTheTagRaisedAfterItReturns) {
  Machine m;
  SideEffectJournal journal(Mode::kDiscarded, {});
  const SideEffectJournal::Scope scope(m.core, journal);
  // The read happens inside compiled code, where nothing may unwind: a raise
  // there would end the process instead of reaching this test.
  EXPECT_THROW(m.call(ROUTINE_READ_GPUSTAT, {}), DiscardedRunTouchedDevice);
  // The stop is recorded when the device is reached, but the tag is only raised after the compiled
  // routine has returned.
  EXPECT_EQ(journal.discardStop(), (SideEffect{Kind::kDeviceRead, 0x1F801814, 4, 0}));
  EXPECT_FALSE(m.core.gpu().clockTicks()) << "the device was never read";
}

TEST(JournalledExecution, SyscallsByMode) {
  struct Case {
    const char* name;
    Mode mode;
    std::uint32_t function;
    bool performed;
    bool journaled;
    bool stops;
  };
  // Syscall function 1 is performed in a discarded run without being journaled. Function 3 stops
  // that run. The native path journals a syscall but does not perform it, and the original path
  // does both.
  const Case cases[] = {
      {"original", Mode::kOriginal, 1, true, true, false},
      {"native", Mode::kNative, 1, false, true, false},
      {"discarded critical section", Mode::kDiscarded, 1, true, false, false},
      {"discarded other", Mode::kDiscarded, 3, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    SideEffectJournal journal(c.mode, {});
    const SideEffectJournal::Scope scope(m.core, journal);
    const std::uint32_t pc = m.routine(ROUTINE_SYSCALL);
    if (c.stops) {
      EXPECT_THROW(m.call(ROUTINE_SYSCALL, {c.function}), DiscardedRunTouchedDevice);
    } else {
      EXPECT_EQ(m.call(ROUTINE_SYSCALL, {c.function}).reason, Reason::kHostService);
    }
    EXPECT_EQ(m.core.cop0[14] == pc, c.performed) << "the exception return address marks a performed syscall";
    const SideEffect syscall{Kind::kSyscall, pc, 0, c.function};
    EXPECT_EQ(journal.effects().size(), c.journaled ? 1u : 0u);
    if (c.journaled) {
      EXPECT_EQ(journal.effects()[0], syscall);
    }
  }
}

// The override gets only the core, so it counts its calls through this global, which each case
// resets.
std::uint32_t overrideCalls = 0;
void timesTen(Core& core) {
  ++overrideCalls;
  core.gpr[2] = core.gpr[4] * 10;
}

TEST(JournalledExecution, NativeCallRunsOnlyTheNestedOverridesTheGuestRunMade) {
  for (const bool recorded : {true, false}) {
    SCOPED_TRACE(recorded);
    Machine m;
    overrideCalls = 0;
    const std::uint32_t address = m.routine(ROUTINE_DOUBLE);
    psx::cpu::installNativeOverride(m.core, address, "times-ten", timesTen, psx::cpu::NativeReturn::Value);
    std::vector<SideEffect> record;
    if (recorded) record.push_back({Kind::kNestedOverride, address, 0, 0});
    SideEffectJournal journal(Mode::kNative, record);
    const SideEffectJournal::Scope scope(m.core, journal);
    m.core.gpr[2] = 0;
    EXPECT_EQ(m.call(ROUTINE_CALL_DOUBLE, {4}).reason, Reason::kGuestReturn);
    EXPECT_EQ(overrideCalls, recorded ? 1u : 0u);
    // The routine adds 1 to the doubled value: 4 * 10 + 1 = 41 when the override runs. A refused
    // override leaves v0 at 0, so the result is 1.
    EXPECT_EQ(m.core.gpr[2], recorded ? 41u : 1u) << "a refused service returns to its caller at once";
  }
}

TEST(JournalledExecution, BiosCallsAreRefusedOrStopTheRun) {
  Machine m;
  m.core.gpr[9] = 0x100;  // A0 function 0: keeps host state
  {
    SideEffectJournal journal(Mode::kNative, {});
    const SideEffectJournal::Scope scope(m.core, journal);
    // The native path refuses the A0 call and records it as the reason the run cannot be replayed.
    EXPECT_EQ(m.call(ROUTINE_CALL_BIOS, {}).reason, Reason::kGuestReturn) << "refused: back at the return address";
    EXPECT_EQ(journal.effects()[0], (SideEffect{Kind::kBiosCall, 0xA0, 0, 0}));
    EXPECT_EQ(journal.unreplayable(), "native path performed bios-call @0x000000A0 function 0x0");
  }
  // The same BIOS call in a discarded run stops it outright.
  SideEffectJournal journal(Mode::kDiscarded, {});
  const SideEffectJournal::Scope scope(m.core, journal);
  EXPECT_THROW(m.call(ROUTINE_CALL_BIOS, {}), DiscardedRunTouchedDevice);
}

TEST(JournalledExecution, ReplaysWithholdGuestTimeAndPendingWork) {
  struct Case {
    Mode mode;
    std::uint64_t ticks;
    bool serviced;
  };
  // Only the original path advances emulated time (300 ticks for a 300-cycle spin) and services
  // the raised VBlank, journaling it as pending work. The native and discarded paths leave both
  // untouched.
  const Case cases[] = {{Mode::kOriginal, 300, true}, {Mode::kNative, 0, false}, {Mode::kDiscarded, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(psx::cpu::sideEffectPathName(c.mode));
    Machine m;
    m.game.iMask = 1;
    core_test::claimInterrupts(m);
    SideEffectJournal journal(c.mode, {});
    const SideEffectJournal::Scope scope(m.core, journal);
    EXPECT_EQ(m.run(ROUTINE_SPIN, {300, 0}).reason, Reason::kBudgetExhausted);
    EXPECT_EQ(m.game.timing().emulatedCpuTicks(), c.ticks);
    m.core.raiseInterrupt(IrqBit::kVBlank);
    m.run(ROUTINE_SPIN, {100, 0});
    EXPECT_EQ(m.core.pendingWork == 0, c.serviced);
    const auto pendingWork = [](const SideEffect& effect) { return effect.kind == Kind::kPendingWork; };
    // Pending work is journaled only on the path that services it.
    EXPECT_EQ(std::any_of(journal.effects().begin(), journal.effects().end(), pendingWork), c.serviced);
  }
}

}  // namespace
