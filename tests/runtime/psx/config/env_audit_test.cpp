#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "tests/runtime/psx/config/config_child.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

using config_test::countLogLines;
using config_test::ProbeRun;
using config_test::runProbe;

bool hasLine(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(EnvAudit, ReportsSetKnobsAndAMisspeltVariableWithTheNameItMeant) {
  const ProbeRun run = runProbe({{"CORVANE_WATCHDOG", "5"}, {"CORVANE_WATCHDGO", "5"}}, {"report"});
  ASSERT_EQ(run.exitCode, 0);
  EXPECT_TRUE(hasLine(run.logLines, "[cfg] CORVANE_WATCHDOG = 5 [env]"));
  EXPECT_FALSE(hasLine(run.logLines, "[cfg] CORVANE_SPIN_RUNS = 48 [default]"));
  EXPECT_TRUE(hasLine(run.logLines, "[cfg] 66 other knobs at their defaults (CORVANE_FULL_KNOB_REPORT=1 lists them)"));
  EXPECT_TRUE(hasLine(run.logLines, "[cfg] env audit: 2 CORVANE_* set -> 1 declared, 0 title-supplied, 1 unknown"));
  EXPECT_TRUE(hasLine(run.logLines,
                      "[cfg:warn] UNKNOWN CORVANE_WATCHDGO is set and matched nothing; did you mean CORVANE_WATCHDOG?"));
  EXPECT_EQ(countLogLines(run, "UNKNOWN"), 1);
}

TEST(EnvAudit, ReportsEveryKnobWhenAskedOrWhenTheLogGoesToAFile) {
  test_support::TempDir dir;
  const std::string logFile = dir.file("run.log");
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
  };
  const Case cases[] = {
      {"asked", {{"CORVANE_FULL_KNOB_REPORT", "1"}}},
      {"log file", {{"CORVANE_LOG_FILE", logFile}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProbeRun run = runProbe(c.env, {"report"});
    ASSERT_EQ(run.exitCode, 0);
    const std::vector<std::string> lines =
        c.env.count("CORVANE_LOG_FILE") ? test_support::lines(test_support::readText(logFile)) : run.logLines;
    const auto listed = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
      return line.find("[cfg] CORVANE_SPIN_RUNS = 48 [default]") != std::string::npos;
    });
    EXPECT_EQ(listed, 1);
    EXPECT_EQ(countLogLines(run, "other knobs at their defaults"), 0);
  }
  // The terminal shows only the warnings of a run that logs to a file.
  const ProbeRun quiet = runProbe({{"CORVANE_LOG_FILE", logFile}, {"CORVANE_WATCHDGO", "1"}}, {"report"});
  EXPECT_EQ(quiet.logLines, (std::vector<std::string>{"[cfg:warn] UNKNOWN CORVANE_WATCHDGO is set and matched "
                                                      "nothing; did you mean CORVANE_WATCHDOG?"}));
}

// The warnings of a run whose working directory holds the given .env,
// which also gives CORVANE_DISC=/disc.chd: the one line the launch reads.
std::vector<std::string> dotEnvWarnings(const std::string& lines, const std::map<std::string, std::string>& env = {}) {
  test_support::TempDir dir;
  test_support::writeText(dir.file(".env"), lines + "CORVANE_DISC=/disc.chd\n");
  const ProbeRun run = runProbe(env, {"launch:CORVANE_ZOLTE_DISC|CORVANE_DISC", "report"}, dir.path());
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.values.count("launch") ? run.values.at("launch") : "", "[/disc.chd]");
  std::vector<std::string> warnings;
  for (const std::string& line : run.logLines) {
    if (line.starts_with("[cfg:warn]")) warnings.push_back(line);
  }
  return warnings;
}

TEST(EnvAudit, WarnsAboutDotEnvLinesNothingReads) {
  EXPECT_EQ(dotEnvWarnings("# a comment\n"
                           "CORVANE_DSIC=/typo.chd\n"
                           "  CORVANE_ZOLTE_DISC =/blank.chd\n"
                           "CORVANE_WATCHDOG=5\n"
                           "CORVANE_SOMETHING_ELSE\n"
                           "OTHER_TOOL=1\n"),
            (std::vector<std::string>{
                "[cfg:warn] UNKNOWN .env line 'CORVANE_DSIC' matched nothing; did you mean CORVANE_DISC?",
                "[cfg:warn] UNKNOWN .env line 'CORVANE_ZOLTE_DISC ' matched nothing; no blank before \"=\": write "
                "CORVANE_ZOLTE_DISC=<path>",
                "[cfg:warn] .env line CORVANE_WATCHDOG is not read: .env gives only the disc variables; set "
                "CORVANE_WATCHDOG in the environment",
                "[cfg:warn] UNKNOWN .env line 'CORVANE_SOMETHING_ELSE' matched nothing",
            }));
}

// A line as a shell would read it is told about with what .env does not
// read in it, judged by the name it means; another tool's lines are left
// alone.
TEST(EnvAudit, SaysWhatADotEnvLineWrittenForAShellHasThatIsNotRead) {
  const std::string unknown = "[cfg:warn] UNKNOWN .env line ";
  const std::string exported = "\"export\" is not read";
  const std::string blank = "no blank before \"=\"";
  struct Case {
    std::string line;
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      {"export CORVANE_ZOLTE_DISC=/e.chd",
       {unknown + "'export CORVANE_ZOLTE_DISC' matched nothing; " + exported + ": write CORVANE_ZOLTE_DISC=<path>"}},
      {"CORVANE_ZOLTE_DISC = /b.chd",
       {unknown + "'CORVANE_ZOLTE_DISC ' matched nothing; " + blank + ": write CORVANE_ZOLTE_DISC=<path>"}},
      {"CORVANE_ZOLTE_DISC\t\t=/t.chd",
       {unknown + "'CORVANE_ZOLTE_DISC\t\t' matched nothing; " + blank + ": write CORVANE_ZOLTE_DISC=<path>"}},
      {"export\t CORVANE_ZOLTE_DISC =/both.chd",
       {unknown + "'export\t CORVANE_ZOLTE_DISC ' matched nothing; " + exported + "; " + blank +
        ": write CORVANE_ZOLTE_DISC=<path>"}},
      {"export CORVANE_DSIC=/typo.chd",
       {unknown + "'export CORVANE_DSIC' matched nothing; " + exported + "; did you mean CORVANE_DISC?"}},
      {"export corvane_zolte_disc=/lower.chd",
       {unknown + "'export corvane_zolte_disc' matched nothing; " + exported + "; did you mean CORVANE_ZOLTE_DISC?"}},
      {"export CORVANE_WATCHDOG=5",
       {"[cfg:warn] .env line export CORVANE_WATCHDOG is not read: .env gives only the disc variables; set "
        "CORVANE_WATCHDOG in the environment"}},
      {"export =/nothing.chd", {}},
      {"export PATH=/bin", {}},
      {"OTHER_TOOL = 1", {}},
      {"exported CORVANE_ZOLTE_DISC=/word.chd", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(dotEnvWarnings(c.line + "\n"), c.warnings);
  }
}

// A knob named in .env is known, only not read there: the warning says
// where it is set, the settings file too when the knob may be kept there
// and the run has one. A misspelt knob gets the name it likely meant, and
// where that is set.
TEST(EnvAudit, SaysWhereAKnobNamedInDotEnvIsSet) {
  test_support::TempDir dir;
  const std::string settings = dir.file("settings.ini");
  const std::string knobs =
      "CORVANE_FULLSCREEN=1\nCORVANE_RENDER_PATH=device\nCORVANE_NOPACE=1\nCORVANE_FULLSCRENE=1\n";
  const std::string prefix = "[cfg:warn] .env line ";
  const std::string notRead = " is not read: .env gives only the disc variables; set ";
  const std::string misspelt = "[cfg:warn] UNKNOWN .env line 'CORVANE_FULLSCRENE' matched nothing; did you mean "
                               "CORVANE_FULLSCREEN? .env gives only the disc variables; set ";
  EXPECT_EQ(dotEnvWarnings(knobs, {{"CORVANE_SETTINGS", settings}}),
            (std::vector<std::string>{
                prefix + "CORVANE_FULLSCREEN" + notRead + "CORVANE_FULLSCREEN in the environment or fullscreen in " +
                    settings,
                prefix + "CORVANE_RENDER_PATH" + notRead + "CORVANE_RENDER_PATH in the environment or " +
                    "CORVANE_RENDER_PATH in " + settings,
                prefix + "CORVANE_NOPACE" + notRead + "CORVANE_NOPACE in the environment",
                misspelt + "CORVANE_FULLSCREEN in the environment or fullscreen in " + settings,
            }));
  EXPECT_EQ(dotEnvWarnings(knobs),
            (std::vector<std::string>{
                prefix + "CORVANE_FULLSCREEN" + notRead + "CORVANE_FULLSCREEN in the environment",
                prefix + "CORVANE_RENDER_PATH" + notRead + "CORVANE_RENDER_PATH in the environment",
                prefix + "CORVANE_NOPACE" + notRead + "CORVANE_NOPACE in the environment",
                misspelt + "CORVANE_FULLSCREEN in the environment",
            }));
}

// The disc variables the run sets are listed with their values, as the
// knobs are: where each is set, and a value in .env that the environment's
// overrides. A path is written as the log writes any: a line break and a
// backslash followed by an n show apart.
TEST(EnvAudit, ListsTheDiscVariablesSetWithTheirValues) {
  test_support::TempDir dir;
  test_support::writeText(dir.file(".env"), "CORVANE_DISC=/discs/new\\nline.chd\nCORVANE_ZOLTE_DISC=/hidden.chd\n");
  const ProbeRun run = runProbe({{"CORVANE_ZOLTE_DISC", "/discs/new\nline.chd"}},
                                {"launch:CORVANE_ZOLTE_DISC|CORVANE_DISC", "report"}, dir.path());
  ASSERT_EQ(run.exitCode, 0);
  EXPECT_TRUE(hasLine(run.logLines, "[cfg] CORVANE_DISC = /discs/new\\\\nline.chd [.env]"));
  EXPECT_TRUE(hasLine(run.logLines, "[cfg] CORVANE_ZOLTE_DISC = /discs/new\\nline.chd [env] (.env=/hidden.chd)"));
  EXPECT_EQ(countLogLines(run, "[cfg:warn]"), 0);
}

// The settings path a warning names is escaped once, by the log, as every
// path is.
TEST(EnvAudit, WritesTheSettingsPathAWarningNamesEscapedOnce) {
  test_support::TempDir dir;
  const std::string settings = dir.file("new\\nline.ini");
  EXPECT_EQ(dotEnvWarnings("CORVANE_FULLSCREEN=1\n", {{"CORVANE_SETTINGS", settings}}),
            (std::vector<std::string>{"[cfg:warn] .env line CORVANE_FULLSCREEN is not read: .env gives only the disc "
                                      "variables; set CORVANE_FULLSCREEN in the environment or fullscreen in " +
                                      dir.file("new\\\\nline.ini")}));
}

// Names are read exactly as written: a line in other letter case, or
// without the prefix, is told about with the name it likely meant; another
// tool's lines and comments are left alone.
TEST(EnvAudit, WarnsAboutDotEnvLinesInTheWrongCaseWithTheNameTheyMeant) {
  EXPECT_EQ(dotEnvWarnings("corvane_disc=/lower.chd\n"
                           "Corvane_Zolte_Disc=/mixed.chd\n"
                           "ZOLTE_DISC=/unprefixed.chd\n"
                           "corvane_watchdog=5\n"
                           "# corvane_disc=/commented.chd\n"
                           "\n"
                           "other_tool=1\n"),
            (std::vector<std::string>{
                "[cfg:warn] UNKNOWN .env line 'corvane_disc' matched nothing; did you mean CORVANE_DISC?",
                "[cfg:warn] UNKNOWN .env line 'Corvane_Zolte_Disc' matched nothing; did you mean "
                "CORVANE_ZOLTE_DISC?",
                "[cfg:warn] UNKNOWN .env line 'ZOLTE_DISC' matched nothing; did you mean CORVANE_ZOLTE_DISC?",
                "[cfg:warn] .env line corvane_watchdog is not read: .env gives only the disc variables; set "
                "CORVANE_WATCHDOG in the environment",
            }));
}

TEST(EnvAudit, ListsEveryKnobSortedWithLowerCaseNamesLast) {
  const ProbeRun run = runProbe({}, {"lines"});
  ASSERT_EQ(run.exitCode, 0);
  std::vector<std::string> knobLines;
  for (const std::string& line : run.outLines) {
    if (line.find(" = ") != std::string::npos) knobLines.push_back(line);
  }
  // The registry's 34 general knobs, 30 diagnostic knobs, the gate's two and
  // the report's own.
  EXPECT_EQ(knobLines.size(), 67u);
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

// At exit only what changed is said again: a title's disc variable asked
// for meanwhile. A misspelling was warned about at start, once.
TEST(EnvAudit, ReportsOnceAndAuditsAgainAtExit) {
  const ProbeRun run = runProbe({{"CORVANE_WATCHDGO", "1"}, {"CORVANE_ZOLTE_DISC", "/z.chd"}},
                                {"report_once", "launch:CORVANE_ZOLTE_DISC", "report_once"});
  ASSERT_EQ(run.exitCode, 0);
  EXPECT_EQ(countLogLines(run, "[cfg] env audit: "), 1);
  EXPECT_EQ(countLogLines(run, "other knobs at their defaults"), 1);
  EXPECT_EQ(countLogLines(run, "UNKNOWN CORVANE_WATCHDGO is set and matched nothing; did you mean CORVANE_WATCHDOG?"),
            1);
  EXPECT_EQ(countLogLines(run, "at exit:"), 1);
  EXPECT_EQ(run.logLines.back(),
            "[cfg] at exit: env audit: 2 CORVANE_* set -> 0 declared, 1 title-supplied, 1 unknown");
}

// The product host has the exit audit said before its own last line, which
// says why the program ended; it is not said again at exit.
TEST(EnvAudit, SaysTheExitAuditOnceWhenAskedBeforeExit) {
  const ProbeRun run = runProbe({{"CORVANE_ZOLTE_DISC", "/z.chd"}},
                                {"report_once", "launch:CORVANE_ZOLTE_DISC", "exit_audit", "info:the last line"});
  ASSERT_EQ(run.exitCode, 0);
  EXPECT_EQ(countLogLines(run, "at exit:"), 1);
  EXPECT_EQ(run.logLines.back(), "[probe] the last line");
}

TEST(EnvAudit, ShowsChannelsEnabledAtRunTime) {
  const ProbeRun run = runProbe({}, {"channels:cd, gpu", "lines"});
  ASSERT_EQ(run.exitCode, 0);
  EXPECT_TRUE(hasLine(run.outLines, "line=CORVANE_DEBUG = cd, gpu [runtime]"));
}

}  // namespace
