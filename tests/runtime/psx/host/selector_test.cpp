#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "runtime/psx/render/record_pipelines.h"
#include "tests/runtime/psx/host/host_run.h"
#include "tests/support/log_capture.h"
#include "tests/support/reference_image.h"
#include "tests/support/virtual_display.h"

namespace {

using host_test::channel;
using host_test::has;
using host_test::HostRun;
using test_support::ChildResult;
using Lines = std::vector<std::string>;
using Env = std::map<std::string, std::string>;

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The probe's three titles, all provisioned.
class Selector : public testing::Test {
 protected:
  Selector() {
    for (std::size_t title = 1; title <= 3; ++title) host.provision(title);
  }

  ChildResult run(Env env) const {
    env.emplace("PROBE_TITLES", "3");
    ChildResult result = host.run({}, env);
    EXPECT_TRUE(result.exited) << result.err;
    return result;
  }

  // The panel lines the probe logs after each action, without the action.
  Lines panels(const std::string& script, Env env = {}) const {
    env.emplace("PROBE_PANELS", script);
    const ChildResult result = run(env);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    Lines out;
    for (const std::string& line : channel(result.err, "probe")) {
      const std::size_t colon = line.find(": panels:");
      if (colon != std::string::npos) out.push_back(line.substr(colon + 2));
    }
    return out;
  }

  HostRun host;
};

// A panel boots on its first turn only, and a focus move pauses it without
// losing its place.
TEST_F(Selector, PanelsBootOnceAndKeepTheirPlace) {
  const Lines expected = {
      "panels: [0]*synthetic1 booting steps=1 insns=0 [1] synthetic2 cold steps=0 insns=0 [2] synthetic3 cold "
      "steps=0 insns=0 logos --- machine true",
      "panels: [0] synthetic1 booting steps=1 insns=0 [1]*synthetic2 cold steps=0 insns=0 [2] synthetic3 cold "
      "steps=0 insns=0 logos --- machine false",
      "panels: [0] synthetic1 booting steps=1 insns=0 [1]*synthetic2 booting steps=1 insns=0 [2] synthetic3 cold "
      "steps=0 insns=0 logos --- machine true",
      "panels: [0]*synthetic1 booting steps=1 insns=0 [1] synthetic2 booting steps=1 insns=0 [2] synthetic3 cold "
      "steps=0 insns=0 logos --- machine true",
      "panels: [0]*synthetic1 booting steps=2 insns=0 [1] synthetic2 booting steps=1 insns=0 [2] synthetic3 cold "
      "steps=0 insns=0 logos --- machine true",
  };
  EXPECT_EQ(panels("a f1 a f0 a"), expected);
}

TEST_F(Selector, FocusStepsWrapAtBothEnds) {
  const ChildResult result = run({{"PROBE_PANELS", "s-1 f0 s4 s0 f1 f7"}});
  EXPECT_EQ(channel(result.err, "picker"), (Lines{
                                               "[picker] 3 title panel(s) over the probed catalog",
                                               "[picker] focused panel 2: Synthetic 3",
                                               "[picker] focused panel 0: Synthetic 1",
                                               "[picker] focused panel 1: Synthetic 2",
                                           }))
      << result.err;
}

// An ended title stays frozen on its last picture; a failed title and one
// that cannot boot are not stepped again (until the player asks for another
// try), and their panels say so.
TEST_F(Selector, EndedAndFailedPanelsAreNeverSteppedAgain) {
  const std::pair<const char*, const char*> ends[] = {
      {"PROBE_RUN_END_AT",
       "[picker] panel 0 (Synthetic 1) ended its run; its panel keeps the picture it last presented"},
      {"PROBE_GUEST_FAILS_AT",
       "[picker] panel 0 (Synthetic 1) failed: its panel says so, and Start or Cross tries again"},
  };
  for (const auto& [end, line] : ends) {
    SCOPED_TRACE(end);
    const ChildResult ended = run({{"PROBE_PANELS", "a a a a"}, {end, "2"}});
    EXPECT_EQ(count(ended.err, "[probe] frame "), 2u) << ended.err;
    EXPECT_EQ(count(ended.err, line), 1u) << ended.err;
  }

  const ChildResult failed = run({{"PROBE_PANELS", "f1 a a f0 f1 a"}, {"PROBE_BROKEN_ROW", "1"}});
  EXPECT_EQ(count(failed.err, "[picker:error] Synthetic 2 could not be booted: its panel says so, and Start or Cross tries again"), 1u)
      << failed.err;
  EXPECT_TRUE(has(failed.err, "[probe] a: panels: [0] synthetic1 cold steps=0 insns=0 [1]*synthetic2 failed steps=0"))
      << failed.err;
}

// A panel's turn answers the display fields its game paced, and the
// selector paces its own screen on a turn that paced none: a live game
// paces its field each turn, and a game whose start failed, at its boot or
// in its start-up code, paces none, neither at the turn that tried it nor
// after.
TEST(SelectorPanel, ATurnAnswersTheFieldsItsGamePaced) {
  struct Case {
    const char* name;
    Env env;
    Lines paced;
  };
  const Case cases[] = {
      {"a live game", {}, {"[probe] paced 1", "[probe] paced 1", "[probe] paced 1"}},
      {"its boot fails", {{"PROBE_BROKEN_ROW", "0"}}, {"[probe] paced 0", "[probe] paced 0", "[probe] paced 0"}},
      {"its start-up code fails", {{"PROBE_START_FAILS", "1"}},
       {"[probe] paced 0", "[probe] paced 0", "[probe] paced 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostRun host;
    host.provision(1, PANEL_TITLE);
    Env env = c.env;
    env.insert({{"PROBE_GUEST", PANEL_TITLE}, {"PROBE_PANELS", "a a a"}});
    const ChildResult result = host.run({}, env);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    Lines paced;
    for (const std::string& line : channel(result.err, "probe")) {
      if (line.starts_with("[probe] paced ")) paced.push_back(line);
    }
    EXPECT_EQ(paced, c.paced) << result.err;
  }
}

// The title's own logo is taken at the second step in a row that offers it,
// once per run, kept in its cache and shown on the panel of the next run
// before the title boots; never while the title draws it itself.
TEST_F(Selector, TakesTheTitlesLogoAfterTwoOffersInARow) {
  const Lines first = panels("a a a a a a a", {{"PROBE_LOGO_AT", "2,4,5,6"}});
  ASSERT_EQ(first.size(), 7u);
  const std::string logos = fmt::format("{}", fmt::join(first, "\n"));
  std::string column;
  for (const std::string& line : first) column += line.substr(line.find("logos ") + 6, 1);
  EXPECT_EQ(column, "------L") << "taken at step 5, drawn once the title's own logo is gone\n" << logos;
  const std::filesystem::path cache = host.work.file("config/synthetic1/picker-logo.rgba");
  ASSERT_TRUE(std::filesystem::exists(cache));
  EXPECT_EQ(std::filesystem::file_size(cache), 16u + 4 * 2 * 4);

  const ChildResult again = run({{"PROBE_PANELS", "a a a"}, {"PROBE_LOGO_AT", "1,2,3"}});
  EXPECT_EQ(count(again.err, "[picker] Synthetic 1: its own logo read from its title screen, 4x2"), 1u) << again.err;
  EXPECT_EQ(panels("f1", {})[0].substr(panels("f1", {})[0].find("logos")), "logos L-- machine false")
      << "the cached logo before boot";
}

TEST_F(Selector, ConfirmDiscardsEveryPanelForAFreshWindowSession) {
  const ChildResult result = run({{"PROBE_PANELS", "a f2 a c"}});
  EXPECT_TRUE(has(result.err, "[picker] confirmed panel 2: Synthetic 3 boots fresh into the window (its preview demo "
                              "is discarded)"))
      << result.err;
  EXPECT_TRUE(has(result.err, "[probe] confirmed synthetic3 booted false")) << result.err;
  EXPECT_TRUE(has(result.err, "[probe] c: panels: logos  machine false")) << result.err;
}

TEST_F(Selector, EndsOnItsBudgetOrAQuit) {
  struct Case {
    const char* name;
    Env env;
    std::string line;
    std::string outcome;
  };
  const Case cases[] = {
      {"a budget of one frame",
       {{"CORVANE_NATIVE_FRAMES", "1"}},
       "[picker] selector ended after 1 frame(s) with no choice; panels: [0]*synthetic1 booting steps=1 insns=0 [1] "
       "synthetic2 cold steps=0 insns=0 [2] synthetic3 cold steps=0 insns=0",
       "[probe] outcome 1 session none budget used 1"},
      {"a budget spent before the first frame",
       {{"CORVANE_NATIVE_FRAMES", "1"}, {"PROBE_SPENT", "1"}},
       "[picker] selector ended after 0 frame(s) with no choice; panels: [0]*synthetic1 cold steps=0",
       "[probe] outcome 1 session none budget used 1"},
      {"a quit", {{"PROBE_QUIT", "1"}}, "[picker] selector asked to quit after 0 frame(s)",
       "[probe] outcome 1 session none budget used 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Env env = c.env;
    env.emplace("PROBE_SELECTOR", "1");
    const ChildResult result = run(env);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_TRUE(has(result.err, c.line)) << result.err;
    EXPECT_TRUE(has(result.err, c.outcome)) << result.err;
    EXPECT_FALSE(has(result.err, "[probe] frame 2")) << result.err;
  }
}

// A Ctrl-C, a SIGTERM or a closed terminal at the selector ends the program
// in order, and its status says which, as a script reads it; the log's last
// line names it.
TEST_F(Selector, AnInterruptOrAHangupEndsTheProgramWithItsStatus) {
  struct Case {
    const char* signals;
    int status;
    std::string line;
  };
  const Case cases[] = {
      {"INT", 130, "[picker] selector was ended by an interrupt (SIGINT) after "},
      {"TERM", 130, "[picker] selector was ended by an interrupt (SIGTERM) after "},
      {"HUP", 129, "[picker] selector was ended by a hangup (SIGHUP) after "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signals);
    // The focused panel's game raises them at its second step.
    const ChildResult result = run({{"PROBE_SIGNALS_AT", "2"}, {"PROBE_SIGNALS", c.signals}});
    EXPECT_EQ(result.exit_code, c.status) << result.err;
    EXPECT_TRUE(has(result.err, "[probe] frame 2")) << result.err;
    EXPECT_FALSE(has(result.err, "confirmed")) << result.err;
    const Lines all = test_support::lines(result.err);
    ASSERT_FALSE(all.empty());
    EXPECT_TRUE(test_support::withoutStamp(all.back()).starts_with(c.line)) << result.err;
  }
}

// Pad bits are held low: FFF7 holds Start, FFDF Right, FF7F Left, each from
// the selector's second frame, which also takes the verbs.
TEST_F(Selector, TakesThePadAndTheVerbsInOneFrame) {
  struct Case {
    const char* name;
    Env env;
    std::string line;  // empty: no focus move
    std::string outcome;
    bool moves = true;
  };
  const std::string none = "[probe] outcome 1 session none";
  const Case cases[] = {
      {"Start confirms the focused panel", {{"CORVANE_FORCE_HOLD", "FFF7"}},
       "[picker] synthetic1 confirmed at panel 0; it boots fresh into the window", "[probe] outcome 0 session synthetic1", false},
      {"a pick beats a pad confirm", {{"CORVANE_FORCE_HOLD", "FFF7"}, {"PROBE_PICK", "synthetic3"}},
       "[picker] synthetic3 confirmed at panel 2; it boots fresh into the window", "[probe] outcome 0 session synthetic3"},
      {"Right moves the focus", {{"CORVANE_FORCE_HOLD", "FFDF"}}, "[picker] focused panel 1: Synthetic 2", none},
      {"Left wraps", {{"CORVANE_FORCE_HOLD", "FF7F"}}, "[picker] focused panel 2: Synthetic 3", none},
      {"Left and Right cancel", {{"CORVANE_FORCE_HOLD", "FF5F"}}, "", none, false},
      {"select right and pad Left cancel", {{"CORVANE_FORCE_HOLD", "FF7F"}, {"PROBE_SELECT", "right"}}, "", none,
       false},
      {"steps add up", {{"PROBE_SELECT", "right right left"}}, "[picker] focused panel 1: Synthetic 2", none},
      {"a panel by its slug", {{"PROBE_SELECT", "synthetic3"}}, "[picker] focused panel 2: Synthetic 3", none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Env env = c.env;
    env.emplace("PROBE_SELECTOR", "1");
    env.emplace("CORVANE_FORCE_HOLD_AT", "1");
    env.emplace("CORVANE_NATIVE_FRAMES", "2");
    const ChildResult result = run(env);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    if (!c.line.empty()) {
      EXPECT_TRUE(has(result.err, c.line)) << result.err;
    }
    EXPECT_EQ(has(result.err, "[picker] focused panel"), c.moves) << result.err;
    EXPECT_TRUE(has(result.err, c.outcome)) << result.err;
  }
}

// A selector that starts with Start or Cross held (as the key that left a
// game still is) confirms nothing until the button is released and pressed
// again: held for 8 frames, released for 24, pressed at frame 32.
TEST_F(Selector, ConfirmHeldAsItStartsWaitsForANewPress) {
  for (const char* held : {"FFF7", "BFFF"}) {
    SCOPED_TRACE(held);
    const ChildResult result =
        run({{"PROBE_SELECTOR", "1"}, {"CORVANE_FORCE_BUTTONS", held}, {"CORVANE_NATIVE_FRAMES", "40"}});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_TRUE(has(result.err, "[probe] outcome 0 session synthetic1 budget used 32 ")) << result.err;
  }
}

// The host runs the confirmed title in the window; a title that returns to
// the selector, ends its run or whose code fails opens it again, until the
// run budget ends the process. A run that ended says why before the
// selector opens again; the budget's line is the last.
TEST_F(Selector, HostRunsTheConfirmedTitleAndComesBack) {
  struct Case {
    const char* end;
    std::string line;  // empty: none
  };
  const Case cases[] = {
      {"PROBE_RETURN_AT", ""},
      {"PROBE_RUN_END_AT", "[session] Synthetic 1 ended its run after 2 step(s)"},
      {"PROBE_GUEST_FAILS_AT",
       "[session:error] Synthetic 1 stopped after 2 step(s): the game's code failed (the first error above says "
       "where)"},
  };
  const std::string reopened = "[picker] 3 title panel(s) over the probed catalog";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.end);
    const ChildResult result = host.run(
        {}, {{"PROBE_TITLES", "3"},
             {"CORVANE_FORCE_HOLD", "FFF7"},
             {"CORVANE_FORCE_HOLD_AT", "1"},
             {c.end, "2"},
             {"CORVANE_NATIVE_FRAMES", "8"}});
    ASSERT_TRUE(result.exited) << result.err;
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(count(result.err, reopened), 3u) << result.err;
    EXPECT_EQ(count(result.err, "[host] starting Synthetic 1 (SYNT_001.01)"), 3u) << result.err;
    // The sessions' lines of each of the first two runs: the game's boot in
    // its panel and in the window, then why its run ended, if it did, before
    // the selector comes back.
    Lines runs;
    for (const std::string& line : test_support::lines(result.err)) {
      const std::string body = test_support::withoutStamp(line);
      if (body == reopened || body.starts_with("[session")) runs.push_back(body);
    }
    const std::string booted = "[session] Synthetic 1 (SYNT_001.01) booted";
    const std::string budget = "[session] Synthetic 1 reached its run budget of 1 step(s)";
    Lines expected;
    for (int run = 0; run < 2; ++run) {
      expected.insert(expected.end(), {reopened, booted, booted});
      if (!c.line.empty()) expected.push_back(c.line);
    }
    expected.insert(expected.end(), {reopened, booted, booted, budget});
    EXPECT_EQ(runs, expected) << result.err;
    const Lines all = test_support::lines(result.err);
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(test_support::withoutStamp(all.back()), budget) << result.err;
  }
}

// A selector that ends the program gives the reason as the log's last line,
// after the render device's release, as a game's window does.
TEST(SelectorHost, SaysLastWhyTheSelectorEndedTheProgram) {
  test_support::VirtualDisplay display;
  std::string error;
  ASSERT_TRUE(display.start(error)) << error;
  struct Case {
    const char* name;
    Env env;
    int status;
    std::string line;
  };
  const Case cases[] = {
      {"its budget", {{"CORVANE_NATIVE_FRAMES", "1"}}, 0, "[picker] selector ended after 1 frame(s) with no choice; "},
      // The focused panel's game raises it at its second step.
      {"an interrupt", {{"PROBE_SIGNALS_AT", "2"}, {"PROBE_SIGNALS", "INT"}}, 130,
       "[picker] selector was ended by an interrupt (SIGINT) after "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostRun host;
    for (std::size_t title = 1; title <= 3; ++title) host.provision(title);
    Env env = c.env;
    env.insert({{"DISPLAY", display.display()}, {"SDL_VIDEO_DRIVER", "x11"}, {"PROBE_TITLES", "3"}});
    const ChildResult result = host.run({}, env);
    ASSERT_TRUE(result.exited) << result.err;
    EXPECT_EQ(result.exit_code, c.status) << result.err;
    EXPECT_TRUE(has(result.err, "[render] device and window released")) << result.err;
    const Lines all = test_support::lines(result.err);
    ASSERT_FALSE(all.empty());
    EXPECT_TRUE(test_support::withoutStamp(all.back()).starts_with(c.line)) << result.err;
  }
}


// The picture against reference/<name>.png: a pixel may differ by a shade in
// any channel (rounding of the panes' edges), one in a thousand by more.
testing::AssertionResult matchesReference(const std::string& path, const std::string& name) {
  const std::string why = test_support::differenceFromReference(path, fmt::format("{}/{}.png", HOST_REFERENCES, name));
  return why.empty() ? testing::AssertionSuccess() : testing::AssertionFailure() << why;
}

// Two real guest titles under the selector: the first runs in its panel
// until Right moves the focus at field 3, the second from then on; once the
// widths settle the selector's picture shows both, the second focused. A
// second title whose code fails names the game and says what to do where
// its picture would be (with the key the keyboard player presses), and the
// live title beside it keeps its last picture. A second title never focused
// shows its name.
TEST(SelectorScreen, ShowsTheFocusedTitleLiveOrWhyItCannotRun) {
  struct Case {
    const char* second;  // the second title's guest program
    const char* line;
    const char* reference;
    bool moves = true;  // Right at field 3
  };
  const Case cases[] = {
      {PANEL_TITLE, "[1]*synthetic2 picture", "selector"},
      {FAILING_TITLE, "[picker] panel 1 (Synthetic 2) failed", "selector_failed"},
      // Never focused, so never run, and no logo kept: its name.
      {PANEL_TITLE, "[1] synthetic2 cold", "selector_unvisited", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reference);
    test_support::VirtualDisplay display;
    std::string error;
    ASSERT_TRUE(display.start(error)) << error;
    HostRun host;
    host.provision(1, PANEL_TITLE);
    host.provision(2, c.second);
    const std::string shot = std::string(c.reference) + ".png";
    Env env = {{"DISPLAY", display.display()},
               {"SDL_VIDEO_DRIVER", "x11"},
               {"CORVANE_SHOW_WINDOW", "0"},
               {"CORVANE_PRESENT_SINK", "320x240"},
               {"CORVANE_NATIVE_FRAMES", "40"},
               {"PROBE_TITLES", "2"},
               {"PROBE_GUEST", fmt::format("{},{}", PANEL_TITLE, c.second)},
               {"PROBE_SELECTOR", "1"},
               {"PROBE_SHOT", shot}};
    if (c.moves) {
      env.emplace("CORVANE_FORCE_HOLD", "FFDF");
      env.emplace("CORVANE_FORCE_HOLD_AT", "3");
    }
    const ChildResult result = host.run({}, env);
    ASSERT_TRUE(result.exited) << result.err;
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_TRUE(has(result.err, c.line)) << result.err;
    EXPECT_TRUE(matchesReference(host.work.file(shot), c.reference)) << result.err;
  }
}

// The pictures a selector run composed and showed, from the probe's outcome
// line.
struct Drawn {
  std::uint64_t builds = 0;
  std::uint64_t shows = 0;
  bool operator==(const Drawn&) const = default;
};

Drawn drawn(const std::string& err) {
  Drawn counts;
  const std::size_t at = err.find(" builds ");
  if (at != std::string::npos) {
    std::sscanf(err.c_str() + at, " builds %" SCNu64 " shows %" SCNu64, &counts.builds, &counts.shows);
  }
  return counts;
}

// Three titles whose executable is the guest program, when named, else the
// probe's patterns; a selector run of the frames given, unpaced.
ChildResult selectorRun(const std::string& guest, Env env, std::uint32_t frames) {
  HostRun host;
  for (std::size_t title = 1; title <= 3; ++title) host.provision(title, guest);
  if (!guest.empty()) env.emplace("PROBE_GUEST", guest);
  env.emplace("PROBE_TITLES", "3");
  env.emplace("PROBE_SELECTOR", "1");
  env.emplace("CORVANE_NOPACE", "1");
  env.emplace("CORVANE_NATIVE_FRAMES", std::to_string(frames));
  ChildResult result = host.run({}, env);
  EXPECT_TRUE(result.exited) << result.err;
  EXPECT_EQ(result.exit_code, 0) << result.err;
  return result;
}

// With no live game in the focused panel the selector draws only what
// changes: a run longer by many frames draws nothing more once the panels
// are still. A live game is drawn every frame.
TEST(SelectorIdle, DrawsNothingWhileNothingMoves) {
  struct Case {
    const char* name;
    std::string guest;
    Env env;
    bool still;
    std::uint64_t leastShows;
  };
  const Case cases[] = {
      {"its code fails", FAILING_TITLE, {}, true, 1},
      {"its start-up code fails", "", {{"PROBE_START_FAILS", "1"}}, true, 1},
      {"its boot fails", "", {{"PROBE_BROKEN_ROW", "0"}}, true, 1},
      {"its run ended", "", {{"PROBE_RUN_END_AT", "2"}}, true, 1},
      // 24 frames of motion, each drawn.
      {"the widths settle after a move", FAILING_TITLE, {{"CORVANE_FORCE_HOLD", "FFDF"}, {"CORVANE_FORCE_HOLD_AT", "3"}},
       true, 24},
      {"a live game", "", {}, false, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildResult shorter = selectorRun(c.guest, c.env, 60);
    const ChildResult longer = selectorRun(c.guest, c.env, 120);
    const Drawn first = drawn(shorter.err);
    const Drawn second = drawn(longer.err);
    EXPECT_GE(first.shows, c.leastShows) << shorter.err;
    EXPECT_EQ(first.builds, first.shows) << shorter.err;
    if (c.still) {
      EXPECT_EQ(second, first) << longer.err;
    } else {
      EXPECT_EQ(second.shows, first.shows + 60) << longer.err;
    }
  }
}

// Start or Cross on a panel whose game could not run boots that game afresh
// in its panel, where the player sees at once whether it runs this time; a
// failed game is never handed to the window.
TEST(SelectorRetry, BootsAFailedPanelAfreshOnStartOrCross) {
  struct Case {
    const char* name;
    std::string guest;
    Env env;
    std::string boot;  // logged at each boot of panel 0
  };
  const Case cases[] = {
      {"its code fails, Start", FAILING_TITLE, {{"CORVANE_FORCE_HOLD", "FFF7"}},
       "[picker] booted panel 0: Synthetic 1"},
      {"its boot fails, Cross", "", {{"CORVANE_FORCE_HOLD", "BFFF"}, {"PROBE_BROKEN_ROW", "0"}},
       "[picker:error] Synthetic 1 could not be booted: its panel says so, and Start or Cross tries again"},
      // Never said to have booted: its run was over before its first step.
      {"its start-up code fails, Start", "", {{"CORVANE_FORCE_HOLD", "FFF7"}, {"PROBE_START_FAILS", "1"}},
       "[picker] panel 0 (Synthetic 1) failed: its panel says so, and Start or Cross tries again"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Env env = c.env;
    env.emplace("CORVANE_FORCE_HOLD_AT", "5");
    const ChildResult result = selectorRun(c.guest, env, 20);
    EXPECT_EQ(count(result.err, c.boot), 2u) << result.err;
    EXPECT_EQ(count(result.err, "[picker] panel 0 (Synthetic 1) tries again with a fresh boot"), 1u)
        << result.err;
    EXPECT_FALSE(has(result.err, "confirmed")) << result.err;
    EXPECT_TRUE(has(result.err, "[probe] outcome 1 session none")) << result.err;
    if (c.env.contains("PROBE_START_FAILS")) {
      EXPECT_FALSE(has(result.err, "booted")) << result.err;
    }
  }
}

// A player at a selector under a display: Start through the debug
// endpoint each time the first panel's failing game has failed, the retries
// given; then ten frames while nothing moves, 25 events 20 ms apart, and
// the window closes.
constexpr std::uint32_t kWakes = 25;

ChildResult playedSelector(std::uint32_t retries, Env env = {}) {
  test_support::VirtualDisplay display;
  std::string error;
  EXPECT_TRUE(display.start(error)) << error;
  HostRun host;
  host.provision(1, FAILING_TITLE);
  host.provision(2, PANEL_TITLE);
  env.insert({{"DISPLAY", display.display()},
              {"SDL_VIDEO_DRIVER", "x11"},
              {"CORVANE_SHOW_WINDOW", "1"},
              {"PROBE_TITLES", "2"},
              {"PROBE_GUEST", fmt::format("{},{}", FAILING_TITLE, PANEL_TITLE)},
              {"PROBE_SELECTOR", "1"},
              {"PROBE_RETRIES", std::to_string(retries)},
              {"PROBE_WAKES", std::to_string(kWakes)}});
  ChildResult result = host.run({}, env);
  EXPECT_TRUE(result.exited) << result.err;
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(count(result.err, "[picker] panel 0 (Synthetic 1) tries again with a fresh boot"), retries)
      << result.err;
  // The selector holds the endpoint: a panel's boot is no alarm.
  EXPECT_TRUE(has(result.err, "[boot] live control channel through the selector's")) << result.err;
  EXPECT_FALSE(has(result.err, "NOT attached")) << result.err;
  return result;
}

// The probe's line that starts so, or the reason there is none.
std::string probeLine(const std::string& err, const std::string& start) {
  for (const std::string& line : channel(err, "probe")) {
    if (line.starts_with(start)) return line;
  }
  return "no line " + start;
}

// What the selector holds once it is idle again, from the census line: the
// pipelines alive and ever made, and the open sound streams.
struct Census {
  std::int64_t pipelines = -1;
  std::int64_t made = -1;
  std::int64_t streams = -1;
};

Census census(const std::string& err) {
  Census c;
  std::sscanf(probeLine(err, "[probe] census ").c_str(),
              "[probe] census textures %*d buffers %*d transfers %*d pipelines %" SCNd64 " made %" SCNd64
              " contexts %*d streams %" SCNd64,
              &c.pipelines, &c.made, &c.streams);
  return c;
}

// The selector's waits for the player, from its line.
struct IdleWaits {
  std::uint64_t waits = 0;
  std::uint64_t timeOuts = 0;
  std::uint64_t timedOutMs = 0;
  std::uint64_t wakes = 0;
};

IdleWaits idleWaits(const std::string& err) {
  IdleWaits idle;
  std::sscanf(probeLine(err, "[probe] idle ").c_str(),
              "[probe] idle waits %" SCNu64 " time-outs %" SCNu64 " lasting %" SCNu64 " ms wakes %" SCNu64,
              &idle.waits, &idle.timeOuts, &idle.timedOutMs, &idle.wakes);
  return idle;
}

// The pipelines a render device makes as it comes up: five of the present
// path and the menu's one; the record rasterizer's come with the first
// machine that draws.
constexpr std::int64_t kBringUpPipelines = 6;
// Its thread sleeps once a wait, and may be held up once or twice by a lock
// another thread holds; SDL looking at a controller each millisecond wakes
// it tens of times a wait.
constexpr std::uint64_t kMostWakesAWait = 3;

// Each try of a failing game makes a whole machine and drops it: after many
// tries the idle selector holds what it held after the first (GPU objects,
// the pipelines ever compiled, the menu engine's contexts), no sound stream
// sounds for the failed game, the selector's thread sleeps through its waits
// for the player, and the render device leaves nothing alive when it goes.
TEST(SelectorRetry, ManyTriesLeaveNothingBehind) {
  const ChildResult once = playedSelector(1);
  const ChildResult often = playedSelector(12);
  for (const ChildResult* run : {&once, &often}) {
    const Census held = census(run->err);
    EXPECT_EQ(held.streams, 0) << run->err;
    EXPECT_EQ(held.pipelines, kBringUpPipelines + std::int64_t{psx::render::RecordPipelines::kCount}) << run->err;
    EXPECT_EQ(held.made, held.pipelines) << "none made twice\n" << run->err;
    const IdleWaits idle = idleWaits(run->err);
    EXPECT_GT(idle.waits, 0u) << run->err;
    EXPECT_LE(idle.wakes, kMostWakesAWait * idle.waits) << run->err;
    EXPECT_TRUE(has(run->err, "[render] device and window released")) << run->err;
    EXPECT_FALSE(has(run->err, "[render:error] the device goes with")) << run->err;
  }
  const std::string line = probeLine(once.err, "[probe] census ");
  EXPECT_EQ(probeLine(often.err, "[probe] census "), line) << often.err;
}

// A game that failed in its panel is never stepped again: its sound stream
// goes, whether its code failed at a step or in its start-up.
TEST(SelectorRetry, AFailedGameKeepsNoSoundStream) {
  const std::pair<const char*, Env> failures[] = {
      {"its code fails", {}},
      {"its start-up code fails", {{"PROBE_START_FAILS", "1"}}},
  };
  for (const auto& [name, env] : failures) {
    SCOPED_TRACE(name);
    const ChildResult result = playedSelector(0, env);
    EXPECT_TRUE(has(result.err, "[audio] 44100 Hz stream on a ")) << "it sounded before it failed\n" << result.err;
    EXPECT_EQ(census(result.err).streams, 0) << result.err;
  }
}

// With nothing to draw, the selector under a display turns only when its
// wait for an event ends: a wait no event ends lasts its whole 100 ms, and
// while ten verbs are answered and 25 events come 20 ms apart it turns
// about once for each, where a selector that stopped waiting turns
// thousands of times meanwhile. Its turns are held to five an event, and
// its thread sleeps about once a wait.
TEST(SelectorIdle, WaitsBetweenTurnsWhileNothingMoves) {
  const ChildResult result = playedSelector(0);
  std::uint64_t frames = 0;
  for (const std::string& line : channel(result.err, "picker")) {
    std::sscanf(line.c_str(), "[picker] selector asked to quit after %" SCNu64 " frame(s)", &frames);
  }
  EXPECT_GT(frames, 0u) << result.err;
  EXPECT_LE(frames, 5 * kWakes) << result.err;
  const IdleWaits idle = idleWaits(result.err);
  EXPECT_GT(idle.timeOuts, 0u) << "ten frames with nothing to wake the selector\n" << result.err;
  EXPECT_GE(idle.timedOutMs, 100 * idle.timeOuts) << result.err;
  EXPECT_LE(idle.wakes, kMostWakesAWait * idle.waits) << result.err;
}

// The setting names the panels, separated by commas, blanks or tabs.
TEST(SelectorHost, KeepsToThePickerTitles) {
  HostRun host;
  for (std::size_t title = 1; title <= 3; ++title) host.provision(title);
  const ChildResult result = host.run({}, {{"PROBE_TITLES", "3"},
                                           {"CORVANE_PICKER_TITLES", "synthetic3,\tsynthetic1"},
                                           {"CORVANE_FORCE_HOLD", "FFDF"},
                                           {"CORVANE_FORCE_HOLD_AT", "1"},
                                           {"CORVANE_NATIVE_FRAMES", "2"}});
  ASSERT_TRUE(result.exited) << result.err;
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_TRUE(has(result.err, "[picker] 2 title panel(s) over the probed catalog")) << result.err;
  EXPECT_TRUE(has(result.err, "[picker] focused panel 1: Synthetic 3")) << result.err;
}

}  // namespace
