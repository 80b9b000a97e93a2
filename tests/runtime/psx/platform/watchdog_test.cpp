#include "runtime/psx/platform/watchdog.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "tests/support/child_process.h"

namespace {

using test_support::ChildResult;
using test_support::ChildSpec;

ChildResult runProbe(const std::string& mode, std::map<std::string, std::string> env) {
  ChildSpec spec;
  spec.program = WATCHDOG_PROBE;
  spec.args = {mode};
  spec.env = std::move(env);
  spec.unset = {"CORVANE_WATCHDOG", "CORVANE_WATCHDOG_BOOT", "CORVANE_SPIN_TICKS", "CORVANE_SPIN_RUNS"};
  spec.timeout_seconds = 20;
  for (const auto& [name, value] : spec.env) std::erase(spec.unset, name);
  return test_support::runChild(spec);
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

constexpr const char* kGuestLine = "[watchdog] guest pc=80012345 ra=80010ABC sp=801FFF00\n";

TEST(Watchdog, ReportsAStuckRunAndEndsIt) {
  const ChildResult early = runProbe("hang", {{"CORVANE_WATCHDOG", "1"}, {"CORVANE_WATCHDOG_BOOT", "1"}});
  ASSERT_TRUE(early.exited) << early.err;
  EXPECT_EQ(early.exit_code, 134);
  EXPECT_TRUE(has(early.err, "\n[watchdog] STUCK: no frame presented within the timeout — backtrace:\n")) << early.err;
  EXPECT_TRUE(has(early.err, "tripped before the main presenter became ready")) << early.err;
  EXPECT_TRUE(has(early.err, kGuestLine)) << early.err;
  EXPECT_TRUE(has(early.err, "armed: 1s frame-progress timeout (1s grace until the main presenter is ready)"));

  const ChildResult ready = runProbe("hang-ready", {{"CORVANE_WATCHDOG", "1"}, {"CORVANE_WATCHDOG_BOOT", "30"}});
  ASSERT_TRUE(ready.exited) << ready.err;
  EXPECT_EQ(ready.exit_code, 134) << "the time-out, not the grace, once the presenter is ready";
  EXPECT_FALSE(has(ready.err, "tripped before the main presenter")) << ready.err;
}

TEST(Watchdog, BootGraceIsAtLeastFortyFiveSeconds) {
  struct Case {
    const char* timeout;
    const char* line;
  };
  const Case cases[] = {{"3", "armed: 3s frame-progress timeout (45s grace until the main presenter is ready)"},
                        {"60", "armed: 60s frame-progress timeout (60s grace until the main presenter is ready)"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.timeout);
    const ChildResult result = runProbe("interrupt", {{"CORVANE_WATCHDOG", c.timeout}});
    EXPECT_TRUE(has(result.err, c.line)) << result.err;
  }
}

constexpr const char* kStuck = "\n[watchdog] INTERRUPT (SIGINT/SIGTERM) — where it was stuck:\n";
constexpr const char* kInterrupt =
    "\n[watchdog] INTERRUPT (SIGINT/SIGTERM): ending the run in order; interrupt again to stop at once\n";
constexpr const char* kHangup = "\n[watchdog] HANGUP (SIGHUP): ending the run in order\n";

// A crash writes a backtrace; an interrupt, the player's, never does. A
// second interrupt stops the process at once, saying where the guest was
// when that is known. A hangup asks for an ordered end as an interrupt
// does, but a closing terminal hangs up twice: only an interrupt stops it
// at once. The status is the first signal's. A signal the process was
// started to ignore stays ignored.
TEST(Watchdog, ReportsFaultsAndInterrupts) {
  struct Case {
    const char* mode;
    int status;
    const char* text;
    bool backtrace;
    bool inOrder;  // the probe, not a handler, ended the process
  };
  const Case cases[] = {
      {"segv", 139, "\n[watchdog] FAULT: backtrace:\n[watchdog] signal = 11\n", true, false},
      {"abort", 134, "\n[watchdog] FAULT: backtrace:\n[watchdog] signal = 06\n", true, false},
      {"interrupt", 130, kStuck, false, false},
      {"signals:TERM", 130, kInterrupt, false, true},
      {"signals:TERM,TERM", 130, kStuck, false, false},
      {"signals:HUP", 129, kHangup, false, true},
      {"signals:HUP,HUP", 129, kHangup, false, true},
      {"signals:HUP,INT", 129, kStuck, false, false},
      {"signals:INT,HUP", 130, kInterrupt, false, true},
      // Started by nohup, the program outlives its terminal.
      {"nohup:HUP", 0, "", false, true},
      // Started in the background by a script, it is not the terminal's to
      // interrupt; it still takes a SIGTERM.
      {"background:INT", 0, "", false, true},
      {"background:INT,INT", 0, "", false, true},
      {"background:TERM", 130, kInterrupt, false, true},
      {"background:INT,TERM", 130, kInterrupt, false, true},
      // Where no guest runs (a setup window) there is no place to name.
      {"unwatched:INT,INT", 130, "\n[watchdog] INTERRUPT (SIGINT/SIGTERM): stopped at once\n", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    const ChildResult result = runProbe(c.mode, {{"CORVANE_WATCHDOG", "0"}});
    ASSERT_TRUE(result.exited) << result.err;
    EXPECT_EQ(result.exit_code, c.status);
    EXPECT_TRUE(has(result.err, c.text)) << result.err;
    // Each frame a backtrace writes ends in its address: "...)[0x...]".
    EXPECT_EQ(has(result.err, ")[0x"), c.backtrace) << result.err;
    EXPECT_EQ(result.out == "ended in order\n", c.inOrder) << result.out;
    EXPECT_EQ(has(result.err, "HANGUP"), std::string_view(c.mode).starts_with("signals:HUP")) << result.err;
    // A heading is followed by what it announces.
    EXPECT_EQ(has(result.err, "where it was stuck"), has(result.err, kGuestLine)) << result.err;
  }
  EXPECT_TRUE(has(runProbe("interrupt", {{"CORVANE_WATCHDOG", "0"}}).err, kGuestLine));
}

// A signal that comes while a report waits to be written waits for it, on
// whichever thread it lands: the hangup's line is written whole before an
// interrupt stops the process, and a crash report is never cut short by an
// interrupt or the alarm, whose status gives way to the crash's. An alarm
// that comes as the crash does, before its handler has begun the report,
// waits for it too.
TEST(Watchdog, ASignalWaitsForTheReportBeingWritten) {
  struct Case {
    const char* mode;
    int status;
    std::string text;
  };
  const Case cases[] = {
      {"hangup-stalled", 129, std::string(kHangup) + kStuck + kGuestLine},
      {"crash-stalled:INT", 139, "\n[watchdog] FAULT: backtrace:\n[watchdog] signal = 11\n"},
      {"crash-stalled:ALRM", 139, "\n[watchdog] FAULT: backtrace:\n[watchdog] signal = 11\n"},
      {"crash-alarmed", 139, "\n[watchdog] FAULT: backtrace:\n[watchdog] signal = 11\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    const ChildResult result = runProbe(c.mode, {{"CORVANE_WATCHDOG", "0"}});
    ASSERT_TRUE(result.exited) << result.err;
    EXPECT_EQ(result.exit_code, c.status) << result.err;
    EXPECT_TRUE(has(result.err, c.text)) << result.err;
    const bool crashed = c.status == 139;
    EXPECT_EQ(has(result.err, ")[0x"), crashed) << result.err;
    EXPECT_EQ(has(result.err, "INTERRUPT (SIGINT/SIGTERM) —"), !crashed) << result.err;
    EXPECT_FALSE(has(result.err, "[probe] an interrupt is written into the crash report")) << result.err;
    EXPECT_FALSE(has(result.err, "STUCK")) << result.err;
  }
}

TEST(Watchdog, FirstInterruptAsksForAnOrderedEnd) {
  const ChildResult result = runProbe("interrupt-once", {{"CORVANE_WATCHDOG", "0"}});
  ASSERT_TRUE(result.exited) << result.err;
  EXPECT_EQ(result.exit_code, 0) << "the run, not the handler, ends the process";
  EXPECT_EQ(result.out, "interrupted=1 first=1 second=0\n");
  EXPECT_TRUE(has(result.err, "ending the run in order")) << result.err;
  EXPECT_FALSE(has(result.err, kGuestLine)) << result.err;
}

TEST(Watchdog, NeverFiresWhenOffOrSuspended) {
  const ChildResult off = runProbe("quiet", {{"CORVANE_WATCHDOG", "0"}, {"CORVANE_WATCHDOG_BOOT", "1"}});
  EXPECT_TRUE(off.exited);
  EXPECT_EQ(off.exit_code, 0) << off.err;
  EXPECT_EQ(off.out, "still here\n");
  EXPECT_FALSE(has(off.err, "armed:"));
  const ChildResult suspended = runProbe("suspended", {{"CORVANE_WATCHDOG", "1"}, {"CORVANE_WATCHDOG_BOOT", "1"}});
  EXPECT_EQ(suspended.exit_code, 0) << suspended.err;
}

// The display presenter tells the watchdog of each picture it shows: the
// build's completion once, a complete one ending the boot grace.
TEST(Watchdog, HearsEachShownBuildOfTheDisplayPresenterOnce) {
  const ChildResult result = runProbe("presenter", {{"CORVANE_WATCHDOG", "7"}, {"CORVANE_WATCHDOG_BOOT", "50"}});
  ASSERT_TRUE(result.exited) << result.err;
  ASSERT_EQ(result.exit_code, 0) << result.err;
  struct Case {
    const char* show;
    unsigned least;  // the seconds the alarm had left
    unsigned most;
  };
  // 1000: the probe's own alarm, untouched; 50: the boot grace; 7: the time-out.
  const Case cases[] = {
      {"unbuilt", 990, 1000},   {"progress", 45, 50}, {"shown-again", 990, 1000},    {"in-between", 990, 1000},
      {"panes", 990, 1000},     {"complete", 2, 7},   {"progress-after", 2, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.show);
    const std::string key = std::string(c.show) + "=";
    const std::size_t at = result.out.find(key);
    ASSERT_NE(at, std::string::npos) << result.out;
    const unsigned left = static_cast<unsigned>(std::stoul(result.out.substr(at + key.size())));
    EXPECT_GE(left, c.least);
    EXPECT_LE(left, c.most);
  }
}

TEST(SpinDetector, EndsARunThatNeverYields) {
  const ChildResult result =
      runProbe("spin", {{"CORVANE_WATCHDOG", "0"}, {"CORVANE_SPIN_TICKS", "1000"}, {"CORVANE_SPIN_RUNS", "3"}});
  ASSERT_TRUE(result.exited) << result.err;
  EXPECT_EQ(result.exit_code, 137);
  EXPECT_TRUE(has(result.err, "FATAL: guest burned instruction time without yielding to the host — likely polling an "
                              "unmodeled device/status; anchor pc=0x80012340, last pc=0x80012340, ~3000 instructions"))
      << result.err;
  EXPECT_TRUE(has(result.err, "host backtrace:")) << result.err;
}

}  // namespace
