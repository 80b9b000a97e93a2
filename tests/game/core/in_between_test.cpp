/*
 * Runs the sprite title through SpriteRun and checks ReplayFrame's in-betweens between the last
 * two sealed records, reading each by its sprites' x positions. The tests cover the intervals it
 * makes in-betweens for, and that each one is assembled once. They check that the sealed record
 * and guest RAM keep their drawn values. An interval whose redraw touches a device is shown as
 * drawn. An in-between that cannot be assembled is held, with one warning. relink outside a replay
 * dies.
 */
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <variant>
#include <vector>

#include "game/core/boot_prefix_frame_driver.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/frame/frame_presenter.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/gpu/gpu_device.h"
#include "runtime/psx/present/frame_record.h"
#include "runtime/psx/present/replay_frame.h"
#include "tests/game/core/sprite_title.h"
#include "tests/game/core/title_fixture.h"
#include "tests/runtime/psx/core/machine_fixture.h"

namespace {

using game_test::SpriteProgram;
using game_test::SpriteRun;
using Lines = std::vector<std::string>;

// Gives the first vertex x of each sprite primitive in record order, joined by commas. A null
// record gives "none"; a record with no sprites gives an empty string.
std::string spriteXs(const psx::present::FrameRecord* record) {
  if (record == nullptr) return "none";
  std::string xs;
  for (const psx::present::RecordEntry& entry : record->entries()) {
    const auto* primitive = std::get_if<psx::present::DrawPrimitive>(&entry);
    if (primitive == nullptr || primitive->kind != psx::present::PrimitiveKind::kSprite) continue;
    xs += fmt::format("{}{}", xs.empty() ? "" : ",", primitive->vertices[0].x);
  }
  return xs;
}

// Each in-between of the last interval, as "x0,x1,x2" or "none", positions 0 to n.
std::vector<std::string> inBetweens(SpriteRun& run, std::uint32_t n) {
  // Each position from 0 to n is asked of the replay against the current VRAM. The ends, 0 and n,
  // are expected to give "none".
  const SpriteRun::LastTwo two = run.lastTwo();
  std::vector<std::string> xs;
  for (std::uint32_t position = 0; position <= n; ++position) {
    xs.push_back(spriteXs(run.driver().replayFrame().at(*two.later, *two.earlier, position, run.core.gpu().vram())));
  }
  return xs;
}

TEST(ReplayFrame, RedrawsTheSpritesAtEachBlendedTimeOfAnInterval) {
  struct Case {
    std::uint32_t fields;
    std::vector<std::string> xs;  // the sealed records are at 36 and 48
  };
  // With sealed sprites at 36 and 48, 2 fields put the in-between halfway, at 42. 3 fields give 40
  // and 44, and 4 fields give 39, 42 and 45. At 1 or 5 fields no in-betweens are made.
  const Case cases[] = {
      {1, {"none", "none"}},
      {2, {"none", "42,66,90", "none"}},
      {3, {"none", "40,64,88", "44,68,92", "none"}},
      {4, {"none", "39,63,87", "42,66,90", "45,69,93", "none"}},
      {5, {"none", "none", "none", "none", "none", "none"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("a logic frame every {} field(s)", c.fields));
    SpriteRun run(c.fields);
    ASSERT_TRUE(run.loaded) << "the sprite title was not built or admitted";
    run.steps(8);
    const SpriteRun::LastTwo two = run.lastTwo();
    ASSERT_NE(two.earlier, nullptr);
    ASSERT_NE(two.later, nullptr);
    EXPECT_EQ(spriteXs(two.earlier), "36,60,84");
    EXPECT_EQ(spriteXs(two.later), "48,72,96");
    // The presenter measures the interval between the two records' section
    // entries: it is the n the in-betweens were made for.
    ASSERT_TRUE(two.earlier->drawEntryField() && two.later->drawEntryField());
    // The field gap between the two records' draw entries must equal the case's field count.
    EXPECT_EQ(*two.later->drawEntryField() - *two.earlier->drawEntryField(), static_cast<std::int32_t>(c.fields));
    // Only intervals of 2 to 4 fields are expected to be covered.
    const bool made = c.fields >= 2 && c.fields <= 4;
    EXPECT_EQ(run.driver().replayFrame().covers({two.later->sequence(), two.earlier->sequence(), c.fields}), made);
    EXPECT_EQ(inBetweens(run, c.fields), c.xs);
    EXPECT_EQ(run.driver().replayFrame().counts().held, 0u);
  }
}

TEST(ReplayFrame, AssemblesEachInBetweenOnceAndLeavesTheSealedRecordAlone) {
  SpriteRun run(2);
  ASSERT_TRUE(run.loaded) << "the sprite title was not built or admitted";
  run.steps(8);
  const SpriteRun::LastTwo two = run.lastTwo();
  psx::present::ReplayFrame& replay = run.driver().replayFrame();
  const psx::present::FrameRecord* first = replay.at(*two.later, *two.earlier, 1, run.core.gpu().vram());
  const psx::present::FrameRecord* again = replay.at(*two.later, *two.earlier, 1, run.core.gpu().vram());
  // Asking twice for the same position returns the same record, so it was assembled once.
  EXPECT_EQ(first, again);
  // The presenter asked for each interval's in-between as it showed it; the
  // test's asks find the last one assembled already.
  EXPECT_EQ(replay.counts().intervals, 3u);
  EXPECT_EQ(replay.counts().shown, 3u);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->sequence(), two.later->sequence());
  // The in-between takes its sequence and entry count from the later record.
  EXPECT_EQ(first->entries().size(), two.later->entries().size()) << "only the sprites' places differ";
  EXPECT_EQ(spriteXs(two.later), "48,72,96");
  // The guest x word still holds 48, the later record's value, after the blended redraw.
  EXPECT_EQ(run.core.mem_r32(run.program.address(SpriteProgram::kData) + SpriteProgram::kX), 48u)
      << "the blended value was rolled back";
}

TEST(ReplayFrame, ShowsAsDrawnAnIntervalWhoseRedrawTouchesADevice) {
  SpriteRun run(3);
  ASSERT_TRUE(run.loaded) << "the sprite title was not built or admitted";
  // The touch word makes the title's redraw reach a device, so each interval's replay is refused.
  run.setWord(SpriteProgram::kTouch, 1);
  core_test::ChannelLog log("replay,redraw");
  run.steps(6);
  const std::uint32_t build = run.program.address(SpriteProgram::kBuild);
  const std::vector<std::string> lines = log.take();
  const auto has = [&lines](std::string_view text) {
    return std::any_of(lines.begin(), lines.end(),
                       [text](const std::string& line) { return line.find(text) != std::string::npos; });
  };
  EXPECT_TRUE(has(fmt::format("[redraw:warn] the redraw of 0x{:08X} reached", build)))
      << fmt::format("{}", fmt::join(lines, "\n"));
  EXPECT_TRUE(has("[replay:warn] the draw section's replay at 1/3 refused; the interval is shown as drawn"));
  // A refusal at 1/3 ends that interval, so no warning for 2/3 follows.
  EXPECT_FALSE(has("replay at 2/3")) << "the interval stops at its first refusal";
  EXPECT_EQ(inBetweens(run, 3), (std::vector<std::string>{"none", "none", "none", "none"}));
  const psx::present::ReplayFrame::Counts& counts = run.driver().replayFrame().counts();
  EXPECT_EQ(counts.intervals, 0u);
  EXPECT_GE(counts.refused, 1u);
  // The report logs a run-end summary whose refused count must match the counts read just before.
  run.driver().replayFrame().report(run.core);
  const Lines report = log.take();
  ASSERT_FALSE(report.empty());
  EXPECT_EQ(report.front(), fmt::format("[replay] run-end: 0 interval(s) replayed (0 in-between(s)), {} refused by the "
                                        "section; 0 in-between(s) shown, 0 held at assembly",
                                        counts.refused));
}

TEST(ReplayFrame, HoldsAnInBetweenItCannotAssembleAndSaysWhyOnce) {
  struct Case {
    const char* name;
    bool upload;
    bool owned;
    std::string line;  // {0} the sequence, {1} the chain's head
  };
  // Two ways an in-between is held: a chain that uploads to VRAM, or a walk where no chain belongs
  // to the section.
  const Case cases[] = {
      {"the chain uploads to VRAM", true, true,
       "[replay:warn] record {0}'s chain 0x{1:08X} bakes an upload the replay cannot redraw"},
      {"no chain is the section's", false, false,
       "[replay:warn] record {0} walked 1 chains, not exactly one of them the section's"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SpriteRun run(2);
    ASSERT_TRUE(run.loaded) << "the sprite title was not built or admitted";
    run.setWord(SpriteProgram::kUpload, c.upload ? 1 : 0);
    // Setting owns to false leaves no walked chain as the section's, for the second case.
    run.runtime.section.owns = c.owned;
    core_test::ChannelLog log("replay");
    run.steps(8);
    const SpriteRun::LastTwo two = run.lastTwo();
    psx::present::ReplayFrame& replay = run.driver().replayFrame();
    EXPECT_TRUE(replay.covers({two.later->sequence(), two.earlier->sequence(), 2})) << "the replay itself ran";
    // Asked twice after the run, the positions still give "none" and the held count stays 3.
    EXPECT_EQ(inBetweens(run, 2), (std::vector<std::string>{"none", "none", "none"}));
    EXPECT_EQ(inBetweens(run, 2), (std::vector<std::string>{"none", "none", "none"}));
    // The presenter asked once for each of the three intervals it showed;
    // asked twice more, the last one is not assembled again.
    EXPECT_EQ(replay.counts().held, 3u);
    EXPECT_EQ(replay.counts().shown, 0u);
    const std::uint32_t head = two.later->chainRuns().front().head;
    // The one warning names the first interval's record, two sequences before the later one, and
    // the later record's first chain head.
    EXPECT_EQ(game_test::on(log, "replay"),
              Lines{fmt::format(fmt::runtime(c.line), two.later->sequence() - 2, head)})
        << "said for the first interval only";
  }
}

TEST(ReplayFrameDeathTest, RelinkOutsideAReplayIsABrokenContract) {
  SpriteRun run(2);
  ASSERT_TRUE(run.loaded) << "the sprite title was not built or admitted";
  // relink outside a replay must abort with the chain address in its message.
  EXPECT_DEATH(run.driver().replayFrame().relink(0x80100400), "chain 0x80100400 relinked outside a replay");
}

}  // namespace
