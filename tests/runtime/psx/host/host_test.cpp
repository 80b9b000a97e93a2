#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "runtime/psx/host/first_run_setup.h"
#include "tests/runtime/psx/catalog/synthetic_title.h"
#include "tests/runtime/psx/cd/disc_fixture.h"
#include "tests/runtime/psx/host/host_run.h"
#include "tests/runtime/psx/host/probe_titles.h"
#include "tests/support/child_process.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/virtual_display.h"

namespace {

using host_test::channel;
using host_test::has;
using host_test::HostRun;
using test_support::ChildResult;
using Lines = std::vector<std::string>;

TEST(ProductHost, ReadsItsCommandLine) {
  HostRun host;
  host.provision(1);
  const std::string settings = host.work.file("config/psx_host_probe/settings.ini");
  const Lines usage = {
      "Usage: psx_host_probe [disc.chd | executable]",
      "With no argument: the Probe title selector over scratch/assets, then the chosen title, in this process.",
      "With a disc image (a .chd file): run the game on it, and remember the disc as the setup window does.",
      "With an executable (a PS-X EXE): run exactly that serial-identified executable (maintainer override).",
      "Titles:",
      "  Synthetic 1 (SYNT_001.01), disc variable PROBE_DISC_1",
      "  Synthetic 2 (SYNT_002.02), disc variable PROBE_DISC_2",
      "  Synthetic 3 (SYNT_003.03), disc variable PROBE_DISC_3",
      "A game's disc image (a CHD file of its CD) is looked for in this order:",
      "  its disc variable, then CORVANE_DISC, in the environment or as a line NAME=path in .env in the working "
      "directory;",
      "  the disc chosen in the setup window, which opens for a game without one and remembers the choice;",
      "  the first .chd file in the working directory.",
      "Settings: " + settings + " in a windowed run, or the file CORVANE_SETTINGS names.",
      "Options:",
      "  -h, --help  Show this help and exit.",
      "  --version   Show the version and exit.",
  };
  const std::string usageError = fmt::format("[cli:error] unexpected arguments; see {} --help", HOST_PROBE);
  struct Case {
    std::vector<std::string> args;
    int status;
    Lines out;  // standard output
    Lines cli;  // the log's "cli" lines
    std::string line;  // on any channel
  };
  const Case cases[] = {
      {{}, 0, {}, {}, "[picker] 1 title panel(s) over the probed catalog"},
      {{"-h"}, 0, usage, {}, ""},
      {{"--help"}, 0, usage, {}, ""},
      {{"--version"}, 0, {"Probe build " ZOLTE_BUILD_ID}, {}, ""},
      {{"scratch/assets/synthetic1/SYNT_001.01"}, 0, {}, {}, "[session] Synthetic 1 (SYNT_001.01) booted"},
      {{""}, 2, {}, {}, "[boot:error] no such file: "},
      {{"--help", "x"}, 2, {}, {usageError}, ""},
      {{"--version", "x"}, 2, {}, {usageError}, ""},
      {{"a", "b"}, 2, {}, {usageError}, ""},
      {{"-v"}, 2, {}, {usageError}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("args '{}'", fmt::join(c.args, "' '")));
    const ChildResult result = host.run(c.args, {{"PROBE_TITLES", "3"}});
    ASSERT_TRUE(result.exited) << result.err;
    EXPECT_EQ(result.exit_code, c.status) << result.err;
    EXPECT_EQ(test_support::lines(result.out), c.out) << result.err;
    EXPECT_EQ(channel(result.err, "cli"), c.cli) << result.err;
    if (!c.line.empty()) {
      EXPECT_TRUE(has(result.err, c.line)) << result.err;
    }
    // Only a run opens the process services.
    EXPECT_EQ(has(result.err, "launch config:"), c.out.empty() && c.cli.empty() && c.status == 0) << result.err;
  }
}

TEST(ProductHost, UsageOfOneTitleNamesItsExecutable) {
  HostRun host;
  const ChildResult result = host.run({"-h"});
  EXPECT_EQ(result.exit_code, 0);
  const Lines out = test_support::lines(result.out);
  ASSERT_GT(out.size(), 1u) << result.err;
  EXPECT_EQ(out[1], "With no argument: Synthetic 1 from scratch/assets/synthetic1/SYNT_001.01.");
  EXPECT_TRUE(channel(result.err, "cli").empty()) << result.err;
}

TEST(TitleSession, BootsInOrderAndRunsToItsBudget) {
  HostRun host;
  host.provision(1);
  const ChildResult result = host.run({}, {{"CORVANE_RAMDUMP", "ram.bin"}, {"CORVANE_DEBUG", "owners"}});
  ASSERT_TRUE(result.exited) << result.err;
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(std::filesystem::file_size(host.work.file("scratch/bin/ram.bin")), 2u * 1024 * 1024) << "the run-end report's dump";
  const Lines order = {
      "[run] run budget: 120 fence step(s)",
      "[cfg] launch config: ",
      "[boot] admitted scratch/assets/synthetic1/SYNT_001.01: entry 0x80010100 load 0x80010000 text 0x1000 sp ",
      "[boot] live control channel not requested, store observer armed",
      "[probe] program started",
      "[session] Synthetic 1 (SYNT_001.01) booted",
      "[probe] frame 1",
      "[probe] frame 120",
      "[session] Synthetic 1 reached its run budget of 120 step(s)",
      "[runtime] run complete: product_steps=120 presentation_fences=120",
      "[probe] replay report",
      "[owners] flush",
      "[probe] title report",
  };
  std::size_t at = 0;
  for (const std::string& line : test_support::lines(result.err)) {
    if (at < order.size() && test_support::withoutStamp(line).starts_with(order[at])) ++at;
  }
  EXPECT_EQ(at, order.size()) << "missing or out of order: " << (at < order.size() ? order[at] : "") << "\n"
                              << result.err;
  EXPECT_FALSE(has(result.err, "[probe] frame 121")) << result.err;
}

TEST(TitleSession, EndsOnTheFirstEndConditionInItsOrder) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    int status;
    std::string line;
    std::string steps;  // the run-end report's step count
  };
  const Case cases[] = {
      {"native frames set the budget", {{"CORVANE_NATIVE_FRAMES", "5"}}, 0,
       "[session] Synthetic 1 reached its run budget of 5 step(s)", "product_steps=5"},
      {"run end before the budget", {{"PROBE_RUN_END_AT", "3"}}, 0, "[session] Synthetic 1 ended its run after 3 step(s)",
       "product_steps=3"},
      {"run end wins over the budget at the same step",
       {{"PROBE_RUN_END_AT", "4"}, {"CORVANE_NATIVE_FRAMES", "4"}},
       0,
       "[session] Synthetic 1 ended its run after 4 step(s)",
       "product_steps=4"},
      {"a return request wins over the run end", {{"PROBE_RUN_END_AT", "2"}, {"PROBE_RETURN_AT", "2"}}, 0,
       "[runtime] run complete", "product_steps=2"},
      {"a renderer fault wins over a return request", {{"PROBE_FAULT_AT", "2"}, {"PROBE_RETURN_AT", "2"}}, 3,
       "[runtime] run complete", "product_steps=2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostRun host;
    host.provision(1);
    const ChildResult result = host.run({}, c.env);
    ASSERT_TRUE(result.exited) << result.err;
    EXPECT_EQ(result.exit_code, c.status) << result.err;
    EXPECT_TRUE(has(result.err, c.line)) << result.err;
    EXPECT_TRUE(has(result.err, c.steps)) << result.err;
    EXPECT_EQ(channel(result.err, "session").size(), c.line.starts_with("[session]") ? 2u : 1u) << result.err;
  }
}

// A state saved by one run is loaded at the next one's boot; a state that
// cannot be loaded ends the process with status 1 before the title runs.
TEST(TitleSession, LoadsTheConfiguredStateAtBootOrEndsWithStatusOne) {
  HostRun host;
  host.provision(1);
  const ChildResult saved = host.run({}, {{"CORVANE_NATIVE_FRAMES", "3"}, {"PROBE_SAVE_STATE_AT", "2"}});
  ASSERT_TRUE(saved.exited) << saved.err;
  ASSERT_EQ(saved.exit_code, 0) << saved.err;
  ASSERT_TRUE(std::filesystem::exists(host.work.file("probe.state"))) << saved.err;

  const ChildResult loaded = host.run({}, {{"CORVANE_NATIVE_FRAMES", "2"}, {"CORVANE_LOAD_STATE", "probe.state"}});
  ASSERT_TRUE(loaded.exited) << loaded.err;
  EXPECT_EQ(loaded.exit_code, 0) << loaded.err;
  EXPECT_TRUE(has(loaded.err, "[state] loaded probe.state: ")) << loaded.err;
  EXPECT_TRUE(has(loaded.err, "[runtime] run complete: product_steps=2")) << loaded.err;

  struct Case {
    const char* name;
    std::string path;
    std::string bytes;  // written unless empty
  };
  const Case cases[] = {
      {"missing", "missing.state", ""},
      {"not a state", "garbage.state", "not a state file at all"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.bytes.empty()) test_support::writeText(host.work.file(c.path), c.bytes);
    const ChildResult refused = host.run({}, {{"CORVANE_NATIVE_FRAMES", "2"}, {"CORVANE_LOAD_STATE", c.path}});
    ASSERT_TRUE(refused.exited) << refused.err;
    EXPECT_EQ(refused.exit_code, 1) << refused.err;
    EXPECT_TRUE(has(refused.err, "[boot:error] CORVANE_LOAD_STATE=" + c.path + ": ")) << refused.err;
    EXPECT_FALSE(has(refused.err, "[probe] frame 1")) << refused.err;
  }
}

// A title runtime that breaks the frame loop's contract stops the program at
// boot: its error line, the watchdog's report of the abort, and the abort's
// status, never a crash's.
TEST(TitleSession, BrokenFrameLoopContractEndsWithTheAbortStatus) {
  struct Case {
    const char* variable;
    std::string line;
  };
  const Case cases[] = {
      {"PROBE_NO_FRAME_DRIVER", "[frame-loop:error] the title runtime installed no FrameDriver"},
      {"PROBE_NO_VSYNC", "[plat-hle:error] no measured VSync address; refusing guest execution"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable);
    HostRun host;
    host.provision(1);
    const ChildResult result = host.run({}, {{c.variable, "1"}});
    ASSERT_TRUE(result.exited) << result.err;
    EXPECT_EQ(result.exit_code, 134) << result.err;
    EXPECT_TRUE(has(result.err, c.line)) << result.err;
    EXPECT_TRUE(has(result.err, "[watchdog] signal = 06\n")) << result.err;
    EXPECT_FALSE(has(result.err, "[probe] frame 1")) << result.err;
  }
}

TEST(TitleSession, PanelTakesItsRouteAtBootAndNeverEndsByQuitOrBudget) {
  HostRun host;
  host.provision(1);
  const ChildResult result = host.run({}, {{"PROBE_PANEL", "1"}});
  ASSERT_TRUE(result.exited) << result.err;
  EXPECT_EQ(result.exit_code, 0) << result.err;
  const Lines expected = {
      "[probe] program started",
      "[probe] booted: pane 320x240",
      "[probe] offers depth true crop false",
      "[probe] pane host built 1",
      "[probe] to window: window 0x0",
      "[probe] frame 1",
      "[probe] frame 2",
      "[probe] frame 3",
      "[probe] panel stepped 3 ending 0 budget used 1",
  };
  EXPECT_EQ(channel(result.err, "probe"), expected) << result.err;
}

TEST(TitleSession, ProvisionsFromTheTitlesDiscAndBoots) {
  HostRun host;
  const std::string image = host.disc(1, "one.chd");
  const ChildResult result = host.run({}, {{"PROBE_DISC_1", image}, {"CORVANE_NATIVE_FRAMES", "2"}});
  ASSERT_TRUE(result.exited) << result.err;
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_TRUE(has(result.err, "[provision] extracted SYNT_001.01 from Synthetic 1's disc")) << result.err;
  EXPECT_TRUE(has(result.err, "[runtime] run complete: product_steps=2 presentation_fences=2")) << result.err;
}

TEST(FirstRunSetup, WithoutAWindowSaysInOneLineHowToGiveADisc) {
  struct Case {
    const char* titles;
    std::string line;
  };
  const Case cases[] = {
      {"1", "[setup:error] Synthetic 1 has no disc: set PROBE_DISC_1 or CORVANE_DISC to the path of its disc image "
            "(.chd), put the image in "},
      {"3", "[setup:error] no title has a disc: set CORVANE_DISC (or a title's own: PROBE_DISC_1, PROBE_DISC_2, "
            "PROBE_DISC_3) to the path of a disc image (.chd), put the image in "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.titles);
    HostRun host;
    const ChildResult result = host.run({}, {{"PROBE_TITLES", c.titles}});
    ASSERT_TRUE(result.exited) << result.err;
    EXPECT_EQ(result.exit_code, 2) << "nothing could run: " << result.err;
    const Lines setup = channel(result.err, "setup");
    ASSERT_EQ(setup.size(), 1u) << result.err;
    EXPECT_TRUE(setup[0].starts_with(c.line)) << setup[0];
    EXPECT_TRUE(setup[0].ends_with(host.work.path() + ", or run with a display (or CORVANE_SHOW_WINDOW=1) to choose it"))
        << setup[0];
  }
}

TEST(FirstRunSetup, AScreenThatCannotOpenEndsWithFailure) {
  for (const char* titles : {"1", "3"}) {
    SCOPED_TRACE(titles);
    HostRun host;
    const ChildResult result = host.run({}, {{"PROBE_TITLES", titles}, {"CORVANE_SHOW_WINDOW", "1"}});
    ASSERT_TRUE(result.exited) << result.err;
    EXPECT_EQ(result.exit_code, 2) << result.err;
    const Lines setup = channel(result.err, "setup");
    ASSERT_EQ(setup.size(), 1u) << "one failed screen ends the choosing: " << result.err;
    EXPECT_TRUE(setup[0].starts_with("[setup:error] the Synthetic 1 setup screen could not open: ")) << setup[0];
  }
}

// A display alone opens the chooser: the player need not know any variable.
TEST(FirstRunSetup, AdoptsTheChosenDiscAndBoots) {
  test_support::VirtualDisplay display;
  std::string error;
  ASSERT_TRUE(display.start(error)) << error;
  HostRun host;
  const std::string image = host.disc(1, "chosen disc.chd");
  struct Case {
    const char* how;
    std::string answer;
    std::string line;
  };
  const Case cases[] = {
      {"through the file chooser", image, "[disc] Synthetic 1 will read its disc from " + image},
      {"typed, without a file chooser", "type:" + image,
       "[setup:warn] the file picker failed: no desktop portal and no zenity"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    std::filesystem::remove_all(host.work.file("config"));
    std::filesystem::remove_all(host.work.file("scratch"));
    const ChildResult result = host.run({}, {{"DISPLAY", display.display()},
                                             {"SDL_VIDEO_DRIVER", "x11"},
                                             {"CORVANE_NATIVE_FRAMES", "2"},
                                             {"PROBE_DISC_ANSWERS", c.answer}});
    ASSERT_TRUE(result.exited) << result.err;
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_TRUE(has(result.err, c.line)) << result.err;
    EXPECT_TRUE(has(result.err, "[provision] extracted SYNT_001.01")) << result.err;
    EXPECT_TRUE(has(result.err, "[runtime] run complete: product_steps=2")) << result.err;
    EXPECT_EQ(test_support::readText(host.work.file("config/synthetic1/disc-path")), image + "\n");
  }
}

// The player picked one file; a disc the environment or a drop-in names is
// not what they asked to be judged.
TEST(FirstRunSetup, JudgesExactlyThePickedFile) {
  test_support::TempDir dir;
  const auto titles = host_test::probeTitles(1);
  const catalog_test::SyntheticTitle& title = *titles.back();
  const std::string text(title.bytes.begin(), title.bytes.end());
  const std::string good = cd_test::makeDisc(dir, {}, {{std::string(title.row.serial), text}}, "good.chd");
  test_support::writeText(dir.file("notes.chd"), "not a disc");
  const psx::host::FirstRunSetup setup(title.row);
  ASSERT_EQ(setup.judge(good), "");
  ASSERT_EQ(setenv("CORVANE_DISC", good.c_str(), 1), 0);
  const std::string missing = setup.judge(dir.file("missing.chd"));
  const std::string notADisc = setup.judge(dir.file("notes.chd"));
  unsetenv("CORVANE_DISC");
  EXPECT_EQ(missing, "missing.chd is not a CHD disc image");
  EXPECT_EQ(notADisc, "notes.chd is not a CHD disc image");
}

// The report shows the values the run uses, and says what it will not use.
TEST(ProductHost, ReportsTheKnobsTheRunUses) {
  HostRun host;
  const std::string image = host.disc(1, "one.chd");
  test_support::writeText(host.work.file("settings.ini"), "ires = 3\nmystery = 1\n");
  // The selector's services, and so the report, come before any disc is
  // looked for.
  const ChildResult result = host.run({}, {{"PROBE_TITLES", "3"},
                                           {"CORVANE_SETTINGS", host.work.file("settings.ini")},
                                           {"CORVANE_DISC", image},
                                           {"CORVANE_FMV_FPS", "30"},
                                           {"CORVANE_NATIVE_FRAMES", "2"}});
  ASSERT_TRUE(result.exited) << result.err;
  EXPECT_EQ(result.exit_code, 0) << result.err;
  const Lines cfg = channel(result.err, "cfg");
  const auto count = [&](const std::string& part) {
    return std::count_if(cfg.begin(), cfg.end(), [&](const std::string& line) { return has(line, part); });
  };
  EXPECT_EQ(count("[cfg] ires = 3 [settings]"), 1) << result.err;
  EXPECT_EQ(count("unknown setting 'mystery' is ignored (kept in the file)"), 1) << result.err;
  EXPECT_EQ(count("UNKNOWN"), 0) << result.err;
  const auto audit = std::find_if(cfg.begin(), cfg.end(), [](const std::string& line) {
    return line.starts_with("[cfg] env audit: ");
  });
  ASSERT_NE(audit, cfg.end()) << result.err;
  EXPECT_TRUE(audit->ends_with(" 1 title-supplied, 0 unknown")) << *audit;
  EXPECT_EQ(count("[cfg:warn] NOT BUILT CORVANE_FMV_FPS is set, but the tool it drives is not built yet"), 1)
      << result.err;
}

// The player ends the program at the first chooser, by closing it or with
// one SIGINT: the next title's chooser does not open.
TEST(FirstRunSetup, ClosingOrInterruptingTheFirstChooserEndsTheProgram) {
  test_support::VirtualDisplay display;
  std::string error;
  ASSERT_TRUE(display.start(error)) << error;
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    int status;
  };
  const Case cases[] = {
      {"closed", {{"PROBE_DISC_ANSWERS", ""}}, 0},
      {"interrupted", {{"PROBE_INTERRUPT_SETUP", "1"}}, 130},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostRun host;
    std::map<std::string, std::string> env = c.env;
    env.insert({{"DISPLAY", display.display()},
                {"SDL_VIDEO_DRIVER", "x11"},
                {"CORVANE_SHOW_WINDOW", "1"},
                {"PROBE_TITLES", "2"}});
    const ChildResult result = host.run({}, env);
    ASSERT_TRUE(result.exited) << result.err;
    EXPECT_EQ(result.exit_code, c.status) << result.err;
    EXPECT_TRUE(has(result.err, "[setup] Synthetic 1 setup was closed without a disc")) << result.err;
    EXPECT_FALSE(has(result.err, "Synthetic 2 setup")) << result.err;
  }
}

}  // namespace
