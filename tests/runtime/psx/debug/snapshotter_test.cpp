/*
 * Tests the snapshotter, which on each tick may write guest RAM and scratchpad to scratch/raw as
 * snap_<frame>.bin and snap_<frame>.bin.spad. A frame is chosen by the CORVANE_SNAP_EVERY period,
 * the CORVANE_SNAP_AT list or a pending SIGUSR1, and is written at most once. Writing stops when
 * CORVANE_SNAP_MAX frames are written, and a warning then names the frame that was not written.
 */
#include "runtime/psx/debug/snapshotter.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "runtime/psx/config/runtime_override.h"
#include "runtime/psx/platform/fs.h"
#include "tests/runtime/psx/debug/debug_machine.h"
#include "tests/support/temp_dir.h"

namespace {

using core_test::ChannelLog;
using debug_test::Lines;
using psx::debug::Snapshotter;

constexpr const char* kKnobs[] = {"CORVANE_SNAP_AT", "CORVANE_SNAP_EVERY", "CORVANE_SNAP_MAX"};

// Each test runs in a directory of its own, as a run does in its working
// directory, with the snapshot knobs it sets cleared afterwards.
class Snapshots : public testing::Test {
 protected:
  // dir_ is declared first, so it exists before the working directory moves into it. The
  // destructor body moves back out before members are destroyed, so the directory is never removed
  // while it is current.
  Snapshots() : previous_(std::filesystem::current_path()) { std::filesystem::current_path(dir_.path()); }
  ~Snapshots() override {
    for (const char* knob : kKnobs) psx::config::clear_runtime(knob);
    std::filesystem::current_path(previous_);
  }
  // An override the config refuses fails the test here, rather than silently leaving the knob at
  // its default.
  void set(const char* knob, const char* value) { ASSERT_TRUE(psx::config::set_runtime(knob, value)); }
  static std::vector<std::string> files() {
    return std::filesystem::exists("scratch/raw") ? test_support::entryNames("scratch/raw")
                                                  : std::vector<std::string>{};
  }
  // Each frame gives a RAM file and a scratchpad file, sorted as strings, so snap_120 comes before
  // snap_30.
  static std::vector<std::string> snapshotFiles(std::initializer_list<int> frames) {
    std::vector<std::string> names;
    for (int frame : frames) {
      names.push_back(fmt::format("snap_{}.bin", frame));
      names.push_back(fmt::format("snap_{}.bin.spad", frame));
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  test_support::TempDir dir_;
  std::filesystem::path previous_;
  debug_test::Machine machine;
};

TEST_F(Snapshots, EveryNthAndListedFramesOncePerFrameUpToTheQuota) {
  set("CORVANE_SNAP_EVERY", "30");
  set("CORVANE_SNAP_AT", "60 45");
  ChannelLog log("");
  Snapshotter snapshotter;
  // Every 30 frames plus 45 and 60 gives nine frames up to 210, with 60 counted once. That is one
  // more than the default quota of 8, so frame 210 is refused and warned about once.
  for (std::uint32_t frame = 0; frame <= 210; ++frame) snapshotter.tick(machine.core, frame);
  EXPECT_EQ(files(), snapshotFiles({0, 30, 45, 60, 90, 120, 150, 180}));
  EXPECT_EQ(snapshotter.written(), 8u);
  const Lines lines = log.take();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "[snap:warn] CORVANE_SNAP_MAX=8 reached; frame 210 (scheduled) not written"),
            1)
      << fmt::format("{}", fmt::join(lines, "\n"));
}

// The knob is the whole limit: a quota above the default is honoured, and one
// above the frames run leaves every frame written.
TEST_F(Snapshots, QuotaIsTheKnob) {
  struct Case {
    const char* max;
    std::uint32_t written;
  };
  // With a snapshot every frame over 12 frames, the count written is the lesser of the quota and
  // 12. A quota of 0 writes nothing, and 10 is honoured above the default of 8.
  const Case cases[] = {{"0", 0}, {"3", 3}, {"8", 8}, {"10", 10}, {"100", 12}};
  set("CORVANE_SNAP_EVERY", "1");
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("CORVANE_SNAP_MAX={}", c.max));
    set("CORVANE_SNAP_MAX", c.max);
    Snapshotter snapshotter;
    for (std::uint32_t frame = 0; frame < 12; ++frame) snapshotter.tick(machine.core, frame);
    EXPECT_EQ(snapshotter.written(), c.written);
  }
}

TEST_F(Snapshots, SigusrOneTakesTheNextStepEvenUnscheduled) {
  ChannelLog log("");
  Snapshotter snapshotter;
  // With no schedule set, frame 0 writes nothing. Raising SIGUSR1 before this first tick would
  // meet the signal's default action, which ends the process.
  snapshotter.tick(machine.core, 0);  // installs the handler
  EXPECT_EQ(files(), std::vector<std::string>{});
  machine.core.ram[0x1234] = 0x5A;
  for (std::uint32_t frame = 1; frame <= 9; ++frame) {
    ASSERT_EQ(std::raise(SIGUSR1), 0);
    snapshotter.tick(machine.core, frame);
  }
  // Frame 10 has no signal pending and no schedule, so nothing is written. Frames 1 to 8 fill the
  // quota, and frame 9 is warned about.
  snapshotter.tick(machine.core, 10);
  EXPECT_EQ(files(), snapshotFiles({1, 2, 3, 4, 5, 6, 7, 8}));
  const Lines lines = log.take();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[snap:warn] CORVANE_SNAP_MAX=8 reached; frame 9 (SIGUSR1) not written"),
            lines.end())
      << fmt::format("{}", fmt::join(lines, "\n"));
  std::string error;
  const auto ram = Fs::readFile("scratch/raw/snap_1.bin", error);
  ASSERT_TRUE(ram) << error;
  // The RAM file is the whole of RAM, with the byte set at 0x1234 in place.
  ASSERT_EQ(ram->size(), Core::kRamBytes);
  EXPECT_EQ((*ram)[0x1234], 0x5A);
  EXPECT_EQ(std::filesystem::file_size("scratch/raw/snap_1.bin.spad"), Core::kScratchpadBytes);
}

TEST_F(Snapshots, SigusrOneTakesPrecedenceOverTheSchedule) {
  set("CORVANE_SNAP_EVERY", "2");
  ChannelLog log("snap");
  Snapshotter snapshotter;
  // Frame 2 is both scheduled and signalled, yet written once. The signal is spent there, so frame
  // 3 writes nothing and frame 4 comes from the schedule alone.
  snapshotter.tick(machine.core, 1);
  ASSERT_EQ(std::raise(SIGUSR1), 0);
  snapshotter.tick(machine.core, 2);
  snapshotter.tick(machine.core, 3);
  snapshotter.tick(machine.core, 4);
  const Lines lines = log.take();
  EXPECT_EQ(snapshotter.written(), 2u) << fmt::format("{}", fmt::join(lines, "\n"));
  EXPECT_EQ(files(), snapshotFiles({2, 4}));
}

}  // namespace
