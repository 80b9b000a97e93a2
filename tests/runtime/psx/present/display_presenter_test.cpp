/*
 * Tests the display presenter's show scheduling against a stepped clock, its handling of deadlines
 * that are not usable times, its presented rectangle, and the dump setting that writes built
 * pictures as PPM files. Each test builds a Stage, which connects a game with presentation turned
 * off to a presenter driven by StepClock. Stage reads the presenter's behaviour back from
 * "[presentseq]" log lines and turns each one into a "fence@at due" string. Time moves only
 * through sleepFor, so the slept list records every wait the presenter made.
 */
#include "runtime/psx/present/display_presenter.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "quorin/log.h"
#include "runtime/psx/config/runtime_override.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/frame/pacer_clock.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/gpu/gpu_ports.h"
#include "tests/support/bare_title.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

using psx::present::DisplayDumpTarget;
using psx::present::DisplayPresenter;
using psx::present::PresentNote;
using Lines = std::vector<std::string>;

// A clock that moves only when the presenter sleeps on it.
class StepClock final : public psx::frame::PacerClock {
 public:
  double nowMs() override { return now; }
  // Converts nanoseconds to milliseconds and moves now forward by the same amount, so a deadline
  // waited for is reached at the next nowMs. For example, 20,000,000 ns is recorded as 20 and
  // moves 1010 to 1030.
  void sleepFor(std::chrono::nanoseconds duration) override {
    const double ms = static_cast<double>(duration.count()) / 1e6;
    slept.push_back(ms);
    now += ms;
  }

  // Starting at 1000 ms makes a deadline such as 900 already past.
  double now = 1000;
  std::vector<double> slept;
};

class TallTitle final : public test_support::BareTitle {
 public:
  // With zero, the presented height comes from the display mode (240 here); a nonzero value
  // overrides it.
  std::int32_t displayHeight() const override { return height; }
  std::int32_t height = 0;
};

// A machine showing a 320 x 240 display, the present-sequence log on.
struct Stage {
  // The channel must be on before any show, or shows() finds nothing to parse.
  Stage() {
    game.disablePresentation();
    psx::gpu::gp1Write(core, 0x08000001);                       // 320 pixels wide
    psx::gpu::gp1Write(core, 0x07000000 | 0x10 | 0x100 << 10);  // 240 lines
    quorin::enable_channel("presentseq", true);
  }
  // Turned off again so that stages in later tests start with the channel in a known state.
  ~Stage() { quorin::enable_channel("presentseq", false); }

  // "fence@at due" for each show logged.
  Lines shows() const {
    Lines out;
    for (const std::string& body : log.bodies()) {
      if (!body.starts_with("[presentseq] at=")) continue;
      // The at text runs from just after the 16-character prefix "[presentseq] at=" to the first
      // "ms". The fence text runs up to the next space, and due runs from "due=" to the last "ms".
      const std::string at = body.substr(16, body.find("ms") - 16);
      const std::size_t fence = body.find("fence=") + 6;
      const std::string fenceText = body.substr(fence, body.find(' ', fence) - fence);
      const std::size_t due = body.find("due=") + 4;
      out.push_back(fmt::format("{}@{} {}", fenceText, at, body.substr(due, body.rfind("ms") - due)));
    }
    return out;
  }
  // Reparses the whole log on each call and counts every show logged so far.
  std::size_t rendered() const { return shows().size(); }

  TallTitle title;
  Game game{title};
  Core& core = *game.core;
  StepClock clock;
  DisplayPresenter presenter{core, clock};
  test_support::LogCapture log;
};

// Only the fence is set, and it is the number the log prints as fence=.
PresentNote fence(std::uint64_t number) { return {.fence = number}; }

TEST(DisplayPresenter, ShowsEachPictureAtItsDeadlineAndInOrder) {
  Stage stage;
  stage.presenter.showAt(1010, fence(1));
  stage.clock.now = 1009.5;
  stage.presenter.showIfDue();
  EXPECT_EQ(stage.rendered(), 0u) << "not due yet";
  stage.clock.now = 1010;
  stage.presenter.showIfDue();
  // The second call finds nothing waiting, so the count stays at one.
  stage.presenter.showIfDue();
  EXPECT_EQ(stage.rendered(), 1u);

  // A later picture scheduled while one waits: the waiting one is shown
  // first, at its own deadline, then the later one, already due.
  stage.presenter.showAt(1030, fence(2));
  // Fence 2 is waiting for 1030, so scheduling fence 3 first sleeps 20 ms from 1010 to 1030 and
  // shows 2. Fence 3's deadline of 1020 is then past, so it shows at 1030.
  stage.presenter.showAt(1020, fence(3));
  // Past or absent deadlines show at once.
  stage.presenter.showAt(900, fence(4));
  // An absent deadline is logged with the current time (1030) as its due.
  stage.presenter.showAt(std::nullopt, fence(5));
  // A build finishes the waiting picture before it builds.
  stage.presenter.showAt(1040.25, fence(6));
  // The build sleeps 10.25 ms, from 1030 to 1040.25, to show fence 6 before it builds.
  stage.presenter.build(psx::present::PresentCompletion::kComplete);
  EXPECT_EQ(stage.shows(), (Lines{"1@1010.000 1010.000", "2@1030.000 1030.000", "3@1030.000 1020.000",
                                  "4@1030.000 900.000", "5@1030.000 1030.000", "6@1040.250 1040.250"}));
  // There are only two waits: fence 1 was reached by setting now directly, and fences 3 to 5 were
  // already due.
  EXPECT_EQ(stage.clock.slept, (std::vector<double>{20, 10.25}));
  EXPECT_EQ(stage.rendered(), 6u);
  EXPECT_FALSE(stage.presenter.scheduled());
}

TEST(DisplayPresenter, SleepsWholeNanosecondsRoundedUp) {
  Stage stage;
  // The deadline is 0.4 ns ahead, and the sleep rounds it up to one whole nanosecond, which is
  // logged as 1e-6 ms.
  stage.presenter.showAt(1000.0000004, fence(1));
  stage.presenter.finishShow();
  ASSERT_EQ(stage.clock.slept.size(), 1u);
  EXPECT_DOUBLE_EQ(stage.clock.slept[0], 1e-6);
}

TEST(DisplayPresenter, DeadlineThatIsNoTimeNeverStallsTheMainThread) {
  struct Case {
    const char* name;
    double deadline;
    bool shownAtOnce;
  };
  // NaN and negative deadlines show at once; 1e300 and infinity are kept waiting until something
  // finishes the show.
  const Case cases[] = {
      {"NaN", std::numeric_limits<double>::quiet_NaN(), true},
      {"negative", -5, true},
      {"far ahead", 1e300, false},
      {"infinite", std::numeric_limits<double>::infinity(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stage stage;
    stage.presenter.showAt(c.deadline, fence(1));
    EXPECT_EQ(stage.rendered(), c.shownAtOnce ? 1u : 0u);
    stage.presenter.showAt(c.deadline, fence(2));
    stage.presenter.finishShow();
    // finishShow still ends with both pictures shown, even for deadlines that can never be
    // reached.
    EXPECT_EQ(stage.rendered(), 2u);
    double slept = 0;
    for (double ms : stage.clock.slept) slept += ms;
    // The total wait stays within kLongestWaitMs per picture, so an unreachable deadline cannot
    // hold the thread indefinitely.
    EXPECT_LE(slept, 2 * DisplayPresenter::kLongestWaitMs);
    int warnings = 0;
    // Two bad deadlines are given, but only one warning is expected per stage.
    for (const std::string& body : stage.log.bodies()) warnings += body.starts_with("[present:warn] present deadline");
    EXPECT_EQ(warnings, 1) << "said once";
  }
}

TEST(DisplayPresenter, PresentedRectTakesTheTitlesDisplayHeight) {
  Stage stage;
  EXPECT_EQ(stage.presenter.presentedRect(stage.core), (psx::gpu::VramRect{0, 0, 320, 240}));
  // The presenter reads the title's height on each call, so the new value applies at once.
  stage.title.height = 224;
  EXPECT_EQ(stage.presenter.presentedRect(stage.core), (psx::gpu::VramRect{0, 0, 320, 224}));
}

TEST(DisplayDumpTarget, ReadsAnIntervalAfterTheLastColon) {
  struct Case {
    const char* setting;
    DisplayDumpTarget target;
  };
  // Only a plain decimal after the last colon, from 1 up, counts as an interval. Zero, an empty
  // value, a sign, trailing characters, non-digits, or a number too large leave the whole setting
  // as the directory with interval 1.
  const Case cases[] = {
      {"dumps", {"dumps", 1}},     {"dumps:3", {"dumps", 3}},   {"dumps:0", {"dumps:0", 1}},
      {"dumps:x", {"dumps:x", 1}}, {"a:b:12", {"a:b", 12}},     {"dumps:", {"dumps:", 1}},
      {"dumps:+3", {"dumps:+3", 1}}, {"dumps:3x", {"dumps:3x", 1}}, {"", {"", 1}},
      {"dumps:99999999999", {"dumps:99999999999", 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    EXPECT_EQ(psx::present::displayDumpTarget(c.setting), c.target);
  }
  // The frame number is zero-padded to five digits; wider numbers keep all their digits.
  EXPECT_EQ(psx::present::displayDumpPath("d", 3), "d/f00003.ppm");
  EXPECT_EQ(psx::present::displayDumpPath("d", 123456), "d/f123456.ppm");
}

// Builds `count` pictures with the dump setting given, then lists what the
// dump directory holds.
Lines dumpsOf(const std::string& setting, int count, const std::string& directory) {
  EXPECT_TRUE(psx::config::set_runtime("CORVANE_GPU_DUMP", setting));
  {
    // Scoping the Stage ends the presenter before the setting is cleared and the directory is
    // listed.
    Stage stage;
    for (int i = 0; i < count; ++i) stage.presenter.build(psx::present::PresentCompletion::kComplete);
    EXPECT_EQ(stage.presenter.builtCount(), static_cast<std::uint32_t>(count));
  }
  EXPECT_TRUE(psx::config::clear_runtime("CORVANE_GPU_DUMP"));
  return test_support::entryNames(directory);
}

TEST(DisplayPresenter, DumpsEveryIntervalFromFrameZero) {
  test_support::TempDir dir;
  // An interval of 3 over 7 builds dumps frames 0, 3 and 6.
  EXPECT_EQ(dumpsOf(dir.file("every") + ":3", 7, dir.file("every")),
            (Lines{"f00000.ppm", "f00003.ppm", "f00006.ppm"}));
  // ":0" is not an interval, so the directory is literally "all:0" and every build is dumped.
  EXPECT_EQ(dumpsOf(dir.file("all") + ":0", 2, dir.file("all:0")), (Lines{"f00000.ppm", "f00001.ppm"}));
  // Whole files only: the header and every pixel of the 320 x 240 display.
  const std::string header = "P6\n320 240\n255\n";
  const std::string dump = test_support::readText(dir.file("every/f00003.ppm"));
  EXPECT_TRUE(dump.starts_with(header));
  // 320 × 240 pixels at 3 bytes each is 230,400 bytes after the header.
  EXPECT_EQ(dump.size(), header.size() + 320u * 240u * 3u);
}

TEST(DisplayPresenter, DumpThatCannotBeWrittenIsReportedAndTheBuildGoesOn) {
  test_support::TempDir dir;
  // A file where the dump directory should be makes creating the directory fail.
  test_support::writeText(dir.file("taken"), "not a directory");
  ASSERT_TRUE(psx::config::set_runtime("CORVANE_GPU_DUMP", dir.file("taken")));
  {
    Stage stage;
    stage.presenter.build(psx::present::PresentCompletion::kComplete);
    stage.presenter.build(psx::present::PresentCompletion::kComplete);
    EXPECT_EQ(stage.presenter.builtCount(), 2u);
    Lines errors;
    for (const std::string& body : stage.log.bodies()) {
      if (body.starts_with("[gpudump")) errors.push_back(body);
    }
    // Each build reports its own failure, and frame numbering still advances from 0 to 1.
    EXPECT_EQ(errors, (Lines{"[gpudump:error] cannot create the parent directory of " + dir.file("taken/f00000.ppm"),
                             "[gpudump:error] cannot create the parent directory of " + dir.file("taken/f00001.ppm")}));
  }
  ASSERT_TRUE(psx::config::clear_runtime("CORVANE_GPU_DUMP"));
  // The file blocking the path is left unchanged.
  EXPECT_EQ(test_support::readText(dir.file("taken")), "not a directory");
}

}  // namespace
