#include "titles/zolte1/core/boot_sequence.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "runtime/psx/frame/frame_presenter.h"
#include "tests/runtime/psx/core/machine_fixture.h"
#include "tests/titles/zolte1/core/title1_machine.h"

namespace {

using title1_test::TitleRun;
using State = zolte1::BootSequence::State;

// Consecutive steps that left the sequence in one state, and the fields
// and presentations they made.
struct StateRun {
  State state;
  int steps = 0;
  std::uint64_t fields = 0;
  std::uint64_t presents = 0;
  bool operator==(const StateRun&) const = default;
};

void PrintTo(const StateRun& run, std::ostream* out) {
  *out << fmt::format("{{state {}, {} steps, {} fields, {} presents}}", static_cast<int>(run.state), run.steps,
                      run.fields, run.presents);
}

// Steps until the boot completes (bounded), grouping the steps by the state
// each left.
std::vector<StateRun> bootRuns(TitleRun& run) {
  std::vector<StateRun> runs;
  for (int step = 0; step < 2000 && !run.driver().pastBootPrefix(); ++step) {
    const std::uint64_t fields = run.fields();
    const std::uint64_t presents = run.game.framePresenter().commits();
    run.steps(1);
    const State state = run.driver().bootSequence().state();
    if (runs.empty() || runs.back().state != state) runs.push_back({state});
    ++runs.back().steps;
    runs.back().fields += run.fields() - fields;
    runs.back().presents += run.game.framePresenter().commits() - presents;
  }
  return runs;
}

std::vector<std::int32_t> fadeLevels(TitleRun& run) {
  std::vector<std::int32_t> levels;
  for (std::uint32_t i = 0; i < run.word(title1_test::kFades) && i < 64; ++i) {
    levels.push_back(static_cast<std::int32_t>(run.core.mem_r32(title1_test::kData + title1_test::kFadeLog + 4 * i)));
  }
  return levels;
}

std::vector<std::int32_t> fades(bool in) {
  std::vector<std::int32_t> levels;
  for (std::int32_t i = 0; i < 8; ++i) levels.push_back(in ? i * 32 - 224 : -32 * (i + 1));
  return levels;
}

std::vector<std::int32_t> bothPictures() {
  std::vector<std::int32_t> levels;
  for (const bool in : {true, false, true, false}) {
    const auto fade = fades(in);
    levels.insert(levels.end(), fade.begin(), fade.end());
  }
  return levels;
}

// Each hold lasts until 210 fields have passed since it was started: the
// first counts from the sequence's start (its fade-in and load included),
// the second from the end of the first fade-out (its fade-in and the six
// fields of the load loop included). The last step delivers no boot field
// and runs the first gameplay frame, whose draw takes one field.
TEST(BootSequence, PassesEveryStateWithItsFieldCounts) {
  TitleRun run;
  run.boot();
  const std::vector<StateRun> expected = {
      {State::kFirstFadeIn, 7, 7, 7},    {State::kLoadAssets, 1, 1, 1},  {State::kFirstHold, 202, 202, 202},
      {State::kFirstFadeOut, 7, 7, 7},   {State::kSecondFadeIn, 8, 8, 8}, {State::kLoadLoop, 7, 7, 7},
      {State::kSecondHold, 196, 196, 196}, {State::kSecondFadeOut, 7, 7, 7}, {State::kFinalize, 1, 1, 1},
      {State::kComplete, 1, 1, 1},
  };
  EXPECT_EQ(bootRuns(run), expected);
  EXPECT_EQ(fadeLevels(run), bothPictures()) << "each picture fades in and out over 8 fields";
  EXPECT_EQ(run.word(title1_test::kUpdates), 1u) << "the completing step runs the first gameplay frame";
  EXPECT_EQ(run.word(title1_test::kDraws), 1u);
  EXPECT_EQ(run.driver().skipMap().bootFields(), 436u);
}

// A press latched during a fade or the load ends the next hold on arrival,
// without a hold field.
TEST(BootSequence, StartEndsEachHoldOnArrival) {
  TitleRun run;
  run.boot();
  core_test::ChannelLog log("boot-native");
  run.steps(2);
  run.pressStart();
  run.steps(16);
  ASSERT_EQ(run.driver().bootSequence().state(), State::kSecondFadeIn);
  run.pressStart();
  const std::vector<StateRun> expected = {
      {State::kSecondFadeIn, 5, 5, 5}, {State::kLoadLoop, 7, 7, 7}, {State::kSecondFadeOut, 7, 7, 7},
      {State::kFinalize, 1, 1, 1},     {State::kComplete, 1, 1, 1},
  };
  EXPECT_EQ(bootRuns(run), expected);
  EXPECT_EQ(fadeLevels(run), bothPictures());
  int ends = 0;
  for (const std::string& line : log.take()) {
    if (line.find("Start/Cross ends Zolte 1's") != std::string::npos) ++ends;
  }
  EXPECT_EQ(ends, 2);
}

TEST(BootSequenceDeathTest, RefusesAStepBeforeItsStart) {
  EXPECT_DEATH(
      {
        TitleRun run;
        run.steps(1);
      },
      "boot step called before initialization");
}

}  // namespace
