#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorin/text.h"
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
      std::string("Usage: ") + HOST_PROBE + " [disc.chd | executable]",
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
      "  a .chd file in the working directory, the first by name that holds the game.",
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

// The product host's own allocator policy, which the probe's selector modes
// set for themselves: once the host has run, a freed block of a megabyte
// goes back to the system, though a larger one was freed before it.
TEST(ProductHost, KeepsLargeBlocksReturnable) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's allocator keeps to a policy of its own";
#endif
  HostRun host;
  const ChildResult result = host.run({"--version"}, {{"PROBE_ALLOCATOR", "1"}});
  ASSERT_TRUE(result.exited) << result.err;
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_TRUE(has(result.err, "[probe] a freed block of a megabyte goes back to the system: yes")) << result.err;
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

// Started as run.sh starts it, under the name the player typed: the usage
// lines name that command, not the binary. A name holding a terminal's
// escape is written escaped.
TEST(ProductHost, UsageNamesTheCommandThePlayerTyped) {
  HostRun host;
  struct Case {
    const char* argument;
    std::string name;
    std::string out;  // the first line on standard output
    Lines cli;
  };
  const Case cases[] = {
      {"--help", "./run.sh", "Usage: ./run.sh [disc.chd | executable]", {}},
      {"-v", "./run.sh", "", {"[cli:error] unexpected arguments; see ./run.sh --help"}},
      {"--help", "./run\x1b[2J.sh", "Usage: ./run\\x1b[2J.sh [disc.chd | executable]", {}},
      {"-v", "./run\x1b[2J.sh", "", {"[cli:error] unexpected arguments; see ./run\\x1b[2J.sh --help"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    test_support::ChildSpec spec;
    spec.program = "/bin/bash";
    spec.args = {"-c", "exec -a \"$0\" \"$@\"", c.name, HOST_PROBE, c.argument};
    spec.working_directory = host.work.path();
    spec.env = {{"XDG_CONFIG_HOME", host.work.file("config")}};
    const ChildResult result = test_support::runChild(spec);
    const Lines out = test_support::lines(result.out);
    EXPECT_EQ(out.empty() ? "" : out.front(), c.out) << result.err;
    EXPECT_EQ(channel(result.err, "cli"), c.cli) << result.err;
  }
}

// A start without a fault warns of nothing: a game whose disc is not there
// yet, and a drive that finds another game's disc, are expected states.
TEST(ProductHost, AnOrdinaryStartWarnsOfNothing) {
  struct Case {
    const char* name;
    bool provisioned;  // the first game's executable is there from an earlier run
    const char* variable;  // names the first game's disc
  };
  const Case cases[] = {
      {"a first run with one game's disc for every game", false, "CORVANE_DISC"},
      {"a later run with the game's own disc", true, "PROBE_DISC_1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostRun host;
    if (c.provisioned) host.provision(1);
    const std::string image = host.disc(1, "one.chd");
    const ChildResult result =
        host.run({}, {{"PROBE_TITLES", "3"}, {c.variable, image}, {"CORVANE_NATIVE_FRAMES", "2"}});
    ASSERT_TRUE(result.exited) << result.err;
    EXPECT_EQ(result.exit_code, 0) << result.err;
    for (const std::string& line : test_support::lines(result.err)) {
      EXPECT_FALSE(has(line, ":warn] ") || has(line, ":error] ")) << line;
    }
    // What a maintainer needs is still said.
    EXPECT_EQ(channel(result.err, "provision").size(), c.provisioned ? 2u : 3u) << result.err;
    EXPECT_TRUE(has(result.err, "[session] Synthetic 1 (SYNT_001.01) booted")) << result.err;
  }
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
      "[runtime] run complete: product_steps=120 presentation_fences=120",
      "[probe] replay report",
      "[owners] flush",
      "[probe] title report",
      // Last, where the player looks.
      "[session] Synthetic 1 reached its run budget of 120 step(s)",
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
      // The game's own code failing is an error the status reports.
      {"the game's code fails", {{"PROBE_GUEST_FAILS_AT", "3"}}, 4,
       "[session:error] Synthetic 1 stopped after 3 step(s): the game's code failed", "product_steps=3"},
      {"its start-up code fails", {{"PROBE_START_FAILS", "1"}}, 4,
       "[session:error] Synthetic 1 stopped in its start-up code (the first error above says where)",
       "product_steps=0"},
      // A signal asks for an ordered end; the status and the line say which
      // one asked first, and a closing terminal's second hangup changes
      // nothing.
      {"an interrupt", {{"PROBE_SIGNALS_AT", "3"}, {"PROBE_SIGNALS", "INT"}}, 130,
       "[session] Synthetic 1 was ended by an interrupt (SIGINT) after 3 step(s)", "product_steps=3"},
      {"a termination", {{"PROBE_SIGNALS_AT", "3"}, {"PROBE_SIGNALS", "TERM"}}, 130,
       "[session] Synthetic 1 was ended by an interrupt (SIGTERM) after 3 step(s)", "product_steps=3"},
      {"a hangup", {{"PROBE_SIGNALS_AT", "3"}, {"PROBE_SIGNALS", "HUP"}}, 129,
       "[session] Synthetic 1 was ended by a hangup (SIGHUP) after 3 step(s)", "product_steps=3"},
      {"a closing terminal's two hangups", {{"PROBE_SIGNALS_AT", "3"}, {"PROBE_SIGNALS", "HUP,HUP"}}, 129,
       "[session] Synthetic 1 was ended by a hangup (SIGHUP) after 3 step(s)", "product_steps=3"},
      {"a hangup after an interrupt", {{"PROBE_SIGNALS_AT", "3"}, {"PROBE_SIGNALS", "INT,HUP"}}, 130,
       "[session] Synthetic 1 was ended by an interrupt (SIGINT) after 3 step(s)", "product_steps=3"},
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
    // A title whose start-up code failed is never said to have booted.
    const bool started = !c.env.contains("PROBE_START_FAILS");
    EXPECT_EQ(has(result.err, "[session] Synthetic 1 (SYNT_001.01) booted"), started) << result.err;
    EXPECT_EQ(channel(result.err, "session").size(), (started ? 1u : 0u) + (c.line.starts_with("[session") ? 1u : 0u))
        << result.err;
    // The statistics and the machine's teardown come first: the terminal's
    // last line says why the run ended.
    const Lines all = test_support::lines(result.err);
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(test_support::withoutStamp(all.back()).starts_with(c.line), c.line.starts_with("[session"))
        << result.err;
  }
}

// In a window, the render device goes after the session's statistics and
// says so; the line that says why the run ended still comes last, in the
// terminal and in the log file, where the watchdog's own line never goes.
// A tee in a closed terminal may go before the hangup reaches the program:
// the writes to it fail and the run still ends in order, its report and
// its last line in the file.
TEST(TitleSession, SaysLastWhyItsWindowsRunEnded) {
  test_support::VirtualDisplay display;
  std::string error;
  ASSERT_TRUE(display.start(error)) << error;
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    bool logFile;
    int status;
    std::string line;
  };
  const Case cases[] = {
      {"an interrupt", {{"PROBE_SIGNALS_AT", "3"}, {"PROBE_SIGNALS", "INT"}}, false, 130,
       "[session] Synthetic 1 was ended by an interrupt (SIGINT) after 3 step(s)"},
      {"an interrupt, logged to a file", {{"PROBE_SIGNALS_AT", "3"}, {"PROBE_SIGNALS", "INT"}}, true, 130,
       "[session] Synthetic 1 was ended by an interrupt (SIGINT) after 3 step(s)"},
      {"a hangup, logged to a file", {{"PROBE_SIGNALS_AT", "3"}, {"PROBE_SIGNALS", "HUP"}}, true, 129,
       "[session] Synthetic 1 was ended by a hangup (SIGHUP) after 3 step(s)"},
      {"a hangup after the tee went, logged to a file",
       {{"PROBE_SIGNALS_AT", "3"}, {"PROBE_SIGNALS", "HUP"}, {"PROBE_STDERR_GONE", "1"}},
       true,
       129,
       "[session] Synthetic 1 was ended by a hangup (SIGHUP) after 3 step(s)"},
      {"its run's end, logged to a file", {{"PROBE_RUN_END_AT", "3"}}, true, 0,
       "[session] Synthetic 1 ended its run after 3 step(s)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostRun host;
    host.provision(1);
    std::map<std::string, std::string> env = c.env;
    env.insert({{"DISPLAY", display.display()}, {"SDL_VIDEO_DRIVER", "x11"}});
    const std::string file = host.work.file("probe.log");
    if (c.logFile) env["CORVANE_LOG_FILE"] = file;
    const ChildResult result = host.run({}, env);
    ASSERT_TRUE(result.exited) << result.err;
    EXPECT_EQ(result.exit_code, c.status) << result.err;
    const std::string log = c.logFile ? test_support::readText(file) : result.err;
    EXPECT_TRUE(has(log, "[runtime] run complete: product_steps=3")) << log;
    EXPECT_TRUE(has(log, "[render] device and window released")) << log;
    const Lines all = test_support::lines(log);
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(test_support::withoutStamp(all.back()), c.line) << log;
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

// A save cut short by a crash leaves its temporary in scratch/states; a
// slot never saved again would keep it for good. Whichever way the program
// starts, the old ones go and a young one, maybe another run's save still
// being written, stays. So does a player's file that only looks like a
// temporary, and everything in a folder scratch/states links to.
TEST(ProductHost, SweepsOldStateTemporariesAtStart) {
  struct Mode {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
  };
  const Mode modes[] = {
      {"the only title", {}, {}},
      {"the selector", {}, {{"PROBE_TITLES", "3"}}},
      {"an executable named", {"scratch/assets/synthetic1/SYNT_001.01"}, {{"PROBE_TITLES", "3"}}},
  };
  struct File {
    std::string name;
    bool aged;
    bool kept;
    std::string text = "PSXSTATE";  // a save's first bytes, and no more
  };
  // A whole state of one empty section, as a player may keep a copy.
  const std::string wholeState =
      std::string("PSXSTATE\x01\0\0\0\x01\0\0\0", 16) + "cpu" + std::string(29 + 4, '\0');
  const File files[] = {
      {"slot.state", true, true},
      {"slot.state.tmp.Ab3xZ9", true, false},
      {"never.state.tmp.Qq0000", true, false},
      {"live.state.tmp.Zz9999", false, true},
      {"notes.txt.tmp.sunset", true, true, "a player's notes"},
      {"my-best-run.state.tmp.keep01", true, true, wholeState},
  };
  const auto writeFiles = [&](const std::string& folder) {
    std::filesystem::create_directories(folder);
    for (const File& file : files) {
      const std::string path = folder + "/" + file.name;
      test_support::writeText(path, file.text);
      if (file.aged) {
        std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(3));
      }
    }
  };
  // A link on the way leads to a folder that is not the program's.
  struct Linked {
    const char* name;
    std::string link;  // in the working directory
    std::string target;  // in the discs' folder
  };
  const Linked linkedFolders[] = {
      {"a linked states folder", "scratch/states", "outside/states"},
      {"a linked scratch folder", "scratch", "outside"},
  };
  for (const Linked& linked : linkedFolders) {
    SCOPED_TRACE(linked.name);
    HostRun host;
    writeFiles(host.discs.file("outside/states"));
    std::filesystem::create_directories(std::filesystem::path(host.work.file(linked.link)).parent_path());
    std::filesystem::create_directory_symlink(host.discs.file(linked.target), host.work.file(linked.link));
    host.provision(1);
    const ChildResult result = host.run({}, {{"CORVANE_NATIVE_FRAMES", "1"}});
    ASSERT_TRUE(result.exited) << result.err;
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(test_support::entryNames(host.discs.file("outside/states")).size(), std::size(files)) << result.err;
  }
  for (const Mode& mode : modes) {
    SCOPED_TRACE(mode.name);
    HostRun host;
    host.provision(1);
    writeFiles(host.work.file("scratch/states"));
    std::map<std::string, std::string> env = mode.env;
    env["CORVANE_NATIVE_FRAMES"] = "1";
    const ChildResult result = host.run(mode.args, env);
    ASSERT_TRUE(result.exited) << result.err;
    EXPECT_EQ(result.exit_code, 0) << result.err;
    for (const File& file : files) {
      SCOPED_TRACE(file.name);
      EXPECT_EQ(std::filesystem::exists(host.work.file("scratch/states/" + file.name)), file.kept) << result.err;
    }
    EXPECT_TRUE(has(result.err, "[fs] removed scratch/states/slot.state.tmp.Ab3xZ9, left by a write that did not "
                                "finish"))
        << result.err;
  }
}

// Wherever the program reads a file a player or the environment names, a
// named pipe nobody writes, a socket, a device that never ends, or a path
// that names no regular file is refused at once, in words, and the run goes
// on or ends as it would without the file. A wait would end in the child's time-out.
// A path holding a line break or a terminal's escape is logged escaped.
TEST(ProductHost, RefusesWhatIsNoFileWhereItReadsOneAtOnce) {
  struct Case {
    std::string what;
    std::function<void(const HostRun&)> make;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    int status;
    std::string line;
  };
  const auto pipe = [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); };
  const auto provisioned = [](const HostRun& host) { host.provision(1); };
  const std::string forged = "evil\n[boot] forged\x1b[2J.chd";
  const Case cases[] = {
      {".env a named pipe",
       [&](const HostRun& host) {
         host.provision(1);
         pipe(host.work.file(".env"));
       },
       {}, {}, 0, "[cfg:warn] .env is not read: a named pipe, not a regular file"},
      {".env a link to /dev/zero",
       [](const HostRun& host) {
         host.provision(1);
         std::filesystem::create_symlink("/dev/zero", host.work.file(".env"));
       },
       {}, {}, 0, "[cfg:warn] .env is not read: a device, not a regular file"},
      {".env a socket",
       [](const HostRun& host) {
         host.provision(1);
         test_support::makeSocket(host.work.file(".env"));
       },
       {}, {}, 0, "[cfg:warn] .env is not read: a socket, not a regular file"},
      {"a socket named as a disc", [](const HostRun& host) { test_support::makeSocket(host.work.file("sock.chd")); },
       {"sock.chd"}, {}, 2, "[boot:error] sock.chd is a socket, not a file: choose the disc image file itself."},
      {"a named pipe named", [&](const HostRun& host) { pipe(host.work.file("pipe")); }, {"pipe"}, {}, 2,
       "[boot:error] pipe: a named pipe, not a regular file"},
      {"a named pipe named as a disc", [&](const HostRun& host) { pipe(host.work.file("pipe.chd")); }, {"pipe.chd"},
       {}, 2, "[boot:error] pipe.chd is a named pipe, not a file: choose the disc image file itself."},
      {"a disc variable naming a named pipe", [&](const HostRun& host) { pipe(host.work.file("pipe.chd")); }, {},
       {{"CORVANE_DISC", "pipe.chd"}}, 2,
       "[disc:warn] From CORVANE_DISC: pipe.chd is a named pipe, not a file: choose the disc image file itself."},
      {"the remembered disc a named pipe",
       [&](const HostRun& host) {
         std::filesystem::create_directories(host.work.file("config/synthetic1"));
         test_support::writeText(host.work.file("config/synthetic1/disc-path"), host.work.file("pipe.chd") + "\n");
         pipe(host.work.file("pipe.chd"));
       },
       {}, {}, 2,
       "[disc:warn] From the disc remembered for Synthetic 1: pipe.chd is a named pipe, not a file: choose the disc "
       "image file itself."},
      {"the file remembering the disc a named pipe",
       [&](const HostRun& host) {
         host.provision(1);
         std::filesystem::create_directories(host.work.file("config/synthetic1"));
         pipe(host.work.file("config/synthetic1/disc-path"));
       },
       {}, {}, 0, "[disc:warn] Synthetic 1's remembered disc is not read: "},
      {"the settings file a named pipe",
       [&](const HostRun& host) {
         host.provision(1);
         pipe(host.work.file("settings.ini"));
       },
       {}, {{"CORVANE_SETTINGS", "settings.ini"}}, 0,
       "[cvar:warn] settings.ini is not read: a named pipe, not a regular file"},
      {"the state to load a named pipe",
       [&](const HostRun& host) {
         host.provision(1);
         pipe(host.work.file("probe.state"));
       },
       {}, {{"CORVANE_LOAD_STATE", "probe.state"}}, 1,
       "[boot:error] CORVANE_LOAD_STATE=probe.state: 'probe.state': a named pipe, not a regular file"},
      {"the log file a named pipe nobody reads",
       [&](const HostRun& host) {
         host.provision(1);
         pipe(host.work.file("log"));
       },
       {}, {{"CORVANE_LOG_FILE", "log"}}, 0,
       "[log:warn] cannot open the log file log: No such device or address; logging to standard error"},
      {"a path that would forge a line", provisioned, {forged}, {}, 2,
       "[boot:error] evil\\n[boot] forged\\x1b[2J.chd was not found."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HostRun host;
    c.make(host);
    std::map<std::string, std::string> env = c.env;
    env["CORVANE_NATIVE_FRAMES"] = "1";
    const ChildResult result = host.run(c.args, env);
    ASSERT_TRUE(result.exited) << result.err;
    EXPECT_EQ(result.exit_code, c.status) << result.err;
    EXPECT_TRUE(has(result.err, c.line)) << result.err;
    EXPECT_FALSE(has(result.err, "\x1b")) << result.err;
  }
}

// A remembered disc or a settings file that is refused is read again by
// each part of one start that looks at it, and said by the first alone: a
// start without the game's executable looks for its disc three times, and
// the settings file is read before the report and again by the run.
TEST(ProductHost, SaysARefusedFileOnceAStart) {
  struct Case {
    std::string what;
    bool provisioned;
    std::function<void(const HostRun&)> make;
    std::map<std::string, std::string> env;
    std::string line;
  };
  const auto remembering = [](const HostRun& host) {
    std::filesystem::create_directories(host.work.file("config/synthetic1"));
    return host.work.file("config/synthetic1/disc-path");
  };
  const Case cases[] = {
      {"the file remembering the disc a folder", false,
       [&](const HostRun& host) { std::filesystem::create_directory(remembering(host)); }, {},
       "[disc:warn] Synthetic 1's remembered disc is not read: "},
      {"the file remembering the disc a named pipe", false,
       [&](const HostRun& host) { ASSERT_EQ(mkfifo(remembering(host).c_str(), 0600), 0); }, {},
       "[disc:warn] Synthetic 1's remembered disc is not read: "},
      {"the remembered disc a folder", false,
       [&](const HostRun& host) {
         std::filesystem::create_directories(host.work.file("afolder"));
         test_support::writeText(remembering(host), host.work.file("afolder") + "\n");
       },
       {}, "[disc:warn] From the disc remembered for Synthetic 1: afolder is a folder"},
      {"the settings file a folder", true,
       [](const HostRun& host) { std::filesystem::create_directories(host.work.file("settings.ini")); },
       {{"CORVANE_SETTINGS", "settings.ini"}}, "[cvar:warn] settings.ini is not read: a directory, not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HostRun host;
    if (c.provisioned) host.provision(1);
    c.make(host);
    std::map<std::string, std::string> env = c.env;
    env["CORVANE_NATIVE_FRAMES"] = "1";
    const ChildResult result = host.run({}, env);
    ASSERT_TRUE(result.exited) << result.err;
    const Lines lines = test_support::lines(result.err);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return has(line, c.line); }), 1)
        << result.err;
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

// The game's start-up code may run long enough to look like a hang: the
// window shows a picture before it starts.
TEST(TitleSession, TheWindowShowsAPictureBeforeTheProgramStarts) {
  test_support::VirtualDisplay display;
  std::string error;
  ASSERT_TRUE(display.start(error)) << error;
  HostRun host;
  host.provision(1);
  const ChildResult result = host.run({}, {{"DISPLAY", display.display()},
                                           {"SDL_VIDEO_DRIVER", "x11"},
                                           {"CORVANE_SHOW_WINDOW", "1"},
                                           {"CORVANE_NATIVE_FRAMES", "1"}});
  ASSERT_TRUE(result.exited) << result.err;
  EXPECT_EQ(result.exit_code, 0) << result.err;
  const Lines probe = channel(result.err, "probe");
  ASSERT_GE(probe.size(), 2u) << result.err;
  EXPECT_EQ(probe[0], "[probe] program started") << result.err;
  EXPECT_EQ(probe[1], "[probe] the window had shown 1 picture(s)") << result.err;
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
    EXPECT_TRUE(setup[0].starts_with("[setup:error] the Probe setup screen could not open: ")) << setup[0];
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
    std::string actions;
    std::string line;
  };
  const Case cases[] = {
      {"through the file chooser", "pick:" + image, "[disc] Synthetic 1 will read its disc from " + image},
      {"typed, without a file chooser", "nochooser;type:" + image,
       "[setup:warn] the file picker failed: no desktop portal and no zenity"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    std::filesystem::remove_all(host.work.file("config"));
    std::filesystem::remove_all(host.work.file("scratch"));
    const ChildResult result = host.run({}, {{"DISPLAY", display.display()},
                                             {"SDL_VIDEO_DRIVER", "x11"},
                                             {"CORVANE_NATIVE_FRAMES", "2"},
                                             {"PROBE_SETUP_ACTIONS", c.actions}});
    ASSERT_TRUE(result.exited) << result.err;
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_TRUE(has(result.err, c.line)) << result.err;
    EXPECT_TRUE(has(result.err, "[provision] extracted SYNT_001.01 from " + image)) << result.err;
    EXPECT_TRUE(has(result.err, "[runtime] run complete: product_steps=2")) << result.err;
    EXPECT_EQ(test_support::readText(host.work.file("config/synthetic1/disc-path")), image + "\n");
    // The dialog opens inside the working directory, where the window says
    // a drop-in goes.
    if (c.actions.starts_with("pick:")) {
      EXPECT_TRUE(has(result.err, "[probe] the file dialog opens in " + host.work.path() + "/\n")) << result.err;
    }
  }
}

// The player picked one file; a disc the environment or a drop-in names is
// not what they asked to be judged.
TEST(FirstRunSetup, JudgesExactlyThePickedFile) {
  test_support::TempDir dir;
  const auto titles = host_test::probeTitles(2);
  std::vector<psx::host::TitleIdentity> rows;
  for (const auto& title : titles) rows.push_back(title->row);
  const catalog_test::SyntheticTitle& second = *titles.back();
  const std::string text(second.bytes.begin(), second.bytes.end());
  const std::string good = cd_test::makeDisc(dir, {}, {{std::string(second.row.serial), text}}, "good.chd");
  test_support::writeText(dir.file("notes.chd"), "not a disc");
  const psx::host::FirstRunSetup setup("Probe", rows, {0}, "scratch/assets", {});
  // The second title's disc, on the first title's screen.
  const psx::host::DiscVerdict verdict = setup.judge(good);
  EXPECT_EQ(verdict.kind, psx::host::DiscKind::kTitle);
  EXPECT_EQ(verdict.index, 1u);
  ASSERT_EQ(setenv("CORVANE_DISC", good.c_str(), 1), 0);
  const std::string missing = setup.judge(dir.file("missing.chd")).reason;
  const std::string notADisc = setup.judge(dir.file("notes.chd")).reason;
  unsetenv("CORVANE_DISC");
  EXPECT_EQ(missing, "missing.chd was not found.");
  EXPECT_EQ(notADisc, "notes.chd is not a CHD disc image.");
}

// However a disc is given, it is filed under its own game: remembered for
// it and its executable stored. The window then asks for the games still
// without a disc, until every game has one.
TEST(FirstRunSetup, FilesEachDiscUnderItsOwnGameWhicheverWayItIsGiven) {
  test_support::VirtualDisplay display;
  std::string error;
  ASSERT_TRUE(display.start(error)) << error;
  HostRun host;
  std::vector<std::string> images;
  for (std::size_t title = 1; title <= 3; ++title) images.push_back(host.disc(title, fmt::format("game {}.chd", title)));
  const auto uri = [](const std::string& path) {
    std::string encoded = "file://";
    for (const char c : path) encoded += c == ' ' ? std::string("%20") : std::string(1, c);
    return encoded;
  };
  const std::string all = "[setup] asking for a disc of Synthetic 1, Synthetic 2, Synthetic 3";
  struct Case {
    std::string actions;
    Lines asked;  // each time the window asked
  };
  // Each of the four ways once with each game.
  const Case cases[] = {
      {fmt::format("pick:{}|type:{}|drop:{}", images[1], images[2], images[0]),
       {all, "[setup] asking for a disc of Synthetic 1, Synthetic 3", "[setup] asking for a disc of Synthetic 1"}},
      {fmt::format("drop:{}|type:{}|pick:{}", images[2], uri(images[1]), images[0]),
       {all, "[setup] asking for a disc of Synthetic 1, Synthetic 2", "[setup] asking for a disc of Synthetic 1"}},
      {fmt::format("type:{}|type:{}|pick:{}", uri(images[0]), images[1], images[2]),
       {all, "[setup] asking for a disc of Synthetic 2, Synthetic 3", "[setup] asking for a disc of Synthetic 3"}},
      {fmt::format("drop:{}|nochooser;type:{}|type:{}", images[0], images[1], uri(images[2])),
       {all, "[setup] asking for a disc of Synthetic 2, Synthetic 3", "[setup] asking for a disc of Synthetic 3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.actions);
    std::filesystem::remove_all(host.work.file("config"));
    std::filesystem::remove_all(host.work.file("scratch"));
    const ChildResult result = host.run({}, {{"DISPLAY", display.display()},
                                             {"SDL_VIDEO_DRIVER", "x11"},
                                             {"PROBE_TITLES", "3"},
                                             {"CORVANE_NATIVE_FRAMES", "1"},
                                             {"CORVANE_FORCE_HOLD", "FFDF"},
                                             {"PROBE_SETUP_HOLD", "0"},
                                             {"PROBE_SETUP_ACTIONS", c.actions}});
    ASSERT_TRUE(result.exited) << result.err;
    EXPECT_EQ(result.exit_code, 0) << result.err;
    Lines asked = channel(result.err, "setup");
    std::erase_if(asked, [](const std::string& line) { return !has(line, "asking for"); });
    EXPECT_EQ(asked, c.asked) << result.err;
    for (std::size_t title = 1; title <= 3; ++title) {
      SCOPED_TRACE(title);
      EXPECT_EQ(test_support::readText(host.work.file(fmt::format("config/synthetic{}/disc-path", title))),
                images[title - 1] + "\n");
      EXPECT_TRUE(std::filesystem::exists(
          host.work.file(fmt::format("scratch/assets/synthetic{}/SYNT_00{}.0{}", title, title, title))));
      EXPECT_TRUE(has(result.err, fmt::format("[setup] Synthetic {} is ready.", title))) << result.err;
    }
    EXPECT_TRUE(has(result.err, "[picker] 3 title panel(s) over the probed catalog")) << result.err;
  }
}

// An accepted disc's word stays until the player presses on (or its hold
// is over); the button that then has the focus goes on to play, also once
// the window asks for the games still without a disc. Closed before that,
// the window asks for nothing more.
TEST(FirstRunSetup, ShowsEachAcceptedDiscBeforeMovingOn) {
  test_support::VirtualDisplay display;
  std::string error;
  ASSERT_TRUE(display.start(error)) << error;
  struct Case {
    const char* titles;
    const char* hold;
    std::string actions;  // with {} for the first game's disc
    Lines setup;          // the window's lines, in order
    std::string after;
  };
  const Case cases[] = {
      {"1", "never", "pick:{};next",
       {"[setup] asking for a disc of Synthetic 1", "[setup] Synthetic 1 is ready."},
       "[session] Synthetic 1 (SYNT_001.01) booted"},
      {"3", "never", "pick:{};close",
       {"[setup] asking for a disc of Synthetic 1, Synthetic 2, Synthetic 3", "[setup] Synthetic 1 is ready.",
        "[setup] Probe setup was closed"},
       "[disc] Synthetic 1 will read its disc from "},
      {"3", "never", "pick:{};next",
       {"[setup] asking for a disc of Synthetic 1, Synthetic 2, Synthetic 3", "[setup] Synthetic 1 is ready.",
        "[setup] Probe setup goes on with the games that are ready"},
       "[picker] 1 title panel(s) over the probed catalog"},
      {"3", "0", "pick:{}|next",
       {"[setup] asking for a disc of Synthetic 1, Synthetic 2, Synthetic 3", "[setup] Synthetic 1 is ready.",
        "[setup] asking for a disc of Synthetic 2, Synthetic 3",
        "[setup] Probe setup goes on with the games that are ready"},
       "[picker] 1 title panel(s) over the probed catalog"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.actions);
    HostRun host;
    const std::string image = host.disc(1, "game 1.chd");
    const ChildResult result = host.run({}, {{"DISPLAY", display.display()},
                                             {"SDL_VIDEO_DRIVER", "x11"},
                                             {"PROBE_TITLES", c.titles},
                                             {"CORVANE_NATIVE_FRAMES", "1"},
                                             {"CORVANE_FORCE_HOLD", "FFDF"},
                                             {"PROBE_SETUP_HOLD", c.hold},
                                             {"PROBE_SETUP_ACTIONS", fmt::format(fmt::runtime(c.actions), image)}});
    ASSERT_TRUE(result.exited) << result.err;
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(channel(result.err, "setup"), c.setup) << result.err;
    EXPECT_TRUE(has(result.err, c.after)) << result.err;
  }
}

// Milliseconds into the day of a log line's stamp, "[YYYY-MM-DDTHH:MM:SS.mmmZ]".
long stampMs(const std::string& line) {
  const auto number = [&](std::size_t at, std::size_t digits) { return std::stol(line.substr(at, digits)); };
  return ((number(12, 2) * 60 + number(15, 2)) * 60 + number(18, 2)) * 1000 + number(21, 3);
}

// Left to itself, the window keeps an accepted disc's word up long enough to
// read before it asks for the other games. Only a lower bound is checked: a
// busy machine can only make it longer.
TEST(FirstRunSetup, KeepsAnAcceptedDiscsWordUpToBeRead) {
  test_support::VirtualDisplay display;
  std::string error;
  ASSERT_TRUE(display.start(error)) << error;
  HostRun host;
  const std::string image = host.disc(1, "game 1.chd");
  const ChildResult result = host.run({}, {{"DISPLAY", display.display()},
                                           {"SDL_VIDEO_DRIVER", "x11"},
                                           {"PROBE_TITLES", "3"},
                                           {"PROBE_SETUP_ACTIONS", "pick:" + image + "|close"}});
  ASSERT_TRUE(result.exited) << result.err;
  EXPECT_EQ(result.exit_code, 0) << result.err;
  std::optional<long> ready;
  std::optional<long> askedAgain;
  for (const std::string& line : test_support::lines(result.err)) {
    if (has(line, "] [setup] Synthetic 1 is ready.")) ready = stampMs(line);
    if (ready && has(line, "] [setup] asking for a disc of Synthetic 2, Synthetic 3")) askedAgain = stampMs(line);
  }
  ASSERT_TRUE(ready && askedAgain) << result.err;
  long held = *askedAgain - *ready;
  if (held < 0) held += 24L * 60 * 60 * 1000;  // past midnight
  EXPECT_GE(held, 1000) << result.err;
}

// A file that is no game's disc is refused with its reason, and the screen
// goes on asking; closing it ends the program with nothing remembered. A
// named pipe typed or a device dropped is refused at once: the window does
// not wait on it and takes the next action.
TEST(FirstRunSetup, RefusesWhatIsNoGamesDiscAndGoesOnAsking) {
  test_support::VirtualDisplay display;
  std::string error;
  ASSERT_TRUE(display.start(error)) << error;
  HostRun host;
  std::filesystem::create_directory(host.discs.file("folder"));
  test_support::writeText(host.discs.file("notes.chd"), "not a disc");
  const std::string good = host.disc(1, "good.chd");
  const std::string cut = cd_test::cutShort(host.discs, good, 4096, "cut.chd");
  const std::string other = cd_test::makeDisc(host.discs, {}, {{"README.TXT", "hello"}}, "other.chd");
  ASSERT_EQ(mkfifo(host.discs.file("pipe.chd").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", host.discs.file("zero.chd"));
  const std::string actions =
      fmt::format("pick:{};type:{};drop:{};type:{};type:{};drop:{};close", host.discs.file("notes.chd"),
                  host.discs.file("folder"), cut, other, host.discs.file("pipe.chd"), host.discs.file("zero.chd"));
  const ChildResult result = host.run({}, {{"DISPLAY", display.display()},
                                           {"SDL_VIDEO_DRIVER", "x11"},
                                           {"PROBE_TITLES", "3"},
                                           {"PROBE_SETUP_ACTIONS", actions}});
  ASSERT_TRUE(result.exited) << result.err;
  EXPECT_EQ(result.exit_code, 0) << result.err;
  for (const std::string& line : {std::string("[setup:warn] folder is a folder: pick the .chd file inside it."),
                                  std::string("[setup:warn] notes.chd is not a CHD disc image."),
                                  std::string("[setup:warn] cut.chd is damaged or incomplete: copy or convert it again."),
                                  std::string("[setup:warn] other.chd is not a disc of any of the three games."),
                                  std::string("[setup:warn] pipe.chd is a named pipe, not a file: choose the disc "
                                              "image file itself."),
                                  std::string("[setup:warn] zero.chd is a device, not a file: choose the disc image "
                                              "file itself.")}) {
    EXPECT_TRUE(has(result.err, line)) << line << "\n" << result.err;
  }
  EXPECT_TRUE(has(result.err, "[setup] Probe setup was closed without a disc")) << result.err;
  const Lines setup = channel(result.err, "setup");
  EXPECT_EQ(std::count_if(setup.begin(), setup.end(), [](const std::string& line) { return has(line, "asking for"); }),
            1)
      << result.err;
  EXPECT_FALSE(std::filesystem::exists(host.work.file("config/synthetic1/disc-path")));
}

// CORVANE_PICKER_TITLES names the games whose screens open.
TEST(FirstRunSetup, AsksOnlyForThePickerTitles) {
  test_support::VirtualDisplay display;
  std::string error;
  ASSERT_TRUE(display.start(error)) << error;
  HostRun host;
  const std::string image = host.disc(2, "game 2.chd");
  const ChildResult result = host.run({}, {{"DISPLAY", display.display()},
                                           {"SDL_VIDEO_DRIVER", "x11"},
                                           {"PROBE_TITLES", "3"},
                                           {"CORVANE_PICKER_TITLES", "synthetic2"},
                                           {"CORVANE_NATIVE_FRAMES", "1"},
                                           {"PROBE_SETUP_ACTIONS", "pick:" + image}});
  ASSERT_TRUE(result.exited) << result.err;
  EXPECT_EQ(result.exit_code, 0) << result.err;
  const Lines setup = channel(result.err, "setup");
  ASSERT_FALSE(setup.empty()) << result.err;
  EXPECT_EQ(setup.front(), "[setup] asking for a disc of Synthetic 2") << result.err;
  EXPECT_TRUE(has(result.err, "[picker] 1 title panel(s) over the probed catalog")) << result.err;
}

// A list that names none of the titles asks for every title, and says so.
TEST(FirstRunSetup, AsksForEveryTitleWhenThePickerTitlesNameNone) {
  HostRun host;
  const ChildResult result = host.run({}, {{"PROBE_TITLES", "3"}, {"CORVANE_PICKER_TITLES", "synthetic9"}});
  ASSERT_TRUE(result.exited) << result.err;
  EXPECT_EQ(result.exit_code, 2) << result.err;
  EXPECT_TRUE(has(result.err, "[host:warn] CORVANE_PICKER_TITLES names none of the titles (synthetic9); every title "
                              "is asked for"))
      << result.err;
  EXPECT_TRUE(has(result.err, "[setup:error] no title has a disc: set CORVANE_DISC (or a title's own: PROBE_DISC_1, "
                              "PROBE_DISC_2, PROBE_DISC_3)"))
      << result.err;
}

// A disc named outside the window (a variable, even another game's, a
// drop-in, the command line) is filed under its own game as well.
TEST(ProductHost, FilesADiscGivenOutsideTheWindowUnderItsGame) {
  struct Route {
    const char* name;
    std::function<void(HostRun&, const std::string& image, std::size_t title,
                       std::vector<std::string>& args, std::map<std::string, std::string>& env)>
        give;
    bool remembered;  // the way alone would not find it again
  };
  const Route routes[] = {
      {"CORVANE_DISC", [](HostRun&, const std::string& image, std::size_t, auto&, auto& env) { env["CORVANE_DISC"] = image; },
       false},
      {"another game's variable",
       [](HostRun&, const std::string& image, std::size_t title, auto&, auto& env) {
         env[fmt::format("PROBE_DISC_{}", title % 3 + 1)] = image;
       },
       true},
      {"a drop-in",
       [](HostRun& host, const std::string& image, std::size_t, auto&, auto&) {
         std::filesystem::copy_file(image, host.work.file("dropped.chd"));
       },
       false},
      {"the command line", [](HostRun&, const std::string& image, std::size_t, auto& args, auto&) { args = {image}; },
       true},
  };
  for (const Route& route : routes) {
    for (std::size_t title = 1; title <= 3; ++title) {
      SCOPED_TRACE(fmt::format("{}, game {}", route.name, title));
      HostRun host;
      const std::string image = host.disc(title, fmt::format("game {}.chd", title));
      std::vector<std::string> args;
      std::map<std::string, std::string> env = {{"PROBE_TITLES", "3"}, {"CORVANE_NATIVE_FRAMES", "1"}};
      route.give(host, image, title, args, env);
      const ChildResult result = host.run(args, env);
      ASSERT_TRUE(result.exited) << result.err;
      EXPECT_EQ(result.exit_code, 0) << result.err;
      EXPECT_TRUE(std::filesystem::exists(
          host.work.file(fmt::format("scratch/assets/synthetic{}/SYNT_00{}.0{}", title, title, title))))
          << result.err;
      const std::string remembered = host.work.file(fmt::format("config/synthetic{}/disc-path", title));
      EXPECT_EQ(std::filesystem::exists(remembered), route.remembered) << result.err;
      EXPECT_TRUE(has(result.err, fmt::format("[session] Synthetic {} (SYNT_00{}.0{}) booted", title, title, title)))
          << result.err;
    }
  }
  // Several drop-ins: each game finds its own, though a disc's own search
  // takes the first it sees.
  HostRun host;
  for (std::size_t title = 1; title <= 3; ++title) {
    std::filesystem::copy_file(host.disc(title, fmt::format("game {}.chd", title)),
                               host.work.file(fmt::format("game {}.chd", title)));
  }
  const ChildResult result = host.run({}, {{"PROBE_TITLES", "3"}, {"CORVANE_NATIVE_FRAMES", "1"}});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_TRUE(has(result.err, "[picker] 3 title panel(s) over the probed catalog")) << result.err;
}

// A disc whose path holds a line break is remembered whole: the run that
// names it reads it back, and so does the next run, given nothing.
TEST(ProductHost, RemembersADiscWhosePathHoldsALineBreak) {
  for (const std::string name : {"new\nline.chd", "carriage\rreturn.chd"}) {
    SCOPED_TRACE(quorin::text::printable(name));
    HostRun host;
    const std::string image = host.disc(1, name);
    for (const std::vector<std::string>& args : {std::vector<std::string>{image}, std::vector<std::string>{}}) {
      SCOPED_TRACE(args.empty() ? "the next run" : "the run that names it");
      const ChildResult result = host.run(args, {{"CORVANE_NATIVE_FRAMES", "1"}});
      ASSERT_TRUE(result.exited) << result.err;
      EXPECT_EQ(result.exit_code, 0) << result.err;
      EXPECT_TRUE(has(result.err, "[disc] opened " + quorin::text::printable(image) + " (")) << result.err;
      EXPECT_FALSE(has(result.err, "does not read")) << result.err;
      EXPECT_TRUE(has(result.err, "[session] Synthetic 1 (SYNT_001.01) booted")) << result.err;
    }
  }
}

// A running game's drive reads its own disc: another game's, named first by
// the game's own variable and by a drop-in, is passed over.
TEST(TitleSession, ReadsItsOwnDiscPastAnotherGamesNamedFirst) {
  HostRun host;
  host.provision(1);
  host.provision(2);
  const std::string two = host.disc(2, "game 2.chd");
  std::filesystem::copy_file(two, host.work.file("a game 2.chd"));
  std::filesystem::copy_file(host.disc(1, "game 1.chd"), host.work.file("b game 1.chd"));
  const ChildResult result =
      host.run({}, {{"PROBE_TITLES", "2"}, {"PROBE_DISC_1", two}, {"CORVANE_NATIVE_FRAMES", "1"}});
  ASSERT_TRUE(result.exited) << result.err;
  EXPECT_EQ(result.exit_code, 0) << result.err;
  const Lines passed = {
      "[disc] Synthetic 1 does not read " + two + " (from PROBE_DISC_1): it is Synthetic 2's disc",
      "[disc] Synthetic 1 does not read ./a game 2.chd (from the working directory): it is Synthetic 2's disc",
  };
  for (const std::string& line : passed) EXPECT_TRUE(has(result.err, line)) << line << "\n" << result.err;
  EXPECT_TRUE(has(result.err, "[disc] opened ./b game 1.chd (")) << result.err;
  EXPECT_TRUE(has(result.err, "[session] Synthetic 1 (SYNT_001.01) booted")) << result.err;
}

// The game reads its data from its disc: a title that runs without one says
// so, once, with where it looked.
TEST(TitleSession, SaysOnceThatItRunsWithoutItsDisc) {
  HostRun host;
  host.provision(1);
  const ChildResult result = host.run({}, {{"CORVANE_NATIVE_FRAMES", "2"}});
  ASSERT_TRUE(result.exited) << result.err;
  EXPECT_EQ(result.exit_code, 0) << result.err;
  Lines warned;
  for (const std::string& line : test_support::lines(result.err)) {
    if (has(line, ":warn] ") || has(line, ":error] ")) warned.push_back(test_support::withoutStamp(line));
  }
  EXPECT_EQ(warned, Lines{"[disc:warn] Synthetic 1 runs with NO MEDIA in its drive: no disc image: tried PROBE_DISC_1, "
                          "CORVANE_DISC (env and ./.env), the first-run choice and a *.chd drop-in in the working "
                          "directory"})
      << result.err;
}

// What was found outside the window and refused is said, with where it came
// from; the last line does not ask for a variable that is set already.
TEST(FirstRunSetup, SaysWhatWasFoundOutsideTheWindowAndWhyItWasRefused) {
  HostRun host;
  test_support::writeText(host.discs.file("notes.chd"), "not a disc");
  test_support::writeText(host.work.file("game.iso"), std::string(40000, '\0'));
  const ChildResult result =
      host.run({}, {{"PROBE_TITLES", "3"}, {"CORVANE_DISC", host.discs.file("notes.chd")}});
  ASSERT_TRUE(result.exited) << result.err;
  EXPECT_EQ(result.exit_code, 2) << result.err;
  EXPECT_TRUE(has(result.err, "[disc:warn] From CORVANE_DISC: notes.chd is not a CHD disc image. (" +
                                  host.discs.file("notes.chd") + ": "))
      << result.err;
  EXPECT_TRUE(has(result.err, "[disc:warn] From the working directory: game.iso is an ISO image, which is not "
                              "supported: convert it to a CHD with chdman createcd (from the disc's .cue file)."))
      << result.err;
  // One cause, one line: each game's look for its disc does not say it again
  // (the start's list of settings names the variable's value once as well).
  const Lines lines = test_support::lines(result.err);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [&](const std::string& line) {
                            return has(line, host.discs.file("notes.chd")) && !has(line, "[cfg] CORVANE_DISC = ");
                          }),
            1)
      << result.err;
  const Lines setup = channel(result.err, "setup");
  ASSERT_EQ(setup.size(), 1u) << result.err;
  // The refused drop-in is where a drop-in goes already: it is to be replaced.
  EXPECT_EQ(setup[0], "[setup:error] no title has a disc: the disc image found was refused (see above); point "
                      "CORVANE_DISC at a disc image (.chd) of one of the games (or a title's own: PROBE_DISC_1, "
                      "PROBE_DISC_2, PROBE_DISC_3), replace the refused image in " +
                          host.work.path() + ", or run with a display (or CORVANE_SHOW_WINDOW=1) to choose it");

  // Refused on the command line: the reason, and the status of a refusal.
  const ChildResult named = host.run({host.discs.file("notes.chd")}, {{"PROBE_TITLES", "3"}});
  EXPECT_EQ(named.exit_code, 2) << named.err;
  EXPECT_TRUE(has(named.err, "[boot:error] notes.chd is not a CHD disc image. (")) << named.err;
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
                                           {"CORVANE_SHOT_AT", "5"},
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
  EXPECT_EQ(count("[cfg:warn] UNREAD CORVANE_FMV_FPS is set, but nothing in this program reads it"), 1) << result.err;
  // The display presenter takes its shots: nothing to warn about.
  EXPECT_EQ(count("UNREAD CORVANE_SHOT_AT"), 0) << result.err;
}

// The player ends the program in the setup window, by closing it, with one
// SIGINT or by closing its terminal: the selector does not open. With one
// title the window comes before the process services, and the status and
// the log's last line still say what ended it; a settings audit line that
// changed meanwhile (a misspelt variable written to .env while the window
// waits) comes before it.
TEST(FirstRunSetup, ClosingOrInterruptingTheChooserEndsTheProgram) {
  test_support::VirtualDisplay display;
  std::string error;
  ASSERT_TRUE(display.start(error)) << error;
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    const char* titles;
    int status;
    std::string line;
    std::string before = {};  // the line before the last, when it matters
  };
  const std::map<std::string, std::string> hangup = {{"PROBE_INTERRUPT_SETUP", "1"}, {"PROBE_INTERRUPT_HANGUP", "1"}};
  const std::map<std::string, std::string> misspelt = {{"PROBE_INTERRUPT_SETUP", "1"},
                                                       {"PROBE_DOTENV_LINE", "CORVANE_DISK=/z.chd"}};
  const std::string closed = "[setup] Probe setup was closed without a disc";
  const std::string interrupted = "[setup] Probe setup was ended by an interrupt (SIGINT) without a disc";
  const std::string hungUp = "[setup] Probe setup was ended by a hangup (SIGHUP) without a disc";
  const Case cases[] = {
      {"closed", {{"PROBE_SETUP_ACTIONS", "close"}}, "2", 0, closed},
      {"closed, one title", {{"PROBE_SETUP_ACTIONS", "close"}}, "1", 0, closed},
      {"interrupted", {{"PROBE_INTERRUPT_SETUP", "1"}}, "2", 130, interrupted},
      {"interrupted, one title", {{"PROBE_INTERRUPT_SETUP", "1"}}, "1", 130, interrupted},
      {"hung up", hangup, "2", 129, hungUp},
      {"hung up, one title", hangup, "1", 129, hungUp},
      {"interrupted with a misspelt .env line", misspelt, "2", 130, interrupted,
       "[cfg] at exit: UNKNOWN .env line 'CORVANE_DISK' matched nothing; did you mean CORVANE_DISC?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostRun host;
    std::map<std::string, std::string> env = c.env;
    env.insert({{"DISPLAY", display.display()},
                {"SDL_VIDEO_DRIVER", "x11"},
                {"CORVANE_SHOW_WINDOW", "1"},
                {"PROBE_TITLES", c.titles}});
    const ChildResult result = host.run({}, env);
    ASSERT_TRUE(result.exited) << result.err;
    EXPECT_EQ(result.exit_code, c.status) << result.err;
    const Lines log = test_support::lines(result.err);
    ASSERT_GE(log.size(), 2u) << result.err;
    EXPECT_EQ(test_support::withoutStamp(log.back()), c.line) << result.err;
    if (!c.before.empty()) {
      EXPECT_EQ(test_support::withoutStamp(log[log.size() - 2]), c.before) << result.err;
    }
    for (const char* part : {"[picker]", "where it was stuck", ")[0x"}) {
      EXPECT_FALSE(has(result.err, part)) << part << "\n" << result.err;
    }
  }
}

// One interrupt, or the hangups of a closed terminal, while the open-file
// dialog waits for the player ends the dialog and then the program as at
// the window, whether it reaches the program alone or, from a terminal, the
// dialog too, which starts with the terminal's signals blocked; with one
// title as with several. No backtrace: nothing crashed. The window's end
// kills the dialog and waits for SDL to reap it, even when SDL answers well
// after the kill: the dialog is gone once the host returns. However the
// program ends, no dialog outlives it: not when two interrupts stop it at
// once, nor when the dialog's process starts only as the program ends (a
// slow machine), nor when its start is held until after the program's last
// step and the end lasts past it.
TEST(FirstRunSetup, AnInterruptEndsTheOpenFileDialogAndTheProgram) {
  test_support::VirtualDisplay display;
  std::string error;
  ASSERT_TRUE(display.start(error)) << error;
  const char* searchPath = std::getenv("PATH");
  // SDL 3.2.10 never frees the record of a detached thread, as its dialog
  // runs on (the ending thread asks the state of a record its detaching
  // marked invalid), and the leak checker's quick stacks end in SDL: this
  // run of SDL's own dialog leaves leaks to the rest of the suite.
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  const std::string noLeakCheck =
      std::string(sanitizer != nullptr ? sanitizer : "") + (sanitizer != nullptr ? ":" : "") + "detect_leaks=0";
  struct Case {
    const char* how;
    const char* titles;
    bool hangup;
    int status;
    bool inOrder = true;  // else the second interrupt may stop it at once
    int lingerMs = 0;     // how long after the dialog's kill SDL answers
  };
  // Longer than the end could take on its own were it to give up on the
  // answer half a second after it began.
  constexpr int kLate = 1500;
  const Case cases[] = {
      {"dialog", "2", false, 130},       {"dialog-group", "2", false, 130}, {"dialog-group", "1", false, 130},
      {"dialog", "2", true, 129},        {"dialog-group", "2", true, 129},  {"dialog", "1", true, 129},
      {"dialog-group", "1", true, 129},  {"dialog-twice", "2", false, 130, false},
      {"dialog-twice", "1", false, 130, false}, {"dialog-late", "2", false, 130}, {"dialog-late", "1", false, 130},
      {"dialog", "2", false, 130, true, kLate}, {"dialog", "1", true, 129, true, kLate},
      {"dialog-held", "2", true, 129},   {"dialog-held", "1", true, 129},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} with {} title(s){}{}", c.how, c.titles, c.hangup ? ", hung up" : "",
                             c.lingerMs > 0 ? ", answered late" : ""));
    HostRun host;
    std::filesystem::create_symlink(DIALOG_STAND_IN, host.tools.file("zenity"));
    const std::string started = host.work.file("dialog.pid");
    std::map<std::string, std::string> env = {
        {"DISPLAY", display.display()},
        {"SDL_VIDEO_DRIVER", "x11"},
        {"SDL_FILE_DIALOG_DRIVER", "zenity"},
        {"PATH", host.tools.path() + ":" + (searchPath != nullptr ? searchPath : "")},
        {"CORVANE_SHOW_WINDOW", "1"},
        {"PROBE_TITLES", c.titles},
        {"PROBE_INTERRUPT_SETUP", c.how},
        {"PROBE_DIALOG_PID", started},
        {"ASAN_OPTIONS", noLeakCheck},
    };
    if (c.hangup) env["PROBE_INTERRUPT_HANGUP"] = "1";
    if (c.lingerMs > 0) env["PROBE_DIALOG_LINGER_MS"] = std::to_string(c.lingerMs);
    const std::string_view how = c.how;
    const bool held = how == "dialog-held";
    const ChildResult result = host.run({}, env);
    // A held dialog may be killed before it writes its file.
    if (!held) {
      ASSERT_TRUE(std::filesystem::exists(started)) << result.err;
    }
    if (std::filesystem::exists(started)) {
      const pid_t dialog = std::stoi(test_support::readText(started));
      const bool dialogLeft = kill(dialog, 0) == 0;
      if (dialogLeft) kill(dialog, SIGKILL);
      EXPECT_FALSE(dialogLeft) << "the dialog outlived the program";
    }
    ASSERT_TRUE(result.exited) << result.err;
    EXPECT_EQ(result.exit_code, c.status) << result.err;
    // Started before the interrupt and ended in order: gone, killed and
    // reaped, by the time the window's end is over. One that starts later
    // (a held start on a busy machine) may come while the program ends, and
    // is ended with it.
    if (c.inOrder && (how == "dialog" || how == "dialog-group")) {
      EXPECT_TRUE(has(result.err, "[probe] when the host returned, the dialog was gone")) << result.err;
    }
    if (held) {
      EXPECT_TRUE(has(result.err, "probe: the held dialog answered")) << result.err;
    }
    if (c.inOrder) {
      EXPECT_TRUE(has(result.err, c.hangup ? "[setup] Probe setup was ended by a hangup (SIGHUP) without a disc"
                                           : "[setup] Probe setup was ended by an interrupt (SIGINT) without a disc"))
          << result.err;
    }
    for (const char* part : {"[picker]", "the file picker failed", "[watchdog] FAULT", "where it was stuck", ")[0x"}) {
      EXPECT_FALSE(has(result.err, part)) << part << "\n" << result.err;
    }
  }
}

// Going on without any game ends the program as before, and the terminal
// says how to give a disc later.
TEST(FirstRunSetup, SkippingEveryGameSaysHowToGiveADiscLater) {
  test_support::VirtualDisplay display;
  std::string error;
  ASSERT_TRUE(display.start(error)) << error;
  for (const char* titles : {"1", "3"}) {
    SCOPED_TRACE(titles);
    HostRun host;
    const ChildResult result = host.run({}, {{"DISPLAY", display.display()},
                                             {"SDL_VIDEO_DRIVER", "x11"},
                                             {"PROBE_TITLES", titles},
                                             {"PROBE_SETUP_ACTIONS", "skip"}});
    ASSERT_TRUE(result.exited) << result.err;
    EXPECT_EQ(result.exit_code, 0) << result.err;
    const Lines setup = channel(result.err, "setup");
    ASSERT_GE(setup.size(), 2u) << result.err;
    EXPECT_EQ(setup[setup.size() - 2], "[setup] Probe setup was skipped without a disc");
    EXPECT_EQ(setup.back(),
              fmt::format("[setup] no game is set up; to give a disc later, choose it in the setup window at the next "
                          "start, run {} /path/to/game.chd, set CORVANE_DISC=/path/to/game.chd (in the environment or "
                          "as a line in .env), or put the .chd file in {}",
                          HOST_PROBE, host.work.path()));
    EXPECT_FALSE(has(result.err, "[picker]")) << result.err;
  }
}

// A disc refused on the command line or by CORVANE_DISC greets the player
// in the setup window, once, even where a game is set up already; the
// player may give another disc there.
TEST(FirstRunSetup, ShowsADiscRefusedOutsideTheWindowOnce) {
  test_support::VirtualDisplay display;
  std::string error;
  ASSERT_TRUE(display.start(error)) << error;
  struct Case {
    const char* name;
    const char* titles;
    bool named;          // on the command line, else by CORVANE_DISC
    bool firstIsSet;     // the first game is set up already
    std::string actions;  // with {} for the first game's disc
    std::string greeting;
    std::string after;
    bool inWorkingDirectory = false;  // where the drop-in look finds it too
  };
  const Case cases[] = {
      {"named, closed", "3", true, false, "close",
       "[setup] the window says: From the command line: notes.chd is not a CHD disc image.",
       "[setup] Probe setup was closed without a disc"},
      {"named, one game set up", "3", true, true, "skip",
       "[setup] the window says: From the command line: notes.chd is not a CHD disc image.",
       "[picker] 1 title panel(s) over the probed catalog"},
      {"named, another disc given", "1", true, false, "pick:{}",
       "[setup] the window says: From the command line: notes.chd is not a CHD disc image.",
       "[session] Synthetic 1 (SYNT_001.01) booted"},
      {"CORVANE_DISC", "3", false, false, "close",
       "[setup] the window says: From CORVANE_DISC: notes.chd is not a CHD disc image.",
       "[setup] Probe setup was closed without a disc"},
      {"named, in the working directory", "3", true, false, "close",
       "[setup] the window says: From the command line: notes.chd is not a CHD disc image.",
       "[setup] Probe setup was closed without a disc", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostRun host;
    const std::string notes = c.inWorkingDirectory ? host.work.file("notes.chd") : host.discs.file("notes.chd");
    test_support::writeText(notes, "not a disc");
    if (c.firstIsSet) host.provision(1);
    const std::string image = host.disc(1, "game 1.chd");
    std::map<std::string, std::string> env = {{"DISPLAY", display.display()},
                                              {"SDL_VIDEO_DRIVER", "x11"},
                                              {"PROBE_TITLES", c.titles},
                                              {"CORVANE_NATIVE_FRAMES", "1"},
                                              {"CORVANE_FORCE_HOLD", "FFDF"},
                                              {"PROBE_SETUP_HOLD", "0"},
                                              {"PROBE_SETUP_ACTIONS", fmt::format(fmt::runtime(c.actions), image)}};
    if (!c.named) env["CORVANE_DISC"] = notes;
    const ChildResult result = host.run(c.named ? std::vector<std::string>{notes} : std::vector<std::string>{}, env);
    ASSERT_TRUE(result.exited) << result.err;
    EXPECT_EQ(result.exit_code, 0) << result.err;
    const Lines setup = channel(result.err, "setup");
    EXPECT_EQ(std::count(setup.begin(), setup.end(), c.greeting), 1) << result.err;
    EXPECT_EQ(std::count_if(setup.begin(), setup.end(), [](const std::string& line) { return has(line, "asking for"); }),
              1)
        << result.err;
    EXPECT_TRUE(has(result.err, c.after)) << result.err;
  }
}

// The window shows the first of several refusals and says where the others
// can be read: in the log file when there is one, else from a terminal (a
// desktop launch shows none).
TEST(FirstRunSetup, SaysWhereTheRefusalsItDoesNotShowCanBeRead) {
  test_support::VirtualDisplay display;
  std::string error;
  ASSERT_TRUE(display.start(error)) << error;
  for (const bool logFile : {false, true}) {
    SCOPED_TRACE(logFile ? "a log file" : "standard error");
    HostRun host;
    test_support::writeText(host.discs.file("notes.chd"), "not a disc");
    test_support::writeText(host.work.file("game.iso"), std::string(40000, '\0'));
    const std::string file = host.work.file("probe.log");
    std::map<std::string, std::string> env = {{"DISPLAY", display.display()},
                                              {"SDL_VIDEO_DRIVER", "x11"},
                                              {"PROBE_TITLES", "3"},
                                              {"CORVANE_DISC", host.discs.file("notes.chd")},
                                              {"PROBE_SETUP_ACTIONS", "close"}};
    if (logFile) env["CORVANE_LOG_FILE"] = file;
    const ChildResult result = host.run({}, env);
    ASSERT_TRUE(result.exited) << result.err;
    EXPECT_EQ(result.exit_code, 0) << result.err;
    const std::string where = logFile ? "in the log, " + file : "in the log: start Probe from a terminal to read it";
    EXPECT_TRUE(has(result.err, "[setup] the window says: From CORVANE_DISC: notes.chd is not a CHD disc image. (1 "
                                "more " + where + ")"))
        << result.err;
  }
}

// Where no file chooser can open, the window says so from the start and
// offers the path field; the log names the drop-in folder.
TEST(FirstRunSetup, SaysThereIsNoFileChooserBeforeOneIsAskedFor) {
  test_support::VirtualDisplay display;
  std::string error;
  ASSERT_TRUE(display.start(error)) << error;
  HostRun host;
  const test_support::TempDir empty;
  const std::string image = host.disc(1, "game 1.chd");
  // No zenity on the search path, no portal installed, no session bus.
  const ChildResult result = host.run({}, {{"DISPLAY", display.display()},
                                           {"SDL_VIDEO_DRIVER", "x11"},
                                           {"PROBE_TITLES", "3"},
                                           {"PROBE_SETUP_HOLD", "0"},
                                           {"PATH", empty.path()},
                                           {"XDG_DATA_DIRS", empty.path()},
                                           {"XDG_RUNTIME_DIR", empty.path()},
                                           {"DBUS_SESSION_BUS_ADDRESS", ""},
                                           {"PROBE_SETUP_ACTIONS", "type:" + image + "|close"}});
  ASSERT_TRUE(result.exited) << result.err;
  EXPECT_EQ(result.exit_code, 0) << result.err;
  const Lines setup = channel(result.err, "setup");
  ASSERT_FALSE(setup.empty()) << result.err;
  EXPECT_EQ(setup.front(), "[setup] no file chooser can open here (no desktop portal offers one, and zenity is not on "
                           "PATH): the window offers the path field, and " +
                               host.work.path() + " for a drop-in");
  EXPECT_TRUE(has(result.err, "[setup] Synthetic 1 is ready.")) << result.err;
  EXPECT_FALSE(has(result.err, "the file picker failed")) << result.err;
}

}  // namespace
