/*
 * Tests InputInjection on its own against SDL's event queue with only the events subsystem
 * running: the reply text of each request, the SDL events it pushes, and when taps release. A
 * refused request's reply starts with its device word, which is what isInjectionRefusal tests for.
 * Taps are counted on one of two clocks, advanced by afterInputTurn and afterPadFrame, and only
 * the matching clock releases them. The helper queued() returns the pushed events of one type.
 */
#include "runtime/psx/input/input_injection.h"

#include <string>

#include <SDL3/SDL.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/runtime/psx/input/sdl_devices.h"

namespace psx::input {
namespace {

using input_test::queued;

// rfind anchored at position 0 can only match at the start, so this is a prefix test.
bool startsWith(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

// The injector on SDL's own event queue; the video tests add the dummy
// video driver, which gives windows without a screen.
class InputInjectionTest : public testing::Test {
 protected:
  // Each test gets the events subsystem fresh; TearDown clears modifiers before quitting it
  // because a Shift held by injection stays in SDL's modifier state.
  void SetUp() override { ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_EVENTS)) << SDL_GetError(); }
  void TearDown() override {
    SDL_SetModState(SDL_KMOD_NONE);
    SDL_QuitSubSystem(SDL_INIT_EVENTS);
  }

  // One injector per test, so its pointer position and finger states start over.
  InputInjection injection;
};

// Every refused request runs while the table is built, so all replies exist before the queue is
// checked; replies that list names are compared by their start only.
TEST_F(InputInjectionTest, RefusesBadRequestsWithTheirDeviceWord) {
  struct Case {
    std::string reply;
    std::string_view expected;  // the whole reply, or its start when it lists names
  };
  // "0" and "512" are numbers that name no key and are refused like an unknown name; a touch needs
  // a finger in 0..9 in the right state and a window with a size, which window 0 does not give.
  const Case cases[] = {
      {injection.key(0, "nokey", InjectedPress::kTap, 1), "key: \"nokey\" is not a key; names: A, B, C"},
      {injection.key(0, "0", InjectedPress::kDown, 1), "key: \"0\" is not a key; names: A, "},
      {injection.key(0, "512", InjectedPress::kDown, 1), "key: \"512\" is not a key; names: A, "},
      {injection.text(0, ""), "text: nothing to type"},
      {injection.mouseButton(0, "thumb", InjectedPress::kTap, 1),
       "mouse: \"thumb\" is not a button; buttons: left, middle, right, x1, x2"},
      {injection.touch(0, 10, InjectedPress::kTap, {1, 1}, 1), "touch: finger 10 is outside 0..9"},
      {injection.touch(0, -1, InjectedPress::kTap, {1, 1}, 1), "touch: finger -1 is outside 0..9"},
      {injection.touch(0, 2, InjectedPress::kUp, {1, 1}, 1), "touch: finger 2 is already up"},
      {injection.touchMove(0, 3, {1, 1}), "touch: finger 3 is not down; `down` or `tap` it first"},
      {injection.touch(0, 1, InjectedPress::kDown, {1, 1}, 1), "touch: the window has no size: "},
      {injection.gamepadButton("jump", InjectedPress::kTap, 1),
       "gamepad: \"jump\" is not a button; buttons: a, b, x, y, back"},
      {injection.gamepadAxis("wheel", 0),
       "gamepad axis: \"wheel\" is not an axis; axes: leftx, lefty, rightx, righty, "
       "lefttrigger, righttrigger"},
      {injection.gamepadAxis("leftx", 32768), "gamepad axis: 32768 is outside -32768..32767"},
      {injection.gamepadAxis("leftx", -32769), "gamepad axis: -32769 is outside -32768..32767"},
      {injection.gamepadMake("sega"), "gamepad make: \"sega\" is not one of xbox, playstation, nintendo, generic"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    EXPECT_TRUE(startsWith(c.reply, c.expected));
    EXPECT_TRUE(isInjectionRefusal(c.reply)) << "the debug endpoint tells a refusal by its device word";
  }
  // The gamepad-button refusal, cases[10], also points to the axis form of the request.
  EXPECT_NE(cases[10].reply.find("; or `gamepad axis <name> <value>`"), std::string::npos);
  // None of the refused requests put a key-down or text event on the queue.
  EXPECT_TRUE(queued(SDL_EVENT_KEY_DOWN).empty()) << "a refused request pushes nothing";
  EXPECT_TRUE(queued(SDL_EVENT_TEXT_INPUT).empty());
  // Text and a mouse move are accepted, so their replies must not read as refusals.
  for (const std::string& done : {injection.text(0, "a"), injection.mouseMove(0, {1, 1})}) {
    EXPECT_FALSE(isInjectionRefusal(done)) << done;
  }
}

// A key can be named by number, "14" being K, and a tap count of 0 is reported as one input turn;
// holding Left Shift sets SDL's modifier state, and the K press carries that modifier and window
// id 7.
TEST_F(InputInjectionTest, KeysByNameOrNumberCarryTheModifiersHeld) {
  EXPECT_EQ(injection.key(7, "Left Shift", InjectedPress::kDown, 1), "key Left Shift down");
  EXPECT_EQ(injection.key(7, "14", InjectedPress::kTap, 0), "key K tap for 1 input turn(s)");
  EXPECT_NE(SDL_GetModState() & SDL_KMOD_LSHIFT, 0);

  // Two downs: the Shift press, then the K tap.
  const std::vector<SDL_Event> downs = queued(SDL_EVENT_KEY_DOWN);
  ASSERT_EQ(downs.size(), 2u);
  EXPECT_EQ(downs[1].key.scancode, SDL_SCANCODE_K);
  EXPECT_EQ(downs[1].key.windowID, 7u);
  EXPECT_TRUE(downs[1].key.down);
  EXPECT_FALSE(downs[1].key.repeat);
  EXPECT_NE(downs[1].key.mod & SDL_KMOD_LSHIFT, 0);

  // Releasing Shift clears the modifier again.
  EXPECT_EQ(injection.key(7, "Left Shift", InjectedPress::kUp, 1), "key Left Shift up");
  EXPECT_EQ(SDL_GetModState() & SDL_KMOD_LSHIFT, 0);
}

// A key tap of 2 input turns, a mouse tap of 1 turn and a gamepad tap of 1 pad frame each release
// only on their own clock: the mouse up follows the first afterInputTurn, afterPadFrame releases
// no key, and the key up follows the second turn; a third turn adds no second key up.
TEST_F(InputInjectionTest, TapsReleaseOnTheirOwnClockAfterTheirCount) {
  injection.key(1, "Return", InjectedPress::kTap, 2);
  injection.mouseButton(1, "right", InjectedPress::kTap, 1);
  const std::string pad =
      injection.gamepadButton(SDL_GAMEPAD_BUTTON_SOUTH, InjectedPress::kTap, 1, TapClock::kPadFrames, 0);
  EXPECT_EQ(pad, "gamepad a tap for 1 pad frame(s)");

  injection.afterInputTurn();
  EXPECT_TRUE(queued(SDL_EVENT_KEY_UP).empty()) << "a tap of 2 holds through the first turn";
  EXPECT_EQ(queued(SDL_EVENT_MOUSE_BUTTON_UP).size(), 1u);
  injection.afterPadFrame();
  EXPECT_TRUE(queued(SDL_EVENT_KEY_UP).empty()) << "pad frames do not count input-turn taps";
  injection.afterInputTurn();
  const std::vector<SDL_Event> ups = queued(SDL_EVENT_KEY_UP);
  ASSERT_EQ(ups.size(), 1u);
  EXPECT_EQ(ups[0].key.scancode, SDL_SCANCODE_RETURN);
  injection.afterInputTurn();
  EXPECT_EQ(queued(SDL_EVENT_KEY_UP).size(), 1u) << "released once";
}

// Non-ASCII text reaches the text event intact, with its window id.
TEST_F(InputInjectionTest, TextStaysReadableUntilTheDrain) {
  EXPECT_EQ(injection.text(3, "héllo"), "text \"héllo\"");
  const std::vector<SDL_Event> texts = queued(SDL_EVENT_TEXT_INPUT);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_STREQ(texts[0].text.text, "héllo");
  EXPECT_EQ(texts[0].text.windowID, 3u);
}

// The injector keeps a pointer position: a motion event carries the move from the last position,
// 10,20 to 15.5,18 giving 5.5,-2, along with the held button mask, and button and wheel events are
// placed at the current position.
TEST_F(InputInjectionTest, MouseEventsTrackPointerAndButtons) {
  EXPECT_EQ(injection.mouseMove(2, {10, 20}), "mouse at 10,20");
  EXPECT_EQ(injection.mouseButton(2, "left", InjectedPress::kDown, 1), "mouse left down at 10,20");
  EXPECT_EQ(injection.mouseMove(2, {15.5f, 18}), "mouse at 15.5,18");
  EXPECT_EQ(injection.mouseWheel(2, {0, -2}), "mouse wheel 0,-2 at 15.5,18");

  const std::vector<SDL_Event> moves = queued(SDL_EVENT_MOUSE_MOTION);
  ASSERT_EQ(moves.size(), 2u);
  EXPECT_FLOAT_EQ(moves[1].motion.xrel, 5.5f);
  EXPECT_FLOAT_EQ(moves[1].motion.yrel, -2);
  EXPECT_EQ(moves[1].motion.state, SDL_BUTTON_LMASK);
  const std::vector<SDL_Event> buttons = queued(SDL_EVENT_MOUSE_BUTTON_DOWN);
  ASSERT_EQ(buttons.size(), 1u);
  EXPECT_EQ(buttons[0].button.button, SDL_BUTTON_LEFT);
  EXPECT_EQ(buttons[0].button.clicks, 1);
  const std::vector<SDL_Event> wheels = queued(SDL_EVENT_MOUSE_WHEEL);
  ASSERT_EQ(wheels.size(), 1u);
  EXPECT_FLOAT_EQ(wheels[0].wheel.y, -2);
  EXPECT_FLOAT_EQ(wheels[0].wheel.mouse_x, 15.5f);
}

// A fresh injector has its pointer at the window's origin.
TEST_F(InputInjectionTest, ClicksAndWheelsBeforeAnyMoveAreAtTheOrigin) {
  EXPECT_EQ(injection.mouseButton(2, "right", InjectedPress::kDown, 1), "mouse right down at 0,0");
  EXPECT_EQ(injection.mouseWheel(2, {1, 0}), "mouse wheel 1,0 at 0,0");
  const std::vector<SDL_Event> buttons = queued(SDL_EVENT_MOUSE_BUTTON_DOWN);
  ASSERT_EQ(buttons.size(), 1u);
  EXPECT_FLOAT_EQ(buttons[0].button.x, 0);
  EXPECT_FLOAT_EQ(buttons[0].button.y, 0);
  const std::vector<SDL_Event> wheels = queued(SDL_EVENT_MOUSE_WHEEL);
  ASSERT_EQ(wheels.size(), 1u);
  EXPECT_FLOAT_EQ(wheels[0].wheel.mouse_x, 0);
  EXPECT_FLOAT_EQ(wheels[0].wheel.mouse_y, 0);
}

// A hidden window on the dummy video driver gives touches a 640x480 size to normalise against:
// 320,120 becomes 0.5,0.25, and the move to 480,240 gives x 0.75 with dx and dy of 0.25. Finger
// ids are the requested finger plus one, so 0 becomes 1 and 4 becomes 5, on touch device 1.
TEST_F(InputInjectionTest, TouchesAreNormalisedToTheWindow) {
  SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "dummy");
  ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_VIDEO)) << SDL_GetError();
  SDL_Window* window = SDL_CreateWindow("touch", 640, 480, SDL_WINDOW_HIDDEN);
  ASSERT_NE(window, nullptr) << SDL_GetError();
  const WindowId id = SDL_GetWindowID(window);

  EXPECT_EQ(injection.touch(id, 0, InjectedPress::kDown, {320, 120}, 1), "touch 0 down at 320,120");
  // Tapping a finger that is already down is refused and nothing is pushed for it.
  EXPECT_EQ(injection.touch(id, 0, InjectedPress::kTap, {1, 1}, 1), "touch: finger 0 is already down; `move` it");
  EXPECT_EQ(injection.touchMove(id, 0, {480, 240}), "touch 0 moved to 480,240");
  EXPECT_EQ(injection.touch(id, 4, InjectedPress::kTap, {64, 48}, 1), "touch 4 tap for 1 input turn(s) at 64,48");

  const std::vector<SDL_Event> downs = queued(SDL_EVENT_FINGER_DOWN);
  ASSERT_EQ(downs.size(), 2u);
  EXPECT_EQ(downs[0].tfinger.touchID, 1u);
  EXPECT_EQ(downs[0].tfinger.fingerID, 1u);
  EXPECT_FLOAT_EQ(downs[0].tfinger.x, 0.5f);
  EXPECT_FLOAT_EQ(downs[0].tfinger.y, 0.25f);
  EXPECT_FLOAT_EQ(downs[0].tfinger.pressure, 1.0f);
  EXPECT_EQ(downs[1].tfinger.fingerID, 5u);
  const std::vector<SDL_Event> moves = queued(SDL_EVENT_FINGER_MOTION);
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_FLOAT_EQ(moves[0].tfinger.x, 0.75f);
  EXPECT_FLOAT_EQ(moves[0].tfinger.dx, 0.25f);
  EXPECT_FLOAT_EQ(moves[0].tfinger.dy, 0.25f);

  // One turn lifts the tapped finger at its tap position, 64/640 giving x 0.1, with pressure 0;
  // finger 0, put down with kDown, stays down.
  injection.afterInputTurn();
  const std::vector<SDL_Event> ups = queued(SDL_EVENT_FINGER_UP);
  ASSERT_EQ(ups.size(), 1u) << "the tapped finger lifts; the held one stays";
  EXPECT_EQ(ups[0].tfinger.fingerID, 5u);
  EXPECT_FLOAT_EQ(ups[0].tfinger.x, 0.1f);
  EXPECT_FLOAT_EQ(ups[0].tfinger.pressure, 0.0f);
  EXPECT_EQ(injection.touch(id, 4, InjectedPress::kDown, {1, 1}, 1), "touch 4 down at 1,1")
      << "a lifted finger can touch again";

  // The window and the video subsystem are torn down here because TearDown quits only the events
  // subsystem.
  SDL_DestroyWindow(window);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

}  // namespace
}  // namespace psx::input
