/*
 * Tests GpuPerf, which splits a logic frame's cost into named spans by bracketing phases, logs
 * per-frame lines on perfframe, counts presents that arrive later than the pending display fields
 * allow, and tallies how many logic ticks each vblank advances. Meter owns the pending-field array
 * GpuPerf is built over, so counts added through addFields are seen by it. Phases must nest and
 * close in order, and misuse is fatal while metering.
 */
#include "runtime/psx/debug/gpu_perf.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <utility>

#include "runtime/psx/present/present_note.h"
#include "runtime/psx/render/gpu_work.h"
#include "tests/runtime/psx/core/machine_fixture.h"

namespace {

using core_test::ChannelLog;
using Phase = GpuPerf::Phase;
using std::chrono::microseconds;

// The NTSC field period in milliseconds, 1000 / 59.94, about 16.68.
constexpr double kNtscFieldMs = 1'000'000.0 / 59'940;

// The game's pending display fields, which the pacer adds to as it paces.
struct Meter {
  std::array<double, 2> pending{};
  GpuPerf perf{pending};

  void addFields(double fields) {
    for (double& count : pending) count += fields;
  }
};

// Enough retired instructions (or CPU time) to show in any span.
void work() {
  // volatile keeps the loop from being optimized away, so each bracketed span has measurable cost.
  volatile std::uint64_t sink = 0;
  for (std::uint64_t i = 0; i < 200'000; ++i) sink = sink + i;
}

std::array<std::uint64_t, 8> frameSpans(const std::string& line) {
  std::array<std::uint64_t, 8> spans{};
  // %llu needs unsigned long long, so values are read here and copied; a return of 9 means the
  // unit and all eight numbers matched.
  unsigned long long v[8] = {};
  char unit[16] = {};
  EXPECT_EQ(std::sscanf(line.c_str(),
                        "[perfframe] frame 1 %15[a-z-]: pre=%llu padfence=%llu audio=%llu game-logic=%llu present=%llu "
                        "replay=%llu other=%llu total=%llu",
                        unit, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7]),
            9)
      << line;
  std::copy(std::begin(v), std::end(v), spans.begin());
  return spans;
}

TEST(GpuPerf, MapsPhasesToSpans) {
  struct Case {
    int phase;
    const char* span;
  };
  // Phase order differs from span order: phase 2 is present and phase 3 game-logic, while the
  // frame line lists game-logic before present.
  const Case cases[] = {{0, "padfence"}, {1, "audio"}, {2, "present"}, {3, "game-logic"}, {4, "replay"}, {7, "other"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("phase {}", c.phase));
    EXPECT_STREQ(GpuPerf::kSpanNames[GpuPerf::spanOf(static_cast<Phase>(c.phase))], c.span);
  }
}

TEST(GpuPerf, ChargesWorkBeforeMarkPreToPreAndOutsidePhasesToOther) {
  ChannelLog log("perf,perfframe");
  Meter meter;
  GpuPerf& perf = meter.perf;
  perf.frameBegin();
  ASSERT_TRUE(perf.metering());
  work();
  perf.markPre();
  {
    const GpuPerf::PhaseScope fence(perf, Phase::kPadFence);
    work();
    // logic opens inside fence, so the next work goes to game-logic, the innermost phase, while
    // fence keeps what ran before it.
    const GpuPerf::PhaseScope logic(perf, Phase::kGameLogic);
    work();
  }
  // Both scopes have closed, so this work lands in other.
  work();
  perf.frameEnd();
  const std::vector<std::string> lines = log.take();
  ASSERT_EQ(lines.size(), 1u) << fmt::format("{}", fmt::join(lines, "\n"));
  const auto s = frameSpans(lines[0]);
  EXPECT_GT(s[0], 0u) << "pre";
  EXPECT_GT(s[1], 0u) << "padfence";
  EXPECT_EQ(s[2], 0u) << "audio";
  EXPECT_GT(s[3], 0u) << "game-logic";
  EXPECT_EQ(s[4] + s[5], 0u) << "present and replay";
  EXPECT_GT(s[6], 0u) << "other";
  EXPECT_EQ(s[0] + s[1] + s[2] + s[3] + s[4] + s[5] + s[6], s[7]) << "the total is the spans' sum";
}

TEST(GpuPerf, MetersNothingWhilePerfIsOff) {
  ChannelLog log("perfframe");
  Meter meter;
  GpuPerf& perf = meter.perf;
  // The perf channel is off, so metering stays off and the calls below are neither checked nor
  // logged.
  perf.frameBegin();
  perf.phaseEnd(Phase::kAudio);  // would be fatal while metering
  perf.presentWork(psx::render::GpuWork{.draws = 3});
  perf.frameEnd();
  EXPECT_FALSE(perf.metering());
  EXPECT_EQ(log.take(), std::vector<std::string>{});
}

TEST(GpuPerf, LogsTheGpuWorkOfARecordPresent) {
  ChannelLog log("perf,perfframe");
  Meter meter;
  GpuPerf& perf = meter.perf;
  perf.frameBegin();
  perf.presentWork({.draws = 1, .pipelineBinds = 2, .renderPasses = 3, .textureCopies = 4, .triangles = 5,
                    .quadPixels = 6, .copiedPixels = 7, .uploadedBytes = 8});
  EXPECT_EQ(log.take(), std::vector<std::string>{"[perfframe] present gpu: draws=1 binds=2 passes=3 copies=4 "
                                                 "triangles=5 pixels=6 copy-pixels=7 upload-bytes=8"});
}

TEST(GpuPerf, CountsMissedPresentsAgainstThePendingFields) {
  Meter meter;
  GpuPerf& perf = meter.perf;
  auto at = std::chrono::steady_clock::time_point{};
  // The first present sets the 16 ms period and only starts the series.
  perf.presented(at, 16.0);
  EXPECT_TRUE(perf.presentSummary().starts_with("intervals=0 ")) << "the first present records no interval";
  struct Case {
    microseconds interval;
    double pending;
    bool missed;
  };
  // At the 16 ms period, 2 pending fields allow 40,000 us and miss at 40,100; with no fields added
  // the bound is 24,000 us, missed at 24,100.
  const Case cases[] = {
      {microseconds(40'000), 2, false}, {microseconds(40'100), 2, true}, {microseconds(24'000), 0, false},
      {microseconds(24'100), 0, true},  {microseconds(24'100), 0, true}, {microseconds(10'000), 0, false},
  };
  std::uint64_t missed = 0;
  double vsync = 16.0;  // then unknown: the last known period holds
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} us, {} field(s) pending", c.interval.count(), c.pending));
    meter.addFields(c.pending);
    at += c.interval;
    perf.presented(at, std::exchange(vsync, 0.0));
    missed += c.missed ? 1 : 0;
    EXPECT_EQ(perf.missedPresents(), missed);
  }
  // The two 24,100 us misses in a row are the longest run; the 10,000 us interval ends it.
  EXPECT_EQ(perf.longestMissRun(), 2u);
  perf.restartPresentSeries();
  // After the restart, a present 5 s later starts the new series: no miss is counted and the
  // interval count stays at 6.
  perf.presented(at + std::chrono::seconds(5), 16.0);
  EXPECT_EQ(perf.missedPresents(), missed) << "a boot starts a new series";
  EXPECT_TRUE(perf.presentSummary().starts_with("intervals=6 ")) << perf.presentSummary();
}

TEST(GpuPerf, CadenceCountsTheLogicTicksEachVblankAdvances) {
  Meter meter;
  GpuPerf& perf = meter.perf;
  const auto plan = [&](std::optional<std::uint64_t> shown, std::optional<std::uint64_t> from = {},
                        float fraction = 1) {
    psx::present::PresentNote note;
    note.shown = shown;
    note.from = from;
    note.fraction = fraction;
    perf.planned(note, kNtscFieldMs);
    meter.addFields(1);
  };
  // Each plan is one vblank: the repeated 5 gives a 0.00 step, 6 and 7 the two 1.00 steps, the 7.5
  // picture a 0.50 step, and the nullopt the one unknown.
  plan(5);
  plan(5);  // the same picture again
  plan(6);
  plan(7);
  plan(8, 7, 0.5f);  // an in-between picture at 7.5
  plan(std::nullopt);
  plan(9);
  EXPECT_EQ(perf.cadenceSummary(),
            "vblanks=7 planned_presents=7 unknown=1 logic ticks advanced per 60.00 Hz vblank: 0.00x2 0.50x1 1.00x2");
}

TEST(GpuPerf, ReportsPresentsAndCadenceWithPerfOff) {
  // An empty channel list enables nothing, yet report still logs both playcheck lines.
  ChannelLog log("");
  Meter meter;
  GpuPerf& perf = meter.perf;
  perf.report();
  const std::vector<std::string> lines = log.take();
  ASSERT_EQ(lines.size(), 2u) << fmt::format("{}", fmt::join(lines, "\n"));
  EXPECT_TRUE(lines[0].starts_with("[playcheck] presents: intervals=0 ")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("[playcheck] cadence: vblanks=0 ")) << lines[1];
}

// Broken bracketing is a caller's fault: fatal, with the reason on "perf".
TEST(GpuPerfDeathTest, BrokenBracketingIsFatal) {
  struct Case {
    const char* what;
    void (*misuse)(GpuPerf&);
    const char* message;
  };
  const Case cases[] = {
      {"fifth phase",
       [](GpuPerf& p) {
         // Five opens exceed the nesting depth of 4.
         for (int i = 0; i < 5; ++i) p.phaseBegin(Phase::kAudio);
       },
       "phases nest deeper than 4"},
      {"out of order",
       [](GpuPerf& p) {
         p.phaseBegin(Phase::kAudio);
         p.phaseBegin(Phase::kReplay);
         // replay is innermost, so ending audio breaks the order.
         p.phaseEnd(Phase::kAudio);
       },
       "the audio phase ended while it was not the innermost open phase"},
      {"frame begun in a phase",
       [](GpuPerf& p) {
         p.phaseBegin(Phase::kPresent);
         p.frameBegin();
       },
       "a logic frame began inside the present phase"},
      {"frame ended in a phase",
       [](GpuPerf& p) {
         p.phaseBegin(Phase::kReplay);
         p.frameEnd();
       },
       "a logic frame ended inside the replay phase"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each death statement runs in a child process, so it enables perf and begins its own metered
    // frame before the misuse.
    EXPECT_DEATH(
        {
          quorin::enable_channels("perf");
          Meter meter;
          meter.perf.frameBegin();
          c.misuse(meter.perf);
        },
        c.message);
  }
}

}  // namespace
