/*
 * Tests FramePacer, which turns the guest's field cadence and the display rate into a deadline on
 * the host clock. It also sleeps toward that deadline and, for some calls, advances the emulated
 * clock. plan() keeps a running deadline that starts one interval after the first paced call. It
 * makes up short delays without sleeping and jumps by whole intervals when far behind. The
 * Machine-based tests show which entry points move emulated ticks and field accumulators, and how
 * nopace and a cleared PaceGate skip sleeping. FakeClock makes every time reading and sleep exact
 * and checkable.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>
#include <vector>

#include "runtime/psx/config/config.h"
#include "runtime/psx/frame/frame_pacer.h"
#include "runtime/psx/frame/pace_gate.h"
#include "runtime/psx/frame/timing.h"
#include "tests/runtime/psx/core/machine_fixture.h"

namespace {

using core_test::ChannelLog;
using core_test::Machine;
using psx::frame::FramePacer;
using psx::frame::PaceInputs;
using psx::frame::PacePlan;
using Lines = std::vector<std::string>;
using std::chrono::nanoseconds;

constexpr std::uint32_t kNtsc = 59'817;
constexpr std::uint32_t kPal = 49'746;
// One NTSC field in milliseconds, about 16.718.
constexpr double kNtscField = 1'000'000.0 / kNtsc;

// A clock that only moves when told to, or by the sleeps it is asked for.
class FakeClock final : public psx::frame::PacerClock {
 public:
  double nowMs() override { return now; }
  void sleepFor(nanoseconds duration) override {
    sleeps.push_back(duration);
    now += static_cast<double>(duration.count()) / 1e6;
  }

  double now = 1'000;
  std::vector<nanoseconds> sleeps;
};

// Builds a paced request at the given host time; callers flip unpaced or zero fields or rate to
// reach the other paths.
PaceInputs inputs(double now, std::int32_t fields = 1, std::int32_t parts = 1, std::uint32_t rate = kNtsc) {
  return {.unpaced = false, .fields = fields, .parts = parts, .rateMilliHertz = rate, .now = now};
}

// The interval is fields × 1e6 / rate / parts in ms; {2, 1} at NTSC is 33.435. A parts value of
// zero or below is treated as 1, and the normalized value shows in plan.parts.
TEST(FramePacer, IntervalIsTheCadenceShareOfFieldsAtEitherRate) {
  struct Case {
    std::int32_t fields, parts;
    std::uint32_t rate;
    double interval;
  };
  const Case cases[] = {
      {2, 1, kNtsc, 33.435}, {2, 2, kNtsc, 16.718}, {1, 1, kNtsc, 16.718},
      {1, 1, kPal, 20.102},  {2, 2, kPal, 20.102},  {1, 2, kPal, 10.051},
      {1, 0, kNtsc, 16.718}, {1, -3, kNtsc, 16.718},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{{{}, {}}} at {}", c.fields, c.parts, c.rate));
    FakeClock clock;
    FramePacer pacer(clock);
    const PacePlan plan = pacer.plan(inputs(1'000, c.fields, c.parts, c.rate));
    EXPECT_TRUE(plan.paced);
    EXPECT_NEAR(plan.interval, c.interval, 5e-4);
    EXPECT_DOUBLE_EQ(plan.interval, c.fields * 1'000'000.0 / c.rate / plan.parts);
    // The first call paces one interval from now.
    EXPECT_DOUBLE_EQ(plan.deadline, 1'000 + plan.interval);
    EXPECT_NEAR(plan.sleep, plan.interval, 1e-9);
  }
}

// Ten ms past the due deadline is met at once with no sleep and no resync. The running deadline
// advances by one interval only, so the next call sleeps F − 10.
TEST(FramePacer, CatchesUpAfterAShortDelayWithoutSleeping) {
  FakeClock clock;
  FramePacer pacer(clock);
  const double first = pacer.plan(inputs(1'000)).deadline;
  const PacePlan late = pacer.plan(inputs(first + kNtscField + 10));
  EXPECT_TRUE(late.paced);
  EXPECT_FALSE(late.resynced);
  EXPECT_EQ(late.sleep, 0);
  EXPECT_DOUBLE_EQ(late.deadline, first + kNtscField);
  // The next deadline still counts from the late one, so the lost time is
  // made up rather than skipped.
  const PacePlan next = pacer.plan(inputs(first + kNtscField + 10));
  EXPECT_DOUBLE_EQ(next.deadline, first + 2 * kNtscField);
  EXPECT_NEAR(next.sleep, kNtscField - 10, 1e-9);
}

// Fifty ms behind is about 2.99 intervals, so the deadline jumps 3 whole intervals past the missed
// one, leaving a sleep of about 0.15 ms. Later deadlines count from the jumped one.
TEST(FramePacer, JumpsForwardByWholeIntervalsWhenFarBehind) {
  FakeClock clock;
  FramePacer pacer(clock);
  const double first = pacer.plan(inputs(1'000)).deadline;
  const double next = first + kNtscField;
  const PacePlan late = pacer.plan(inputs(next + 50));
  EXPECT_TRUE(late.resynced);
  EXPECT_DOUBLE_EQ(late.deadline, next + 3 * kNtscField);
  EXPECT_NEAR(late.sleep, 3 * kNtscField - 50, 1e-9);
  EXPECT_DOUBLE_EQ(pacer.plan(inputs(next + 50)).deadline, next + 4 * kNtscField);
}

// A zero field count paces one field with quota 1 and flags the plan. The warning appears only on
// the first call.
TEST(FramePacer, MissingFieldCountPacesOneFieldAndWarnsOnce) {
  FakeClock clock;
  FramePacer pacer(clock);
  ChannelLog log("");
  for (int call = 0; call < 2; ++call) {
    const PacePlan plan = pacer.plan(inputs(1'000, 0, 1));
    EXPECT_TRUE(plan.paced);
    EXPECT_TRUE(plan.noFieldCount);
    EXPECT_EQ(plan.quota, 1);
  }
  EXPECT_EQ(log.take(), Lines{"[gpu:warn] no guest field count: pacing 1 display field per call; the title's frame "
                              "driver must pass its cadence"});
}

// Without a rate nothing is paced and no deadline is stored, so the next paced call at 2000 ms
// starts one interval from then.
TEST(FramePacer, MissingRateDoesNotPaceAndWarnsOnce) {
  FakeClock clock;
  FramePacer pacer(clock);
  ChannelLog log("");
  for (int call = 0; call < 2; ++call) {
    const PacePlan plan = pacer.plan(inputs(1'000, 1, 1, 0));
    EXPECT_FALSE(plan.paced);
    EXPECT_TRUE(plan.noRate);
  }
  EXPECT_EQ(log.take(), Lines{"[gpu:warn] no display field rate: not pacing"});
  // The running deadline was never set: the first paced call starts from now.
  EXPECT_DOUBLE_EQ(pacer.plan(inputs(2'000)).deadline, 2'000 + kNtscField);
}

// An unpaced call reports the stored deadline but does not move it, so the following paced call
// continues from it.
TEST(FramePacer, UnpacedPlanKeepsTheRunningDeadline) {
  FakeClock clock;
  FramePacer pacer(clock);
  const double first = pacer.plan(inputs(1'000)).deadline;
  PaceInputs unpaced = inputs(5'000);
  unpaced.unpaced = true;
  const PacePlan plan = pacer.plan(unpaced);
  EXPECT_FALSE(plan.paced);
  EXPECT_DOUBLE_EQ(plan.deadline, first);
  EXPECT_DOUBLE_EQ(pacer.plan(inputs(1'010)).deadline, first + kNtscField);
}

// A half-field step advances the emulated clock 283,103 ticks and adds 0.5 to both field
// accumulators. It logs the plan but does not sleep, since it only returns the deadline.
TEST(FramePacer, SubframeDeadlineAdvancesTheEmulatedClock) {
  Machine machine;
  FakeClock clock;
  FramePacer pacer(clock);
  ChannelLog log("pacer,present");
  const auto deadline = pacer.subframeDeadline(machine.core, {1, 2});
  ASSERT_TRUE(deadline);
  EXPECT_DOUBLE_EQ(*deadline, 1'000 + kNtscField / 2);
  EXPECT_EQ(machine.game.timing().emulatedCpuTicks(), 283'103u);
  EXPECT_EQ(pacer.pacedFields(), 1u);
  EXPECT_EQ(machine.game.fieldAccumulators[0], 0.5);
  EXPECT_EQ(machine.game.fieldAccumulators[1], 0.5);
  EXPECT_EQ(log.take(), (Lines{"[pacer] interval=8.3588ms sleep=8.3588ms quota=1 parts=2 rate=59817mHz"}));
  EXPECT_TRUE(clock.sleeps.empty());
}

// After the write at the top, the deadline spans two PAL fields. Emulated ticks stay 0, while the
// paced count and accumulator rise by 2.
TEST(FramePacer, PresentedFieldsDeadlineLeavesTheClockToItsCaller) {
  Machine machine;
  machine.core.io_write(0x1F801814, 0x08000008, 4);
  FakeClock clock;
  FramePacer pacer(clock);
  const auto deadline = pacer.presentedFieldsDeadline(machine.core, {2, 1});
  ASSERT_TRUE(deadline);
  EXPECT_DOUBLE_EQ(*deadline, 1'000 + 2'000'000.0 / kPal);
  EXPECT_EQ(machine.game.timing().emulatedCpuTicks(), 0u);
  EXPECT_EQ(pacer.pacedFields(), 2u);
  EXPECT_EQ(machine.game.fieldAccumulators[0], 2.0);
}

// Being 50 ms past a due deadline forces a resync, and the pacer line is tagged with it.
TEST(FramePacer, ResyncIsNamedInThePacerLine) {
  Machine machine;
  FakeClock clock;
  FramePacer pacer(clock);
  pacer.presentedFieldsDeadline(machine.core, {1, 1});
  clock.now += kNtscField + 50;
  ChannelLog log("pacer");
  ASSERT_TRUE(pacer.presentedFieldsDeadline(machine.core, {1, 1}));
  const Lines lines = log.take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with(" RESYNC")) << lines[0];
}

// With nopace no call sleeps and the deadline is empty. Fields are still counted into the
// accumulator (4.0 after these calls) and the emulated clock still moves one field, but
// pacedFields stays 0.
TEST(FramePacer, NopaceNeverSleepsButTheClockStillAdvances) {
  Machine machine;
  machine.game.config().nopace = true;
  FakeClock clock;
  FramePacer pacer(clock);
  EXPECT_EQ(pacer.presentedFieldsDeadline(machine.core, {1, 1}), std::nullopt);
  pacer.paceSubframeFields(machine.core, {1, 1});
  pacer.waitPresentedFields(machine.core, {1, 1});
  pacer.hostScreenPace(machine.core);
  EXPECT_TRUE(clock.sleeps.empty());
  EXPECT_EQ(machine.game.timing().emulatedCpuTicks(), 566'206u);
  EXPECT_EQ(pacer.pacedFields(), 0u);
  EXPECT_EQ(machine.game.fieldAccumulators[0], 4.0);
}

// Clearing the gate stops pacing of guest fields. hostScreenPace ignores the gate and still sleeps
// once.
TEST(FramePacer, AClearedPaceGateRunsFieldsUnpaced) {
  Machine machine;
  psx::frame::PaceGate gate;
  machine.game.paceGate = &gate;
  FakeClock clock;
  FramePacer pacer(clock);
  EXPECT_TRUE(pacer.presentedFieldsDeadline(machine.core, {1, 1}));
  gate.paced = false;
  EXPECT_EQ(pacer.presentedFieldsDeadline(machine.core, {1, 1}), std::nullopt);
  // The selector's screens answer to nopace alone.
  pacer.hostScreenPace(machine.core);
  EXPECT_EQ(clock.sleeps.size(), 1u);
}

// The first sleep is 16.7176557 ms rounded up to whole nanoseconds. Two such round-ups leave the
// clock within 2e-6 ms of two fields. Only the subframe call adds the field's 566,206 ticks.
TEST(FramePacer, PacingCallsSleepUntilTheirDeadline) {
  Machine machine;
  FakeClock clock;
  FramePacer pacer(clock);
  pacer.waitPresentedFields(machine.core, {1, 1});
  pacer.paceSubframeFields(machine.core, {1, 1});
  ASSERT_EQ(clock.sleeps.size(), 2u);
  EXPECT_EQ(clock.sleeps[0], nanoseconds(16'717'656));
  // Each sleep rounds up to a whole nanosecond.
  EXPECT_NEAR(clock.now, 1'000 + 2 * kNtscField, 2e-6);
  EXPECT_EQ(machine.game.timing().emulatedCpuTicks(), 566'206u);
}

// Host screens pace a fixed NTSC field even after the write at the top, and never touch emulated
// ticks.
TEST(FramePacer, HostScreensPaceOneNtscFieldWhateverTheVideoMode) {
  Machine machine;
  machine.core.io_write(0x1F801814, 0x08000008, 4);
  FakeClock clock;
  FramePacer pacer(clock);
  pacer.hostScreenPace(machine.core);
  pacer.hostScreenPace(machine.core);
  ASSERT_EQ(clock.sleeps.size(), 2u);
  EXPECT_NEAR(clock.now, 1'000 + 2 * kNtscField, 2e-6);
  EXPECT_EQ(machine.game.timing().emulatedCpuTicks(), 0u);
}

// No sleep for an empty deadline or one at or before now. Any positive gap rounds up to at least 1
// ns, and a huge deadline saturates at the largest nanoseconds count.
TEST(FramePacer, WaitRoundsUpToWholeNanosecondsAndSaturates) {
  struct Case {
    std::optional<double> deadline;
    std::vector<nanoseconds> sleeps;
  };
  const Case cases[] = {
      {std::nullopt, {}},
      {1'000.0, {}},
      {999.0, {}},
      {1'000.0000001, {nanoseconds(1)}},
      {1'016.25, {nanoseconds(16'250'000)}},
      {1e300, {nanoseconds(std::numeric_limits<nanoseconds::rep>::max())}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.deadline.value_or(-1));
    FakeClock clock;
    FramePacer pacer(clock);
    pacer.wait(c.deadline);
    EXPECT_EQ(clock.sleeps, c.sleeps);
  }
}

}  // namespace
