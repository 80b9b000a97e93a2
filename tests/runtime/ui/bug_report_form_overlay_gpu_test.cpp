// The bug-report form in the menu overlay: it takes the overlay's input
// while open and leaves the menu as it found it hidden.
#include <SDL3/SDL_events.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "bug_report/draft.h"
#include "bug_report/form.h"
#include "runtime/psx/config/config.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/input/host_input.h"
#include "runtime/psx/render/render_state.h"
#include "runtime/ui/rml_overlay.h"
#include "tests/runtime/ui/menu_gpu_environment.h"
#include "tests/support/bare_title.h"
#include "tests/support/temp_dir.h"

namespace {

// root is declared before draft, so the draft is destroyed before its directory is removed.
struct OpenDraft {
  OpenDraft() {
    std::string error;
    auto opened = bug_report::Draft::open(root.path(), "Menu test", bug_report::TimePoint{}, error);
    EXPECT_TRUE(opened) << error;
    draft.emplace(std::move(*opened));
  }
  test_support::TempDir root;
  std::optional<bug_report::Draft> draft;
};

// Builds a key press that is not a repeat, with every other field zeroed.
SDL_Event keyDown(SDL_Scancode scancode, SDL_Keycode keycode) {
  SDL_Event event{};
  event.type = SDL_EVENT_KEY_DOWN;
  event.key.scancode = scancode;
  event.key.key = keycode;
  event.key.down = true;
  return event;
}

// An overlay that was never brought up refuses the form and takes neither input nor text.
TEST(MenuOverlayBugReport, AnOverlayThatIsDownOpensNoForm) {
  OpenDraft draft;
  RmlOverlay overlay;
  EXPECT_EQ(overlay.showBugReport(*draft.draft), nullptr);
  EXPECT_FALSE(overlay.holdsInput());
  EXPECT_FALSE(overlay.typingText());
}

TEST(MenuOverlayBugReport, TheFormTakesEveryKeyWhileOpen) {
  test_support::BareTitle title;
  psx::input::HostInput input;
  Game game(title, menu_test::sharedDevice(), input, psx::config::Config{});
  // The menu overlay is initialised only once the render state is brought up.
  game.renderState().bringUp();
  RmlOverlay& overlay = game.menuOverlay();
  ASSERT_TRUE(overlay.initialised());
  // Shows the menu first so the test can check that opening the form hides it.
  overlay.setVisible(true);
  ASSERT_TRUE(overlay.visible());

  OpenDraft draft;
  bug_report::Form* form = overlay.showBugReport(*draft.draft);
  ASSERT_NE(form, nullptr);
  ASSERT_TRUE(form->loaded()) << form->loadError();
  EXPECT_FALSE(overlay.visible()) << "the form hides the menu";
  EXPECT_TRUE(overlay.holdsInput());
  EXPECT_TRUE(overlay.typingText());

  SDL_Event text{};
  text.type = SDL_EVENT_TEXT_INPUT;
  // The text ends in a two-byte UTF-8 character, which must reach the summary unchanged.
  text.text.text = "menu keys are text here: \xC3\xA9";
  overlay.event(&text);
  EXPECT_EQ(form->text().summary, "menu keys are text here: \xC3\xA9");
  const SDL_Event escape = keyDown(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE);
  // Escape reaches the form and cancels it instead of toggling the menu.
  overlay.event(&escape);
  EXPECT_EQ(form->outcome(), bug_report::FormOutcome::cancel) << "ESC is the form's";
  EXPECT_FALSE(overlay.visible()) << "and does not reach the menu";

  // Once the form is closed, text input stops and the same Escape opens the menu again.
  overlay.closeBugReport();
  EXPECT_FALSE(overlay.typingText());
  EXPECT_FALSE(overlay.holdsInput());
  overlay.event(&escape);
  EXPECT_TRUE(overlay.visible()) << "ESC toggles the menu again";
}

}  // namespace
