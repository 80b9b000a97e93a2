/*
 * Drives sampleSpinDetector directly. Each sample adds ticks toward a window. Each full window
 * adds a run while the pc stays in the anchor's region and a turn is due but not served. Reaching
 * the run limit reports a spin.
 */
#include "runtime/psx/platform/spin_detector.h"

#include <gtest/gtest.h>

namespace {

using psx::platform::sampleSpinDetector;
using psx::platform::SpinDetectorState;
using psx::platform::SpinLimits;
using psx::platform::SpinSample;

// 48 windows of 8,000,000 ticks: an unbroken run is reported 384,000,000 ticks in.
constexpr SpinLimits kDefaults{8'000'000, 48};

// Whole windows at one pc with a host turn due; answers the window that
// reported the spin, or 0.
int windowsUntilSpin(SpinDetectorState& state, std::uint32_t pc, int windows, SpinLimits limits = kDefaults) {
  for (int i = 1; i <= windows; ++i) {
    if (sampleSpinDetector(state, {pc, true}, limits.window, limits)) return i;
  }
  return 0;
}

TEST(SpinDetector, NeedsEveryWindowOfTheRunInOneRegion) {
  SpinDetectorState state;
  EXPECT_EQ(windowsUntilSpin(state, 0x80012340, 47), 0);
  // A different pc in the same region continues the run, so this 48th window reports.
  EXPECT_EQ(windowsUntilSpin(state, 0x8007FFFC, 1), 1) << "the 48th window, 384,000,000 ticks in";
  SpinDetectorState reset;
  EXPECT_EQ(windowsUntilSpin(reset, 0x80012340, 40), 0);
  // A sample with no turn due clears the 40 runs, so a full 48 are needed again.
  EXPECT_FALSE(sampleSpinDetector(reset, {0x80012340, false}, kDefaults.window, kDefaults)) << "a host turn was taken";
  EXPECT_EQ(reset.runs, 0);
  EXPECT_EQ(windowsUntilSpin(reset, 0x80012340, 48), 48);
}

TEST(SpinDetector, CountsTicksUpToAWindow) {
  SpinDetectorState state;
  const SpinLimits limits{100, 1};
  EXPECT_FALSE(sampleSpinDetector(state, {0x80010000, true}, 60, limits));
  // 60 plus 40 ticks fill the 100-tick window exactly. That meets the limit of one run, and the
  // accumulator restarts at zero.
  EXPECT_TRUE(sampleSpinDetector(state, {0x80010000, true}, 40, limits));
  EXPECT_EQ(state.accumulated, 0u);
}

TEST(SpinDetector, ARegionChangeStartsTheCountAgain) {
  SpinDetectorState state;
  const SpinLimits limits{10, 3};
  for (int i = 0; i < 6; ++i) {
    // Alternating regions: each window starts a new run of one, anchored at its own pc.
    const std::uint32_t pc = i % 2 == 0 ? 0x80010000 : 0x80090000;
    EXPECT_FALSE(sampleSpinDetector(state, {pc, true}, 10, limits));
    EXPECT_EQ(state.runs, 1);
    EXPECT_EQ(state.anchor, pc);
  }
}

TEST(SpinDetector, AServedTurnClearsTheCount) {
  const SpinLimits limits{10, 3};
  SpinDetectorState state;
  for (int i = 0; i < 10; ++i) {
    // A turn served inside a window keeps both half-window samples from counting.
    psx::platform::noteHostTurnServed(state);
    EXPECT_FALSE(sampleSpinDetector(state, {0x80010000, true}, 5, limits));
    EXPECT_FALSE(sampleSpinDetector(state, {0x80010000, true}, 5, limits)) << "window " << i;
  }
  EXPECT_EQ(state.runs, 0);
  EXPECT_EQ(windowsUntilSpin(state, 0x80010000, 3, limits), 3) << "a turn counts for its own window only";
}

TEST(SpinDetector, IsOffWithoutAWindowOrRuns) {
  // A zero window, or a zero or negative run limit, turns the detector off and keeps no ticks.
  for (const SpinLimits limits : {SpinLimits{0, 48}, SpinLimits{10, 0}, SpinLimits{10, -3}}) {
    SpinDetectorState state;
    EXPECT_EQ(windowsUntilSpin(state, 0x80010000, 100, limits), 0);
    EXPECT_EQ(state.accumulated, 0u);
  }
}

}  // namespace
