/*
 * Drives HostInput end to end through SDL's real event queue and virtual joysticks, and checks the
 * port masks, right-stick readings, hotkey latches and prompt family that each poll leaves. The
 * fixture's turn() polls and then advances the injector's input-turn clock, while field() polls
 * and advances its pad-frame clock, so a tap counted on one clock survives polls made with the
 * other. Port masks are active-low: pressed() inverts a set of buttons, and kPadReleased is what
 * an idle port reads. ForeignPad opens further virtual joysticks that the input treats as a
 * player's own controllers, and LogCapture collects the log lines the input writes.
 */
#include "runtime/psx/input/host_input.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <SDL3/SDL.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "runtime/psx/config/display_knobs.h"
#include "runtime/psx/input/pad_bindings.h"
#include "tests/runtime/psx/input/sdl_devices.h"
#include "tests/support/log_capture.h"

namespace psx::input {
namespace {

using input_test::ForeignPad;

// A set bit means released, so the held mask is the complement: pressed(kPadStart) has every bit
// set but Start's.
constexpr std::uint16_t pressed(std::uint16_t buttons) { return static_cast<std::uint16_t>(~buttons); }

// Counts exact matches among the captured log bodies, so a test can tell a line written once from
// one written again.
long countOf(const test_support::LogCapture& log, const std::string& line) {
  const std::vector<std::string> bodies = log.bodies();
  return std::count(bodies.begin(), bodies.end(), line);
}

// Everything goes through SDL's own queue and virtual joysticks: the
// injector pushes real events and drives real virtual controllers, and
// other virtual joysticks stand for a player's physical pads.
class HostInputTest : public testing::Test {
 protected:
  // Injected modifier keys change SDL's global modifier state, so it is cleared here to keep a
  // held Alt from reaching the next test.
  void TearDown() override { SDL_SetModState(SDL_KMOD_NONE); }

  // One host poll as the pad service makes it: the poll, then the input-turn clock.
  HostPoll turn(bool windowShown = false, unsigned ports = 1) {
    // The clock advances only after the poll, so a tap of count 1 is seen by exactly this poll and
    // is released before the next one.
    const HostPoll result = input.poll(windowShown, ports);
    input.injection().afterInputTurn();
    return result;
  }
  // One serviced pad field.
  HostPoll field(unsigned ports = 1) {
    // Taps made through padButton and padButtons release on this clock; turn() leaves them held.
    const HostPoll result = input.poll(false, ports);
    input.injection().afterPadFrame();
    return result;
  }
  // Injects into window 0 with the tap counted in input turns.
  void key(const char* name, InjectedPress press, int count = 1) { input.injection().key(0, name, press, count); }

  // Built anew for each test, so slots, latches and the prompt family do not carry over between
  // tests.
  HostInput input;
};

// Walks both the scancode and the alternative of every keyboard binding, skipping zero entries;
// each tap must press only its button on port 1, leave port 2 released, and be gone by the next
// turn.
TEST_F(HostInputTest, EveryKeyDrivesItsButtonOnPort1) {
  for (const KeyboardBinding& row : kKeyboardBindings) {
    for (const std::uint32_t scancode : {row.scancode, row.alternative}) {
      if (scancode == 0) continue;
      SCOPED_TRACE(fmt::format("scancode {}", scancode));
      // The scancode is passed as its decimal number, which key() takes in place of a key name.
      input.injection().key(0, std::to_string(scancode), InjectedPress::kTap, 1);
      const HostPoll down = turn();
      EXPECT_EQ(down.port1, pressed(row.button));
      EXPECT_EQ(down.port2, kPadReleased);
      EXPECT_EQ(turn().port1, kPadReleased);
    }
  }
}

// A count of 0 still holds for one poll, hence std::max(count, 1); counts 1 and 3 hold for exactly
// that many turns and then read released.
TEST_F(HostInputTest, KeyTapIsSeenDownByExactlyItsCountOfPolls) {
  for (const int count : {0, 1, 3}) {
    SCOPED_TRACE(fmt::format("count {}", count));
    key("Return", InjectedPress::kTap, count);
    for (int poll = 0; poll < std::max(count, 1); ++poll) EXPECT_EQ(turn().port1, pressed(kPadStart)) << poll;
    EXPECT_EQ(turn().port1, kPadReleased);
  }
}

// Alt+Return and Alt+Keypad Enter each flip the fullscreen knob once and never reach the pad, an
// F11 auto-repeat does not flip it again, and Return alone is Start; the knob is set back at the
// end so later tests start from the value this one found.
TEST_F(HostInputTest, AltEnterAndF11ToggleFullscreenOncePerPressAndAreConsumed) {
  const bool before = psx::config::fullscreen();
  key("Left Alt", InjectedPress::kDown);
  key("Return", InjectedPress::kTap);
  EXPECT_EQ(turn().port1, kPadReleased) << "the key never reaches the key table";
  EXPECT_EQ(psx::config::fullscreen(), !before);
  key("Left Alt", InjectedPress::kUp);
  key("Right Alt", InjectedPress::kDown);
  key("Keypad Enter", InjectedPress::kTap);
  turn();
  EXPECT_EQ(psx::config::fullscreen(), before);
  key("Right Alt", InjectedPress::kUp);

  key("F11", InjectedPress::kDown);
  // Pushed straight onto SDL's queue with repeat set, the form a key-down takes while the key is
  // held.
  SDL_Event repeat{};
  repeat.type = SDL_EVENT_KEY_DOWN;
  repeat.key.scancode = SDL_SCANCODE_F11;
  repeat.key.down = true;
  repeat.key.repeat = true;
  ASSERT_TRUE(SDL_PushEvent(&repeat));
  turn();
  EXPECT_EQ(psx::config::fullscreen(), !before) << "an auto-repeat does not toggle again";
  key("F11", InjectedPress::kUp);

  key("Return", InjectedPress::kTap);
  EXPECT_EQ(turn().port1, pressed(kPadStart)) << "Return alone is the START key";
  EXPECT_EQ(psx::config::fullscreen(), !before);
  psx::config::setFullscreen(before);
}

// Pause latches on the key's rising edge and stays set across turns until takePausePressed reads
// and clears it, so holding P over more turns latches nothing more; Step and bug report latch the
// same way from taps of '.' and B, and each take answers true only once.
TEST_F(HostInputTest, HotkeysLatchOnTheirRisingEdgeUntilTaken) {
  key("P", InjectedPress::kDown);
  turn();
  turn();
  EXPECT_TRUE(input.takePausePressed());
  turn();
  EXPECT_FALSE(input.takePausePressed()) << "holding the key is one press";
  key("P", InjectedPress::kUp);
  key(".", InjectedPress::kTap);
  key("B", InjectedPress::kTap);
  turn();
  turn();
  EXPECT_FALSE(input.takePausePressed());
  EXPECT_TRUE(input.takeStepPressed());
  EXPECT_TRUE(input.takeBugReportPressed());
  EXPECT_FALSE(input.takeStepPressed());
  EXPECT_FALSE(input.takeBugReportPressed());
}

// Each gamepad binding is tapped on the virtual controller for one pad frame on port index 0, so
// the first field sees the button and the second reads released.
TEST_F(HostInputTest, PadButtonTapsReachThePortThroughTheVirtualController) {
  for (const GamepadBinding& row : kGamepadBindings) {
    const auto button = static_cast<std::uint16_t>(row.button);
    SCOPED_TRACE(fmt::format("button {:04X}", button));
    input.padButton(button, InjectedPress::kTap, 1, 0);
    EXPECT_EQ(field().port1, pressed(button));
    EXPECT_EQ(field().port1, kPadReleased);
  }
}

// padButtons names every bit in the set, triggers before buttons, and brings up a second virtual
// controller for port index 1; two input turns leave the tap held and only its two pad frames
// release it, so the third field reads released.
TEST_F(HostInputTest, PadFrameTapsOnPort2HoldForTheirFramesOnly) {
  EXPECT_EQ(input.padButtons(kPadCross | kPadL2, InjectedPress::kTap, 2, 1),
            "gamepad port 2 lefttrigger tap for 2 pad frame(s); gamepad port 2 a tap for 2 pad frame(s)");
  EXPECT_NE(input_test::gamepadNamed("corvane injected gamepad 2"), 0u);
  const HostPoll first = turn(false, 2);
  EXPECT_EQ(first.port2, pressed(kPadCross | kPadL2));
  EXPECT_EQ(first.port1, kPadReleased);
  EXPECT_TRUE(first.port2HasPad);
  EXPECT_EQ(turn(false, 2).port2, pressed(kPadCross | kPadL2)) << "input turns do not count pad-frame taps";
  EXPECT_EQ(field(2).port2, pressed(kPadCross | kPadL2));
  EXPECT_EQ(field(2).port2, pressed(kPadCross | kPadL2));
  EXPECT_EQ(field(2).port2, kPadReleased);
}

// A mask with two bits or with none is refused with its hex in the reply, padButtons refuses an
// empty set, and since nothing was pressed no virtual controller exists for gamepadNamed to find.
TEST_F(HostInputTest, PadButtonRefusesAnythingButOneButton) {
  EXPECT_EQ(input.padButton(kPadCross | kPadCircle, InjectedPress::kTap, 1, 0), "pad: 0x6000 is not one PSX button");
  EXPECT_EQ(input.padButton(0, InjectedPress::kTap, 1, 0), "pad: 0x0000 is not one PSX button");
  EXPECT_EQ(input.padButtons(0, InjectedPress::kTap, 1, 0), "pad: no button named");
  EXPECT_EQ(input_test::gamepadNamed("corvane injected gamepad"), 0u) << "nothing was pressed";
}

// The injector keeps the axis value until the virtual controller exists and then applies it, so
// the very first poll already reads Right.
TEST_F(HostInputTest, AnAxisSetBeforeTheControllerOpensTakesEffectWhenItDoes) {
  input.injection().gamepadAxis("leftx", 22001);
  EXPECT_EQ(turn().port1, pressed(kPadRight));
}

// Thresholds as SDL's gamepad layer reports the axis. A virtual
// controller's triggers are scaled from the whole joystick range, so the raw
// value that reads exactly the threshold is looked up through SDL.
TEST_F(HostInputTest, SticksAndTriggersPressFrom22001) {
  // Touching an axis and polling once brings up the virtual controller, so its id can be looked
  // up.
  input.injection().gamepadAxis("leftx", 0);
  turn();
  const SDL_JoystickID id = input_test::gamepadNamed("corvane injected gamepad");
  ASSERT_NE(id, 0u);
  // Tries raw values around an estimate until SDL's gamepad layer reports exactly the wanted
  // reading. A trigger reads half of the raw value plus 32768, so the estimate is 2*reading-32768:
  // for 22001 that is 11234, and 11230 through 11238 are tried. A stick axis tries reading±4,
  // clamped to the 16-bit range.
  const auto rawReading = [&](const char* name, SDL_GamepadAxis axis, int reading) {
    const int estimate =
        axis == SDL_GAMEPAD_AXIS_LEFT_TRIGGER || axis == SDL_GAMEPAD_AXIS_RIGHT_TRIGGER ? 2 * reading - 32768 : reading;
    for (int raw = std::max(estimate - 4, -32768); raw <= std::min(estimate + 4, 32767); ++raw) {
      input.injection().gamepadAxis(name, raw);
      if (input_test::gamepadAxisReading(id, axis) == reading) return true;
    }
    return false;
  };

  struct Case {
    const char* axis;
    int reading;
    std::uint16_t mask;
  };
  // 22000 stays released on either side of rest and 22001 presses, with negative Y as Up; the
  // right stick presses nothing and is returned whole in stick1, even at the range's ends.
  const Case cases[] = {
      {"leftx", 22000, kPadReleased},        {"leftx", 22001, pressed(kPadRight)},
      {"leftx", -22000, kPadReleased},       {"leftx", -22001, pressed(kPadLeft)},
      {"lefty", -22000, kPadReleased},       {"lefty", -22001, pressed(kPadUp)},
      {"lefty", 22000, kPadReleased},        {"lefty", 22001, pressed(kPadDown)},
      {"lefttrigger", 22000, kPadReleased},  {"lefttrigger", 22001, pressed(kPadL2)},
      {"righttrigger", 22000, kPadReleased}, {"righttrigger", 22001, pressed(kPadR2)},
      {"rightx", 32767, kPadReleased},       {"righty", -32768, kPadReleased},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.axis, c.reading));
    const SDL_GamepadAxis axis = SDL_GetGamepadAxisFromString(c.axis);
    ASSERT_TRUE(rawReading(c.axis, axis, c.reading));
    const HostPoll result = turn();
    EXPECT_EQ(result.port1, c.mask);
    // stick1 carries only the right stick, so every other axis must leave it at 0.
    EXPECT_EQ(result.stick1.x, axis == SDL_GAMEPAD_AXIS_RIGHTX ? c.reading : 0);
    EXPECT_EQ(result.stick1.y, axis == SDL_GAMEPAD_AXIS_RIGHTY ? c.reading : 0);
    // Back to rest, so the next case starts from a centred axis.
    input.injection().gamepadAxis(c.axis, 0);
  }
}

// With one port both the virtual and the foreign controller feed port 1's stick, each axis taking
// the larger magnitude: X gives -30000 over 29999, and Y gives -32768 over 1000. A tie at 30000
// then keeps -30000, from the controller in the earlier slot.
TEST_F(HostInputTest, ControllersSharingAPortGiveTheLargestDeflectionPerAxis) {
  input.injection().gamepadAxis("rightx", -30000);
  input.injection().gamepadAxis("righty", 1000);
  ForeignPad other;
  other.axis(SDL_GAMEPAD_AXIS_RIGHTX, 29999);
  other.axis(SDL_GAMEPAD_AXIS_RIGHTY, -32768);
  // With one port the virtual controller and the player's pad both drive port 1.
  const HostPoll shared = turn(true, 1);
  EXPECT_EQ(shared.stick1.x, -30000);
  // Nothing feeds port 2, so stick2 stays centred.
  EXPECT_EQ(shared.stick1.y, -32768) << "-32,768 is the largest magnitude";
  EXPECT_EQ(shared.stick2.x, 0);

  other.axis(SDL_GAMEPAD_AXIS_RIGHTX, 30000);
  EXPECT_EQ(turn(true, 1).stick1.x, -30000) << "a tie keeps the earlier slot";
}

// A foreign pad holding South counts only on polls made with the window shown; hiding the window
// closes it at once and showing it reopens it, which the log records as two "opened in slot 0"
// lines.
TEST_F(HostInputTest, PhysicalControllersOpenOnlyWhileTheWindowIsShown) {
  test_support::LogCapture log;
  ForeignPad pad;
  pad.button(SDL_GAMEPAD_BUTTON_SOUTH, true);
  EXPECT_EQ(turn(false).port1, kPadReleased);
  EXPECT_EQ(turn(true).port1, pressed(kPadCross));
  EXPECT_EQ(turn(false).port1, kPadReleased) << "closed as soon as the window is hidden";
  EXPECT_EQ(turn(true).port1, pressed(kPadCross));

  const std::string opened = fmt::format("[pad] controller {} opened in slot 0: test pad", pad.id());
  EXPECT_EQ(countOf(log, opened), 2);
}

// SDL would look at an open controller every millisecond of a wait; the
// wait looks at a player's itself, so a press still ends it, and once it is
// over SDL looks at controllers by itself again.
TEST_F(HostInputTest, APlayersControllerPressEndsAWait) {
  // Showing the window opens the pad, and the flush leaves the wait nothing already queued to
  // find.
  ForeignPad pad;
  turn(true);
  SDL_FlushEvents(SDL_EVENT_FIRST, SDL_EVENT_LAST);
  // A 50 ms wait with nothing arriving returns false.
  EXPECT_FALSE(input.waitForEvent(50)) << "nothing came";
  pad.button(SDL_GAMEPAD_BUTTON_SOUTH, true);
  // Far longer than any machine takes to see the press.
  EXPECT_TRUE(input.waitForEvent(60'000));
  // The press is left on SDL's queue exactly once.
  EXPECT_EQ(input_test::queued(SDL_EVENT_GAMEPAD_BUTTON_DOWN).size(), 1u);

  // After the wait is over the release must still reach the queue, found by SDL's own polling of
  // open controllers.
  SDL_FlushEvents(SDL_EVENT_FIRST, SDL_EVENT_LAST);
  pad.button(SDL_GAMEPAD_BUTTON_SOUTH, false);
  EXPECT_EQ(input_test::queued(SDL_EVENT_GAMEPAD_BUTTON_UP).size(), 1u) << "found by SDL's own pump";
}

// Foreign pads take slots in the order they open: the first drives port 1, the second port 2, and
// a third also drives port 2, the last port read. With two ports read, port2HasPad is true before
// any press.
TEST_F(HostInputTest, PortsFollowSlotOrderAndTheVirtualControllersIndex) {
  ForeignPad first;
  ForeignPad second;
  ForeignPad third;
  const HostPoll none = turn(true, 2);
  EXPECT_TRUE(none.port2HasPad);
  struct Case {
    ForeignPad* pad;
    std::uint16_t port1;
    std::uint16_t port2;
  };
  const Case cases[] = {
      {&first, pressed(kPadCross), kPadReleased},
      {&second, kPadReleased, pressed(kPadCross)},
      {&third, kPadReleased, pressed(kPadCross)},  // shares the last port
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("pad {}", c.pad->id()));
    c.pad->button(SDL_GAMEPAD_BUTTON_SOUTH, true);
    const HostPoll result = turn(true, 2);
    EXPECT_EQ(result.port1, c.port1);
    EXPECT_EQ(result.port2, c.port2);
    c.pad->button(SDL_GAMEPAD_BUTTON_SOUTH, false);
  }

  // With one port read, even the port-2 virtual controller drives port 1.
  input.padButton(kPadCircle, InjectedPress::kTap, 1, 1);
  // Reading a single port reports no pad on port 2.
  const HostPoll single = field(1);
  EXPECT_EQ(single.port1, pressed(kPadCircle));
  EXPECT_FALSE(single.port2HasPad);
}

// Five foreign pads and four slots: the fifth one's North press reads nothing until destroying the
// first frees a slot, and the next poll opens it.
TEST_F(HostInputTest, AFifthControllerWaitsForAFreeSlot) {
  std::vector<std::unique_ptr<ForeignPad>> pads;
  for (int i = 0; i < 5; ++i) pads.push_back(std::make_unique<ForeignPad>());
  pads[4]->button(SDL_GAMEPAD_BUTTON_NORTH, true);
  EXPECT_EQ(turn(true).port1, kPadReleased) << "all four slots are taken";
  pads[0].reset();
  EXPECT_EQ(turn(true).port1, pressed(kPadTriangle)) << "the removal freed a slot";
}

// The key and the deflected stick both press Right, and no warning is logged while a key drives
// the directions too; once D is released and two more turns pass, the warning appears exactly
// once.
TEST_F(HostInputTest, WarnsOnceWhenAControllerDrivesTheDirections) {
  test_support::LogCapture log;
  const std::string warning =
      "[pad] a game controller is driving DIRECTIONS (host pad mask=0xffdf). If WASD seems dead, an analog stick / "
      "phantom pad is the input. Set CORVANE_PAD_NOPAD=1 to use the keyboard only.";
  input.injection().gamepadAxis("leftx", 30000);
  key("D", InjectedPress::kDown);
  EXPECT_EQ(turn().port1, pressed(kPadRight));
  EXPECT_EQ(countOf(log, warning), 0) << "the keyboard drives them too";
  key("D", InjectedPress::kUp);
  turn();
  turn();
  EXPECT_EQ(countOf(log, warning), 1);
}

TEST_F(HostInputTest, PromptsFollowTheDeviceUsedLast) {
  // gamepadMake re-creates the virtual controller with the named make, and a tap on it sets the
  // PlayStation family; the glyph value is only compared.
  EXPECT_EQ(input.injection().gamepadMake("playstation"), "gamepad make playstation (054c:09cc)");
  input.padButton(kPadCross, InjectedPress::kTap, 1, 0);
  field();
  EXPECT_EQ(input.glyphs().family(), PadFamily::kPlayStation);
  EXPECT_EQ(input.glyphs().glyph(kPadCross), 0x21E3u);

  // Any key tap switches the prompts to the keyboard family.
  key("K", InjectedPress::kTap);
  turn();
  EXPECT_EQ(input.glyphs().family(), PadFamily::kKeyboard);
  // A resting stick's drift does not switch the prompts; a deflection does,
  // and so does a button.
  input.injection().gamepadAxis("leftx", 22000);
  turn();
  turn();
  EXPECT_EQ(input.glyphs().family(), PadFamily::kKeyboard);
  // -22001 is past the press threshold on the negative side, so it counts as the controller being
  // used.
  input.injection().gamepadAxis("leftx", -22001);
  turn();
  turn();
  EXPECT_EQ(input.glyphs().family(), PadFamily::kPlayStation);
  input.injection().gamepadAxis("leftx", 0);
  key("K", InjectedPress::kTap);
  turn();
  EXPECT_EQ(input.glyphs().family(), PadFamily::kKeyboard);
  // A button tap on the virtual controller switches the prompts back.
  input.padButton(kPadSquare, InjectedPress::kTap, 1, 0);
  field();
  field();
  EXPECT_EQ(input.glyphs().family(), PadFamily::kPlayStation);

  // A new make re-creates the controller; the host input sees it as new.
  const std::uint32_t generation = input.glyphs().generation();
  EXPECT_EQ(input.injection().gamepadMake("nintendo"), "gamepad make nintendo (057e:2009)");
  turn();
  EXPECT_EQ(input.glyphs().family(), PadFamily::kNintendo);
  // The generation rises when the controller is re-created, which is how the host input tells it
  // is a new device.
  EXPECT_GT(input.glyphs().generation(), generation);
  input.padButton(kPadCross, InjectedPress::kTap, 1, 0);
  EXPECT_EQ(field().port1, pressed(kPadCross)) << "the re-created controller drives port 1";
}

}  // namespace
}  // namespace psx::input
