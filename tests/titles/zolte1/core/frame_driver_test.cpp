#include "titles/zolte1/core/frame_driver.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "runtime/psx/cpu/execution_result.h"
#include "runtime/psx/cpu/guest_call.h"
#include "runtime/psx/frame/frame_presenter.h"
#include "runtime/psx/host/session_run.h"
#include "runtime/psx/platform/blob.h"
#include "runtime/psx/state/machine_state.h"
#include "tests/runtime/psx/core/machine_fixture.h"
#include "tests/titles/pool_windows_check.h"
#include "tests/support/guest_fault.h"
#include "tests/support/log_capture.h"
#include "tests/titles/zolte1/core/title1_machine.h"

namespace {

using title1_test::TitleRun;

bool logged(core_test::ChannelLog& log, const std::string& text) {
  for (const std::string& line : log.take()) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

// The shell stops the program unless a step presents exactly once; each
// gameplay step here is one update and one draw whose wait is one field.
TEST(FrameDriver, PresentsOncePerGameplayStep) {
  TitleRun run;
  run.skipBoot();
  for (int i = 1; i <= 5; ++i) {
    const std::uint64_t presents = run.game.framePresenter().commits();
    const std::uint64_t fields = run.fields();
    run.steps(1);
    EXPECT_EQ(run.game.framePresenter().commits(), presents + 1);
    EXPECT_EQ(run.fields(), fields + 1);
  }
  EXPECT_EQ(run.word(title1_test::kUpdates), 5u);
  EXPECT_EQ(run.word(title1_test::kDraws), 5u);
  EXPECT_EQ(run.driver().frames(), 5u);
  EXPECT_FALSE(run.game.sessionRun().runEnded);
}

TEST(FrameDriver, RunsChainedUpdatesBeforeOneDraw) {
  TitleRun run;
  run.skipBoot();
  run.setWord(title1_test::kChain, 3);
  run.steps(1);
  EXPECT_EQ(run.word(title1_test::kUpdates), 4u);
  EXPECT_EQ(run.word(title1_test::kDraws), 1u);
  EXPECT_EQ(run.driver().frames(), 1u);
}

TEST(FrameDriver, ClampsTheGuestFrameStep) {
  struct Case {
    std::int32_t fields;
    std::uint32_t step;
  };
  const Case cases[] = {{0, 2}, {1, 2}, {3, 3}, {7, 4}, {-5, 2}};
  TitleRun run;
  run.skipBoot();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields);
    run.poke(0x80075760, static_cast<std::uint32_t>(c.fields));
    run.steps(1);
    EXPECT_EQ(run.core.mem_r32(0x800756CC), c.step);
    EXPECT_EQ(run.core.mem_r32(0x80075760), 0u);
  }
}

// Each limit ends the run through the session (its end code, run-end
// report and the card and recordings closed) instead of stopping the
// process; the step still presents, and later steps run no guest code.
TEST(FrameDriver, EachLimitEndsTheRun) {
  struct Case {
    const char* limit;
    title1_test::Word word;
    std::uint32_t value;
    const char* line;
  };
  // 200,000 turns of the update's loop outlast a field of the host clock.
  const Case cases[] = {
      {"updates chained past 240 fields", title1_test::kUpdateSpin, 200'000,
       "chained draw-less guest iterations across 241 fields"},
      {"a draw that keeps waiting", title1_test::kDrawSpin, 1, "did not return within 240 host turns"},
      {"an update past its cycle budget", title1_test::kUpdateSpin, 0xFFFFFFFF,
       "frame-update required a completed guest call"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    TitleRun run;
    run.skipBoot();
    run.steps(1);
    run.setWord(c.word, c.value);
    if (c.word == title1_test::kUpdateSpin && c.value != 0xFFFFFFFF) run.setWord(title1_test::kChain, 0xFFFFFFFF);
    core_test::ChannelLog log("frameloop");
    run.steps(1);
    EXPECT_TRUE(run.game.sessionRun().runEnded);
    EXPECT_TRUE(logged(log, c.line));
    const std::uint32_t updates = run.word(title1_test::kUpdates);
    run.steps(1);
    EXPECT_EQ(run.word(title1_test::kUpdates), updates) << "no guest update after the end";
  }
}

// Game code that faults anywhere in the boot ends the run, logged once, and
// the program goes on: each step still presents exactly once (the shell
// stops the program otherwise), whether the failure came before or after
// the step's logo field, and no guest code runs after it.
TEST(FrameDriver, AGuestFaultInTheBootEndsTheRun) {
  constexpr std::uint32_t kRootWord = 0x80073928;
  const std::string routineLine = "[executor:error] boot-native required a completed guest call, but execution "
                                  "exited as fault at 0x8F000000";
  struct Case {
    const char* stage;
    std::uint32_t faulting;  // the routine made to fault; 0: the root word names nowhere
    bool started;
    std::string line;
  };
  const Case cases[] = {
      {"static constructors", 0x8005B988, false,
       "[executor:error] static-constructors required a completed guest call, but execution exited as fault at "
       "0x8F000000"},
      {"the boot's first routine", 0x800122A8, false, routineLine},
      {"a logo's fade, before its field", 0x80017F24, true, routineLine},
      {"a logo's display, after its field", 0x80060030, true, routineLine},
      {"the vertical-blank root", 0, true, "[fields:error] Zolte 1 guest vblank root 0x8F000000 exited as fault"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stage);
    TitleRun run;
    if (c.faulting != 0) {
      test_support::placeGuestFault(run.core, c.faulting);
    } else {
      run.poke(kRootWord, test_support::kNowhere);
    }
    const test_support::LogCapture log;
    EXPECT_EQ(run.runtime.startProgram(run.core), c.started);
    run.steps(3);
    EXPECT_TRUE(run.game.sessionRun().guestFailed);
    EXPECT_EQ(run.game.framePresenter().commits(), 3u);
    EXPECT_LE(run.word(title1_test::kFades), 1u) << "no logo field after the failure";
    EXPECT_FALSE(run.driver().pastBootPrefix());
    std::size_t found = 0;
    std::size_t ends = 0;
    for (const std::string& body : log.bodies()) {
      found += body.starts_with(c.line) ? 1 : 0;
      ends += body.starts_with("[frameloop:error] Zolte 1 ends its run") ? 1 : 0;
    }
    EXPECT_EQ(found, 1u) << c.line;
    EXPECT_EQ(ends, 1u);
  }
}

TEST(FrameDriver, RefusesASaveDuringTheBoot) {
  TitleRun run;
  run.boot();
  run.steps(3);
  psx::platform::BlobWriter writer;
  std::string error;
  EXPECT_FALSE(run.driver().save(writer, error));
  EXPECT_EQ(error, "zolte1.frame-driver: the boot sequence is still running; a state is taken past it");
  EXPECT_TRUE(writer.take().empty());
}

TEST(FrameDriver, SectionRoundTripsFrameCountsPastSixteenBits) {
  TitleRun run;
  run.skipBoot(0x12345678);
  EXPECT_EQ(run.driver().frames(), 0x12345678u);
  psx::platform::BlobWriter writer;
  std::string error;
  ASSERT_TRUE(run.driver().save(writer, error)) << error;
  EXPECT_EQ(writer.take(), (std::vector<std::uint8_t>{0x78, 0x56, 0x34, 0x12}));
}

// Through a whole save state: the restored machine goes on from the frame
// count it was saved at, past the boot, with the skip latches clear.
TEST(FrameDriver, ASaveStateRestoresTheFrameCount) {
  TitleRun run;
  run.skipBoot();
  run.steps(3);
  psx::state::MachineState state(run.game);
  std::string error;
  std::optional<std::vector<std::uint8_t>> saved = state.capture(error);
  ASSERT_TRUE(saved) << error;
  run.steps(4);
  ASSERT_EQ(run.driver().frames(), 7u);
  ASSERT_TRUE(state.restore(std::move(*saved), error)) << error;
  EXPECT_EQ(run.driver().frames(), 3u);
  EXPECT_EQ(run.word(title1_test::kUpdates), 3u);
  run.steps(1);
  EXPECT_EQ(run.driver().frames(), 4u);
  EXPECT_EQ(run.word(title1_test::kDraws), 4u);
}

// The packet pool's windows are read from guest words; a state load moves
// them back without a store to those words, and the next logic frame's
// attribution still follows them.
TEST(FrameDriver, AttributesPacketsInThePoolWindowsOfEachLogicFrame) {
  constexpr std::uint32_t kPoolBegin = 0x80076F50;
  constexpr std::uint32_t kPoolEnd = 0x80076FD4;
  constexpr std::uint32_t kSaved = 0x80100000;
  constexpr std::uint32_t kLater = 0x80180000;
  TitleRun run;
  run.skipBoot();
  title_test::checkAttributionFollowsThePoolAcrossAStateLoad(run, kPoolBegin, kPoolEnd, kSaved, kLater);
}

TEST(FrameDriver, PlayerResetMarksACut) {
  TitleRun run;
  run.skipBoot();
  run.steps(2);
  EXPECT_FALSE(run.driver().cut()) << "the scene words did not change";
  zolte1::markDrawCut(run.core);
  run.steps(1);
  EXPECT_TRUE(run.driver().cut());
  run.steps(1);
  EXPECT_FALSE(run.driver().cut()) << "for one frame";
}

// The camera's jump to a preset is a new shot however little the sampled
// scene words moved.
TEST(FrameDriver, CameraPresetResetMarksACut) {
  TitleRun run;
  run.skipBoot();
  run.steps(2);
  ASSERT_FALSE(run.driver().cut());
  // The two guest routines the reset's follow calls, as bare returns.
  for (const std::uint32_t routine : {0x8001729Cu, 0x80016AB4u}) {
    run.poke(routine, 0x03E00008);
    run.poke(routine + 4, 0);
  }
  run.core.gpr[31] = 0x80010000;
  const psx::cpu::ExecutionResult result =
      psx::cpu::dispatchGuest(run.core, 0x80034358, {10'000'000, 100'000}, "preset reset test");
  ASSERT_TRUE(result.returned());
  run.steps(1);
  EXPECT_TRUE(run.driver().cut());
  run.steps(1);
  EXPECT_FALSE(run.driver().cut()) << "for one frame";
}

TEST(FrameDriverDeathTest, RefusesARestoreWithoutALoadedFrame) {
  EXPECT_DEATH(
      {
        TitleRun run;
        run.skipBoot();
        run.driver().restored(run.core);
      },
      "zolte1.frame-driver: restored without a loaded gameplay frame");
}

}  // namespace
