#include <gtest/gtest.h>

#include <algorithm>

#include "tests/runtime/psx/config/config_child.h"
#include "tests/support/temp_dir.h"

namespace {

using config_test::countLogLines;
using config_test::ProbeRun;
using config_test::runProbe;

bool hasLine(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(EnvAudit, ReportsKnobsAndAMisspeltVariable) {
  const ProbeRun run = runProbe({{"CORVANE_WATCHDOG", "5"}, {"CORVANE_WATCHDGO", "5"}}, {"report"});
  ASSERT_EQ(run.exitCode, 0);
  EXPECT_TRUE(hasLine(run.logLines, "[cfg] CORVANE_WATCHDOG = 5 [env]"));
  EXPECT_TRUE(hasLine(run.logLines, "[cfg] CORVANE_SPIN_RUNS = 48 [default]"));
  EXPECT_TRUE(hasLine(run.logLines, "[cfg] env audit: 2 CORVANE_* set -> 1 declared, 0 title-supplied, 1 unknown"));
  EXPECT_TRUE(hasLine(run.logLines, "[cfg:warn] UNKNOWN CORVANE_WATCHDGO is set and matched nothing"));
  EXPECT_EQ(countLogLines(run, "UNKNOWN"), 1);
}

TEST(EnvAudit, ListsEveryKnobSortedWithLowerCaseNamesLast) {
  const ProbeRun run = runProbe({}, {"lines"});
  ASSERT_EQ(run.exitCode, 0);
  std::vector<std::string> knobLines;
  for (const std::string& line : run.outLines) {
    if (line.find(" = ") != std::string::npos) knobLines.push_back(line);
  }
  // The registry's 34 general knobs, 30 diagnostic knobs and the gate's two.
  EXPECT_EQ(knobLines.size(), 66u);
  EXPECT_TRUE(std::is_sorted(knobLines.begin(), knobLines.end()));
  EXPECT_EQ(knobLines.back(), "line=fullscreen = false [default]");
  EXPECT_EQ(run.outLines.back(), "line=env audit: 0 CORVANE_* set -> 0 declared, 0 title-supplied, 0 unknown");
}

TEST(EnvAudit, ShowsEveryLayerThatHoldsAValue) {
  test_support::TempDir dir;
  test_support::writeText(dir.file("settings.ini"), "CORVANE_RENDER_PATH = device\n");
  const ProbeRun run = runProbe({{"CORVANE_SETTINGS", dir.file("settings.ini")},
                                 {"CORVANE_RENDER_PATH", "record"},
                                 {"CORVANE_SPIN_TICKS", "many"}},
                                {"load", "lines", "set:CORVANE_RENDER_PATH=device", "lines"});
  ASSERT_EQ(run.exitCode, 0);
  EXPECT_TRUE(hasLine(run.outLines, "line=CORVANE_RENDER_PATH = record [env] (settings=device)"));
  EXPECT_TRUE(hasLine(run.outLines, "line=CORVANE_RENDER_PATH = device [runtime] (settings=device) (env=record)"));
  EXPECT_TRUE(hasLine(run.outLines, "line=CORVANE_SPIN_TICKS = 8000000 [default]"));
  EXPECT_TRUE(hasLine(run.outLines, "line=env audit: 3 CORVANE_* set -> 3 declared, 0 title-supplied, 0 unknown"));
}

TEST(EnvAudit, CountsAliasesDeclaredAndTitleKeysSuppliedOnceAskedFor) {
  const ProbeRun run = runProbe({{"CORVANE_FULLSCREEN", "1"},
                                 {"fullscreen", "1"},
                                 {"CORVANE_", "bare"},
                                 {"CORVANE_ZOLTE2_DISC", "/z2.chd"},
                                 {"CORVANE_DEBUG", "nothing"}},
                                {"lines", "launch:CORVANE_ZOLTE2_DISC", "lines"});
  ASSERT_EQ(run.exitCode, 0);
  EXPECT_TRUE(hasLine(run.outLines, "line=env audit: 4 CORVANE_* set -> 2 declared, 0 title-supplied, 2 unknown"));
  EXPECT_TRUE(hasLine(run.outLines, "line=UNKNOWN CORVANE_ is set and matched nothing"));
  EXPECT_TRUE(hasLine(run.outLines, "line=UNKNOWN CORVANE_ZOLTE2_DISC is set and matched nothing"));
  EXPECT_TRUE(hasLine(run.outLines, "line=env audit: 4 CORVANE_* set -> 2 declared, 1 title-supplied, 1 unknown"));
}

TEST(EnvAudit, ReportsOnceAndAuditsAgainAtExit) {
  const ProbeRun run = runProbe({{"CORVANE_WATCHDGO", "1"}, {"CORVANE_ZOLTE_DISC", "/z.chd"}},
                                {"report_once", "launch:CORVANE_ZOLTE_DISC", "report_once"});
  ASSERT_EQ(run.exitCode, 0);
  EXPECT_EQ(countLogLines(run, "[cfg] env audit: "), 1);
  EXPECT_EQ(countLogLines(run, "CORVANE_WATCHDOG = 3 [default]"), 1);
  EXPECT_EQ(countLogLines(run, "at exit:"), 2);
  EXPECT_EQ(run.logLines[run.logLines.size() - 2],
            "[cfg] at exit: env audit: 2 CORVANE_* set -> 0 declared, 1 title-supplied, 1 unknown");
  EXPECT_EQ(run.logLines.back(), "[cfg] at exit: UNKNOWN CORVANE_WATCHDGO is set and matched nothing");
}

TEST(EnvAudit, ShowsChannelsEnabledAtRunTime) {
  const ProbeRun run = runProbe({}, {"channels:cd, gpu", "lines"});
  ASSERT_EQ(run.exitCode, 0);
  EXPECT_TRUE(hasLine(run.outLines, "line=CORVANE_DEBUG = cd, gpu [runtime]"));
}

}  // namespace
