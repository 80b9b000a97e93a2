/*
 * Tests the SDL bridge in three ways. It checks the key code and modifier tables by calling them
 * directly. It builds SDL events by hand and feeds them through sdl::process_event into a Harness
 * context holding a text field and a button. It also checks SdlSystemInterface's clipboard under
 * SDL's dummy video driver. Each event is reset to zero before its type is set, so fields left
 * from the previous kind of event cannot leak into the next.
 */
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include "tests/veneer/harness.h"
#include "veneer/sdl/sdl_input.h"
#include "veneer/sdl/sdl_system_interface.h"

namespace {

using namespace veneer;
using veneer_test::Harness;

TEST(SdlInput, NamesKeysAndModifiers) {
  struct Case {
    SDL_Keycode keycode;
    KeyIdentifier key;
  };
  // The table covers both ends of the letter, digit and function-key ranges. Caps Lock has no
  // identifier of its own, so it must map to Unknown.
  const Case cases[] = {
      {SDLK_RETURN, KeyIdentifier::Return},   {SDLK_ESCAPE, KeyIdentifier::Escape}, {SDLK_TAB, KeyIdentifier::Tab},
      {SDLK_A, KeyIdentifier::KeyA},          {SDLK_C, KeyIdentifier::KeyC},        {SDLK_Z, KeyIdentifier::KeyZ},
      {SDLK_0, KeyIdentifier::Key0},          {SDLK_9, KeyIdentifier::Key9},        {SDLK_F1, KeyIdentifier::F1},
      {SDLK_F12, KeyIdentifier::F12},         {SDLK_KP_ENTER, KeyIdentifier::NumpadEnter},
      {SDLK_BACKSPACE, KeyIdentifier::Backspace}, {SDLK_LEFT, KeyIdentifier::Left}, {SDLK_CAPSLOCK, KeyIdentifier::Unknown},
  };
  for (const Case& c : cases) {
    // Tags any failure with SDL's own name for the key.
    SCOPED_TRACE(SDL_GetKeyName(c.keycode));
    EXPECT_EQ(sdl::key_identifier(c.keycode), c.key);
  }
  // Pins the numeric values of Return and Escape. The event test below reads key_identifier back
  // as an int and compares it with 72.
  EXPECT_EQ(static_cast<int>(KeyIdentifier::Return), 72);
  EXPECT_EQ(static_cast<int>(KeyIdentifier::Escape), 81);
  EXPECT_EQ(sdl::key_modifiers(SDL_KMOD_LCTRL | SDL_KMOD_RSHIFT), kModifierCtrl | kModifierShift);
  EXPECT_EQ(sdl::key_modifiers(SDL_KMOD_RALT | SDL_KMOD_LGUI), kModifierAlt | kModifierMeta);
  // Num Lock and Caps Lock are lock states, not modifiers, so they give no modifier bits at all.
  EXPECT_EQ(sdl::key_modifiers(SDL_KMOD_NUM | SDL_KMOD_CAPS), 0);
}

// Records the id of every event it receives and the last key_identifier and ctrl_key seen. Each
// read passes the value held so far as the default, so an event without those parameters, such as
// Click, leaves them as they were.
struct Keys final : EventListener {
  void processEvent(Event& event) override {
    ids.push_back(event.id());
    key = event.parameter<int>("key_identifier", key);
    ctrl = event.parameter<bool>("ctrl_key", ctrl);
  }
  std::vector<EventId> ids;
  int key = -1;
  bool ctrl = false;
};

TEST(SdlInput, HandsEventsToTheContext) {
  // Declared before harness, so as a local it is destroyed after the harness and its document.
  Keys seen;  // outlives the document it listens to
  Harness harness({200, 100});
  ElementDocument* document = harness.loadText(
      "<rml><head><style>body { width: 100%; height: 100%; } input { display: block; width: 50px; height: 20px; } "
      "button { display: block; width: 50px; height: 20px; }</style></head><body><input type=\"text\" id=\"in\"/>"
      "<button id=\"go\"></button></body></rml>");
  ASSERT_NE(document, nullptr);
  document->show();
  // Lays the document out before any input. The 20px input then sits at y 0 to 20 and the button
  // at y 20 to 40, which the click at y 30 below depends on.
  harness.context.update();
  document->addEventListener(EventId::KeyDown, &seen);
  document->addEventListener(EventId::Click, &seen);
  auto& field = static_cast<ElementFormControl&>(harness.byId(*document, "in"));
  // Focus makes the field the target of the text event that follows.
  ASSERT_TRUE(field.focus());

  SDL_Event event{};
  event.type = SDL_EVENT_TEXT_INPUT;
  event.text.text = "ok";
  EXPECT_TRUE(sdl::process_event(harness.context, event, nullptr));
  EXPECT_EQ(field.value(), "ok");

  event = {};
  event.type = SDL_EVENT_KEY_DOWN;
  // Ctrl+Return reaches the listener as key 72, the value pinned in the first test, with ctrl_key
  // set.
  event.key.key = SDLK_RETURN;
  event.key.mod = SDL_KMOD_LCTRL;
  sdl::process_event(harness.context, event, nullptr);
  EXPECT_EQ(seen.key, 72);
  EXPECT_TRUE(seen.ctrl);

  event = {};
  event.type = SDL_EVENT_MOUSE_BUTTON_DOWN;
  event.button.button = SDL_BUTTON_LEFT;
  // The fractional coordinates are truncated to (10, 30), which lies inside the button, not the
  // input.
  event.button.x = 10.7f;
  event.button.y = 30.2f;
  sdl::process_event(harness.context, event, nullptr);
  EXPECT_EQ(harness.context.mousePosition(), (Vector2i{10, 30}));
  // Only the type changes and the button fields stay, so the release happens at the same point and
  // completes a click.
  event.type = SDL_EVENT_MOUSE_BUTTON_UP;
  sdl::process_event(harness.context, event, nullptr);
  EXPECT_EQ(seen.ids.back(), EventId::Click);
  // The click moves focus from the input to the button.
  EXPECT_EQ(harness.context.focusElement(), &harness.byId(*document, "go"));

  event = {};
  event.type = SDL_EVENT_WINDOW_MOUSE_LEAVE;
  sdl::process_event(harness.context, event, nullptr);
  EXPECT_EQ(harness.context.hoverElement(), nullptr);
}

// SDL's dummy video driver keeps a clipboard of its own, so the engine's
// clipboard goes through SDL without a display.
class SdlVideo : public testing::Test {
 protected:
  // The hint has to be set before the video subsystem starts, or SDL may pick a real driver.
  void SetUp() override {
    SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "dummy");
    ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_VIDEO)) << SDL_GetError();
  }
  // Pairs with SetUp, so each test starts a fresh video subsystem.
  void TearDown() override { SDL_QuitSubSystem(SDL_INIT_VIDEO); }
};

TEST_F(SdlVideo, CopiesAFieldToTheClipboardAndPastesItBack) {
  sdl::SdlSystemInterface system(nullptr);
  // Passing the SDL system interface routes the engine's clipboard reads and writes through SDL.
  Harness harness({200, 100}, {.system = &system});
  ElementDocument* document = harness.loadText("<rml><body><input type=\"text\" id=\"a\"/><input type=\"text\" id=\"b\"/></body></rml>");
  ASSERT_NE(document, nullptr);
  document->show();
  auto& a = static_cast<ElementFormControl&>(harness.byId(*document, "a"));
  auto& b = static_cast<ElementFormControl&>(harness.byId(*document, "b"));
  ASSERT_TRUE(a.focus());
  harness.context.processTextInput("through SDL");
  // Ctrl+A selects the typed text and Ctrl+C copies it. SDL's clipboard is then read back
  // directly.
  harness.context.processKeyDown(KeyIdentifier::KeyA, kModifierCtrl);
  harness.context.processKeyDown(KeyIdentifier::KeyC, kModifierCtrl);
  char* clipboard = SDL_GetClipboardText();
  EXPECT_STREQ(clipboard, "through SDL");
  // SDL_GetClipboardText allocates its result, which must be released with SDL_free.
  SDL_free(clipboard);
  ASSERT_TRUE(b.focus());
  harness.context.processKeyDown(KeyIdentifier::KeyV, kModifierCtrl);
  EXPECT_EQ(b.value(), "through SDL");

  // A known and an unknown cursor name are only required not to fail.
  system.setMouseCursor("pointer");
  system.setMouseCursor("unknown");
  EXPECT_GE(system.elapsedTime(), 0);
}

}  // namespace
