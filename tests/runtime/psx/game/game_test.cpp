/*
 * Checks how a Game is built from a title runtime, wired to its devices, and torn down.
 * TracedTitle and TracedDriver push strings into one shared Events vector whenever the Game calls
 * them, along with what was already wired at that moment, so one comparison checks the whole build
 * and teardown order. The other cases cover the guest seed word, the CD controller's clock, the
 * dispatch generation, the host identity fallback, the abort when no frame driver is installed,
 * and that two Games keep separate machines and device bindings.
 */
#include "runtime/psx/game/game.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devices/gte/gte.h"
#include "quorin/log.h"
#include "devices/spu/spu.h"
#include "runtime/psx/audio/spu_device.h"
#include "runtime/psx/audio/xa_stream.h"
#include "runtime/psx/cd/cd_controller.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/executable_write.h"
#include "runtime/psx/cpu/gte.h"
#include "runtime/psx/frame/timing.h"
#include "runtime/psx/game/frame_driver.h"
#include "runtime/psx/game/host_identity.h"
#include "runtime/psx/game/mods.h"
#include "runtime/psx/game/title_session_state.h"
#include "runtime/psx/present/render_path.h"
#include "runtime/psx/render/render_state.h"
#include "tests/runtime/psx/core/machine_fixture.h"
#include "tests/support/bare_title.h"
#include "tests/support/log_capture.h"

namespace {

using Events = std::vector<std::string>;

// True only when a captured body equals `body` exactly; a line that merely contains it does not
// count.
bool logged(const test_support::LogCapture& log, const std::string& body) {
  const std::vector<std::string> bodies = log.bodies();
  return std::find(bodies.begin(), bodies.end(), body) != bodies.end();
}

// Records its own destruction, so the order test can see the session end after the frame driver.
class TracedSession final : public psx::game::TitleSessionState {
 public:
  explicit TracedSession(Events& events) : events_(events) {}
  ~TracedSession() override { events_.push_back("session ends"); }

 private:
  // Held by reference, so the Events vector must outlive the session; here it belongs to the
  // runtime, which outlives the Game.
  Events& events_;
};

// Notes, as it ends, what teardown had done before it.
class TracedDriver final : public psx::game::FrameDriver {
 public:
  TracedDriver(Game& game, Events& events, const test_support::LogCapture& log)
      : game_(game), events_(events), log_(log) {}
  // Runs its checks at the moment of destruction: whether the process-wide SPU block no longer
  // points at this Game's SPU state, and whether the disc shutdown report is already in the log.
  // The expected events need both to be true before this destructor runs.
  ~TracedDriver() override {
    events_.push_back("frame driver ends");
    if (SPU_CurState() != game_.spu().state()) events_.push_back("  SPU block released");
    // Searches the raw log lines by substring, not the exact bodies that logged() compares.
    const bool reported = std::any_of(log_.lines.begin(), log_.lines.end(), [](const std::string& line) {
      return line.find("[disc] disc hunk cache at shutdown") != std::string::npos;
    });
    if (reported) events_.push_back("  disc report logged");
  }
  void stepFrame(Core&, std::uint32_t) override {}
  bool pastBootPrefix() const override { return false; }

 private:
  Game& game_;
  Events& events_;
  const test_support::LogCapture& log_;
};

// A runtime that notes every question the Game asks it, and what the Game
// had wired by then.
class TracedTitle final : public test_support::BareTitle {
 public:
  explicit TracedTitle(const test_support::LogCapture& log) : log_(log) {}

  // Declares no title settings; only the point at which the Game asks is recorded.
  std::span<const psx::game::TitleIntSetting> titleIntSettings() const override {
    events.push_back("titleIntSettings");
    return {};
  }
  bool interpolates() const override {
    events.push_back("interpolates");
    return true;
  }
  // Each check adds an indented line only when it holds, so a line missing from the expected list
  // shows which wiring step had not happened before the session was created.
  std::unique_ptr<psx::game::TitleSessionState> createSession(Game& game) override {
    events.push_back("createSession");
    if (game.core->game == &game) events.push_back("  core owned");
    if (game.mods().initialised()) events.push_back("  mods initialised");
    if (game.core->mem_r32(0x80009010) == 1) events.push_back("  seed word set");
    if (game.xa().sourceDisc() == &game.disc() && game.xa().sourceController() == &game.cd()) {
      events.push_back("  CD chain connected");
    }
    return std::make_unique<TracedSession>(events);
  }
  // Checking the session here proves the Game creates the session before the frame driver.
  std::unique_ptr<psx::game::FrameDriver> createFrameDriver(Game& game) override {
    events.push_back("createFrameDriver");
    if (game.session() != nullptr) events.push_back("  session exists");
    // Binds the machine's SPU block, as running the machine would.
    game.spu().bind();
    return std::make_unique<TracedDriver>(game, events, log_);
  }

  // Mutable because the const overrides above also append to it.
  mutable Events events;

 private:
  const test_support::LogCapture& log_;
};

TEST(Game, BuildsWiresAndEndsInOrder) {
  test_support::LogCapture log;
  TracedTitle runtime(log);
  {
    // The Game lives in an inner scope, so its teardown events are recorded before the comparison
    // below.
    Game game{runtime};
    EXPECT_NE(game.session(), nullptr);
    EXPECT_EQ(&game.requireFrameDriver(), game.frameDriver());
  }
  // Settings and interpolation are asked first. The session is created with core, mods, seed word
  // and CD chain already in place, and then the frame driver. At teardown the SPU block is
  // released and the disc report logged before the driver ends, and the session ends last.
  EXPECT_EQ(runtime.events, (Events{"titleIntSettings", "interpolates", "createSession", "  core owned",
                                    "  mods initialised", "  seed word set", "  CD chain connected",
                                    "createFrameDriver", "  session exists", "frame driver ends",
                                    "  SPU block released", "  disc report logged", "session ends"}));
}

TEST(Game, SeedsTheGuestAndBindsTheCdClockWhenWired) {
  test_support::LogCapture log;
  test_support::BareTitle runtime;
  // The Game is built while the log capture is live, so its render path line is captured.
  Game game{runtime};
  EXPECT_TRUE(logged(log, "[render] render path: record"));
  EXPECT_EQ(game.core->renderPath, psx::present::RenderPath::kRecord);
  EXPECT_EQ(game.core->mem_r32(0x80009010), 1u);
  // Reset forgets the controller's clock; the one bound after it runs the
  // command to its interrupt.
  core_test::writeCdCommand(game, static_cast<std::uint8_t>(psx::cd::CdcCommand::kGetstat));
  // A Getstat command puts an event on this Game's timing; without a bound clock nothing would be
  // pending.
  ASSERT_TRUE(game.timing().ticksUntilDeviceEvent().has_value());
  // Advances exactly to each pending event until none is left, which carries the command through
  // to its interrupt.
  while (const std::optional<std::uint64_t> ticks = game.timing().ticksUntilDeviceEvent()) {
    game.timing().advanceGuestInstructionTicks(*ticks);
  }
  // After the command completes, the interrupt status word holds exactly 0x4 and no other bit.
  EXPECT_EQ(game.iStat, 0x4u);
}

TEST(Game, AdvancesTheDispatchEpochWhenWired) {
  test_support::BareTitle runtime;
  Game game{runtime};
  EXPECT_EQ(game.core->catalogGeneration, 2u);
}

TEST(Game, HostIdentityIsTheRuntimesOrEmpty) {
  class DeclaresIdentity final : public test_support::BareTitle {
   public:
    const psx::game::HostIdentity* hostIdentity() const override { return &identity; }
    psx::game::HostIdentity identity{.cardPath = "cards/title.mcd"};
  };
  test_support::BareTitle none;
  // A runtime without an identity yields a HostIdentity whose cardPath is empty.
  EXPECT_EQ(Game{none}.hostIdentity().cardPath, "");
  DeclaresIdentity declares;
  Game game{declares};
  // The addresses are compared, so the Game must return the runtime's own object and not a copy.
  EXPECT_EQ(&game.hostIdentity(), &declares.identity);
}

using GameDeathTest = testing::Test;

TEST_F(GameDeathTest, AbortsWhenTheRuntimeInstalledNoFrameDriver) {
  test_support::BareTitle runtime;
  Game game{runtime};
  // BareTitle installs no frame driver. The brackets are escaped because EXPECT_DEATH matches a
  // regular expression.
  EXPECT_DEATH(game.requireFrameDriver(), "\\[frame-loop:error\\] the title runtime installed no FrameDriver");
}

// The device cores work on one process-wide block each; a Game that ends
// unbinds its own block and leaves another machine's bound.
TEST(Game, EndingOneOfTwoGamesLeavesTheOthersDevicesBound) {
  // One device core as three hooks: bind a Game's block, get that Game's block, and read the
  // process-wide current block.
  struct Device {
    const char* name;
    std::function<void(Game&)> bind;
    std::function<const void*(Game&)> block;
    std::function<const void*()> current;
  };
  const Device devices[] = {
      {"GTE", [](Game& g) { g.core->gte().bind(); }, [](Game& g) -> const void* { return &g.core->gte().state; },
       [] { return static_cast<const void*>(GTE_CurState()); }},
      {"SPU", [](Game& g) { g.spu().bind(); }, [](Game& g) -> const void* { return g.spu().state(); },
       [] { return static_cast<const void*>(SPU_CurState()); }},
  };
  struct Case {
    const char* ends;
    bool bindingStays;
  };
  // bindingStays says whether the current binding should survive. Ending the unbound Game must
  // leave it alone. Ending the bound Game must unbind it without falling back to the other Game's
  // block.
  const Case cases[] = {{"the bound one", false}, {"the other one", true}};
  for (const Device& device : devices) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(device.name) + ", ending " + c.ends);
      test_support::BareTitle runtime;
      auto bound = std::make_unique<Game>(runtime);
      auto other = std::make_unique<Game>(runtime);
      // The other Game binds first and the second Game then takes over, so the later bind is the
      // current one.
      device.bind(*other);
      device.bind(*bound);
      const void* block = device.block(*bound);
      EXPECT_NE(block, device.block(*other));
      if (c.bindingStays) {
        other.reset();
        EXPECT_EQ(device.current(), block);
      } else {
        bound.reset();
        EXPECT_NE(device.current(), block);
        // After the bound Game ends, the current block matches neither Game, so ending a Game does
        // not rebind the earlier one.
        EXPECT_NE(device.current(), device.block(*other));
      }
    }
  }
}

TEST(Game, EachGameKeepsItsOwnMachine) {
  test_support::BareTitle runtime;
  Game first{runtime};
  Game second{runtime};
  // Writes 7 into the first machine's seed word; the second machine still reads its own 1.
  first.core->mem_w32(0x80009010, 7, psx::cpu::ExecutableWriteSource::kNative);
  EXPECT_EQ(second.core->mem_r32(0x80009010), 1u);
  // Each CD controller runs on its own machine's clock.
  core_test::writeCdCommand(first, static_cast<std::uint8_t>(psx::cd::CdcCommand::kGetstat));
  EXPECT_FALSE(second.timing().ticksUntilDeviceEvent().has_value());
  ASSERT_TRUE(first.timing().ticksUntilDeviceEvent().has_value());
  // Advancing only the second machine by 100000 ticks leaves both interrupt words at zero, so the
  // first machine's command waits on the first machine's own clock.
  second.timing().advanceGuestInstructionTicks(100'000);
  EXPECT_EQ(first.iStat | second.iStat, 0u);
  EXPECT_NE(&first.renderDevice, &second.renderDevice);
  // Each Game's render state draws to that same Game's render device.
  EXPECT_EQ(&first.renderState().device, &first.renderDevice);
}

}  // namespace
