/*
 * Tests FieldOwner, which delivers display fields one at a time. Each delivery advances the
 * display field and the vertical blank count, and then either runs the guest root found at the
 * root word, which must advance the counter by exactly one, or keeps the counter itself when there
 * is no root. Request flags commit a presentation and take pending fields as a paced presentation.
 * Publishing the owner into the session lets the host turn clock deliver through hostTurnThunk. A
 * nested delivery is refused, and a failing root stops the run once; arming the clock twice or
 * turning without a published owner ends the program.
 */
#include "game/core/field_owner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "game/core/session.h"
#include "runtime/psx/config/config.h"
#include "runtime/psx/config/runtime_override.h"
#include "runtime/psx/cpu/executable_write.h"
#include "runtime/psx/cpu/execution_control.h"
#include "runtime/psx/cpu/host_turn_clock.h"
#include "runtime/psx/frame/frame_presenter.h"
#include "runtime/psx/frame/timing.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/host/session_run.h"
#include "tests/game/core/title_fixture.h"
#include "tests/runtime/psx/core/machine_fixture.h"
#include "tests/support/guest_fault.h"

namespace {

using zolte::FieldOwner;
using zolte::FieldRequest;

// A zero in the owner's facts where these go means no counter word or no root.
constexpr std::uint32_t kCounterWord = 0x80100200;
constexpr std::uint32_t kRootWord = 0x80100204;

std::uint64_t fieldOf(Game& game) { return game.timing().displayField().field; }

TEST(FieldOwner, DeliversExactlyOneFieldAndPresentsByTheRequest) {
  struct Case {
    std::uint32_t flags;
    std::uint64_t commits, presentations, paced, pendingAfter;
  };
  const Case cases[] = {
      {0, 0, 0, 0, 3},
      {FieldRequest::kCommit, 1, 1, 0, 3},
      {FieldRequest::kPaced, 0, 0, 1, 0},
      {FieldRequest::kCommit | FieldRequest::kPaced, 1, 1, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("flags 0x{:X}", c.flags));
    game_test::Title runtime;
    Game game{runtime};
    game.config().nopace = true;
    FieldOwner owner(game, {"Test", 0, 0}, nullptr);
    const std::uint64_t field = fieldOf(game);
    const std::uint64_t commits = game.framePresenter().commits();
    EXPECT_TRUE(owner.deliver({"a", 0}));
    EXPECT_TRUE(owner.deliver({"b", 0}));
    EXPECT_TRUE(owner.deliver({"c", c.flags}));
    EXPECT_EQ(fieldOf(game), field + 3) << "presenting leaves the clock alone";
    EXPECT_EQ(owner.fieldsDelivered(), 3u);
    EXPECT_EQ(owner.verticalBlanks(), 3u);
    EXPECT_EQ(game.framePresenter().commits() - commits, c.commits);
    EXPECT_EQ(owner.presentations(), c.presentations);
    EXPECT_EQ(owner.pacedPresentations(), c.paced);
    EXPECT_EQ(owner.pendingFields(), c.pendingAfter);
  }
}

// With neither word, the pending vertical blank goes the BIOS way, seen in the irq log, and RAM at
// 0x80000000 stays untouched.
TEST(FieldOwner, WithoutGuestWordsLetsTheBiosDeliverThePendingVerticalBlank) {
  core_test::Machine m;
  core_test::claimInterrupts(m);
  m.game.iMask = 1;
  FieldOwner owner(m.game, {"Test", 0, 0}, nullptr);
  core_test::ChannelLog log("irq");
  EXPECT_TRUE(owner.deliver({"test", 0}));
  const std::vector<std::string> lines = log.take();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("delivering: elem 0x80001100") != std::string::npos;
  })) << fmt::format("{}", fmt::join(lines, "\n"));
  EXPECT_EQ(m.core.mem_r32(0x80000000), 0u) << "no counter word is kept";
}

TEST(FieldOwner, KeepsTheCounterItselfWhenNoGuestRootRuns) {
  core_test::Machine m;
  FieldOwner owner(m.game, {"Test", kCounterWord, 0}, nullptr);
  for (int i = 0; i < 3; ++i) owner.deliver({"test", 0});
  EXPECT_EQ(owner.counter(), 3u);
}

TEST(FieldOwner, RunsTheGuestRootWhichAdvancesTheCounter) {
  core_test::Machine m;
  const game_test::TitleProgram program = game_test::TitleProgram::read();
  program.load(m.core);
  // The root routine's address goes into the root word, which the owner reads at each field.
  m.core.mem_w32(kRootWord, program.address(program.kRootOnce), psx::cpu::ExecutableWriteSource::kMappedStore);
  const std::uint32_t counterWord = program.address(program.kData) + program.kCounter;
  FieldOwner owner(m.game, {"Test", counterWord, kRootWord}, nullptr);
  owner.deliver({"test", 0});
  owner.deliver({"test", 0});
  EXPECT_EQ(owner.counter(), 2u) << "the root's increment alone";
}

// A root that faults, or advances the counter by other than one, ends the
// run: logged once, and no later field runs it again. Inside guest code the
// host clock interrupted, that code's execution ends with it.
TEST(FieldOwner, AGuestRootThatFailsEndsTheRunOnce) {
  struct Case {
    game_test::TitleProgram::Routine root;
    bool faults;
    std::string line;
  };
  const Case cases[] = {
      {game_test::TitleProgram::kRootTwice, false,
       "[fields:error] Test guest vblank root advanced counter 0 -> 2; host scheduler requires exactly one field; "
       "ending the run"},
      {game_test::TitleProgram::kRootNone, false,
       "[fields:error] Test guest vblank root advanced counter 0 -> 0; host scheduler requires exactly one field; "
       "ending the run"},
      {game_test::TitleProgram::kRootOnce, true,
       "[fields:error] Test guest vblank root 0x{:08X} exited as fault at 0x8F000000: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    game_test::Title runtime;
    Game game{runtime};
    Core& core = *game.core;
    const game_test::TitleProgram program = game_test::TitleProgram::read();
    program.load(core);
    const std::uint32_t root = program.address(c.root);
    if (c.faults) test_support::placeGuestFault(core, root);
    core.mem_w32(kRootWord, root, psx::cpu::ExecutableWriteSource::kMappedStore);
    FieldOwner owner(game, {"Test", program.address(program.kData) + program.kCounter, kRootWord}, nullptr);
    // Publishing lets hostTurnThunk find this owner later.
    owner.publish();
    core_test::ChannelLog log("fields");
    EXPECT_TRUE(owner.deliver({"test", 0}));
    EXPECT_TRUE(owner.stopped());
    EXPECT_TRUE(game.sessionRun().guestFailed);
    const std::uint32_t counter = owner.counter();
    // After the stop, a host turn still counts the field but does not run the root.
    FieldOwner::hostTurnThunk(core);
    EXPECT_EQ(owner.verticalBlanks(), 2u) << "the field still passes";
    EXPECT_EQ(owner.counter(), counter) << "the root is not run again";
    const std::vector<std::string> lines = game_test::on(log, "fields");
    ASSERT_EQ(lines.size(), 1u) << fmt::format("{}", fmt::join(lines, "\n"));
    // A prefix match, since the fault line goes on past the text given.
    EXPECT_TRUE(lines[0].starts_with(fmt::format(fmt::runtime(c.line), root))) << lines[0];
    const auto& exit = core.executionControl().pending();
    ASSERT_TRUE(exit.has_value()) << "the interrupted guest code ends too";
    EXPECT_EQ(exit->reason, psx::cpu::ExecutionExitReason::kFault);
  }
}

TEST(FieldOwner, PresentingWithoutPendingFieldsChargesOneAndTheNextFieldWithIt) {
  core_test::Machine m;
  FieldOwner owner(m.game, {"Test", 0, 0}, nullptr);
  const std::uint64_t commits = m.game.framePresenter().commits();
  // Presenting with nothing pending commits once and charges the next field to it, so that field
  // never becomes pending.
  owner.presentFrame();
  EXPECT_EQ(m.game.framePresenter().commits(), commits + 1);
  owner.deliver({"test", 0});
  EXPECT_EQ(owner.pendingFields(), 0u) << "the field was charged to the presentation before it";
  owner.deliver({"test", 0});
  EXPECT_EQ(owner.pendingFields(), 1u);
  // Asked without pacing it takes nothing; with pacing it takes the one pending field and counts
  // one paced presentation.
  EXPECT_EQ(owner.takePacedFields(false), 0u);
  EXPECT_EQ(owner.takePacedFields(true), 1u);
  EXPECT_EQ(owner.pendingFields(), 0u);
  EXPECT_EQ(owner.presentations(), 1u);
  EXPECT_EQ(owner.pacedPresentations(), 1u);
}

TEST(FieldOwner, StartSetsThePresentationSkipUntilTaken) {
  // Start pressed for 8 fields of every 32.
  ASSERT_TRUE(psx::config::set_runtime("CORVANE_FORCE_BUTTONS", "FFF7"));
  core_test::Machine m;
  FieldOwner owner(m.game, {"Test", 0, 0}, nullptr);
  EXPECT_FALSE(owner.takePresentationSkip());
  for (int i = 0; i < 3; ++i) owner.deliver({"test", 0});
  EXPECT_FALSE(owner.takePresentationSkip()) << "held as the game's pad started, not newly pressed";
  for (int i = 0; i < 30; ++i) owner.deliver({"test", 0});
  EXPECT_TRUE(owner.takePresentationSkip()) << "pressed again at field 32";
  EXPECT_FALSE(owner.takePresentationSkip());
  for (int i = 0; i < 20; ++i) owner.deliver({"test", 0});
  EXPECT_FALSE(owner.takePresentationSkip()) << "held, not newly pressed";
  for (int i = 0; i < 12; ++i) owner.deliver({"test", 0});
  EXPECT_TRUE(owner.takePresentationSkip()) << "pressed again at field 64";
  psx::config::clear_runtime("CORVANE_FORCE_BUTTONS");
}

TEST(FieldOwner, RefusesADeliveryWhileOneIsInFlight) {
  class Reentering final : public zolte::FieldObserver {
   public:
    // Delivers again from inside a delivery, which the owner must refuse.
    bool onField(Core&, bool) override {
      answers.push_back(owner->deliver({"inner", 0}));
      return true;
    }
    FieldOwner* owner = nullptr;
    std::vector<bool> answers;
  } observer;
  core_test::Machine m;
  FieldOwner owner(m.game, {"Test", 0, 0}, &observer);
  observer.owner = &owner;
  EXPECT_TRUE(owner.deliver({"outer", 0}));
  EXPECT_EQ(observer.answers, std::vector<bool>{false});
  EXPECT_EQ(owner.refusals(), 1u);
  // The refused inner call adds no vertical blank.
  EXPECT_EQ(owner.verticalBlanks(), 1u);
}

TEST(FieldOwner, TheHostClockDeliversForThePublishedOwner) {
  game_test::Title runtime;
  Game game{runtime};
  FieldOwner owner(game, {"Test", kCounterWord, 0}, nullptr);
  owner.publish();
  EXPECT_EQ(zolte::session(*game.core).fieldOwner, &owner);
  core_test::ChannelLog log("fields");
  // Arming logs the field it was armed at and arms the core's turn clock; one turn then delivers
  // one field, and with no root the owner's counter reaches 1.
  owner.armHostClock();
  EXPECT_EQ(game_test::on(log, "fields"), std::vector<std::string>{"[fields] Test host field clock armed at field 0"});
  EXPECT_TRUE(game.core->hostTurnClock().armed());
  FieldOwner::hostTurnThunk(*game.core);
  EXPECT_EQ(owner.verticalBlanks(), 1u);
  EXPECT_EQ(owner.counter(), 1u);
}

// Arming a second time must stop the program.
void armTwice() {
  game_test::Title runtime;
  Game game{runtime};
  FieldOwner owner(game, {"Test", 0, 0}, nullptr);
  owner.armHostClock();
  owner.armHostClock();
}

// A turn with no published owner must stop the program.
void turnWithoutAnOwner() {
  game_test::Title runtime;
  Game game{runtime};
  FieldOwner::hostTurnThunk(*game.core);
}

TEST(FieldOwnerDeathTest, BrokenContractsOfTheHostClockStopTheProgram) {
  EXPECT_DEATH(armTwice(), "Test host field clock armed twice");
  EXPECT_DEATH(turnWithoutAnOwner(), "no title field owner is published for this Core");
}

}  // namespace
