/*
 * Drives the warp against a fake game reduced to a title screen, a current level and a count of
 * busy frames. TestWarp answers each of the warp's hooks from FakeGame and records every start and
 * change it is asked for. WarpTest::runFrames alternates the warp's turn (applyArmed) with the
 * game's own frame until the warp is neither entering nor holding a placement, and it collects
 * each entry the warp hands over. The tests cover a start from the title screen, retries that give
 * up after four changes, re-entering the level already played, placements and their follow-ups, a
 * placement dropped when play leaves its level, and a faulting guest routine confined to its call.
 */
#include "game/core/warp.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/psx/core/code_module.h"
#include "runtime/psx/cpu/executable_write.h"
#include "runtime/psx/cpu/image_catalog.h"
#include "runtime/psx/cpu/execution_control.h"
#include "tests/runtime/psx/core/machine_fixture.h"
#include "tests/support/log_capture.h"

namespace {


// A game reduced to what a warp drives: a title screen, a current level and
// a number of busy frames after each start or change.
struct FakeGame {
  // Answered by titleScreenIdle and cleared by startLevel, after which levelChangeReady can turn
  // true again once busy runs out.
  bool titleIdle = false;
  // The level being played; it is 1 by default, so arming level 1 finds it already played, as the
  // placement test relies on.
  std::uint32_t current = 1;
  // A change lands in the requested level only when set.
  bool arrives = true;
  // Frames left before `next` becomes current; levelChangeReady needs it at 0.
  int busy = 0;
  std::uint32_t next = 0;
  std::vector<std::string> requests;

  // The game's own frame, after the warp's turn.
  void advance() {
    // The level switches on the frame busy reaches zero: a start at f100 sets 3, the advances at
    // f100, f101 and f102 bring it to 0, and the warp first sees the new level at f103, as the
    // start test's log expects.
    if (busy > 0 && --busy == 0) current = next;
  }
};

class TestWarp final : public zolte::Warp {
 public:
  explicit TestWarp(FakeGame& game) : game_(game) {}
  bool titleScreenIdle(Core&) const override { return game_.titleIdle; }
  void startLevel(Core&, std::uint32_t level) const override {
    game_.requests.push_back("start " + std::to_string(level));
    game_.titleIdle = false;
    game_.busy = 3;
    game_.next = level;
  }
  // Ready only off the title screen and once busy has run out, so no change is asked for while a
  // start or an earlier change is still landing.
  bool levelChangeReady(Core&) const override { return !game_.titleIdle && game_.busy == 0; }
  void changeLevel(Core&, std::uint32_t level) const override {
    game_.requests.push_back("change " + std::to_string(level));
    game_.busy = 2;
    // With arrives false the change lands back in the current level, so the warp sees no progress;
    // at two busy frames a change it retries at f100, f102, f104 and f106 and drops the warp at
    // f108.
    game_.next = game_.arrives ? level : game_.current;
  }
  bool playing(Core&, std::uint32_t level) const override { return game_.current == level; }

 private:
  FakeGame& game_;
};

class WarpTest : public testing::Test {
 protected:
  // Frames until the warp is idle, at most `limit`.
  int runFrames(int limit) {
    int frames = 0;
    while (frames < limit && (warp.entering() || !warp.placement().empty())) {
      warp.applyArmed(machine.core, frame);
      // Clearing the pending flag here, as a consumer would, keeps each handed-over entry from
      // being collected twice.
      if (warp.pendingEntry.pending) {
        warp.pendingEntry.pending = false;
        entries.push_back(warp.pendingEntry);
      }
      // The game moves after the warp's turn, so the warp sees the effect of a request made in
      // frame f only from f + 1.
      game.advance();
      ++frame;
      ++frames;
    }
    return frames;
  }

  core_test::Machine machine;
  FakeGame game;
  TestWarp warp{game};
  // Starting at 100 shows in the logged frame numbers that the warp reports the frame passed to
  // applyArmed.
  std::uint64_t frame = 100;
  std::vector<zolte::Warp::PendingEntry> entries;
};

TEST_F(WarpTest, StartsALevelFromTheTitleScreen) {
  core_test::ChannelLog log("warp");
  game.titleIdle = true;
  EXPECT_EQ(warp.arm(machine.core, 5, {}), "ok: warp armed for level 5");
  runFrames(20);
  EXPECT_EQ(game.requests, (std::vector<std::string>{"start 5"}));
  EXPECT_EQ(game.current, 5u);
  EXPECT_EQ(log.take(), (std::vector<std::string>{"[warp] level 5 started from the title screen at f100",
                                                  "[warp] level 5 reached at f103 after 0 change(s)"}));
}

TEST_F(WarpTest, DropsAfterFourChanges) {
  core_test::ChannelLog log("warp");
  game.arrives = false;
  warp.arm(machine.core, 7, {});
  runFrames(100);
  EXPECT_EQ(game.requests, (std::vector<std::string>(4, "change 7")));
  EXPECT_FALSE(warp.entering());
  const std::vector<std::string> lines = log.take();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "[warp] change 1 toward level 7 from gameplay at f100");
  EXPECT_EQ(lines.back(), "[warp:error] level 7 not reached after 4 changes; warp dropped at f108");
}

TEST_F(WarpTest, ReentersALevelAlreadyBeingPlayed) {
  // Already in level 3: the single expected change shows that arming the current level still asks
  // the game for one change rather than counting the level as reached.
  game.current = 3;
  EXPECT_EQ(warp.arm(machine.core, 3, {}), "ok: warp armed for level 3");
  runFrames(20);
  EXPECT_EQ(game.requests, (std::vector<std::string>{"change 3"}));
  EXPECT_EQ(warp.changes(), 1u);
}

TEST_F(WarpTest, AppliesAReadyPlacementWithoutAChangeAndItsFollowUpLater) {
  core_test::ChannelLog log("warp");
  std::vector<std::uint64_t> appliedAt;
  zolte::Warp::Placement second;
  second.ready = [](Core&) { return true; };
  second.entryAddress = 0x80012340;
  second.entryArgument = 9;
  second.entry = true;
  zolte::Warp::Placement first;
  first.ready = [](Core&) { return true; };
  // Records the frame the action ran in; the test expects exactly one run, at f100.
  first.action = [&](Core&) {
    appliedAt.push_back(frame);
    return std::string("moved the camera");
  };
  // The follow-up is the entry-carrying placement, applied one frame after the first, so runFrames
  // needs two frames and no level change is requested.
  first.followUp = [second] { return second; };

  EXPECT_EQ(warp.arm(machine.core, 1, first), "ok: armed in level 1; it applies at the next frame");
  EXPECT_EQ(runFrames(20), 2) << "one placement per frame";
  EXPECT_TRUE(game.requests.empty());
  EXPECT_EQ(appliedAt, (std::vector<std::uint64_t>{100}));
  ASSERT_EQ(entries.size(), 1u) << "only the placement carrying the entry hands one over";
  EXPECT_EQ(entries[0].address, 0x80012340u);
  EXPECT_EQ(entries[0].argument, 9u);
  EXPECT_EQ(log.take(), (std::vector<std::string>{"[warp] placement at f100: moved the camera",
                                                  "[warp] placement at f101: entry 0x80012340(9) before the update"}));
}

TEST_F(WarpTest, EntersThenWaitsForThePlacementAndDropsItWhenPlayLeavesTheLevel) {
  // Never set, so the placement is never ready and keeps waiting after level 4 is reached.
  bool ready = false;
  zolte::Warp::Placement placement;
  placement.ready = [&](Core&) { return ready; };
  placement.entry = true;
  EXPECT_EQ(warp.arm(machine.core, 4, placement), "ok: warp armed for level 4");
  for (int i = 0; i < 10; ++i) {
    warp.applyArmed(machine.core, frame++);
    game.advance();
  }
  EXPECT_EQ(game.current, 4u);
  EXPECT_FALSE(warp.entering());
  EXPECT_FALSE(warp.placement().empty()) << "waits while the level is played";

  core_test::ChannelLog log("warp");
  // Moving play to level 2 while the placement waits makes the next turn drop it without handing
  // over its entry.
  game.current = 2;
  warp.applyArmed(machine.core, frame);
  EXPECT_TRUE(warp.placement().empty());
  EXPECT_FALSE(warp.pendingEntry.pending);
  EXPECT_EQ(log.take(), (std::vector<std::string>{"[warp:warn] placement dropped at f110: play left level 4 first"}));
}

// A debug verb's call into the game is the game's to fail: a routine that
// faults makes the call answer false, reported once however often the verb
// comes back, and leaves no run to end behind it.
TEST_F(WarpTest, AGameRoutineThatFaultsFailsOnlyTheCall) {
  constexpr std::uint32_t kFaulting = 0x80012000;
  constexpr std::uint32_t kAnswering = kFaulting + 8;
  // A word of no instruction; then "jr ra" with "li v0, 7" in its slot.
  const std::uint32_t words[] = {0xFC000000, 0, 0x03E00008, 0x24020007};
  std::uint8_t code[sizeof words];
  std::memcpy(code, words, sizeof code);
  // Written as a module load, then registered as a code module whose range is the physical form of
  // the address, got by masking off the segment bits, and whose digest is taken over the same 16
  // bytes.
  machine.core.mem_write(kFaulting, code, psx::cpu::ExecutableWriteSource::kModuleLoad);
  const std::uint32_t physical = kFaulting & 0x1FFFFFFFu;
  psx::code_module::activate(machine.core, "warp routines", {physical, physical + sizeof code},
                             psx::code_module::digest(code));
  const test_support::LogCapture log;
  // Called twice with the same label: both calls answer false, yet the count below expects a
  // single report.
  EXPECT_FALSE(zolte::Warp::callGame(machine.core, kFaulting, {1, 2}, "warp-test-call"));
  EXPECT_FALSE(zolte::Warp::callGame(machine.core, kFaulting, {1, 2}, "warp-test-call"));
  // kAnswering is the third word, the return whose delay slot sets v0 to 7, so this call succeeds
  // and gpr[2] holds 7; the earlier fault has not broken later calls.
  EXPECT_TRUE(zolte::Warp::callGame(machine.core, kAnswering, {}, "warp-test-answer"));
  EXPECT_EQ(machine.core.gpr[2], 7u);
  std::size_t reports = 0;
  for (const std::string& line : log.lines) {
    reports += line.find("warp-test-call: its guest call exited") != std::string::npos;
  }
  EXPECT_EQ(reports, 1u);
  // The fault leaves no pending execution-control request behind.
  EXPECT_FALSE(machine.core.executionControl().pending().has_value());
}

}  // namespace
