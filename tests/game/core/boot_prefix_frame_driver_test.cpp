/*
 * Runs a synthetic title through the boot-prefix frame driver the way a title session runs it: the
 * executable admitted, VSync bound, and each frame one step of the frame-loop shell. After
 * initialize(), the driver runs the guest's boot prefix one field per step until it returns. From
 * then on it alternates a per-frame update and a draw, and the update's field wait ends a step.
 * The tests check step and field counts, what each step presents, and the bounds that end a run:
 * boot-prefix fields, turns without a field, and guest faults. They also check saving and loading
 * the driver's state and the reporting of declined draws, and that broken call orders stop the
 * program.
 */
#include "game/core/boot_prefix_frame_driver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "game/core/boot_prefix_runtime.h"
#include "runtime/psx/cpu/execution_control.h"
#include "runtime/psx/cpu/executable_write.h"
#include "runtime/psx/frame/frame_loop_shell.h"
#include "runtime/psx/frame/frame_presenter.h"
#include "runtime/psx/frame/pace_gate.h"
#include "runtime/psx/game/psx_exe.h"
#include "runtime/psx/hle/platform_hle.h"
#include "runtime/psx/hle/stock_libraries.h"
#include "runtime/psx/host/session_run.h"
#include "runtime/psx/platform/blob.h"
#include "runtime/psx/state/machine_state.h"
#include "tests/game/core/title_fixture.h"
#include "tests/runtime/psx/core/machine_fixture.h"
#include "tests/support/guest_fault.h"
#include "tests/support/log_capture.h"

namespace {

using game_test::TitleProgram;
using Lines = std::vector<std::string>;
using game_test::on;

// The synthetic title booted as a title session boots it: the executable
// admitted, VSync bound, the frame-loop contract checked. The driver is
// initialised by the test, after it set the program's counters.
struct TitleRun {
  // `atYield` serves the program's yield routine.
  explicit TitleRun(psx::cpu::NativeFunction atYield = yield) {
    const psx::cpu::PsxExeLoadResult loaded = runtime.admitExecutable(core, program.exe);
    EXPECT_TRUE(loaded.loaded) << loaded.error;
    vsync.bind(game);
    // Binds a native routine at the program's yield address, so each guest yield runs atYield.
    game.platform().bindStock(program.address(TitleProgram::kYield), atYield);
    shell.prepareProduct(game);
  }
  zolte::BootPrefixFrameDriver& driver() {
    return dynamic_cast<zolte::BootPrefixFrameDriver&>(game.requireFrameDriver());
  }
  std::uint32_t word(TitleProgram::Word which) { return program.word(core, which); }
  void setWord(TitleProgram::Word which, std::uint32_t value) { program.setWord(core, which, value); }
  // Steps through the frame-loop shell, which stops the program unless each
  // step presents exactly once.
  void steps(int count) {
    // Frame numbers start at 1 and go up by one each step.
    for (int i = 0; i < count; ++i) shell.step(core, ++frame);
  }
  // Vertical blanks run by the driver's field owner, one per field.
  std::uint64_t fields() { return driver().fieldOwner().verticalBlanks(); }

  static void yield(Core& core) {
    // Ends the current guest call as a cooperative yield, which hands control back to the step.
    psx::cpu::requestExecutionExit(core, psx::cpu::ExecutionExitReason::kCooperativeYield);
  }

  TitleProgram program = TitleProgram::read();
  game_test::SyntheticTitle runtime{program};
  Game game{runtime};
  Core& core = *game.core;
  psx::hle::StockVSync vsync{program.address(TitleProgram::kVSync), 0};
  psx::frame::FrameLoopShell shell;
  std::uint32_t frame = 0;
};

TEST(BootPrefixFrameDriver, RunsTheBootPrefixThenAnUpdateAndADrawPerFrame) {
  TitleRun run;
  run.setWord(TitleProgram::kBootFields, 3);
  core_test::ChannelLog log("boot-native");
  run.driver().initialize();
  // Each of the three boot fields ends a step while the prefix is still running.
  run.steps(3);
  EXPECT_FALSE(run.driver().pastBootPrefix());
  EXPECT_EQ(run.fields(), 3u);
  EXPECT_EQ(run.word(TitleProgram::kUpdates), 0u);
  run.steps(1);
  EXPECT_TRUE(run.driver().pastBootPrefix()) << "the prefix returns in the step after its last field";
  EXPECT_EQ(run.word(TitleProgram::kUpdates), 1u) << "and the first update runs in that step";
  // Steps now alternate: one runs an update to its field wait, and the next finishes it and draws.
  // Steps 4 to 12 therefore give 5 updates and 4 draws.
  run.steps(8);
  EXPECT_EQ(run.word(TitleProgram::kUpdates), 5u);
  EXPECT_EQ(run.word(TitleProgram::kDraws), 4u);
  // That is 3 boot fields plus 5 update waits.
  EXPECT_EQ(run.fields(), 8u) << "one field per update, at its wait";
  // One commit per step, 12 steps in all.
  EXPECT_EQ(run.game.framePresenter().commits(), 12u);
  EXPECT_EQ(on(log, "boot-native"),
            (Lines{fmt::format("[boot-native] Synthetic enters the retail boot prefix 0x{:08X}; fields follow the "
                               "guest clock",
                               run.program.address(TitleProgram::kBootPrefix)),
                   fmt::format("[boot-native] Synthetic's retail boot prefix returned after 3 field(s); the per-frame "
                               "update 0x{:08X} and draw 0x{:08X} now own each step",
                               run.program.address(TitleProgram::kFrameUpdate),
                               run.program.address(TitleProgram::kFrameDraw))}));
  EXPECT_FALSE(run.game.sessionRun().runEnded);
}

TEST(BootPrefixRuntime, StartsTheProgramNativelyThenEntersTheBootPrefix) {
  TitleRun run;
  run.setWord(TitleProgram::kBootFields, 1);
  run.runtime.startProgram(run.core);
  // After a native start, the return register holds the value the driver needs before it enters
  // the prefix.
  EXPECT_EQ(run.core.gpr[31], 0xDEAD0000u) << "the boot prefix can be entered";
  // One boot field in the first step, then the update in the second.
  run.steps(2);
  EXPECT_TRUE(run.driver().pastBootPrefix());
  EXPECT_EQ(run.word(TitleProgram::kUpdates), 1u);
}

TEST(BootPrefixFrameDriver, ABootPrefixThatReturnsAtOnceUpdatesInTheFirstStep) {
  TitleRun run;
  run.driver().initialize();
  run.steps(1);
  EXPECT_TRUE(run.driver().pastBootPrefix());
  EXPECT_EQ(run.word(TitleProgram::kUpdates), 1u);
  EXPECT_EQ(run.fields(), 1u);
}

TEST(BootPrefixFrameDriver, EndsTheRunWhenTheBootPrefixTakesItsFieldBound) {
  TitleRun run;
  // 5000 fields cannot finish within the bound of 1024 fields, so the 1024th step ends the run.
  run.setWord(TitleProgram::kBootFields, 5000);
  run.driver().initialize();
  run.steps(1023);
  EXPECT_FALSE(run.game.sessionRun().runEnded);
  core_test::ChannelLog log("frameloop");
  run.steps(1);
  EXPECT_TRUE(run.game.sessionRun().runEnded);
  EXPECT_THAT(on(log, "frameloop"),
              testing::ElementsAre(testing::MatchesRegex("\\[frameloop:error\\] Synthetic's boot prefix took 1024 "
                                                         "field\\(s\\) without returning \\(bound 1024\\) at "
                                                         "resume 0x800100[0-9A-F]{2}; ending the run")));
  // Once the run has ended, steps only present, so the field count stays at 1024.
  run.steps(2);
  EXPECT_EQ(run.fields(), 1024u) << "an ended boot only presents";
  EXPECT_FALSE(run.driver().pastBootPrefix());
}

TEST(BootPrefixFrameDriver, AStepEndsOnceAnUpdateTakesMoreFieldsThanTheClamp) {
  TitleRun run;
  // The first step ends at the update's fifth field, and each later step adds one field. The
  // update reaches 7 fields by the third step and draws in the fourth.
  run.setWord(TitleProgram::kExtraWaits, 6);
  run.driver().initialize();
  run.steps(1);
  EXPECT_EQ(run.fields(), 5u) << "the fifth field of the update ends the step";
  run.steps(1);
  EXPECT_EQ(run.fields(), 6u) << "the same update goes on, one field a step past the clamp";
  run.steps(1);
  EXPECT_EQ(run.fields(), 7u) << "its field wait";
  EXPECT_EQ(run.word(TitleProgram::kUpdates), 1u);
  EXPECT_EQ(run.word(TitleProgram::kDraws), 0u);
  run.steps(1);
  EXPECT_EQ(run.word(TitleProgram::kDraws), 1u);
}

// What each step presented, as the present-sequence log shows it: "-" for
// a step that held its fields, else the fields of its picture.
std::string presentedBySteps(TitleRun& run, int steps) {
  std::string out;
  for (int i = 0; i < steps; ++i) {
    core_test::ChannelLog log("presentseq");
    run.steps(1);
    // Stays "-" when the step logged no present carrying fields.
    std::string fields = "-";
    for (const std::string& line : on(log, "presentseq")) {
      const std::size_t at = line.find(" fields=");
      // at + 8 skips " fields=", which is 8 characters, and the count runs to the next '/'.
      if (at != std::string::npos) fields = line.substr(at + 8, line.find('/', at) - at - 8);
    }
    out += (out.empty() ? "" : " ") + fields;
  }
  return out;
}

// A frame drawn every n fields waits n times at the update's field wait.
// Each wait holds its field for the draw, which presents the frame's fields
// together; the fence still advances once a step. Past the clamp a wait
// presents what it holds, so an update that goes on waiting is still shown.
TEST(BootPrefixFrameDriver, AFrameHoldsTheFieldsOfItsWaitsForItsDraw) {
  struct Case {
    std::uint32_t bootFields;
    std::uint32_t waits;
    std::string presented;
  };
  // With 6 waits: the first four are held, and the fifth, past the clamp, presents its 5 fields.
  // The sixth holds one field, and the draw presents it. With 2 boot fields, each boot step
  // presents its single field before the update's waits begin.
  const Case cases[] = {
      {0, 1, "- 1 - 1 - 1"},
      {0, 2, "- - 2 - - 2"},
      {0, 4, "- - - - 4 - - - - 4"},
      {0, 6, "- - - - 5 - 1 - - - - 5 - 1"},
      {2, 2, "1 1 - - 2 - - 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} boot field(s), {} field(s) a frame", c.bootFields, c.waits));
    TitleRun run;
    psx::frame::PaceGate unpaced{false};
    run.game.paceGate = &unpaced;
    run.setWord(TitleProgram::kBootFields, c.bootFields);
    run.setWord(TitleProgram::kFrameWaits, c.waits);
    run.driver().initialize();
    // One step per token, and tokens are separated by single spaces.
    const int steps = static_cast<int>(std::count(c.presented.begin(), c.presented.end(), ' ')) + 1;
    EXPECT_EQ(presentedBySteps(run, steps), c.presented);
    // Every step commits once, whether it held its fields or presented them.
    EXPECT_EQ(run.game.framePresenter().commits(), static_cast<std::uint64_t>(steps));
  }
}

TEST(BootPrefixFrameDriver, EightFullTurnsWithoutAFieldAreAllowed) {
  TitleRun run;
  // Eight yields in one update stay within the allowance, so the second step still draws.
  run.setWord(TitleProgram::kYields, 8);
  run.driver().initialize();
  run.steps(2);
  EXPECT_EQ(run.word(TitleProgram::kDraws), 1u);
}

// A guest that holds the clock (spinning with its interrupts masked, say)
// would never see a field: its run ends, the program goes on.
TEST(BootPrefixFrameDriver, NineFullTurnsWithoutAFieldEndTheRun) {
  TitleRun run;
  // A ninth yield crosses the allowance, and the first step fails the guest.
  run.setWord(TitleProgram::kYields, 9);
  run.driver().initialize();
  core_test::ChannelLog log("frameloop");
  run.steps(1);
  EXPECT_TRUE(run.game.sessionRun().guestFailed);
  EXPECT_THAT(on(log, "frameloop"),
              testing::ElementsAre(testing::MatchesRegex(
                  "\\[frameloop:error\\] Synthetic step 1 ran 9 full turns without a field at resume 0x[0-9A-F]{8} "
                  "pc=0x[0-9A-F]{8}; the host clock is held, ending the run")));
  run.steps(2);
  EXPECT_EQ(run.word(TitleProgram::kDraws), 0u) << "an ended run only presents";
}

// Guest code failing at each stage of the boot ends the run, not the
// program: the start-up code's C library initialisation, the boot prefix
// itself, and the vertical-blank root a field runs.
TEST(BootPrefixRuntime, AGuestFaultAtEachBootStageEndsTheRun) {
  enum class Stage { kLibcInit, kBootPrefix, kRoot };
  struct Case {
    const char* name;
    Stage stage;
    bool started;
    std::string line;
  };
  const Case cases[] = {
      {"libcInit", Stage::kLibcInit, false,
       "[executor:error] native crt0 libc initialization required a completed guest call, but execution exited as "
       "fault at 0x8F000000"},
      {"boot prefix", Stage::kBootPrefix, true,
       "[frameloop:error] Synthetic: the guest call exited as fault: "},
      {"vertical-blank root", Stage::kRoot, true, "[fields:error] Synthetic guest vblank root 0x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TitleRun run;
    run.setWord(TitleProgram::kBootFields, 2);
    if (c.stage == Stage::kLibcInit) {
      // The synthetic start-up routine's call, the word before its break.
      const std::uint32_t crt0 = run.program.address(TitleProgram::kCrt0);
      std::uint32_t at = crt0;
      while (at < crt0 + 0x100 && run.core.mem_r32(at) != 0x0000000D) at += 4;
      const std::uint32_t call = run.core.mem_r32(at - 8);
      ASSERT_EQ(call >> 26, 3u) << "a jal";
      // A jal's target is the top 4 bits of its own address joined to its 26-bit field shifted
      // left by 2.
      test_support::placeGuestFault(run.core, (crt0 & 0xF0000000u) | (call & 0x03FFFFFFu) << 2);
    } else if (c.stage == Stage::kBootPrefix) {
      test_support::placeGuestFault(run.core, run.program.address(TitleProgram::kBootPrefix));
    } else {
      test_support::placeGuestFault(run.core, run.program.address(TitleProgram::kRootOnce));
      // Points the root word at the faulting routine, so the first field's vertical-blank root
      // runs it.
      run.core.mem_w32(game_test::kRootWord, run.program.address(TitleProgram::kRootOnce),
                       psx::cpu::ExecutableWriteSource::kMappedStore);
    }
    const test_support::LogCapture log;
    // A failed libc initialisation makes startProgram return false. The other stages start, then
    // fail during the steps.
    EXPECT_EQ(run.runtime.startProgram(run.core), c.started);
    if (c.started) run.steps(2);
    EXPECT_EQ(run.game.sessionRun().guestFailed, c.started) << "a start that fails is the session's to end";
    EXPECT_FALSE(run.driver().pastBootPrefix());
    std::size_t found = 0;
    // Exactly one captured line must begin with the stage's expected text.
    for (const std::string& body : log.bodies()) found += body.starts_with(c.line) ? 1 : 0;
    EXPECT_EQ(found, 1u) << c.line;
  }
}

// A guest call that stops with a fault (its own, or a native's it called)
// ends the run; the program goes on presenting until the session ends it.
TEST(BootPrefixFrameDriver, AGuestFaultEndsTheRunNotTheProgram) {
  // The yield routine now stops the guest call with a fault, so the update's first yield faults.
  TitleRun run([](Core& core) {
    psx::cpu::requestExecutionExit(core, {psx::cpu::ExecutionExitReason::kFault, 0, 0, "a guest fault"});
  });
  run.setWord(TitleProgram::kYields, 1);
  run.driver().initialize();
  core_test::ChannelLog log("frameloop");
  run.steps(1);
  EXPECT_TRUE(run.game.sessionRun().runEnded);
  EXPECT_THAT(on(log, "frameloop"),
              testing::Contains("[frameloop:error] Synthetic: the guest call exited as fault: a guest fault; ending "
                                "the run"));
  EXPECT_EQ(run.word(TitleProgram::kDraws), 0u);
  const std::uint64_t fields = run.fields();
  run.steps(2);
  EXPECT_EQ(run.fields(), fields) << "an ended run only presents";
}

TEST(BootPrefixFrameDriver, RefusesToEnterTheBootPrefixWithRaInsideRam) {
  TitleRun run;
  run.setWord(TitleProgram::kBootFields, 3);
  // Set before initialize(), so the refusal comes before any guest call and ends the run with no
  // field run.
  run.core.gpr[31] = 0x80010000;
  core_test::ChannelLog log("boot-native");
  run.driver().initialize();
  EXPECT_EQ(on(log, "boot-native"), Lines{"[boot-native:error] Synthetic: refusing to enter synthetic-step with `$r[31]` = 0x80010000 "
                              "inside guest RAM; the call would stop at an address it never reaches"});
  EXPECT_TRUE(run.game.sessionRun().runEnded);
  run.steps(2);
  EXPECT_EQ(run.fields(), 0u);
  EXPECT_EQ(run.word(TitleProgram::kBootFields), 3u) << "no guest code ran";
}

TEST(BootPrefixFrameDriver, ASaveStateResumesTheUpdateInProgress) {
  TitleRun run;
  run.driver().initialize();
  run.steps(1);
  ASSERT_EQ(run.word(TitleProgram::kUpdates), 1u);
  // Captured after one step, while the first update is still waiting at its field.
  psx::state::MachineState state(run.game);
  std::string error;
  std::optional<std::vector<std::uint8_t>> saved = state.capture(error);
  ASSERT_TRUE(saved) << error;
  run.steps(3);
  ASSERT_EQ(run.word(TitleProgram::kUpdates), 2u);
  ASSERT_EQ(run.word(TitleProgram::kDraws), 2u);

  const auto restored = state.restore(std::move(*saved), error);
  ASSERT_TRUE(restored) << error;
  // Restoring brings guest memory back as well, so the draw counter returns to 0.
  EXPECT_EQ(run.word(TitleProgram::kDraws), 0u);
  run.steps(1);
  EXPECT_EQ(run.word(TitleProgram::kUpdates), 1u) << "the update resumed at its wait, not entered again";
  EXPECT_EQ(run.word(TitleProgram::kDraws), 1u) << "and the draw followed in the same step";
}

TEST(BootPrefixFrameDriver, AStateBetweenUpdateAndDrawDrawsNext) {
  TitleRun run;
  run.driver().initialize();
  run.steps(2);
  ASSERT_EQ(run.word(TitleProgram::kDraws), 1u);
  // No call in progress; the state a step leaves when the update's last
  // field ends it just after the update returned.
  psx::platform::BlobWriter writer;
  std::string error;
  ASSERT_TRUE(run.driver().save(writer, error));
  std::vector<std::uint8_t> saved = writer.take();
  // Byte 0 is the phase and byte 1 the next loop call: 0 for an update, 1 for a draw.
  ASSERT_EQ(saved[1], 0) << "the next call is an update";
  saved[1] = 1;
  psx::platform::BlobReader reader(saved);
  ASSERT_TRUE(run.driver().load(reader, error)) << error;
  // restored() must follow a successful load; calling it without a load stops the program, as the
  // death test shows.
  run.driver().restored(run.core);
  run.steps(1);
  EXPECT_EQ(run.word(TitleProgram::kDraws), 2u);
  EXPECT_EQ(run.word(TitleProgram::kUpdates), 1u);
}

TEST(BootPrefixFrameDriver, RefusesDriverStatesThatNameNoState) {
  TitleRun run;
  run.driver().initialize();
  run.steps(1);
  psx::platform::BlobWriter writer;
  std::string error;
  run.driver().save(writer, error);
  std::vector<std::uint8_t> bytes = writer.take();
  struct Case {
    std::uint8_t phase, loopCall;
    std::size_t size;
    std::string error;
  };
  // Phase 2 and loop call 3 are out of range. The third case keeps phase 1 and loop call 0 but
  // cuts the blob to its first two bytes, so the guest call section cannot decode.
  const Case cases[] = {
      {2, 0, bytes.size(), "zolte.frame-driver: phase 2 and loop call 0 name no driver state"},
      {1, 3, bytes.size(), "zolte.frame-driver: phase 1 and loop call 3 name no driver state"},
      {1, 0, 2, "the guest call section is 2 bytes and did not decode (2 consumed)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    std::vector<std::uint8_t> blob(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(c.size));
    blob[0] = c.phase;
    blob[1] = c.loopCall;
    psx::platform::BlobReader reader(blob);
    EXPECT_FALSE(run.driver().load(reader, error));
    EXPECT_EQ(error, c.error);
  }
  run.steps(1);
  EXPECT_EQ(run.word(TitleProgram::kDraws), 1u) << "a refused load changes nothing";
}

TEST(BootPrefixFrameDriver, CountsDeclinedDrawsAndReportsThemByReason) {
  TitleRun run;
  run.driver().initialize();
  // The scene enters the state the title draws itself, so both draws in the next 4 steps are
  // declined for that reason.
  run.core.mem_w32(game_test::kSceneWord, game_test::kDeclinedState, psx::cpu::ExecutableWriteSource::kMappedStore);
  run.steps(4);
  // With the body's gate set, the one draw in the next 2 steps is declined for the gate.
  run.core.mem_w32(game_test::kBodyGateWord, 1, psx::cpu::ExecutableWriteSource::kMappedStore);
  run.steps(2);
  core_test::ChannelLog log("replay");
  run.runtime.reportRun(run.core);
  EXPECT_EQ(on(log, "replay"), (Lines{"[replay] run-end: 1 drawn frame(s) not replayed: the body's gate is set",
                                      "[replay] run-end: 2 drawn frame(s) not replayed: the title draws state 7 itself"}));
}

TEST(BootPrefixRuntime, AnswersFromItsFrameDriver) {
  TitleRun run;
  // The runtime's native state port, section name, version and replay frame all come from its
  // frame driver.
  EXPECT_EQ(run.runtime.nativeState(run.core), static_cast<psx::state::NativeStatePort*>(&run.driver()));
  EXPECT_EQ(run.driver().sectionName(), "zolte.frame-driver");
  EXPECT_EQ(run.driver().version(), 2u);
  EXPECT_EQ(run.runtime.replayFrame(run.core), &run.driver().replayFrame());
  run.driver().initialize();
  run.steps(1);
  // The first step only runs the update, so no frame is sealed as a cut.
  EXPECT_FALSE(run.runtime.sealedFrameIsCut(run.core)) << "the step drew nothing";
  run.steps(1);
  EXPECT_TRUE(run.runtime.sealedFrameIsCut(run.core)) << "the first drawn frame";
  run.steps(2);
  EXPECT_FALSE(run.runtime.sealedFrameIsCut(run.core)) << "the same scene again";
  run.core.mem_w32(game_test::kLevelWord, 2, psx::cpu::ExecutableWriteSource::kMappedStore);
  run.steps(2);
  // Changing the level word makes the next drawn frame a cut again.
  EXPECT_TRUE(run.runtime.sealedFrameIsCut(run.core)) << "another level";

  game_test::Title plain;
  Game driverless{plain};
  // A game whose runtime has no such driver always reports a cut and has no replay frame or native
  // state.
  EXPECT_TRUE(run.runtime.sealedFrameIsCut(*driverless.core));
  EXPECT_EQ(run.runtime.replayFrame(*driverless.core), nullptr);
  EXPECT_EQ(run.runtime.nativeState(*driverless.core), nullptr);
}

void initializeTwice() {
  TitleRun run;
  run.driver().initialize();
  run.driver().initialize();
}

void stepBeforeInitializing() {
  TitleRun run;
  run.driver().stepFrame(run.core, 5);
}

void restoreWithoutLoading() {
  TitleRun run;
  run.driver().restored(run.core);
}

void clampOfOne() {
  TitleRun run;
  // A clamp of 1 is rejected. The second Game is built after the change, so its driver sees that
  // clamp.
  run.runtime.facts.frameDeltaClamp = 1;
  Game game{run.runtime};
  dynamic_cast<zolte::BootPrefixFrameDriver&>(game.requireFrameDriver()).initialize();
}

TEST(BootPrefixFrameDriverDeathTest, BrokenContractsStopTheProgram) {
  // EXPECT_DEATH runs each helper in a child process and matches what it writes to stderr against
  // the message.
  EXPECT_DEATH(initializeTwice(), "Synthetic frame driver initialized twice");
  EXPECT_DEATH(stepBeforeInitializing(), "Synthetic step 5 ran before boot initialization");
  EXPECT_DEATH(restoreWithoutLoading(), "zolte.frame-driver: restored without a loaded driver state");
  EXPECT_DEATH(clampOfOne(), "Synthetic names no frame delta clamp");
}

}  // namespace
