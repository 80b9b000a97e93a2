/*
 * Checks, through the child probe, launch configuration and the settings file: what a run reports
 * about its package and defaults, where settings are loaded from and saved to, and how the
 * fullscreen choice and runtime overrides layer over the environment. Commands such as load, save,
 * fullscreen:1, set: and clear: run in the order given. The tests then read the child's values,
 * output lines and log lines, and the files it left behind, and each expected file text begins
 * with kHeader.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "quorin/cvar.h"
#include "tests/runtime/psx/config/config_child.h"
#include "tests/support/temp_dir.h"

namespace {

using config_test::countLogLines;
using config_test::runProbe;
using test_support::readText;
using test_support::TempDir;
using test_support::writeText;

// The header that cvar puts at the top of a settings file, with its line break, as readText
// returns it.
const std::string kHeader = std::string(quorin::cvar::kSettingsHeader) + "\n";

// Unset, relative and empty APPDIR all read as an unpackaged run: package=none, no share value,
// and the window hidden.
TEST(LaunchConfig, DescribesADefaultRunAndRefusesARelativeAppDir) {
  for (const std::map<std::string, std::string>& env :
       {std::map<std::string, std::string>{}, {{"APPDIR", "relative/app"}}, {{"APPDIR", ""}}}) {
    const config_test::ProbeRun run = runProbe(env, {"config", "get:show_window"});
    ASSERT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.values.at("describe"), "nopace=off repl=off package=none");
    EXPECT_EQ(run.values.count("share"), 0u);
    EXPECT_EQ(run.values.at("show_window"), "false");
  }
}

// An absolute APPDIR sets the share directory to APPDIR/usr/share/corvane and turns show_window
// and fullscreen on and asset_dir to the share path by default. Each explicit variable still wins
// over these defaults.
TEST(LaunchConfig, PackagedRunChangesOnlyTheDefaults) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string showWindow;
    std::string fullscreen;
    std::string assetDir;
  };
  const Case cases[] = {
      {{{"APPDIR", "/opt/app"}}, "true", "true", "/opt/app/usr/share/corvane"},
      {{{"APPDIR", "/opt/app"}, {"CORVANE_SHOW_WINDOW", "0"}, {"CORVANE_FULLSCREEN", "off"}},
       "false", "false", "/opt/app/usr/share/corvane"},
      {{{"APPDIR", "/opt/app"}, {"CORVANE_ASSET_DIR", "/srv/assets"}, {"CORVANE_NOPACE", "1"}},
       "true", "true", "/srv/assets"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env.size());
    const config_test::ProbeRun run =
        runProbe(c.env, {"config", "get:show_window", "get:fullscreen", "get:asset_dir"});
    ASSERT_EQ(run.exitCode, 0);
    // nopace follows whether the row sets CORVANE_NOPACE at all; no row turns repl on.
    EXPECT_EQ(run.values.at("describe"),
              std::string("nopace=") + (c.env.count("CORVANE_NOPACE") ? "on" : "off") + " repl=off package=/opt/app");
    EXPECT_EQ(run.values.at("share"), "/opt/app/usr/share/corvane");
    EXPECT_EQ(run.values.at("show_window"), c.showWindow);
    EXPECT_EQ(run.values.at("fullscreen"), c.fullscreen);
    EXPECT_EQ(run.values.at("asset_dir"), c.assetDir);
  }
}

// Without a window and without CORVANE_SETTINGS nothing is read or written: save reports false and
// the config home stays empty.
TEST(SettingsFile, AHiddenRunWithoutANamedFileKeepsSettingsInMemory) {
  TempDir home;
  const config_test::ProbeRun run = runProbe({{"XDG_CONFIG_HOME", home.path()}}, {"load", "save"});
  ASSERT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.values.at("save"), "false");
  EXPECT_EQ(countLogLines(run, "[cfg] settings: none; a hidden run without CORVANE_SETTINGS keeps its settings in memory"),
            1);
  EXPECT_EQ(countLogLines(run, "[cfg] settings not saved: this run has no settings file"), 1);
  EXPECT_TRUE(std::filesystem::is_empty(home.path()));
}

// Only knobs that may persist are taken from the file. CORVANE_WATCHDOG is run-only, so it stays 3
// with one warning and is dropped on save. CRLF and blanks around '=' are accepted, fullscreen =
// on is written back as true, and an unknown key is kept. The rewritten file lists its keys in
// byte order, and the environment's CORVANE_BUG_REPORT_CLIP is not written.
TEST(SettingsFile, ANamedFileLoadsPersistedKnobsOnlyAndWritesThemBack) {
  TempDir dir;
  const std::string path = dir.file("my settings.ini");
  writeText(path,
            "# hand-written\r\n"
            "CORVANE_RENDER_PATH=device\r\n"
            "CORVANE_WATCHDOG = 9\n"
            "fullscreen = on\n"
            "CORVANE_ENH = fps60\n"
            "someone_elses_setting = kept\n");
  const config_test::ProbeRun run =
      runProbe({{"CORVANE_SETTINGS", path}, {"CORVANE_BUG_REPORT_CLIP", "0"}},
               {"load", "get:render_path", "get:watchdog_seconds", "get:fullscreen", "save"});
  ASSERT_EQ(run.exitCode, 0);
  EXPECT_EQ(countLogLines(run, "[cfg] settings: " + path), 1);
  EXPECT_EQ(run.values.at("render_path"), "device");
  EXPECT_EQ(run.values.at("watchdog_seconds"), "3");
  EXPECT_EQ(countLogLines(run, "[cvar:warn] " + path + ": CORVANE_WATCHDOG is run-only; ignored"), 1);
  EXPECT_EQ(run.values.at("fullscreen"), "true");
  EXPECT_EQ(run.values.at("save"), "true");
  EXPECT_EQ(readText(path), kHeader +
                                "CORVANE_ENH = fps60\n"
                                "CORVANE_RENDER_PATH = device\n"
                                "fullscreen = true\n"
                                "someone_elses_setting = kept\n");
}

// A save killed between writing its temporary and the rename leaves a
// whole-size file behind each time; the next start clears the old ones.
TEST(SettingsFile, LoadingSweepsStaleTemporariesOfTheSettingsFile) {
  TempDir dir;
  const std::string path = dir.file("settings.ini");
  writeText(path, kHeader);
  writeText(path + ".tmp.Old123", kHeader);
  writeText(path + ".tmp.New456", kHeader);
  // Only the modification time tells the two temporaries apart: the one made two hours old is
  // swept, the fresh one stays.
  std::filesystem::last_write_time(path + ".tmp.Old123",
                                   std::filesystem::file_time_type::clock::now() - std::chrono::hours(2));
  const config_test::ProbeRun run = runProbe({{"CORVANE_SETTINGS", path}}, {"load"});
  ASSERT_EQ(run.exitCode, 0);
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp.Old123"));
  EXPECT_TRUE(std::filesystem::exists(path + ".tmp.New456")) << "may be a running instance's";
  EXPECT_TRUE(std::filesystem::exists(path));
}

// A missing parent directory of a named file is not created; the save fails with the system error
// from making the temporary beside it.
TEST(SettingsFile, ANamedFileGetsNoDirectoryMade) {
  TempDir dir;
  const std::string path = dir.file("missing/settings.ini");
  const config_test::ProbeRun run = runProbe({{"CORVANE_SETTINGS", path}}, {"load", "save"});
  ASSERT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.values.at("save"), "false");
  EXPECT_EQ(countLogLines(run, "[cfg:error] could not write settings file " + path +
                                   ": could not create a temporary file beside " + path +
                                   ": No such file or directory"),
            1);
  EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
}

// With a window shown and no named file, settings go to settings.ini in a config_probe directory
// under XDG_CONFIG_HOME, made with mode 0700, and fullscreen:1 saves at once.
TEST(SettingsFile, AWindowedRunKeepsItInAPrivateUserDataDirectory) {
  TempDir home;
  const config_test::ProbeRun run =
      runProbe({{"XDG_CONFIG_HOME", home.path()}, {"CORVANE_SHOW_WINDOW", "1"}}, {"load", "fullscreen:1"});
  ASSERT_EQ(run.exitCode, 0);
  const std::string directory = home.file("config_probe");
  EXPECT_EQ(countLogLines(run, "[cfg] settings: " + directory + "/settings.ini"), 1);
  EXPECT_EQ(run.values.at("setFullscreen"), "true");
  struct stat info {};
  ASSERT_EQ(stat(directory.c_str(), &info), 0);
  // Only the permission bits are compared, so the type bits in st_mode do not matter.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(readText(directory + "/settings.ini"), kHeader + "fullscreen = true\n");
}

// A plain file where that directory belongs makes the save fail with one error naming the path,
// while the child still exits 0.
TEST(SettingsFile, ReportsAUserDataDirectoryThatCannotBeMade) {
  TempDir home;
  writeText(home.file("config_probe"), "a file where the directory should be");
  const config_test::ProbeRun run =
      runProbe({{"XDG_CONFIG_HOME", home.path()}, {"CORVANE_SHOW_WINDOW", "1"}}, {"save"});
  ASSERT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.values.at("save"), "false");
  EXPECT_EQ(countLogLines(run, "[cfg:error] could not make the settings directory " + home.file("config_probe") +
                                   ": path exists but is not a directory"),
            1);
}

// fullscreen:1 outranks CORVANE_FULLSCREEN=0 for the rest of the run and is saved; the lines
// command reports the value with its source, here [settings].
TEST(Fullscreen, ThePlayersChoiceOutranksTheEnvironmentForTheRun) {
  TempDir dir;
  const std::string path = dir.file("settings.ini");
  const config_test::ProbeRun run =
      runProbe({{"CORVANE_SETTINGS", path}, {"CORVANE_FULLSCREEN", "0"}},
               {"get:fullscreen", "fullscreen:1", "get:fullscreen", "lines"});
  ASSERT_EQ(run.exitCode, 0);
  const std::vector<std::string> expected = {"fullscreen=false", "setFullscreen=true", "fullscreen=true"};
  // Only the first three outputs are compared in order; the lines dump is searched for one entry,
  // and its other lines are not checked.
  EXPECT_EQ(std::vector<std::string>(run.outLines.begin(), run.outLines.begin() + 3), expected);
  EXPECT_NE(std::find(run.outLines.begin(), run.outLines.end(), "line=fullscreen = true [settings]"),
            run.outLines.end());
  EXPECT_EQ(readText(path), kHeader + "fullscreen = true\n");
}

// No settings file is in reach, so setFullscreen reports the failed save as false, yet the
// accessor reads true for the run.
TEST(Fullscreen, HoldsEvenWhenTheSaveFails) {
  const config_test::ProbeRun run = runProbe({}, {"fullscreen:1", "get:fullscreen"});
  ASSERT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.values.at("setFullscreen"), "false");
  EXPECT_EQ(run.values.at("fullscreen"), "true");
}

// set: accepts only knobs this registry resolves, so the log-file and debug names are refused. An
// unparseable value is refused too, keeping the environment's 5. 0x10 applies as 16 for this run
// only, and clear returns to the env layer; a second clear still reports true, while clearing an
// unknown name reports false.
TEST(RuntimeOverride, AppliesForTheRunAndRefusesWhatItCannotResolve) {
  const config_test::ProbeRun run = runProbe(
      {{"CORVANE_WATCHDOG", "5"}},
      {"set:CORVANE_LOG_FILE=/tmp/x.log", "set:CORVANE_DEBUG=all", "set:CORVANE_NO_SUCH=1", "set:CORVANE_WATCHDOG=soon",
       "get:watchdog_seconds", "set:CORVANE_WATCHDOG=0x10", "get:watchdog_seconds", "clear:CORVANE_WATCHDOG",
       "get:watchdog_seconds", "clear:CORVANE_WATCHDOG", "clear:CORVANE_NO_SUCH"});
  ASSERT_EQ(run.exitCode, 0);
  const std::vector<std::string> expected = {
      "set=false",  "set=false",   "set=false",           "set=false",  "watchdog_seconds=5",
      "set=true",   "watchdog_seconds=16", "clear=true",  "watchdog_seconds=5", "clear=true", "clear=false"};
  EXPECT_EQ(run.outLines, expected);
  const std::vector<std::string> logged = {
      "[cfg:warn] runtime: CORVANE_LOG_FILE is not a knob this registry resolves; ignored",
      "[cfg:warn] runtime: CORVANE_DEBUG is not a knob this registry resolves; ignored",
      "[cfg:warn] runtime: CORVANE_NO_SUCH is not a knob this registry resolves; ignored",
      "[cfg:warn] runtime: \"soon\" is not a valid value for CORVANE_WATCHDOG; ignored",
      "[cfg] runtime: CORVANE_WATCHDOG = 16 (this run only)",
      "[cfg] runtime: CORVANE_WATCHDOG cleared -> 5 [env]",
      "[cfg] runtime: CORVANE_WATCHDOG cleared -> 5 [env]",
      "[cfg:warn] runtime: CORVANE_NO_SUCH is not a knob; ignored",
  };
  // The log must match line for line and in order, so any extra line fails.
  EXPECT_EQ(run.logLines, logged);
}

// A runtime set is never written: after save the file holds only the header.
TEST(RuntimeOverride, IsNeverSaved) {
  TempDir dir;
  const std::string path = dir.file("settings.ini");
  const config_test::ProbeRun run =
      runProbe({{"CORVANE_SETTINGS", path}}, {"set:CORVANE_RENDER_PATH=device", "save"});
  ASSERT_EQ(run.exitCode, 0);
  EXPECT_EQ(readText(path), kHeader);
}

}  // namespace
