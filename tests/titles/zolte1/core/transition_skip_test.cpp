/*
 * Tests the first title's transition skip by booting the synthetic title past its boot, poking the
 * guest words that place the game in each slow transition, tapping Start and stepping. Each check
 * covers the skip count, the single "[transition]" log line, the stack pointer, and the memory or
 * guest routine calls that finish the transition. Every case builds a fresh Skipping, so no latch
 * or count carries over between cases. Separate tests call classify directly to check its order,
 * and check SkipMap's per-field logging, its 600-field summary and its refusal to be armed twice.
 */
#include "titles/zolte1/core/transition_skip.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "runtime/psx/cpu/executable_write.h"
#include "runtime/psx/cpu/execution_control.h"
#include "runtime/psx/cpu/native_dispatcher.h"
#include "runtime/psx/cpu/native_override.h"
#include "runtime/psx/host/session_run.h"
#include "runtime/psx/platform/blob.h"
#include "tests/runtime/psx/core/machine_fixture.h"
#include "tests/titles/zolte1/core/title1_machine.h"
#include "titles/zolte1/core/skip_map.h"

namespace {

using title1_test::TitleRun;

// Guest RAM addresses of the game's own state; the tests write them with debugger writes between
// steps and read them back after a skip.
constexpr std::uint32_t kGameState = 0x800757D8;
constexpr std::uint32_t kTally = 0x800756B0;
constexpr std::uint32_t kTitleMode = 0x80078D78;
constexpr std::uint32_t kTitleState = 0x80078D7C;
constexpr std::uint32_t kCardPhase = 0x80078D94;
constexpr std::uint32_t kLoadStage = 0x80075864;
constexpr std::uint32_t kMusicFlags = 0x800774B4;
constexpr std::uint32_t kMusicTarget = 0x800761D8;
constexpr std::uint32_t kMusicLevel = 0x80076230;
constexpr std::uint32_t kCruiseState = 0x800777E8;
constexpr std::uint32_t kCruiseTimer = 0x800777EC;
constexpr std::uint32_t kMusicVolume = 0x80075F18;

using Words = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// Native body standing in for a guest routine: it requests an execution exit with a fault at the
// current pc, so a skip that calls the routine stops the run.
void faults(Core& core) {
  psx::cpu::requestExecutionExit(core, {psx::cpu::ExecutionExitReason::kFault, core.pc, 0, "the routine faults"});
}

// Shared by the fly-by and intro-card cases; card phase 1 with load stage 13 gives the fly-by,
// phase 0 with stage 7 the intro card.
const Words kFlybyCard = {{kGameState, 13}, {kTitleMode, 3}, {kTitleState, 2}};
// Bit 9 of the music flags with a level of 0xFFFFFFFF marks the loading-music fade; the target
// 0x1234 is what the volume ends at when the fade is finished.
const Words kMusicFading = {{kMusicFlags, 1u << 9}, {kMusicTarget, 0x1234}, {kMusicLevel, 0xFFFFFFFF}};

// Takes the first list by value, so shared lists such as kFlybyCard stay unchanged; pairs are
// poked in order, so a repeated address ends at its last value.
Words with(Words words, const Words& more) {
  words.insert(words.end(), more.begin(), more.end());
  return words;
}

// Restores frame 0 past the boot and runs one step before any case pokes its words.
struct Skipping {
  Skipping() {
    run.skipBoot();
    run.steps(1);
  }
  void set(const Words& words) {
    for (const auto& [address, value] : words) run.poke(address, value);
  }
  // The press reaches the update of the step after the one whose field saw
  // it.
  void pressAndStep() {
    run.pressStart();
    run.steps(2);
  }
  // The count belongs to the run's frame driver and only grows, so a test reads it before and
  // after a press.
  std::uint32_t skips() { return run.driver().transitionSkip().skips(); }
  std::vector<std::string> lines() {
    std::vector<std::string> kept;
    // take drains the channel, so each call returns only the lines logged since the previous one;
    // lines without the "[transition]" prefix are dropped.
    for (std::string& line : log.take()) {
      if (line.starts_with("[transition]")) kept.push_back(std::move(line));
    }
    return kept;
  }

  TitleRun run;
  core_test::ChannelLog log{"transition"};
};

TEST(TransitionSkip, EndsEachSlowTransition) {
  struct Case {
    const char* transition;
    Words words;
    const char* line;
  };
  const Case cases[] = {
      {"level tally", {{kGameState, 1}, {kTally, 9}}, "level-transition tally cancelled (1); load continues"},
      {"glide back home", {{kGameState, 10}}, "return-home glide cancelled (1); guest 0x8002C664"},
      {"loading-music fade", with({{kGameState, 1}}, kMusicFading), "loading music fade finished (1)"},
      {"level fly-by", with(kFlybyCard, {{kCardPhase, 1}, {kLoadStage, 13}}),
       "level flyby cancelled (1); guest 0x8004AC24 then 0x80015370"},
      {"intro card", with(kFlybyCard, {{kCardPhase, 0}, {kLoadStage, 7}}),
       "intro card cancelled (1); guest terminal 0x8003304C"},
      {"balloonist cruise", {{kGameState, 12}, {kCruiseState, 5}, {kLoadStage, 13}, {kCruiseTimer, 40}},
       "balloonist cruise ended (1) at timer 0x28"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.transition);
    Skipping s;
    s.set(c.words);
    // Two steps with no press first, so a skip that fired on state alone would show up as a
    // non-zero count.
    s.run.steps(2);
    EXPECT_EQ(s.skips(), 0u) << "nothing without a press";
    // The skip runs guest routines; comparing $sp (gpr 29) after the press checks that the stack
    // comes back where it was.
    const std::uint32_t sp = s.run.core.gpr[29];
    s.pressAndStep();
    EXPECT_EQ(s.skips(), 1u);
    const std::vector<std::string> lines = s.lines();
    // Exactly one line, so a transition reported twice, or two transitions reported at once, fails
    // here.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(c.line), std::string::npos) << lines[0];
    EXPECT_EQ(s.run.core.gpr[29], sp);
  }
}

TEST(TransitionSkip, WritesOrRunsWhatFinishesTheTransition) {
  {
    Skipping tally;
    // Tally and music fade are set together: the tally is classified first, yet the music volume
    // still ends at the 0x1234 target, with one skip and one message.
    tally.set(with({{kGameState, 1}, {kTally, 9}}, kMusicFading));
    tally.pressAndStep();
    EXPECT_EQ(tally.run.core.mem_r32(kTally), 0u);
    EXPECT_EQ(tally.run.core.mem_r16(kMusicVolume), 0x1234u) << "the music fade ends with the tally";
    EXPECT_EQ(tally.skips(), 1u) << "under the tally's message alone";
  }
  {
    Skipping flyby;
    flyby.set(with(kFlybyCard, {{kCardPhase, 1}, {kLoadStage, 13}}));
    flyby.pressAndStep();
    // The fly-by skip runs the reset routine and then the load with argument 1; the synthetic
    // title counts these calls in its own words.
    EXPECT_EQ(flyby.run.word(title1_test::kResets), 1u);
    EXPECT_EQ(flyby.run.word(title1_test::kLoads), 1u);
    EXPECT_EQ(flyby.run.word(title1_test::kLoadArgument), 1u);
  }
  {
    Skipping card;
    card.set(with(kFlybyCard, {{kCardPhase, 0}, {kLoadStage, 7}}));
    card.pressAndStep();
    EXPECT_EQ(card.run.word(title1_test::kCards), 1u);
  }
  {
    Skipping cruise;
    cruise.set({{kGameState, 12}, {kCruiseState, 5}, {kLoadStage, 13}, {kCruiseTimer, 40}});
    cruise.pressAndStep();
    // A cruise timer of 40 is set to 256 by the skip.
    EXPECT_EQ(cruise.run.core.mem_r32(kCruiseTimer), 256u);
  }
}

// The fly-by card and the cruise hold a press until their stage arrives;
// leaving them, or a restored state, drops it.
TEST(TransitionSkip, LatchesHoldAPressUntilTheStageArrives) {
  {
    Skipping flyby;
    // Stage 12 is one short of the fly-by's stage 13, so the press is latched instead of acted on;
    // poking 13 ends the fly-by on the next step with no second press.
    flyby.set(with(kFlybyCard, {{kCardPhase, 1}, {kLoadStage, 12}}));
    flyby.pressAndStep();
    EXPECT_EQ(flyby.skips(), 0u);
    EXPECT_TRUE(flyby.run.driver().transitionSkip().flybyLatched());
    flyby.set({{kLoadStage, 13}});
    flyby.run.steps(1);
    EXPECT_EQ(flyby.skips(), 1u) << "ended without a second press";
    EXPECT_FALSE(flyby.run.driver().transitionSkip().flybyLatched());
  }
  {
    Skipping left;
    left.set(with(kFlybyCard, {{kCardPhase, 1}, {kLoadStage, 12}}));
    left.pressAndStep();
    // Card phase 2 leaves the card for one step, which drops the latch, so coming back at phase 1
    // and stage 13 gives no skip.
    left.set({{kCardPhase, 2}});
    left.run.steps(1);
    left.set({{kCardPhase, 1}, {kLoadStage, 13}});
    left.run.steps(1);
    EXPECT_EQ(left.skips(), 0u) << "leaving the card dropped the press";
  }
  {
    Skipping cruise;
    // With the timer at 300 the press only latches and holds over two more steps; once the timer
    // is poked to 10, the next step writes 256.
    cruise.set({{kGameState, 12}, {kCruiseState, 5}, {kLoadStage, 13}, {kCruiseTimer, 300}});
    cruise.pressAndStep();
    cruise.run.steps(2);
    EXPECT_EQ(cruise.skips(), 0u);
    EXPECT_TRUE(cruise.run.driver().transitionSkip().cruiseLatched());
    cruise.set({{kCruiseTimer, 10}});
    cruise.run.steps(1);
    EXPECT_EQ(cruise.run.core.mem_r32(kCruiseTimer), 256u);
  }
  {
    Skipping restored;
    restored.set(with(kFlybyCard, {{kCardPhase, 1}, {kLoadStage, 12}}));
    restored.pressAndStep();
    ASSERT_TRUE(restored.run.driver().transitionSkip().flybyLatched());
    // Saving and loading through the driver and then calling restored behaves like a restored
    // state, which drops the latch.
    psx::platform::BlobWriter writer;
    std::string error;
    ASSERT_TRUE(restored.run.driver().save(writer, error));
    const std::vector<std::uint8_t> bytes = writer.take();
    psx::platform::BlobReader reader(bytes);
    ASSERT_TRUE(restored.run.driver().load(reader, error));
    restored.run.driver().restored(restored.run.core);
    EXPECT_FALSE(restored.run.driver().transitionSkip().flybyLatched());
  }
}

// A guest routine a skip runs that stops (a fault of the game's, or of a
// native it reaches) is the game's stop: the run ends, the host does not.
TEST(TransitionSkip, EndsTheRunWhenItsGuestRoutineStops) {
  struct Case {
    const char* transition;
    Words words;
    std::uint32_t routine;
  };
  const Case cases[] = {
      {"glide back home", {{kGameState, 10}}, 0x8002C664},
      {"level fly-by, its reset", with(kFlybyCard, {{kCardPhase, 1}, {kLoadStage, 13}}), 0x8004AC24},
      {"level fly-by, its load", with(kFlybyCard, {{kCardPhase, 1}, {kLoadStage, 13}}), 0x80015370},
      {"intro card", with(kFlybyCard, {{kCardPhase, 0}, {kLoadStage, 7}}), 0x8003304C},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.transition);
    Skipping s;
    // An override already at the routine is removed first, so the faulting native can be installed
    // in its place.
    if (psx::cpu::resolveHostDispatch(s.run.core, c.routine).override) {
      psx::cpu::removeNativeOverride(s.run.core, c.routine);
    }
    psx::cpu::installNativeOverride(s.run.core, c.routine, "faulting-routine", &faults,
                                    psx::cpu::NativeReturn::Value);
    s.set(c.words);
    s.pressAndStep();
    EXPECT_EQ(s.skips(), 1u);
    // The skip still counts, but the session's run ends and no "[transition]" line reports the
    // skip done.
    EXPECT_TRUE(s.run.game.sessionRun().runEnded);
    EXPECT_TRUE(s.lines().empty()) << "no skip is reported done";
  }
}

TEST(TransitionSkip, ClassifiesInItsOwnOrder) {
  // classify runs on a hand-built state with no machine. A target of 0x80000000 is negative when
  // read as signed, so it is no fade, and without a press even a set tally gives kNone.
  zolte1::TransitionState state;
  state.pressed = true;
  state.gameState = 1;
  state.tally = 1;
  state.musicFlags = 1u << 9;
  state.musicLevel = 0xFFFFFFFF;
  EXPECT_EQ(zolte1::classify(state), zolte1::Transition::kLevelTally);
  state.tally = 0;
  EXPECT_EQ(zolte1::classify(state), zolte1::Transition::kLoadingMusicFade);
  state.musicTarget = 0x80000000;
  EXPECT_EQ(zolte1::classify(state), zolte1::Transition::kNone) << "a negative target is no fade";
  state.pressed = false;
  state.tally = 1;
  EXPECT_EQ(zolte1::classify(state), zolte1::Transition::kNone);
}

TEST(SkipMap, LogsChangesAndASummaryEverySixHundredFields) {
  core_test::Machine machine;
  zolte1::SkipMap map;
  core_test::ChannelLog log("skipmap");
  // Arming logs one line and the first field logs one change; Start on the third field is an edge,
  // and stage 4 on the fourth field is a new stage.
  map.bootSequenceBegin();
  map.onField(machine.core, false);
  map.onField(machine.core, false);
  EXPECT_EQ(log.take().size(), 2u) << "the arming line and the first field's change";
  map.onField(machine.core, true);
  machine.core.mem_w32(kLoadStage, 4, psx::cpu::ExecutableWriteSource::kDebugger);
  map.onField(machine.core, false);
  EXPECT_EQ(log.take().size(), 2u) << "a Start edge and a new load stage";
  map.bootSequenceEnd();
  // i from 4 to 599 adds 596 fields for 600 in all: the 4 before bootSequenceEnd count as boot
  // fields, the 596 after as stage fields, and the summary comes at field 600.
  for (int i = 4; i < 600; ++i) map.onField(machine.core, false);
  const std::vector<std::string> lines = log.take();
  ASSERT_EQ(lines.size(), 2u) << "leaving the boot, then the summary";
  EXPECT_NE(lines[1].find("scanned 600 fields: start_edges=1 boot_fields=4 stage_fields=596 current=stage"),
            std::string::npos)
      << lines[1];
}

TEST(SkipMapDeathTest, RefusesArmingTwice) {
  zolte1::SkipMap map;
  map.bootSequenceBegin();
  // EXPECT_DEATH runs the second arming in a child process, and the death message must match the
  // given text.
  EXPECT_DEATH(map.bootSequenceBegin(), "boot sequence observation armed twice");
}

}  // namespace
