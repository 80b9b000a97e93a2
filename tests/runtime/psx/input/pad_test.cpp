/*
 * Drives the Pad through the PadMachine harness: forced-input runtime knobs, player-input
 * suppression, buttons injected as if from a controller, debugger hotkeys, phase-keyed recording,
 * and resuming from a recording file. Other tests check that a button held as the pad starts
 * produces no press edge, run a guest image's BIOS pad service, and check where StockPadBuffers
 * write the two port records in RAM. Masks are active low, so pressed() inverts a button set, and
 * each delivered record is two bytes 0x00, 0x41 followed by the mask's low byte and then its high
 * byte.
 */
#include "runtime/psx/input/pad.h"

#include <array>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "runtime/psx/config/runtime_override.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/executable_write.h"
#include "runtime/psx/cpu/execution_budget.h"
#include "runtime/psx/cpu/execution_result.h"
#include "runtime/psx/cpu/guest_call.h"
#include "runtime/psx/debug/bug_report_session.h"
#include "runtime/psx/debug/dbg_server.h"
#include "runtime/psx/hle/hle.h"
#include "runtime/psx/input/pad_bindings.h"
#include "runtime/psx/input/pad_delivery.h"
#include "runtime/psx/input/pad_recording.h"
#include "tests/runtime/psx/core/machine_fixture.h"
#include "tests/runtime/psx/input/pad_machine.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace psx::input {
namespace {

using input_test::KnobScope;
using input_test::PadMachine;
using Record = std::array<std::uint8_t, 4>;

// A set bit means released, so pressed(kPadCross) clears only Cross's bit, giving 0xBFFF in the
// records below.
constexpr std::uint16_t pressed(std::uint16_t buttons) { return static_cast<std::uint16_t>(~buttons); }
constexpr std::uint16_t kCircle = pressed(kPadCircle);  // the key L, held in the forcing cases

TEST(Pad, ForcedInputPulsesHoldsAndStops) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, std::string>> knobs;
    std::vector<std::pair<int, std::uint16_t>> masks;  // field, port-1 mask
  };
  // The expected masks give the pulse a 32-field period: fields 0 to 7 on and 8 to 31 off, then
  // again from 32. While forcing is active the held L key does not show on the port.
  const Case cases[] = {
      {"pulse 8 on, 24 off",
       {{"CORVANE_FORCE_BUTTONS", "BFFF"}},
       {{0, 0xBFFF}, {7, 0xBFFF}, {8, 0xFFFF}, {31, 0xFFFF}, {32, 0xBFFF}, {39, 0xBFFF}, {40, 0xFFFF}, {64, 0xBFFF}}},
      {"hold from field 100",
       {{"CORVANE_FORCE_HOLD", "FFF7"}, {"CORVANE_FORCE_HOLD_AT", "100"}},
       {{0, 0xFFFF}, {8, 0xFFFF}, {99, 0xFFFF}, {100, 0xFFF7}, {139, 0xFFF7}}},
      {"negative hold-from counts as 0",
       {{"CORVANE_FORCE_HOLD", "fff7"}, {"CORVANE_FORCE_HOLD_AT", "-5"}},
       {{0, 0xFFF7}}},
      {"a hold of FFFF never holds", {{"CORVANE_FORCE_HOLD", "FFFF"}}, {{0, 0xFFFF}, {8, 0xFFFF}, {139, 0xFFFF}}},
      {"pulse until the hold starts",
       {{"CORVANE_FORCE_BUTTONS", "BFFF"}, {"CORVANE_FORCE_HOLD", "FFF7"}, {"CORVANE_FORCE_HOLD_AT", "16"}},
       {{0, 0xBFFF}, {8, 0xFFFF}, {16, 0xFFF7}, {32, 0xFFF7}}},
      {"stop at 50 gives the keyboard back",
       {{"CORVANE_FORCE_BUTTONS", "BFFF"}, {"CORVANE_FORCE_STOP_AT", "50"}},
       {{0, 0xBFFF}, {49, 0xFFFF}, {50, kCircle}, {64, kCircle}}},
      {"stop at 0 never starts", {{"CORVANE_FORCE_BUTTONS", "BFFF"}, {"CORVANE_FORCE_STOP_AT", "0"}}, {{0, kCircle}}},
      {"a mask over 16 bits is refused", {{"CORVANE_FORCE_BUTTONS", "12345"}}, {{0, kCircle}, {8, kCircle}}},
      {"text that is not hex is refused", {{"CORVANE_FORCE_HOLD", "start"}}, {{0, kCircle}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Knobs are set before the machine is built and cleared at the end of each case, so no case's
    // settings reach the next one.
    for (const auto& [name, value] : c.knobs) EXPECT_TRUE(psx::config::set_runtime(name, value));
    PadMachine machine;
    machine.key("L", InjectedPress::kDown);
    const std::vector<std::uint16_t> masks = machine.fields(140);
    for (const auto& [field, mask] : c.masks) EXPECT_EQ(masks[field], mask) << "field " << field;
    for (const auto& [name, value] : c.knobs) psx::config::clear_runtime(name);
  }
}

TEST(Pad, RefusedForcedMaskIsReported) {
  // Five hex digits do not fit in 16 bits, so the mask is logged as an error once and ignored.
  KnobScope knobs{{"CORVANE_FORCE_BUTTONS", "12345"}};
  PadMachine machine;
  test_support::LogCapture log;
  machine.fields(1);
  EXPECT_EQ(log.bodies(),
            std::vector<std::string>{"[cfg:error] CORVANE_FORCE_BUTTONS='12345' is not a hex pad mask; ignored"});
}

TEST(Pad, SuppressedInputDeliversNothingPressedOnBothPorts) {
  KnobScope knobs{{"CORVANE_FORCE_BUTTONS", "BFFF"}};
  PadMachine machine;
  machine.title.ports = 2;
  // With suppression on, both ports report nothing pressed (low and high bytes 0xFF), even though
  // a forced mask and a held key are both present.
  machine.pad.setPlayerInputSuppressed(true);
  machine.key("L", InjectedPress::kDown);
  machine.fields(1);
  ASSERT_EQ(machine.title.deliveries.size(), 1u);
  EXPECT_EQ(machine.title.deliveries[0].port1, (Record{0x00, 0x41, 0xFF, 0xFF}));
  EXPECT_EQ(machine.title.deliveries[0].port2, (Record{0x00, 0x41, 0xFF, 0xFF}));

  // Injection takes the buttons, the press kind, a count of pad frames and a zero-based port.
  // While suppressed a tap is refused, but a release is still accepted.
  EXPECT_EQ(machine.pad.injectButtons(kPadCross, InjectedPress::kTap, 2, 0),
            "pad: this Game does not hold the player's input; nothing was pressed");
  EXPECT_EQ(machine.pad.injectButtons(kPadCross, InjectedPress::kUp, 1, 0), "gamepad a up");

  machine.pad.setPlayerInputSuppressed(false);
  EXPECT_EQ(machine.pad.injectButtons(kPadCross, InjectedPress::kTap, 2, 1), "gamepad port 2 a tap for 2 pad frame(s)");
}

TEST(Pad, InjectedButtonsReachOnlyThePortsTheTitleReads) {
  PadMachine machine;
  // The title reads one port by default, so zero-based port 1 (port 2) is refused.
  EXPECT_EQ(machine.pad.injectButtons(kPadCross, InjectedPress::kDown, 1, 1),
            "pad: this title reads 1 controller port(s); port 2 was not pressed");
  EXPECT_EQ(machine.pad.injectButtons(kPadCross | kPadStart, InjectedPress::kTap, 2, 0),
            "gamepad start tap for 2 pad frame(s); gamepad a tap for 2 pad frame(s)");
  // The tap lasts two pad frames, so the first two fields show both buttons held and the third
  // shows them released.
  EXPECT_EQ(machine.fields(3),
            (std::vector<std::uint16_t>{pressed(kPadCross | kPadStart), pressed(kPadCross | kPadStart), kPadReleased}));
}

TEST(Pad, HotkeysPauseStepAndAskForABugReport) {
  PadMachine machine;
  DbgServer& debug = machine.game.dbgServer();
  // Each tap is a key down and a key up, each followed by one field, since hotkeys act on the
  // polled edge.
  const auto tap = [&](const char* key) {
    machine.key(key, InjectedPress::kDown);
    machine.fields(1);
    machine.key(key, InjectedPress::kUp);
    machine.fields(1);
  };
  tap("P");
  EXPECT_TRUE(debug.paused);
  tap(".");
  tap(".");
  EXPECT_TRUE(debug.paused);
  // While paused, each '.' adds one frame to step; unpausing with P brings the count back to 0.
  EXPECT_EQ(debug.stepFrames, 2);
  tap("P");
  EXPECT_FALSE(debug.paused);
  EXPECT_EQ(debug.stepFrames, 0);
  EXPECT_FALSE(machine.game.bugReport().requested());
  tap("B");
  EXPECT_TRUE(machine.game.bugReport().requested());

  // Held over a suppressed stretch, an edge waits for the Game to hold the
  // input again.
  machine.pad.setPlayerInputSuppressed(true);
  tap("P");
  EXPECT_FALSE(debug.paused);
  machine.pad.setPlayerInputSuppressed(false);
  // The P edge that came during suppression is kept and acts on the first poll after suppression
  // ends.
  machine.pad.pollHostInput();
  EXPECT_TRUE(debug.paused);
}

TEST(Pad, RecordsTheTitlesPhaseAndDeliversEachField) {
  PadMachine machine;
  // The title's phase at each field becomes the segment key: two fields at 0x42 with K (Cross)
  // held, then one at 0x43 released.
  machine.title.phase = 0x42;
  machine.key("K", InjectedPress::kDown);
  machine.fields(2);
  machine.title.phase = 0x43;
  machine.key("K", InjectedPress::kUp);
  machine.fields(1);
  const PadRecording& recording = machine.pad.recordReplay().recording();
  ASSERT_EQ(recording.segments().size(), 2u);
  EXPECT_EQ(recording.segments()[0].phase, 0x42u);
  EXPECT_EQ(recording.segments()[0].runs, (std::vector<PadRun>{{pressed(kPadCross), 2}}));
  EXPECT_EQ(recording.segments()[1].runs, (std::vector<PadRun>{{kPadReleased, 1}}));
  ASSERT_EQ(machine.title.deliveries.size(), 3u);
  // Cross pressed is 0xBFFF, delivered low byte first as 0xFF, 0xBF. Port 2 has no pad because the
  // title reads one port.
  EXPECT_EQ(machine.title.deliveries[0].port1, (Record{0x00, 0x41, 0xFF, 0xBF}));
  EXPECT_FALSE(machine.title.deliveries[0].port2HasPad);
  // init() puts the port mask back to released whatever was held before.
  machine.pad.init();
  EXPECT_EQ(machine.pad.portOneMask(), kPadReleased);
}

TEST(Pad, NothingIsDeliveredWhileTheGuestKeepsTheBiosPadServiceOff) {
  PadMachine machine;
  // The BIOS pad service is initialised but not started, so no record is delivered to the title,
  // while the SIO0 answer still follows the held key.
  machine.game.hle().padInitialised = 1;
  machine.game.hle().padStarted = 0;
  machine.key("Return", InjectedPress::kDown);
  machine.fields(2);
  EXPECT_TRUE(machine.title.deliveries.empty());
  EXPECT_EQ(machine.pad.portOneMask(), pressed(kPadStart)) << "what the SIO0 port answers";
}

// A button held as the pad starts (a new machine, a boot, a loaded state)
// was pressed before it, as the key that leaves a game or the selector is:
// it counts as pressed only once released and pressed again, from the
// keyboard or a controller alike.
TEST(Pad, AButtonHeldAsThePadStartsIsNoNewPress) {
  enum class Start { kNewMachine, kBoot, kLoadedState };
  struct Case {
    const char* name;
    Start start;
    std::uint16_t button;
    std::function<void(PadMachine&, InjectedPress)> press;
  };
  const auto key = [](const char* name) {
    return [name](PadMachine& machine, InjectedPress press) { machine.key(name, press); };
  };
  const auto controller = [](std::uint16_t button) {
    return [button](PadMachine& machine, InjectedPress press) { machine.pad.injectButtons(button, press, 1, 0); };
  };
  const Case cases[] = {
      {"Return as a new machine starts", Start::kNewMachine, kPadStart, key("Return")},
      {"Cross on a controller as a new machine starts", Start::kNewMachine, kPadCross, controller(kPadCross)},
      {"Return across a boot", Start::kBoot, kPadStart, key("Return")},
      // The state holds nothing; the player holds Cross as it loads.
      {"Cross across a loaded state", Start::kLoadedState, kPadCross, controller(kPadCross)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PadMachine machine;
    // Serves one field and returns the buttons that became newly pressed in it.
    const auto field = [&] {
      machine.pad.serviceFrame();
      return machine.pad.pressedEdges();
    };
    if (c.start != Start::kNewMachine) {
      // A field served with nothing held first, so the button goes down on a pad that has already
      // run.
      EXPECT_EQ(field(), 0) << "served with nothing held";
    }
    c.press(machine, InjectedPress::kDown);
    if (c.start == Start::kBoot) machine.pad.init();
    // The loaded state holds nothing pressed, while the player keeps the button down.
    if (c.start == Start::kLoadedState) machine.pad.restoreButtons(kPadReleased);
    EXPECT_EQ(field(), 0);
    // The title sees the held level, but pressedEdges stays 0 until the button is released and
    // pressed again, and that edge lasts one field.
    EXPECT_EQ(machine.pad.portOneMask(), pressed(c.button)) << "the title sees the button held";
    EXPECT_EQ(field(), 0);
    c.press(machine, InjectedPress::kUp);
    EXPECT_EQ(field(), 0);
    c.press(machine, InjectedPress::kDown);
    EXPECT_EQ(field(), c.button) << "pressed again";
    EXPECT_EQ(field(), 0);
  }
}

// A resume drives the port from the recording, unpaced, with the right stick
// held at rest, and then gives the pad back.
TEST(Pad, ResumeOwnsThePortUntilItHandsOver) {
  test_support::TempDir dir;
  PadRecording recording;
  for (std::uint16_t mask : {pressed(kPadCross), pressed(kPadCross), pressed(kPadStart)}) {
    recording.append({kUnkeyedPhase, mask});
  }
  const std::vector<std::uint8_t> bytes = recording.encode();
  test_support::writeText(dir.file("r.pad"), std::string(bytes.begin(), bytes.end()));
  KnobScope knobs{{"CORVANE_PAD_RESUME", dir.file("r.pad")}};
  PadMachine machine;
  // With a resume file set, the machine's pace gate is the pad's own, which the replay turns off
  // and back on.
  EXPECT_EQ(machine.game.paceGate, &machine.pad.paceGate());
  machine.key("L", InjectedPress::kDown);
  // A held key and a right-stick value, both of which must be hidden while the replay owns the
  // port.
  machine.game.hostInput().injection().gamepadAxis("rightx", 30000);
  // The first field's poll comes before the session is configured.
  EXPECT_EQ(machine.fields(2), (std::vector<std::uint16_t>{pressed(kPadCross), pressed(kPadCross)}));
  EXPECT_FALSE(machine.game.paceGate->paced);
  EXPECT_EQ(machine.pad.rightStick().x, 0);
  EXPECT_EQ(machine.pad.injectButtons(kPadCross, InjectedPress::kDown, 1, 0),
            "pad: a pad replay owns the guest's input; nothing was pressed");
  // The third recorded frame (Start) ends the replay. On the next field the keyboard's held L
  // shows as Circle, pacing is back on and the stick shows its value again.
  EXPECT_EQ(machine.fields(2), (std::vector<std::uint16_t>{pressed(kPadStart), kCircle}));
  EXPECT_TRUE(machine.game.paceGate->paced);
  EXPECT_EQ(machine.pad.rightStick().x, 30000);
}

// The BIOS pad service at work for a game that reads its pads from the
// buffers it gave InitPad: every field while started, never past a buffer's
// size, and not at all once stopped.
TEST(Pad, BiosFillsTheBuffersGivenToInitPadEveryFieldWhileStarted) {
  // The enumerators index the guest image's table of routine addresses, at base + 4 × routine, so
  // their order must match that table.
  enum Routine : std::uint32_t { kHalt, kStartPads, kStopPads, kPressed };
  constexpr std::uint32_t kPort1 = 0x80100000;
  constexpr std::uint32_t kPort2 = 0x80100100;
  // Every buffer byte starts at this value, so any byte the service writes stands out.
  constexpr std::uint8_t kUntouched = 0x5A;
  PadMachine machine;
  Core& core = machine.core;
  const std::uint32_t base =
      core_test::loadGuestImage(core, std::string(GUEST_DIR) + "/psx_input_pad_bios.exe", "pad bios").base;
  const auto call = [&](Routine routine, std::vector<std::uint32_t> arguments) {
    // The return address is set to the halt routine, so the guest call returns through it within
    // the budget; the result is read from register 2.
    core.gpr[31] = core.mem_r32(base + 4 * kHalt);
    const psx::cpu::ExecutionResult result = psx::cpu::dispatchGuestWithArguments(
        core, core.mem_r32(base + 4 * routine), arguments, psx::cpu::ExecutionBudget{100'000, 100});
    EXPECT_TRUE(result.returned()) << result.message;
    return core.gpr[2];
  };
  const auto bytes = [&](std::uint32_t address) {
    std::vector<std::uint8_t> out;
    for (std::uint32_t i = 0; i < 6; ++i) out.push_back(core.mem_r8(address + i));
    return out;
  };
  for (std::uint32_t i = 0; i < 6; ++i) {
    core.mem_w8(kPort1 + i, kUntouched, psx::cpu::ExecutableWriteSource::kNative);
    core.mem_w8(kPort2 + i, kUntouched, psx::cpu::ExecutableWriteSource::kNative);
  }

  // Each buffer is given 0x22 bytes, but a field writes only the 4-byte record to port 1 and a
  // single 0xFF byte to port 2, which has no pad.
  call(kStartPads, {kPort1, 0x22, kPort2, 0x22});
  machine.key("K", InjectedPress::kDown);
  machine.fields(1);
  EXPECT_EQ(call(kPressed, {kPort1}), kPadCross);
  // With no pad in port 2 the routine answers all bits set rather than a button set.
  EXPECT_EQ(call(kPressed, {kPort2}), 0xFFFFFFFFu) << "no pad in port 2";
  EXPECT_EQ(bytes(kPort1), (std::vector<std::uint8_t>{0x00, 0x41, 0xFF, 0xBF, kUntouched, kUntouched}));
  EXPECT_EQ(bytes(kPort2), (std::vector<std::uint8_t>{0xFF, kUntouched, kUntouched, kUntouched, kUntouched,
                                                      kUntouched}));
  machine.key("K", InjectedPress::kUp);
  machine.fields(1);
  EXPECT_EQ(call(kPressed, {kPort1}), 0u);

  call(kStopPads, {});
  machine.key("K", InjectedPress::kDown);
  machine.fields(1);
  // Once stopped, the buffer is not refreshed, so K's press never reaches it and the released
  // state from the last served field remains.
  EXPECT_EQ(call(kPressed, {kPort1}), 0u) << "stopped: the buffer keeps the last field's buttons";

  call(kStartPads, {kPort1, 2, 0, 0});
  // Resetting the first byte proves the restarted service writes again; bytes 2 and 3 are beyond
  // the two given and keep their earlier 0xFF.
  core.mem_w8(kPort1, kUntouched, psx::cpu::ExecutableWriteSource::kNative);
  machine.fields(1);
  EXPECT_EQ(bytes(kPort1), (std::vector<std::uint8_t>{0x00, 0x41, 0xFF, 0xFF, kUntouched, kUntouched}))
      << "two bytes given, two written";
}

TEST(StockPadBuffers, WritesTheRecordsWhereTheTitleKeepsThem) {
  constexpr std::uint32_t kTable = 0x80001000;
  struct Case {
    const char* name;
    StockPadBuffers buffers;
    std::array<std::uint32_t, 3> table;  // words at kTable, +4, +8
    bool port2HasPad;
    std::uint32_t port1At;  // 0: not written
    std::uint32_t port2At;
  };
  // The cases show the lookup: a nonzero table supplies port 1's pointer from its first word and
  // port 2's from table + offset, an offset of 0 meaning the second word. A zero table word falls
  // back to the fixed buffer, and zero everywhere writes nothing.
  const Case cases[] = {
      {"the first title, no pad on port 2", {0x800786A0, 0x800786C2, 0, 0}, {}, false, 0x800786A0, 0x800786C2},
      {"a pad on port 2", {0x800786A0, 0x800786C2, 0, 0}, {}, true, 0x800786A0, 0x800786C2},
      {"pointer table",
       {0x800786A0, 0x800786C2, kTable, 0},
       {0x80002000, 0x80002100, 0x80002200},
       true,
       0x80002000,
       0x80002100},
      {"port-2 pointer at offset 8",
       {0, 0, kTable, 8},
       {0x80002000, 0x80002100, 0x80002200},
       true,
       0x80002000,
       0x80002200},
      {"empty table words fall back to the buffers",
       {0x800786A0, 0x800786C2, kTable, 0},
       {},
       true,
       0x800786A0,
       0x800786C2},
      {"no buffers", {0, 0, 0, 0}, {}, true, 0, 0},
  };
  // Port 1 gets 0xBFF7 and port 2 gets 0x7FFF, so the records hold 0xF7, 0xBF and 0xFF, 0x7F, low
  // byte first.
  const PadDelivery delivery = PadDelivery::of(0xBFF7, 0x7FFF, true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PadMachine machine;
    Core& core = machine.core;
    // Filling RAM with 0x11 lets every byte the delivery writes be counted.
    std::fill(core.ram.begin(), core.ram.end(), 0x11);
    for (std::uint32_t i = 0; i < c.table.size(); ++i) {
      core.mem_w32(kTable + 4 * i, c.table[i], psx::cpu::ExecutableWriteSource::kNative);
    }
    PadDelivery sent = delivery;
    sent.port2HasPad = c.port2HasPad;
    c.buffers.deliver(core, sent);
    const auto bytesAt = [&](std::uint32_t address) {
      return Record{core.mem_r8(address), core.mem_r8(address + 1), core.mem_r8(address + 2), core.mem_r8(address + 3)};
    };
    if (c.port1At != 0) {
      EXPECT_EQ(bytesAt(c.port1At), (Record{0x00, 0x41, 0xF7, 0xBF}));
    }
    if (c.port2At != 0) {
      // With no pad on port 2, only its first byte is written, 0xFF, and the rest keep the fill.
      const Record port2 = c.port2HasPad ? Record{0x00, 0x41, 0xFF, 0x7F} : Record{0xFF, 0x11, 0x11, 0x11};
      EXPECT_EQ(bytesAt(c.port2At), port2);
    }
    // Nothing else changed: every byte but the table's and the records' is
    // still the fill.
    std::size_t changed = 0;
    for (std::uint8_t byte : core.ram) changed += byte != 0x11;
    // The 12 are the three table words written by every case, none of whose bytes is 0x11, zeros
    // included. Each record adds 4 bytes, or 1 for a port 2 with no pad.
    const std::size_t records = (c.port1At != 0 ? 4 : 0) + (c.port2At != 0 ? (c.port2HasPad ? 4 : 1) : 0);
    EXPECT_EQ(changed, 12 + records);
  }
}

}  // namespace
}  // namespace psx::input
