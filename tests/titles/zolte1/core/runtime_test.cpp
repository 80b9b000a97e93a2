#include "titles/zolte1/core/runtime.h"

#include <gtest/gtest.h>

#include <optional>

#include "runtime/psx/cpu/execution_result.h"
#include "runtime/psx/cpu/guest_call.h"
#include "runtime/psx/gpu/packet_pool.h"
#include "tests/titles/zolte1/core/title1_machine.h"

namespace {

using title1_test::TitleRun;

TEST(Zolte1Runtime, AnswersForTheBootUntilGameplayBegins) {
  TitleRun run;
  EXPECT_TRUE(run.runtime.guestPictureIsNativeWidth(run.game));
  EXPECT_TRUE(run.runtime.sealedFrameIsCut(run.core)) << "nothing to blend across before a frame is drawn";
  run.boot();
  run.steps(10);
  EXPECT_TRUE(run.runtime.guestPictureIsNativeWidth(run.game)) << "the logos are native width";
  EXPECT_EQ(run.runtime.replayFrame(run.core), &run.driver().replayFrame());
  TitleRun gameplay;
  gameplay.skipBoot();
  gameplay.steps(1);
  EXPECT_FALSE(gameplay.runtime.guestPictureIsNativeWidth(gameplay.game));
  EXPECT_EQ(gameplay.runtime.nativeState(gameplay.core)->sectionName(), "zolte1.frame-driver");
}

TEST(Zolte1Runtime, KeysInputPhasesByGameStateAndLevel) {
  struct Case {
    std::uint32_t state;
    std::uint32_t level;
    std::uint64_t phase;
  };
  const Case cases[] = {{0, 11, 11}, {13, 0x12345, 0xD2345}, {0xABCD0002, 7, 0x20007}};
  TitleRun run;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    run.poke(0x800757D8, c.state);
    run.poke(0x8007596C, c.level);
    EXPECT_EQ(run.runtime.inputPhase(run.core), c.phase);
  }
}

TEST(Zolte1Runtime, ReadsThePacketPoolFromItsPointerWords) {
  TitleRun run;
  const std::optional<psx::gpu::PacketPoolExtent> empty = run.runtime.packetPool(run.core);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->windows, 0u) << "zero pointer words name no window";
  run.poke(0x80076F50, 0x80100000);
  run.poke(0x80076FD4, 0x80110000);
  run.poke(0x80076FDC, 0x80120000);
  const std::optional<psx::gpu::PacketPoolExtent> pool = run.runtime.packetPool(run.core);
  ASSERT_TRUE(pool);
  ASSERT_EQ(pool->windows, 2u);
  EXPECT_EQ(pool->begin[0], 0x80100000u);
  EXPECT_EQ(pool->end[0], 0x80110000u);
  EXPECT_EQ(pool->begin[1], 0x80110000u);
  EXPECT_EQ(pool->end[1], 0x80120000u);
}

// The native runs the loader on while it makes progress, where the guest
// ran one step per update.
TEST(LevelTransitionUpdate, StepsTheLoaderWhileTheLoadGrows) {
  struct Case {
    const char* name;
    std::uint32_t state;
    std::uint32_t stage;
    std::uint32_t tally;
    std::uint32_t grows;
    std::uint32_t loads;
  };
  const Case cases[] = {
      {"three steps grow, the fourth does not", 1, 3, 0, 3, 4},
      {"outside the transition only the first step", 0, 3, 0, 3, 1},
      {"the first step without progress", 1, 3, 0, 0, 1},
      {"the tally holds the load", 1, 11, 1, 3, 0},
      {"no step past stage 11", 1, 10, 0, 5, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TitleRun run;
    run.boot();
    run.poke(0x800757D8, c.state);
    run.poke(0x80075864, c.stage);
    run.poke(0x800756B0, c.tally);
    run.setWord(title1_test::kLoaderGrows, c.grows);
    run.core.gpr[31] = 0x80010000;
    const psx::cpu::ExecutionResult result =
        psx::cpu::dispatchGuest(run.core, 0x8002DF9C, {10'000'000, 100'000}, "level transition test");
    EXPECT_TRUE(result.returned());
    EXPECT_EQ(run.word(title1_test::kLoads), c.loads);
  }
}

}  // namespace
