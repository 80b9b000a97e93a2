/*
 * Tests the Timing clock wired into a test Machine. It covers the display field rate following the
 * GPU video mode, and vertical blanks raised for each whole field delivered under a fields/divisor
 * cadence. It covers CD controller deadlines serviced at their own ticks, whether time moves by
 * fields or by instruction ticks. It covers the three root counters' clock sources,
 * synchronisation modes, targets, flags and interrupts, as well as vsync waits and clock snapshots
 * that restore exactly. Every case builds a fresh Machine, so no state carries over between cases.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "runtime/psx/cd/cd_controller.h"
#include "runtime/psx/cpu/executable_write.h"
#include "runtime/psx/cpu/host_turn_clock.h"
#include "runtime/psx/frame/timing.h"
#include "tests/runtime/psx/core/machine_fixture.h"

namespace {

using core_test::ChannelLog;
using core_test::Machine;
using psx::frame::FieldCadence;
using psx::frame::Time;
using psx::frame::Timing;
using Lines = std::vector<std::string>;

// Field rates in millihertz, the unit that advanceDisplayFields takes and
// displayFieldRate().milliHertz() reports.
constexpr std::uint32_t kNtsc = 59'817;
constexpr std::uint32_t kPal = 49'746;
// Ticks in one NTSC field; the first field's vertical blank is logged at this tick.
constexpr std::uint64_t kNtscField = 566'206;
constexpr auto kNative = psx::cpu::ExecutableWriteSource::kNative;
constexpr auto kGetstat = static_cast<std::uint8_t>(psx::cd::CdcCommand::kGetstat);

// The clock's lines, each stamped with the emulated tick it was logged at.
struct StampedLog {
  // The lambda captures the machine by reference, so a StampedLog must not outlive its Machine;
  // each line gets " | <emulated ticks>" appended.
  explicit StampedLog(Machine& machine, std::string_view channels)
      : log(channels, [&machine] { return std::to_string(machine.game.timing().emulatedCpuTicks()); }) {}
  ChannelLog log;
};

// The same word is written with bit 3 set for PAL and clear for NTSC; the tests observe the effect
// only through displayFieldRate.
void setPal(Machine& machine, bool pal) { machine.core.io_write(0x1F801814, pal ? 0x08000008 : 0x08000000, 4); }

TEST(Timing, FieldRateFollowsTheGpuVideoMode) {
  Machine machine;
  Timing& timing = machine.game.timing();
  EXPECT_EQ(timing.displayFieldRate(), psx::frame::kNtscFieldRate);
  setPal(machine, true);
  EXPECT_EQ(timing.displayFieldRate(), psx::frame::kPalFieldRate);
  EXPECT_EQ(timing.ticksToNextField(), 680'835u);
  setPal(machine, false);
  EXPECT_EQ(timing.displayFieldRate(), psx::frame::kNtscFieldRate);

  // A Timing that is not wired to a machine still reports the NTSC rate.
  Timing unwired;
  EXPECT_EQ(unwired.displayFieldRate(), psx::frame::kNtscFieldRate);
}

TEST(Timing, RaisesAVerticalBlankForEveryWholeFieldDelivered) {
  struct Case {
    FieldCadence cadence;
    int steps;
    std::vector<int> blanksPerStep;
  };
  // Blanks per step count the whole fields crossed; for example, {2, 3} reaches 0.667, 1.333 and
  // 2.0 fields, giving 0, 1 and 1 blanks.
  const Case cases[] = {
      {{1, 1}, 3, {1, 1, 1}},
      {{1, 2}, 4, {0, 1, 0, 1}},
      {{2, 1}, 2, {2, 2}},
      {{3, 2}, 2, {1, 2}},
      {{2, 3}, 3, {0, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{{{}, {}}}", c.cadence.fields, c.cadence.divisor));
    Machine machine;
    ChannelLog log("irq");
    for (int step = 0; step < c.steps; ++step) {
      ASSERT_TRUE(machine.game.timing().advanceDisplayFields(c.cadence, kNtsc));
      EXPECT_EQ(log.take().size(), static_cast<std::size_t>(c.blanksPerStep[step])) << "step " << step;
    }
  }
}

TEST(Timing, DeliversAPendingVerticalBlankBeforeRaisingTheNext) {
  Machine machine;
  machine.game.iMask = 1;
  core_test::claimInterrupts(machine);
  ChannelLog log("irq");
  // Two fields in one advance: the first blank is delivered and acknowledged by the handler before
  // the second is raised, so the two never merge into one I_STAT bit.
  ASSERT_TRUE(machine.game.timing().advanceDisplayFields({2, 1}, kNtsc));
  EXPECT_EQ(log.take(), (Lines{
                            "[irq] IRQ0 raised -> I_STAT=0x001 (mask=0x001, enabled)",
                            "[irq] delivering: elem 0x80001100 handler 0x80001000 (I_STAT&I_MASK=0x001)",
                            "[irq] w I_STAT 0x000: 0x001 -> 0x000 ra=DEAD0000",
                            "[irq] IRQ0 raised -> I_STAT=0x001 (mask=0x001, enabled)",
                        }));
}

// A host-turn callback that does nothing, so only the clock's own bookkeeping is observed.
void noTurn(Core&) {}

TEST(Timing, FieldDeliveryTellsTheHostTurnClockAndTheDigest) {
  Machine machine;
  Core& core = machine.core;
  core.hostTurnClock().arm(core, noTurn, kNtsc);
  core.pendingWork |= psx::cpu::HostTurnClock::kTurnDue;
  ChannelLog log("fielddigest,irq");
  // Half a field crosses no boundary, so no IRQ line appears, yet the digest line is logged, the
  // owed turn is cleared and the next turn deadline falls one field's ticks from now.
  ASSERT_TRUE(machine.game.timing().advanceDisplayFields({1, 2}, kNtsc));
  const Lines lines = log.take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("[fielddigest] field=0 ticks=")) << lines[0];
  EXPECT_EQ(core.pendingWork & psx::cpu::HostTurnClock::kTurnDue, 0u) << "the turn it owed was delivered";
  EXPECT_EQ(core.hostTurnClock().deadline(),
            machine.game.timing().emulatedCpuTicks() + core.hostTurnClock().ticksPerField());
}

TEST(Timing, RefusesACadenceThatIsNotPositive) {
  // None of these cadences may move time or log anything; a rate of 0 is refused as well.
  const FieldCadence refused[] = {{0, 1}, {1, 0}, {0x80000000u, 1}, {1, 0xFFFFFFFFu}};
  for (const FieldCadence& cadence : refused) {
    SCOPED_TRACE(fmt::format("{{{}, {}}}", cadence.fields, cadence.divisor));
    Machine machine;
    ChannelLog log("irq,host-turn");
    EXPECT_FALSE(machine.game.timing().advanceDisplayFields(cadence, kNtsc));
    EXPECT_EQ(machine.game.timing().emulatedCpuTicks(), 0u);
    EXPECT_EQ(log.take(), Lines{});
  }
  Machine machine;
  EXPECT_FALSE(machine.game.timing().advanceDisplayFields({1, 1}, 0));
}

// A Getstat's pipeline falls due 12,315 and 20,815 ticks after it was
// written; only the second step answers, and the answer is the interrupt.
TEST(Timing, ServicesCdDeadlinesAtTheirOwnTicksAroundAField) {
  struct Case {
    std::optional<std::uint64_t> writtenAt;
    std::uint64_t startTicks;
    Lines lines;
  };
  // Case 4 writes at 550,000, so its answer falls due at 570,815, past this field's end, and only
  // the vertical blank appears.
  const Case cases[] = {
      {std::nullopt, 0, {"[irq] IRQ0 raised -> I_STAT=0x001 (mask=0x000, masked by the guest) | 566206"}},
      {0,
       0,
       {"[cdc] cmd 0x01 args=0 [00 00 00] | 20815",
        "[irq] IRQ2 raised -> I_STAT=0x004 (mask=0x000, masked by the guest) | 20815",
        "[irq] IRQ0 raised -> I_STAT=0x005 (mask=0x000, masked by the guest) | 566206"}},
      // Due at the boundary itself: serviced after the field's vertical blank.
      {kNtscField - 20'815,
       kNtscField - 20'815,
       {"[irq] IRQ0 raised -> I_STAT=0x001 (mask=0x000, masked by the guest) | 566206",
        "[cdc] cmd 0x01 args=0 [00 00 00] | 566206",
        "[irq] IRQ2 raised -> I_STAT=0x005 (mask=0x000, masked by the guest) | 566206"}},
      {550'000, 550'000, {"[irq] IRQ0 raised -> I_STAT=0x001 (mask=0x000, masked by the guest) | 566206"}},
      // Already overdue: serviced at once, time does not go back.
      {0,
       30'000,
       {"[cdc] cmd 0x01 args=0 [00 00 00] | 30000",
        "[irq] IRQ2 raised -> I_STAT=0x004 (mask=0x000, masked by the guest) | 30000",
        "[irq] IRQ0 raised -> I_STAT=0x005 (mask=0x000, masked by the guest) | 566206"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.startTicks);
    Machine machine;
    // Instruction ticks would service the controller themselves.
    if (c.writtenAt) {
      // The clock jumps to the write tick, the command is written, then the clock jumps the rest
      // of the way to startTicks; value_or(0) lets the no-command case jump straight from 0.
      core_test::jumpClock(machine.game, *c.writtenAt);
      core_test::writeCdCommand(machine.game, kGetstat);
    }
    core_test::jumpClock(machine.game, c.startTicks - c.writtenAt.value_or(0));
    StampedLog stamped(machine, "cdc,irq");
    ASSERT_TRUE(machine.game.timing().advanceDisplayFields({1, 1}, kNtsc));
    EXPECT_EQ(stamped.log.take(), c.lines);
  }
}

TEST(Timing, PollsAnEnabledInterruptBeforeEachCdEvent) {
  Machine machine;
  // Mask bit 2 lets the CD interrupt reach the claimed handler, so its delivery and
  // acknowledgement appear in the log.
  machine.game.iMask = 0x4;
  core_test::writeCdCommand(machine.game, kGetstat);
  core_test::claimInterrupts(machine);
  StampedLog stamped(machine, "irq");
  machine.game.timing().serviceDeviceEventsBefore(30'000);
  EXPECT_EQ(stamped.log.take(),
            (Lines{"[irq] IRQ2 raised -> I_STAT=0x004 (mask=0x004, enabled) | 20815",
                   "[irq] delivering: elem 0x80001100 handler 0x80001000 (I_STAT&I_MASK=0x004) | 20815",
                   "[irq] w I_STAT 0x000: 0x004 -> 0x000 ra=DEAD0000 | 20817"}));
  // The handler acknowledged it; a new one is polled before anything else.
  machine.core.raiseInterrupt(IrqBit::kCdRom);
  stamped.log.take();
  machine.game.timing().serviceDeviceEventsBefore(30'000);
  EXPECT_EQ(stamped.log.take(), (Lines{"[irq] delivering: elem 0x80001100 handler 0x80001000 (I_STAT&I_MASK=0x004) | 20819",
                                       "[irq] w I_STAT 0x000: 0x004 -> 0x000 ra=DEAD0000 | 20821"}));
}

TEST(Timing, InstructionTicksServiceTheCdController) {
  Machine machine;
  Timing& timing = machine.game.timing();
  core_test::writeCdCommand(machine.game, kGetstat);
  // A Getstat falls due in two phases: 12,315 ticks, then 8,500 more, and only the second raises
  // IRQ2 (I_STAT bit 0x4).
  EXPECT_EQ(timing.ticksUntilDeviceEvent(), 12'315u);
  timing.advanceGuestInstructionTicks(12'315);
  EXPECT_EQ(timing.ticksUntilDeviceEvent(), 8'500u);
  // One tick short of the second phase leaves I_STAT untouched.
  timing.advanceGuestInstructionTicks(8'499);
  EXPECT_EQ(machine.game.iStat, 0u);
  EXPECT_EQ(timing.ticksUntilDeviceEvent(), 1u);
  timing.advanceGuestInstructionTicks(1);
  EXPECT_EQ(machine.game.iStat, 0x4u);
  // Once the command is answered, no device event remains pending.
  EXPECT_EQ(timing.ticksUntilDeviceEvent(), std::nullopt);
  EXPECT_EQ(timing.instructionTicks(), 20'815u);

  // An overdue deadline is due at once; servicing it latches the interrupt.
  machine.game.cd().write(psx::cd::CdcRegister::k0, 1);
  machine.game.cd().write(psx::cd::CdcRegister::k3, 0x07);
  core_test::writeCdCommand(machine.game, kGetstat);
  // Jumping to 30,000 puts the 20,815-tick answer behind the clock, so the event is due in 0
  // ticks.
  core_test::jumpClock(machine.game, 30'000);
  EXPECT_EQ(timing.ticksUntilDeviceEvent(), 0u);
  // I_STAT is cleared first, so the check below shows that serviceCdc itself latched the
  // interrupt.
  machine.game.iStat = 0;
  timing.serviceCdc();
  EXPECT_EQ(machine.game.iStat, 0x4u);
}

TEST(Timing, TimerOneCountsHorizontalSyncsFromItsLastWrite) {
  Machine machine;
  Core& core = machine.core;
  Timing& timing = machine.game.timing();
  // Half way through line 0 of NTSC's 2,152.9 ticks per line.
  timing.advanceGuestInstructionTicks(1'000);
  core.mem_w16(0x1F801110, 0x0123, kNative);
  EXPECT_EQ(core.mem_r16(0x1F801110), 0x0123);
  timing.advanceGuestInstructionTicks(1'150);
  EXPECT_EQ(core.mem_r16(0x1F801110), 0x0123);
  timing.advanceGuestInstructionTicks(3);
  // Tick 2,153 crosses the first horizontal sync, adding one.
  EXPECT_EQ(core.mem_r16(0x1F801110), 0x0124);
  core.mem_w16(0x1F801110, 0xFFFF, kNative);
  // Another whole line from 0xFFFF wraps the 16-bit count to 0.
  timing.advanceGuestInstructionTicks(2'153);
  EXPECT_EQ(core.mem_r16(0x1F801110), 0x0000);
}

TEST(Timing, DisplayFieldIsTheFieldAndLineOfTheHorizontalSyncCount) {
  struct Case {
    bool pal;
    int fields;
    std::uint64_t extraTicks;
    psx::frame::FieldPosition position;
  };
  const Case cases[] = {
      {false, 0, 0, {0, 0}},   {false, 1, 0, {1, 0}},       {false, 2, 283'104, {2, 131}},
      {true, 1, 0, {1, 0}},    {true, 3, 340'418, {3, 157}}, {false, 0, 566'207, {1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("pal {} fields {} +{}", c.pal, c.fields, c.extraTicks));
    Machine machine;
    setPal(machine, c.pal);
    Timing& timing = machine.game.timing();
    for (int field = 0; field < c.fields; ++field) {
      ASSERT_TRUE(timing.advanceDisplayFields({1, 1}, timing.displayFieldRate().milliHertz()));
    }
    timing.advanceGuestInstructionTicks(c.extraTicks);
    EXPECT_EQ(timing.displayField().field, c.position.field);
    EXPECT_EQ(timing.displayField().line, c.position.line);
  }
}

// Timer 1 and the field number stay on the field grid however long the run.
TEST(Timing, HorizontalSyncsStayOnTheFieldGridAfterAMillionFields) {
  constexpr std::uint64_t kFields = 1'000'000;
  for (const bool pal : {false, true}) {
    SCOPED_TRACE(pal ? "PAL" : "NTSC");
    Machine machine;
    setPal(machine, pal);
    Timing& timing = machine.game.timing();
    const std::uint32_t rate = timing.displayFieldRate().milliHertz();
    for (std::uint64_t field = 0; field < kFields; ++field) ASSERT_TRUE(timing.advanceDisplayFields({1, 1}, rate));
    EXPECT_EQ(timing.displayField().field, kFields);
    EXPECT_EQ(timing.displayField().line, 0u);
    // Timer 1 counts every horizontal sync, so after N fields it holds N x lines per field, modulo
    // 2^16.
    EXPECT_EQ(timing.timerRead(1, 0), kFields * (pal ? 314 : 263) % 0x10000);
    // The per-field period is rounded up once in Time units, and the total ticks are that period
    // times the field count made whole, so no rounding accumulates from field to field.
    const Time period = (psx::frame::kFieldAt1mHz + rate - 1) / rate;
    EXPECT_EQ(timing.emulatedCpuTicks(), psx::frame::wholeTicks(period * kFields));
  }
}

TEST(Timing, HSyncsSinceTheBoundaryAnswerTheVSyncTimeQuery) {
  Machine machine;
  Timing& timing = machine.game.timing();
  ASSERT_TRUE(timing.advanceDisplayFields({1, 1}, kNtsc));
  EXPECT_EQ(timing.hSyncsSinceDisplayBoundary(), 0u);
  // Ten lines of 2,153 ticks each give ten horizontal syncs since the boundary.
  timing.advanceGuestInstructionTicks(2'153 * 10);
  EXPECT_EQ(timing.hSyncsSinceDisplayBoundary(), 10u);
}

TEST(Timing, TimerTwoCountsByItsModeAndTarget) {
  struct Case {
    std::uint32_t mode;
    std::uint32_t target;
    std::uint64_t ticks;
    std::uint16_t value;
  };
  // Worked values: 1,000 / 8 = 125; with reset at target 100 the count runs 0 to 100, so 125 mod
  // 101 = 24; 1,000 mod 301 = 97; 70,000 mod 65,536 = 4,464.
  const Case cases[] = {
      {0x000, 0, 1'000, 1'000},     // free-running system clock
      {0x200, 0, 1'000, 125},       // system clock / 8
      {0x208, 100, 1'000, 24},      // 0 to the target and back to 0
      {0x008, 0, 1'000, 0},         // a target of 0 holds it at 0
      {0x008, 300, 1'000, 97},
      {0x001, 0, 1'000, 0},         // synchronised, mode 0: stopped
      {0x003, 0, 1'000, 1'000},     // synchronised, mode 1: runs
      {0x005, 0, 1'000, 1'000},     // synchronised, mode 2: runs
      {0x007, 0, 1'000, 0},         // synchronised, mode 3: stopped
      {0x000, 0, 70'000, 4'464},    // the guest sees 16 bits
      {0xFC00, 0, 1'000, 1'000},    // bits above the mode are dropped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("mode {:03X} target {}", c.mode, c.target));
    Machine machine;
    Core& core = machine.core;
    // Advancing 5,000 ticks before the write shows that the count starts at the mode write, not at
    // power-on.
    machine.game.timing().advanceGuestInstructionTicks(5'000);
    core.mem_w32(0x1F801128, c.target, kNative);
    core.mem_w32(0x1F801124, c.mode, kNative);
    machine.game.timing().advanceGuestInstructionTicks(c.ticks);
    EXPECT_EQ(core.mem_r16(0x1F801120), c.value);
    // Only the low ten mode bits read back, so the 0xFC00 case reads as mode 0.
    EXPECT_EQ(core.mem_r32(0x1F801124) & 0x3FF, c.mode & 0x3FF);
  }
}

// Each timer's mode read reports whether the count reached the target and
// 0xFFFF since the last read, and clears both; bit 10 says no interrupt is
// requested.
TEST(Timing, TimerModeReadReportsAndClearsTheReachedFlags) {
  struct Case {
    std::uint32_t mode;
    std::uint32_t target;
    std::uint64_t ticks;
    std::uint16_t count;
    std::uint32_t flags;
  };
  // With reset at target 100 the count cycles through 101 values: 101 ticks give 0 and 250 give
  // 48. Passing 0x10000 ticks crosses both the target and 0xFFFF, setting 0x800 and 0x1000
  // together.
  const Case cases[] = {
      {0x000, 100, 99, 99, 0},
      {0x000, 100, 100, 100, 0x800},
      {0x008, 100, 101, 0, 0x800},
      {0x008, 100, 250, 48, 0x800},
      {0x000, 0, 0xFFFE, 0xFFFE, 0},
      {0x000, 0, 0xFFFF, 0xFFFF, 0x1000},  // a target of 0 is only reached by wrapping
      {0x000, 100, 0x10000, 0, 0x1800},
      {0x008, 0xFFFF, 0x10000, 0, 0x1800},
      {0x001 | 0x8, 10, 100, 0, 0},        // timer 2 stopped; timers 0 and 1 run on
  };
  for (unsigned timer = 0; timer < Timing::kTimers; ++timer) {
    const std::uint32_t base = 0x1F801100 + 0x10 * timer;
    for (const Case& c : cases) {
      // Synchronised cases run only on timer 2, whose synchronised mode 0 stops it; timers 0 and 1
      // skip them.
      const bool stopped = timer == 2 && (c.mode & 1) != 0;
      if ((c.mode & 1) != 0 && !stopped) continue;
      SCOPED_TRACE(fmt::format("timer {} mode {:03X} target {} after {}", timer, c.mode, c.target, c.ticks));
      Machine machine;
      Core& core = machine.core;
      core.mem_w32(base + 8, c.target, kNative);
      core.mem_w32(base + 4, c.mode, kNative);
      machine.game.timing().advanceGuestInstructionTicks(c.ticks);
      EXPECT_EQ(core.mem_r16(base), c.count);
      EXPECT_EQ(core.mem_r32(base + 8), c.target);
      // Two reads in a row: the first returns the flags with bit 10, and the second proves that
      // the read cleared them.
      EXPECT_EQ(core.mem_r32(base + 4), c.mode | 0x400 | c.flags);
      EXPECT_EQ(core.mem_r32(base + 4), c.mode | 0x400) << "the read cleared the flags";
    }
  }
}

// Timer 0 counts the system clock or the dot clock (here 256 dots a line:
// 11/70 of the system clock); timer 1 the system clock or, from power-on,
// horizontal syncs; timer 2 the system clock, whole or by eight. A count
// write starts the count there.
TEST(Timing, TimersCountTheClockTheirModeChooses) {
  struct Case {
    unsigned timer;
    std::uint32_t mode;
    std::uint16_t count;
  };
  // 10,000 ticks from tick 5,000 (line 2 of NTSC's 2,152.9-tick lines) to
  // 15,000 (line 6).
  const Case cases[] = {
      {0, 0x000, 10'000}, {0, 0x100, 1'572},  {0, 0x200, 10'000}, {1, 0x000, 10'000},
      {1, 0x100, 4},      {1, 0x300, 4},      {2, 0x000, 10'000}, {2, 0x100, 10'000},
      {2, 0x200, 1'250},  {2, 0x300, 1'250},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("timer {} mode {:03X}", c.timer, c.mode));
    Machine machine;
    Core& core = machine.core;
    const std::uint32_t base = 0x1F801100 + 0x10 * c.timer;
    machine.game.timing().advanceGuestInstructionTicks(5'000);
    core.mem_w32(base + 4, c.mode, kNative);
    machine.game.timing().advanceGuestInstructionTicks(10'000);
    EXPECT_EQ(core.mem_r16(base), c.count);
    // A count write reads back at once, before any tick passes.
    core.mem_w16(base, 0x7000, kNative);
    EXPECT_EQ(core.mem_r16(base), 0x7000);
  }
  Machine machine;
  // At power-on the mode reads 0x500, with the horizontal-sync source bit and bit 10 set.
  EXPECT_EQ(machine.core.mem_r32(0x1F801114), 0x500u) << "timer 1 counts horizontal syncs from power-on";
}

// Synchronisation: timer 0 with the horizontal blank (the first 538 ticks
// of each 2,152.9-tick NTSC line), timer 1 with the vertical one (the first
// 23 of each field's 263 lines). Mode 0 holds the count in the blank, 1
// resets it as the blank begins, 2 resets it there and counts only inside
// the blank, 3 holds it until a blank begins.
TEST(Timing, SynchronisedTimersHoldAndResetTheirCountWithTheBlanks) {
  struct Case {
    const char* what;
    unsigned timer;
    std::uint32_t mode;
    std::uint64_t writtenAt, readAt;
    std::uint16_t count;
  };
  // 60.5 lines into field 1.
  constexpr std::uint64_t kField1Line60 = kNtscField + 129'172 + 1'000;
  const Case cases[] = {
      // Lines 2 to 6: four whole blanks lie between.
      {"held in each horizontal blank", 0, 0x001, 5'000, 15'000, 7'848},
      {"reset as line 6 begins", 0, 0x003, 5'000, 15'000, 2'083},
      {"only line 6's blank counted", 0, 0x005, 5'000, 15'000, 538},
      {"held until line 3 begins", 0, 0x007, 5'000, 15'000, 8'541},
      {"reset as line 281 begins, long after", 0, 0x003, 5'000, 605'000, 42},
      {"ticks after the vertical blank", 1, 0x001, 5'000, 60'000, 10'483},
      {"lines held in the vertical blank", 1, 0x101, 5'000, kField1Line60, 277},
      {"lines since field 1 began", 1, 0x103, 5'000, kField1Line60, 60},
      {"only field 1's blank counted", 1, 0x105, 5'000, kField1Line60, 23},
      {"lines held until field 1", 1, 0x107, 5'000, kField1Line60, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Machine machine;
    Core& core = machine.core;
    const std::uint32_t base = 0x1F801100 + 0x10 * c.timer;
    machine.game.timing().advanceGuestInstructionTicks(c.writtenAt);
    core.mem_w32(base + 4, c.mode, kNative);
    machine.game.timing().advanceGuestInstructionTicks(c.readAt - c.writtenAt);
    EXPECT_EQ(core.mem_r16(base), c.count);
  }
}

// A count that starts again at every horizontal blank reaches a target
// inside a line once a line, and one past a line never.
TEST(Timing, ResetAtEachBlankDecidesWhetherTheTargetIsReached) {
  struct Case {
    std::uint16_t target;
    bool raised;
  };
  for (const Case& c : {Case{1'000, true}, Case{3'000, false}}) {
    SCOPED_TRACE(c.target);
    Machine machine;
    Core& core = machine.core;
    core.mem_w32(0x1F801108, c.target, kNative);
    // Mode 0x053 on timer 0 resets the count at each horizontal blank and raises I_STAT bit 4
    // every time the target is reached.
    core.mem_w32(0x1F801104, 0x053, kNative);
    for (int line = 0; line < 4; ++line) {
      // Each step is one line of about 2,153 ticks, so a target of 1,000 is reached inside every
      // line and 3,000 never is.
      machine.game.timing().advanceGuestInstructionTicks(2'153);
      EXPECT_EQ((core.mem_r32(0x1F801070) & 0x10) != 0, c.raised) << "line " << line;
      // Writing all bits but bit 4 clears timer 0's bit, so each line's check sees only that
      // line's raise.
      core.mem_w32(0x1F801070, ~0x10u, kNative);
    }
    EXPECT_EQ((core.mem_r32(0x1F801104) & 0x800) != 0, c.raised) << "the reached-target flag";
  }
}

// A timer raises its interrupt (I_STAT bit 4 + timer) as its mode asks: at
// the target and/or at 0xFFFF, once or every time, pulsing bit 10 low for a
// moment or toggling it.
TEST(Timing, TimersInterruptAsTheirModeAsks) {
  struct Step {
    std::uint64_t ticks;
    bool raised;
    bool requestBit;  // bit 10 as read afterwards
  };
  struct Case {
    const char* what;
    std::uint32_t mode;
    std::uint16_t target;
    std::vector<Step> steps;
  };
  // In toggle mode (bit 7) each condition flips bit 10: a flip to low raises the interrupt and a
  // flip back to high does not. Two conditions in one step raise it and leave bit 10 low.
  const Case cases[] = {
      {"no interrupt asked", 0x048, 100, {{150, false, true}}},
      {"at the target, once", 0x018, 100, {{99, false, true}, {1, true, true}, {150, false, true}}},
      {"at the target, every time", 0x058, 100, {{150, true, true}, {101, true, true}, {50, false, true}}},
      {"at 0xFFFF, every time", 0x060, 100, {{0xFFFE, false, true}, {1, true, true}, {0x10000, true, true}}},
      {"at both, every time, free-running", 0x070, 100, {{100, true, true}, {0xFFA0, true, true}}},
      {"toggled: every other condition", 0x0D8, 100,
       {{101, true, false}, {101, false, true}, {101, true, false}, {202, true, false}}},
      {"toggled once", 0x098, 100, {{101, true, false}, {303, false, false}}},
  };
  for (unsigned timer = 0; timer < Timing::kTimers; ++timer) {
    const std::uint32_t base = 0x1F801100 + 0x10 * timer;
    // Timer n raises I_STAT bit 4 + n.
    const std::uint32_t bit = 1u << (4 + timer);
    for (const Case& c : cases) {
      SCOPED_TRACE(fmt::format("timer {}: {}", timer, c.what));
      Machine machine;
      Core& core = machine.core;
      core.mem_w32(base + 8, c.target, kNative);
      core.mem_w32(base + 4, c.mode, kNative);
      for (std::size_t step = 0; step < c.steps.size(); ++step) {
        SCOPED_TRACE(fmt::format("step {}", step));
        machine.game.timing().advanceGuestInstructionTicks(c.steps[step].ticks);
        EXPECT_EQ((machine.game.iStat & bit) != 0, c.steps[step].raised);
        EXPECT_EQ((core.mem_r32(base + 4) & 0x400) != 0, c.steps[step].requestBit);
        // I_STAT is cleared after every step, so each step reports only its own raise.
        machine.game.iStat = 0;
      }
    }
  }
}

TEST(Timing, TimerTwoValueWriteRebasesTheCount) {
  Machine machine;
  Core& core = machine.core;
  // Synchronised mode 0 stops timer 2, so a written value stays put through 10 ticks.
  core.mem_w32(0x1F801124, 0x001, kNative);
  core.mem_w16(0x1F801120, 0x4000, kNative);
  machine.game.timing().advanceGuestInstructionTicks(10);
  EXPECT_EQ(core.mem_r16(0x1F801120), 0x4000);
  core.mem_w32(0x1F801124, 0x000, kNative);
  // Once timer 2 is free-running, a value write rebases the count, and 10 ticks later it reads
  // 0x4000 + 10.
  core.mem_w16(0x1F801120, 0x4000, kNative);
  machine.game.timing().advanceGuestInstructionTicks(10);
  EXPECT_EQ(core.mem_r16(0x1F801120), 0x400A);
}

TEST(Timing, VSyncWaitCoversAtLeastTheNextField) {
  struct Case {
    std::uint64_t ticksAfterField;
    std::uint32_t target;
    std::uint32_t wait;
  };
  // The wait is the target raised to the number of fields until the next boundary counted from the
  // last delivered one. Two fields and 10 ticks of instruction time past the boundary make that 3,
  // so target 1 becomes 3 and target 7 stays 7.
  const Case cases[] = {
      {0, 5, 5},
      {0, 0, 1},
      {kNtscField * 2 + 10, 1, 3},
      {kNtscField * 2 + 10, 7, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} ticks, target {}", c.ticksAfterField, c.target));
    Machine machine;
    Timing& timing = machine.game.timing();
    ASSERT_TRUE(timing.advanceDisplayFields({1, 1}, kNtsc));
    timing.advanceGuestInstructionTicks(c.ticksAfterField);
    EXPECT_EQ(timing.noteVSyncWait(c.target), c.wait);
    EXPECT_EQ(timing.vsyncWaitFields(), c.wait);
  }
}

// Well past 2^32 ticks the time no longer fits 64 bits of 32.32 fixed point;
// the snapshot keeps it whole.
TEST(Timing, ClockSnapshotKeepsTimeBeyondSixtyFourBits) {
  Machine machine;
  Timing& timing = machine.game.timing();
  // Starting well past 2^32 ticks and stopping at half a field leaves a phase of 1/2 in the
  // snapshot.
  timing.advanceGuestInstructionTicks(0x1'2345'6789ull);
  ASSERT_TRUE(timing.advanceDisplayFields({1, 2}, kNtsc));
  timing.advanceGuestInstructionTicks(777);
  timing.noteVSyncWait(9);
  const Timing::ClockSnapshot snapshot = timing.clockSnapshot();
  ASSERT_GT(snapshot.now >> 64, Time{0});
  EXPECT_EQ(snapshot.phaseNumerator, Time{1});
  EXPECT_EQ(snapshot.phaseDenominator, Time{2});
  EXPECT_EQ(snapshot.vsyncWait, 9u);

  // A fresh machine restores the snapshot, and its clock must match the original's ticks,
  // boundary, horizontal syncs, field and vsync wait.
  Machine restored;
  std::string error;
  ASSERT_TRUE(restored.game.timing().restoreClockSnapshot(snapshot, error)) << error;
  Timing& clock = restored.game.timing();
  EXPECT_EQ(clock.emulatedCpuTicks(), timing.emulatedCpuTicks());
  EXPECT_EQ(clock.displayBoundaryTicks(), timing.displayBoundaryTicks());
  EXPECT_EQ(clock.hSyncsSinceDisplayBoundary(), timing.hSyncsSinceDisplayBoundary());
  EXPECT_EQ(clock.displayField().field, timing.displayField().field);
  EXPECT_EQ(clock.vsyncWaitFields(), 9u);
  // The half field delivered before the snapshot completes with the next half.
  ChannelLog log("irq");
  ASSERT_TRUE(clock.advanceDisplayFields({1, 2}, kNtsc));
  EXPECT_EQ(log.take().size(), 1u);
}

TEST(Timing, RefusesASnapshotNoClockCouldHaveMade) {
  struct Case {
    Timing::ClockSnapshot snapshot;
    const char* error;
  };
  // A zero denominator or a phase of 3/3 lies outside [0, 1), and a boundary at 11 lies after a
  // time of 10.
  const Case cases[] = {
      {{.now = 10, .boundary = 0, .phaseNumerator = 0, .phaseDenominator = 0},
       "clock snapshot: the field phase is not a fraction in [0, 1)"},
      {{.now = 10, .boundary = 0, .phaseNumerator = 3, .phaseDenominator = 3},
       "clock snapshot: the field phase is not a fraction in [0, 1)"},
      {{.now = 10, .boundary = 11, .phaseNumerator = 0, .phaseDenominator = 1},
       "clock snapshot: the field boundary lies after the current time"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    Machine machine;
    Timing& timing = machine.game.timing();
    timing.advanceGuestInstructionTicks(50);
    std::string error;
    EXPECT_FALSE(timing.restoreClockSnapshot(c.snapshot, error));
    EXPECT_EQ(error, c.error);
    // A refused snapshot leaves the clock at its 50 ticks.
    EXPECT_EQ(timing.emulatedCpuTicks(), 50u);
  }
}

TEST(Timing, CdControllerReadsTheEmulatedTicks) {
  Machine machine;
  machine.game.timing().advanceGuestInstructionTicks(4'321);
  // The static reader takes a Timing pointer, the form in which the CD controller reads the clock.
  EXPECT_EQ(Timing::readEmulatedCpuTicks(&machine.game.timing()), 4'321u);
}

// Without a machine, the device and CD calls do nothing and no device event is ever pending.
TEST(Timing, UnwiredClockOnlyMovesTime) {
  Timing timing;
  timing.advanceGuestInstructionTicks(10);
  timing.serviceCdc();
  timing.serviceDeviceEventsBefore(100);
  EXPECT_TRUE(timing.advanceDisplayFields({1, 1}, kPal));
  // The PAL advance ends on the first field boundary, 680,834 whole ticks from 0, so the 10 ticks
  // already run do not push the boundary later.
  EXPECT_EQ(timing.emulatedCpuTicks(), 680'834u);
  EXPECT_EQ(timing.ticksUntilDeviceEvent(), std::nullopt);
}

}  // namespace
