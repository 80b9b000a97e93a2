/*
 * Tests FrameLoopShell and FieldTurn, which run one product frame of a booted title. A Title binds
 * the stock VSync into its Game and then has the shell prepare it. After that, each shell.step
 * binds the stepped Core and its Game's SPU, MDEC, XA and GTE state as the current devices, powers
 * them on first use, and calls the title's frame driver. The driver must advance the presenter's
 * fence exactly once a step. The death tests show that a step without preparation, a missing
 * driver or VSync, or a Core with no Game stops the process with a named reason.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "devices/gte/gte.h"
#include "quorin/log.h"
#include "runtime/psx/audio/spu_device.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/audio/xa_stream.h"
#include "runtime/psx/config/runtime_override.h"
#include "runtime/psx/cpu/gte.h"
#include "runtime/psx/debug/bug_report_session.h"
#include "runtime/psx/debug/dbg_server.h"
#include "runtime/psx/frame/field_turn.h"
#include "runtime/psx/frame/frame_loop_shell.h"
#include "runtime/psx/frame/frame_presenter.h"
#include "runtime/psx/game/frame_driver.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/game/game_runtime.h"
#include "runtime/psx/hle/stock_libraries.h"
#include "runtime/psx/movie/mdec_device.h"
#include "tests/runtime/psx/core/machine_fixture.h"
#include "tests/support/bare_title.h"
#include "tests/support/temp_dir.h"

namespace {

using core_test::ChannelLog;
using psx::frame::FieldTurn;
using psx::frame::FrameLoopShell;
using Lines = std::vector<std::string>;

// Commits as many frames per step as it is told, saying so on "driver".
class CountingDriver final : public psx::game::FrameDriver {
 public:
  explicit CountingDriver(Game& game) : game_(game) {}
  // Logs the frame number on the "driver" channel, then commits the set number of frames. Any
  // count but 1 breaks the shell's one-fence-a-step check.
  void stepFrame(Core&, std::uint32_t frame) override {
    quorin::debug("driver", "stepFrame {}", frame);
    for (int i = 0; i < commits; ++i) game_.framePresenter().commitUnpresented();
  }
  bool pastBootPrefix() const override { return true; }

  int commits = 1;

 private:
  Game& game_;
};

class DrivenTitle final : public test_support::BareTitle {
 public:
  std::unique_ptr<psx::game::FrameDriver> createFrameDriver(Game& game) override {
    return std::make_unique<CountingDriver>(game);
  }
};

class DriverlessTitle final : public test_support::BareTitle {};

// The stock VSync that every prepared Game binds. Without it, prepareProduct refuses guest
// execution.
constexpr psx::hle::StockVSync kVSync{0x80030000, 0x80001000};

// A booted title: its VSync bound and the frame-loop contract checked.
struct Title {
  // The binding has to come before prepareProduct, which checks for a measured VSync address.
  explicit Title(FrameLoopShell& shell) {
    kVSync.bind(game);
    shell.prepareProduct(game);
  }
  // The static_cast holds because DrivenTitle only ever creates a CountingDriver.
  CountingDriver& driver() { return static_cast<CountingDriver&>(game.requireFrameDriver()); }

  DrivenTitle runtime;
  Game game{runtime};
  Core& core = *game.core;
};

// The test runs inside a temp dir, so the screenshot written on a relative path lands there.
// CORVANE_SHOT_AT is set only across prepareProduct, yet the capture still happens at each step.
// The working directory is restored before the checks, so a failing check cannot leave the process
// in the temp dir.
TEST(FrameLoopShell, StepsTheDriverOnTheBoundMachineAndCapturesTheDisplay) {
  test_support::TempDir dir;
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  ASSERT_TRUE(psx::config::set_runtime("CORVANE_SHOT_AT", "0"));
  FrameLoopShell shell;
  Title title(shell);
  ASSERT_TRUE(psx::config::clear_runtime("CORVANE_SHOT_AT"));
  EXPECT_TRUE(title.game.productPrepared);
  ChannelLog log("driver");
  shell.step(title.core, 7);
  shell.step(title.core, 8);
  std::filesystem::current_path(previous);
  // Nothing was built, so the listed first picture is captured after each step.
  const std::string arm = "[shot] present 0 -> arming display capture to scratch/screenshots/shot_0.ppm";
  const std::string wrote = "[gpu_shot] wrote scratch/screenshots/shot_0.ppm (320x240 @ 0,0)";
  EXPECT_EQ(log.take(), (Lines{"[driver] stepFrame 7", arm, wrote, "[driver] stepFrame 8", arm, wrote}));
  // A step binds the whole machine: the shell's and the Game's running core, the SPU, MDEC and XA
  // instances, the GTE state, and power to the devices. One commit per step gives 2 commits.
  EXPECT_EQ(shell.boundCore(), &title.core);
  EXPECT_EQ(title.game.runningCore, &title.core);
  EXPECT_EQ(title.game.spu().machine, &title.core);
  EXPECT_EQ(SpuDevice::current(), &title.game.spu());
  EXPECT_EQ(MdecDevice::bound(), &title.game.mdec());
  EXPECT_EQ(psx::audio::XaStream::bound(), &title.game.xa());
  EXPECT_TRUE(title.game.spu().powered);
  EXPECT_TRUE(title.game.mdec().powered);
  EXPECT_EQ(GTE_CurState(), &title.core.gte().state);
  EXPECT_EQ(title.game.framePresenter().commits(), 2u);
}

// A second Title's devices stay off until it is stepped itself. Stepping the first again moves
// every binding back, while the second Game keeps its own running core.
TEST(FrameLoopShell, RebindsEachMachineItStepsAndPowersItsDevicesOnce) {
  FrameLoopShell shell;
  Title first(shell);
  Title second(shell);
  shell.step(first.core, 1);
  EXPECT_FALSE(second.game.spu().powered);
  EXPECT_FALSE(second.game.mdec().powered);
  shell.step(second.core, 1);
  EXPECT_EQ(GTE_CurState(), &second.core.gte().state);
  EXPECT_EQ(SpuDevice::current(), &second.game.spu());
  EXPECT_EQ(MdecDevice::bound(), &second.game.mdec());
  EXPECT_EQ(psx::audio::XaStream::bound(), &second.game.xa());
  EXPECT_TRUE(second.game.spu().powered);
  EXPECT_TRUE(second.game.mdec().powered);
  shell.step(first.core, 2);
  EXPECT_EQ(GTE_CurState(), &first.core.gte().state);
  EXPECT_EQ(SpuDevice::current(), &first.game.spu());
  EXPECT_EQ(MdecDevice::bound(), &first.game.mdec());
  EXPECT_EQ(psx::audio::XaStream::bound(), &first.game.xa());
  EXPECT_EQ(shell.boundCore(), &first.core);
  EXPECT_EQ(second.game.runningCore, &second.core);
}

// Forgetting a core that is not bound leaves the binding; forgetting the bound one clears it to
// null.
TEST(FrameLoopShell, ForgetsOnlyTheMachineItHasBound) {
  FrameLoopShell shell;
  Title first(shell);
  Title second(shell);
  shell.bindRunningCore(first.core);
  shell.forgetCore(second.core);
  EXPECT_EQ(shell.boundCore(), &first.core);
  shell.forgetCore(first.core);
  EXPECT_EQ(shell.boundCore(), nullptr);
}

// A paused debug server lets the one field it owes run and drops stepFrames to 0. A pending bug
// report opens its draft file at beginField and clears the request. Only the driver and snapshot
// lines reach the log.
TEST(FieldTurn, OpensAndClosesEachField) {
  FrameLoopShell shell;
  Title title(shell);
  // A paused machine with one field to let through runs it.
  DbgServer& debug = title.core.requireGame().dbgServer();
  debug.paused = true;
  debug.stepFrames = 1;
  // A report asked for opens its draft at the field boundary.
  test_support::TempDir reports;
  ASSERT_TRUE(psx::config::set_runtime("CORVANE_BUG_REPORT_DIR", reports.path()));
  psx::debug::BugReportSession& report = title.core.requireGame().bugReport();
  report.request();
  ChannelLog log("bugreport,snap,driver");
  FieldTurn::beginField(title.core);
  EXPECT_EQ(debug.stepFrames, 0);
  EXPECT_FALSE(report.requested());
  EXPECT_EQ(test_support::entryNames(reports.path()).size(), 1u) << "the draft";
  shell.step(title.core, 12);
  FieldTurn::endField(title.core, 12);
  // The snapshotter's first tick reads its schedule.
  EXPECT_EQ(log.take(), (Lines{"[driver] stepFrame 12",
                               fmt::format("[snap] scheduled 0 frame(s), every=0, max=8 (kill -USR1 {})", getpid())}));
  // Runs only when every ASSERT above passed, since a failed ASSERT returns from the test early.
  psx::config::clear_runtime("CORVANE_BUG_REPORT_DIR");
}

// Each helper below breaks one contract; the death tests run it in a child process and match its
// fatal message.
void stepCommitting(int commits) {
  FrameLoopShell shell;
  Title title(shell);
  title.driver().commits = commits;
  shell.step(title.core, 7);
}

void stepUnprepared() {
  FrameLoopShell shell;
  DrivenTitle runtime;
  Game game(runtime);
  shell.step(*game.core, 1);
}

void prepareWithoutADriver() {
  FrameLoopShell shell;
  DriverlessTitle runtime;
  Game game(runtime);
  kVSync.bind(game);
  shell.prepareProduct(game);
}

void prepareWithoutAVSync() {
  FrameLoopShell shell;
  DrivenTitle runtime;
  Game game(runtime);
  shell.prepareProduct(game);
}

// Builds a Core straight from the runtime with no Game around it, so anything that needs a bound
// Game dies.
template <typename Enter>
void enterWithoutAGame(Enter enter) {
  DrivenTitle runtime;
  Core core(runtime);
  enter(core);
}

// Zero commits and two commits are caught the same way, with the count quoted in the message.
TEST(FrameLoopShellDeathTest, StepMustAdvanceThePresentationFenceExactlyOnce) {
  EXPECT_DEATH(stepCommitting(0),
               "FrameDriver violated the native frame contract at frame 7: presentation fence advanced 0 time\\(s\\), "
               "expected exactly 1");
  EXPECT_DEATH(stepCommitting(2),
               "FrameDriver violated the native frame contract at frame 7: presentation fence advanced 2 time\\(s\\), "
               "expected exactly 1");
}

TEST(FrameLoopShellDeathTest, BrokenContractsStopTheProcess) {
  EXPECT_DEATH(stepUnprepared(),
               "product frame step ran before FrameLoopShell::prepareProduct; title overrides may have displaced the "
               "mandatory VSync trap");
  EXPECT_DEATH(prepareWithoutADriver(), "the title runtime installed no FrameDriver");
  EXPECT_DEATH(prepareWithoutAVSync(), "no measured VSync address; refusing guest execution");
  EXPECT_DEATH(enterWithoutAGame([](Core& core) { FrameLoopShell().step(core, 1); }), "frame step has no bound Game");
  EXPECT_DEATH(enterWithoutAGame([](Core& core) { FieldTurn::beginField(core); }),
               "the field turn has no bound Game; refusing to pump host services");
}

}  // namespace
