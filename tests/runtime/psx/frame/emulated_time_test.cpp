/*
 * Tests the display field rate helpers and EmulatedTime, which keeps the emulated clock in CPU
 * ticks with 32 fractional bits. A delivery of fields snaps the field boundary onto a grid of
 * whole periods of the given cadence (fields per step over a divisor) and moves now up to that
 * boundary. Instructions advance now without touching the boundary. The line and field counters
 * are measured either from zero or from the last boundary. Any cadence or rate of zero is refused,
 * or counts as zero.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "runtime/psx/frame/display_field_rate.h"
#include "runtime/psx/frame/emulated_time.h"

namespace {

using psx::frame::displayFieldCpuTicks;
using psx::frame::EmulatedTime;
using psx::frame::kFieldAt1mHz;
using psx::frame::Time;
using psx::frame::wholeTicks;

// Field rates are in millihertz: 59.817 Hz for NTSC and 49.746 Hz for PAL.
constexpr std::uint32_t kNtsc = 59'817;
constexpr std::uint32_t kPal = 49'746;

// One field period in time units, rounded up: the grid every field boundary
// of a {1, 1} cadence lies on.
Time period(std::uint32_t rate) { return (kFieldAt1mHz + rate - 1) / rate; }

TEST(DisplayFieldRate, GivesWholeMillihertzAndLinesPerField) {
  EXPECT_EQ(psx::frame::kNtscFieldRate.milliHertz(), kNtsc);
  EXPECT_EQ(psx::frame::kPalFieldRate.milliHertz(), kPal);
  EXPECT_EQ(psx::frame::linesPerField(psx::frame::kNtscFieldRate), 263u);
  EXPECT_EQ(psx::frame::linesPerField(psx::frame::kPalFieldRate), 314u);
  EXPECT_EQ(psx::frame::DisplayFieldRate{}.milliHertz(), 0u);
}

// Ticks are the whole CPU ticks in fields/divisor fields, rounded down. The {1, 1, 1} case shows
// the CPU rate: one field at 1 mHz lasts 1000 s, which is 33,868,800,000 ticks. NTSC gives
// 566,206.95, so one field is 566,206 ticks, two are 1,132,413, and a half is 283,103. Any zero
// input gives 0.
TEST(DisplayFieldCpuTicks, SpansWholeTicksOfFieldsAtTheRate) {
  struct Case {
    std::uint32_t fields, divisor, rate;
    std::uint64_t ticks;
  };
  const Case cases[] = {
      {1, 1, kNtsc, 566'206}, {1, 1, kPal, 680'834}, {2, 1, kNtsc, 1'132'413}, {1, 2, kNtsc, 283'103},
      {0, 1, kNtsc, 0},       {1, 0, kNtsc, 0},      {1, 1, 0, 0},             {1, 1, 1, 33'868'800'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{}/{} at {}", c.fields, c.divisor, c.rate));
    EXPECT_EQ(displayFieldCpuTicks(c.fields, c.divisor, c.rate), c.ticks);
  }
}

// A million fields at either rate land exactly on n periods: nothing is
// rounded per field beyond the one rounding of the period itself, which
// stays below a tick however long the run.
TEST(EmulatedTime, FieldBoundariesNeverDriftOverAMillionFields) {
  constexpr std::uint64_t kFields = 1'000'000;
  for (const std::uint32_t rate : {kNtsc, kPal}) {
    SCOPED_TRACE(rate);
    EmulatedTime single;
    EmulatedTime halves;
    for (std::uint64_t field = 0; field < kFields; ++field) {
      ASSERT_TRUE(single.advanceDisplayFields(1, 1, rate));
      ASSERT_TRUE(halves.advanceDisplayFields(1, 2, rate));
      ASSERT_TRUE(halves.advanceDisplayFields(1, 2, rate));
    }
    const Time expected = period(rate) * kFields;
    EXPECT_EQ(single.boundary(), expected);
    EXPECT_EQ(single.now(), expected);
    EXPECT_EQ(halves.boundary(), expected);
    EXPECT_EQ(single.nowTicks(), wholeTicks(expected));
    EXPECT_LT(expected * rate - kFieldAt1mHz * kFields, Time{rate} << 32);
  }
}

// The first half step lands on the half grid, rounded up on its own. The second lands on
// period(kNtsc) itself, not twice the rounded half.
TEST(EmulatedTime, HalfFieldCadenceMeetsTheWholeFieldGridOnItsSecondStep) {
  EmulatedTime time;
  ASSERT_TRUE(time.advanceDisplayFields(1, 2, kNtsc));
  EXPECT_EQ(time.boundary(), (kFieldAt1mHz + 2 * kNtsc - 1) / (2 * kNtsc));
  ASSERT_TRUE(time.advanceDisplayFields(1, 2, kNtsc));
  EXPECT_EQ(time.boundary(), period(kNtsc));
  ASSERT_TRUE(time.advanceDisplayFields(1, 2, kNtsc));
  ASSERT_TRUE(time.advanceDisplayFields(1, 2, kNtsc));
  EXPECT_EQ(time.boundary(), 2 * period(kNtsc));
}

// A cadence change measures the next field from the current boundary, not from zero.
TEST(EmulatedTime, ChangingTheCadenceStartsANewCycleAtTheBoundary) {
  EmulatedTime time;
  ASSERT_TRUE(time.advanceDisplayFields(1, 2, kNtsc));
  const Time halfway = time.boundary();
  ASSERT_TRUE(time.advanceDisplayFields(1, 1, kNtsc));
  EXPECT_EQ(time.boundary(), halfway + period(kNtsc));
}

// 1000 ticks is short of the first boundary, so the delivery moves now up to it; whole ticks are
// 566,206.
TEST(EmulatedTime, DeliveryBeforeTheNextBoundaryMovesNowUpToIt) {
  EmulatedTime time;
  time.advanceInstructions(1000);
  ASSERT_TRUE(time.advanceDisplayFields(1, 1, kNtsc));
  EXPECT_EQ(time.now(), period(kNtsc));
  EXPECT_EQ(time.nowTicks(), 566'206u);
}

// With now at 4.5 periods, the delivery picks the last grid point not after now, which is 4
// periods. It leaves now where it is, half a field past the boundary, so fieldsSinceBoundary reads
// 0.
TEST(EmulatedTime, CpuThatRanPastSeveralFieldsDeliversTheLastBoundaryBeforeNow) {
  EmulatedTime time;
  ASSERT_TRUE(time.advanceDisplayFields(1, 1, kNtsc));
  // Two and a half fields past the next boundary.
  time.advanceInstructions(wholeTicks(period(kNtsc) * 7 / 2));
  const Time now = time.now();
  ASSERT_TRUE(time.advanceDisplayFields(1, 1, kNtsc));
  EXPECT_EQ(time.boundary(), 4 * period(kNtsc));
  EXPECT_EQ(time.now(), now);
  EXPECT_EQ(time.fieldsSinceBoundary(kNtsc), 0u);
}

// Each refusal leaves the clock at zero.
TEST(EmulatedTime, RefusesAnEmptyCadenceOrRate) {
  EmulatedTime time;
  EXPECT_FALSE(time.advanceDisplayFields(0, 1, kNtsc));
  EXPECT_FALSE(time.advanceDisplayFields(1, 0, kNtsc));
  EXPECT_FALSE(time.advanceDisplayFields(1, 1, 0));
  EXPECT_FALSE(time.displayWaitEndTicks(1, 1, 0));
  EXPECT_EQ(time.now(), Time{0});
}

// The predicted end of a wait equals the boundary that the following delivery sets, at each of
// three half-field steps.
TEST(EmulatedTime, WaitEndIsTheBoundaryADeliveryWouldSet) {
  EmulatedTime time;
  time.advanceInstructions(123'456);
  for (int step = 0; step < 3; ++step) {
    const auto end = time.displayWaitEndTicks(1, 2, kPal);
    ASSERT_TRUE(end);
    ASSERT_TRUE(time.advanceDisplayFields(1, 2, kPal));
    EXPECT_EQ(*end, time.boundaryTicks());
  }
}

// Going to 5 from 10 changes nothing. After a half-field delivery now carries a fraction, and
// advanceTo sets a whole tick with a zero fraction.
TEST(EmulatedTime, AdvanceToNeverMovesBackAndDropsTheFraction) {
  EmulatedTime time;
  time.advanceInstructions(10);
  time.advanceTo(5);
  EXPECT_EQ(time.nowTicks(), 10u);
  ASSERT_TRUE(time.advanceDisplayFields(1, 2, kNtsc));
  ASSERT_NE(time.now() & 0xFFFFFFFFu, Time{0});
  const std::uint64_t ticks = time.nowTicks();
  time.advanceTo(ticks + 1);
  EXPECT_EQ(time.now(), Time{ticks + 1} << 32);
}

// With no delivery the boundary is 0, so both line counters agree. A line is 566,206.95 / 263 ≈
// 2152.88 ticks: 2,153 ticks is 1 line, and 1,700,000 ticks is 3 fields with 789 lines. The next
// field is 4 fields away, at 2,264,827.8 ticks, rounded up to 2,264,828, which leaves 564,828.
// Rate 0 gives zeros.
TEST(EmulatedTime, CountsFieldsTicksAndLinesFromTheBoundary) {
  struct Case {
    std::uint64_t ticks;
    std::uint32_t fields;
    std::uint64_t toNextField;
    std::uint64_t hSyncs;
  };
  // NTSC: 566,206.95 ticks a field, 263 lines.
  const Case cases[] = {
      {0, 0, 566'207, 0},
      {1, 0, 566'206, 0},
      {2'153, 0, 564'054, 1},
      {283'103, 0, 283'104, 131},
      {566'206, 0, 1, 262},
      {566'207, 1, 566'207, 263},
      {1'700'000, 3, 564'828, 789},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ticks);
    EmulatedTime time;
    time.advanceInstructions(c.ticks);
    EXPECT_EQ(time.fieldsSinceBoundary(kNtsc), c.fields);
    EXPECT_EQ(time.ticksToNextField(kNtsc), c.toNextField);
    EXPECT_EQ(time.hSyncCount(kNtsc, 263), c.hSyncs);
    EXPECT_EQ(time.hSyncsSinceBoundary(kNtsc, 263), c.hSyncs);
    EXPECT_EQ(time.fieldsSinceBoundary(0), 0u);
    EXPECT_EQ(time.ticksToNextField(0), 0u);
    EXPECT_EQ(time.hSyncCount(0, 263), 0u);
  }
}

// A delivered PAL field makes the total 314 lines, but the count since the boundary restarts at 0.
// Half a field later (340,417 ticks at about 2168.3 a line) it reads 156.
TEST(EmulatedTime, HSyncsSinceBoundaryRestartAtEachDeliveredField) {
  EmulatedTime time;
  ASSERT_TRUE(time.advanceDisplayFields(1, 1, kPal));
  EXPECT_EQ(time.hSyncCount(kPal, 314), 314u);
  EXPECT_EQ(time.hSyncsSinceBoundary(kPal, 314), 0u);
  time.advanceInstructions(680'834 / 2);
  EXPECT_EQ(time.hSyncsSinceBoundary(kPal, 314), 156u);
}

}  // namespace
