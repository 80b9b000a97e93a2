// The in-game menu on a real GPU: opened and closed by the player's keys and
// pad, navigated, its rows changing the settings file, the run and the
// title's debug verbs, its prompts following the controller in use, and
// its picture over a game picture.
#include "runtime/ui/rml_overlay.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <SDL3/SDL.h>
#include <SDL3_image/SDL_image.h>

#include "quorin/cvar.h"
#include "runtime/psx/config/config.h"
#include "runtime/psx/config/host_knobs.h"
#include "runtime/psx/config/runtime_override.h"
#include "runtime/psx/debug/command_args.h"
#include "runtime/psx/debug/debug_commands.h"
#include "runtime/psx/config/registration.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/game/game_runtime.h"
#include "runtime/psx/game/mods.h"
#include "runtime/psx/game/title_debug_menu.h"
#include "runtime/psx/game/title_int_setting.h"
#include "runtime/psx/host/quit_scope.h"
#include "runtime/psx/host/session_run.h"
#include "runtime/psx/input/glyph_set.h"
#include "runtime/psx/input/host_input.h"
#include "runtime/psx/input/input_injection.h"
#include "runtime/psx/input/pad.h"
#include "runtime/psx/input/pad_bindings.h"
#include "runtime/psx/present/display_presenter.h"
#include "runtime/psx/render/render_state.h"
#include "runtime/ui/menu_document.h"
#include "runtime/ui/menu_pane.h"
#include "runtime/ui/menu_row.h"
#include "runtime/ui/rml_ui_library.h"
#include "tests/runtime/ui/menu_gpu_environment.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "veneer/context.h"
#include "veneer/element.h"
#include "veneer/element_document.h"
#include "veneer/event.h"
#include "veneer/markup/entities.h"
#include "veneer/style/computed_values.h"

namespace {

using quorin::cvar::Var;

Var<long> g_detail{"menu_test_detail", 6, {.run_only = false}};
const psx::config::Registration g_detailRegistration{g_detail};
constexpr std::string_view kNoNames[] = {""};
const psx::game::TitleIntSetting kSettings[] = {
    {.key = "menu_test_detail", .label = "Detail", .knob = &g_detail, .minimum = 0, .maximum = 10, .step = 4,
     .valueNames = std::span(kNoNames, 0)}};

// What the fake title's "give" verb was last handed.
struct GiveCall {
  int calls = 0;
  std::int64_t count = 0;
  bool countPresent = false;
  std::int64_t mask = 0;
};

class MenuTitle final : public psx::game::GameRuntime {
 public:
  // With `warp`, one level of two places, whose arrivals are counted.
  explicit MenuTitle(bool warp = false) {
    if (warp) {
      const auto arrive = [this](Core&) {
        ++warps;
        return std::string("arrived");
      };
      menu_.warp({.labels = {"Area"}, .places = [arrive](Core&) {
                    return std::vector<psx::game::WarpPlace>{{"North", {}, arrive}, {"South", {}, arrive}};
                  }});
    }
    menu_.section("Tools");
    menu_.readout("lives", [this](Core&) { return std::to_string(lives); });
    menu_.verb({.name = "give",
                .about = "Give items",
                .params = {psx::game::DebugParam::integer("count", 1, 3).orAbsent(),
                           psx::game::DebugParam::hex("mask", 0, 0xFF)},
                .handler =
                    [this](psx::game::DebugCall& call) {
                      ++give.calls;
                      give.count = call.slots[0].value;
                      give.countPresent = call.slots[0].present;
                      give.mask = call.slots[1].value;
                      call.reply = "ok: given";
                    },
                .listed = true});
    menu_.verb({.name = "secret", .about = "Not in the menu", .handler = [](psx::game::DebugCall&) {}});
  }
  void registerOverrides(Game&) override {}
  psx::game::TitleDebugMenu& debugMenu() override { return menu_; }
  std::span<const psx::game::TitleIntSetting> titleIntSettings() const override { return kSettings; }

  GiveCall give;
  int lives = 3;
  int warps = 0;

 private:
  psx::game::TitleDebugMenu menu_;
};

// A Game on the shared device; the overlay comes up with the render state,
// after the test has set the run's flags.
struct Machine {
  explicit Machine(bool warp = false)
      : runtime(warp), game(runtime, menu_test::sharedDevice(), input, psx::config::Config{}) {
    input.attachQuitScope(&quit);
  }
  RmlOverlay& overlay() {
    game.renderState().bringUp();
    return game.menuOverlay();
  }
  psx::ui::MenuDocument& menu() {
    psx::ui::MenuDocument* document = overlay().document();
    if (document == nullptr) ADD_FAILURE() << "menu.rml did not load";
    return *document;
  }
  void send(const SDL_Event& event) { overlay().event(&event); }

  MenuTitle runtime;
  psx::input::HostInput input;
  psx::host::QuitScope quit;
  Game game;
};

SDL_Event key(SDL_Scancode scancode, SDL_Keycode keycode, bool repeat = false) {
  SDL_Event event{};
  event.type = SDL_EVENT_KEY_DOWN;
  event.key.scancode = scancode;
  event.key.key = keycode;
  event.key.down = true;
  event.key.repeat = repeat;
  return event;
}

SDL_Event pad(SDL_GamepadButton button) {
  SDL_Event event{};
  event.type = SDL_EVENT_GAMEPAD_BUTTON_DOWN;
  event.gbutton.button = static_cast<Uint8>(button);
  event.gbutton.down = true;
  return event;
}

const SDL_Event kEscape = key(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE);
const SDL_Event kDown = key(SDL_SCANCODE_DOWN, SDLK_DOWN);
const SDL_Event kUp = key(SDL_SCANCODE_UP, SDLK_UP);
const SDL_Event kLeft = key(SDL_SCANCODE_LEFT, SDLK_LEFT);
const SDL_Event kRight = key(SDL_SCANCODE_RIGHT, SDLK_RIGHT);
const SDL_Event kReturn = key(SDL_SCANCODE_RETURN, SDLK_RETURN);

std::string textOf(const veneer::Element* element) {
  if (element == nullptr) return "<none>";
  std::string text;
  for (int i = 0; i < element->numChildren(); ++i) {
    const veneer::Element* child = element->child(i);
    text += child->isText() ? static_cast<const veneer::ElementText*>(child)->text() : textOf(child);
  }
  return text;
}

// "label = value" of the focused row.
std::string focusedRow(Machine& m) {
  const veneer::Element* focused = m.overlay().context()->focusElement();
  if (focused == nullptr || focused->tagName() != "select-button") return "<no focus>";
  return textOf(focused->querySelector("key")) + " = " + textOf(focused->querySelector("value"));
}

std::vector<std::string> rowLabels(const psx::ui::MenuPane& pane) {
  std::vector<std::string> labels;
  for (const psx::ui::MenuRow* row : pane.rows()) labels.push_back(textOf(row->element()->querySelector("key")));
  return labels;
}

std::string settingsLine(std::string_view name) {
  const std::string text = test_support::readText(menu_test::settingsPath());
  const std::size_t at = text.find("\n" + std::string(name) + " ");
  if (at == std::string::npos) return "<absent>";
  return text.substr(at + 1, text.find('\n', at + 1) - at - 1);
}

// The label part of focusedRow's "label = value".
std::string labelOf(const std::string& row) { return row.substr(0, row.find(" = ")); }

// Opens the menu and goes to the row with that label on that tab: Right
// from the first row of each tab on the way (none of them steps with
// arrows), then Down.
void reachRow(Machine& m, int tab, const std::string& label) {
  g_detail.set(4, quorin::cvar::Layer::kFile);  // a value either arrow changes
  m.send(kEscape);
  for (int i = 0; i < tab; ++i) m.send(kRight);
  for (int down = 0; down < 12 && labelOf(focusedRow(m)) != label; ++down) m.send(kDown);
  m.overlay().newFrame();
}

TEST(MenuOverlay, OpensAndClosesWithEscapeAndTheGuideButton) {
  Machine m;
  RmlOverlay& overlay = m.overlay();
  ASSERT_NE(overlay.document(), nullptr);
  EXPECT_FALSE(overlay.visible()) << "the menu starts hidden";
  EXPECT_FALSE(overlay.holdsInput());
  struct Step {
    const char* what;
    SDL_Event event;
    bool visible;
  };
  const Step steps[] = {
      {"escape opens", kEscape, true},
      {"a held escape's repeats change nothing", key(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, true), true},
      {"escape closes", kEscape, false},
      {"the guide button opens", pad(SDL_GAMEPAD_BUTTON_GUIDE), true},
      {"circle (L) closes", key(SDL_SCANCODE_L, SDLK_L), false},
      {"the guide button opens again", pad(SDL_GAMEPAD_BUTTON_GUIDE), true},
      {"the pad's east button (circle) closes", pad(SDL_GAMEPAD_BUTTON_EAST), false},
      {"the guide button opens once more", pad(SDL_GAMEPAD_BUTTON_GUIDE), true},
      {"and closes", pad(SDL_GAMEPAD_BUTTON_GUIDE), false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    m.send(step.event);
    EXPECT_EQ(overlay.visible(), step.visible);
    EXPECT_EQ(overlay.holdsInput(), step.visible) << "the title gets no input while the menu is shown";
  }
}

TEST(MenuOverlay, NavigatesTabsAndRowsWithKeysAndPad) {
  Machine m;
  psx::ui::MenuDocument& menu = m.menu();
  EXPECT_FALSE(menu.handle_key(SDLK_DOWN)) << "a hidden menu takes no key";
  EXPECT_FALSE(menu.handle_button(0x0040)) << "a hidden menu takes no button";
  m.send(kEscape);
  ASSERT_EQ(menu.tab_count(), 4);
  EXPECT_EQ(focusedRow(m), "Resume = ");
  struct Step {
    const char* what;
    SDL_Event event;
    int tab;
    std::string row;
  };
  const Step steps[] = {
      {"left wraps to the last tab", kLeft, 3, "<no focus>"},
      {"right wraps back to the first", kRight, 0, "Resume = "},
      {"the pad's d-pad right moves on", pad(SDL_GAMEPAD_BUTTON_DPAD_RIGHT), 1, "Aspect ratio = Vanilla"},
      {"down moves to the next row", kDown, 1, "Internal resolution = Vanilla"},
      {"S (down) too", key(SDL_SCANCODE_S, SDLK_S), 1, "Full screen = Off"},
      {"the pad's d-pad up moves back", pad(SDL_GAMEPAD_BUTTON_DPAD_UP), 1, "Internal resolution = Vanilla"},
      {"up moves back again", kUp, 1, "Aspect ratio = Vanilla"},
      {"A (left) on a toggle switches tabs", key(SDL_SCANCODE_A, SDLK_A), 0, "Resume = "},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    m.send(step.event);
    m.overlay().newFrame();
    EXPECT_EQ(menu.current_tab(), step.tab);
    EXPECT_EQ(focusedRow(m), step.row);
  }
}

// Buttons the console pad has no counterpart for do nothing in the menu:
// none moves, changes a value or closes it.
TEST(MenuOverlay, ButtonsWithoutAConsoleBindingDoNothing) {
  Machine m;
  psx::ui::MenuDocument& menu = m.menu();
  m.send(kEscape);
  m.send(kRight);
  m.send(kDown);
  m.overlay().newFrame();
  const std::string row = focusedRow(m);
  ASSERT_TRUE(row.starts_with("Internal resolution = ")) << row;
  const SDL_GamepadButton unbound[] = {
      SDL_GAMEPAD_BUTTON_MISC1,         SDL_GAMEPAD_BUTTON_RIGHT_PADDLE1, SDL_GAMEPAD_BUTTON_LEFT_PADDLE1,
      SDL_GAMEPAD_BUTTON_RIGHT_PADDLE2, SDL_GAMEPAD_BUTTON_LEFT_PADDLE2,  SDL_GAMEPAD_BUTTON_TOUCHPAD,
      SDL_GAMEPAD_BUTTON_MISC2,         SDL_GAMEPAD_BUTTON_MISC6};
  for (const SDL_GamepadButton button : unbound) {
    SCOPED_TRACE(SDL_GetGamepadStringForButton(button));
    m.send(pad(button));
    m.overlay().newFrame();
    EXPECT_TRUE(m.overlay().visible());
    EXPECT_EQ(menu.current_tab(), 1);
    EXPECT_EQ(focusedRow(m), row);
  }
}

TEST(MenuOverlay, HidesRowsTheRunCannotUse) {
  struct Case {
    bool selector;
    bool crop;
    bool depth;
    std::vector<std::string> game;
    std::vector<std::string> video;
  };
  const Case cases[] = {
      {false, false, false, {"Resume", "Quit"}, {"Aspect ratio", "Internal resolution", "Full screen", "Detail"}},
      {true,
       true,
       true,
       {"Resume", "Return to title selector", "Quit"},
       {"Aspect ratio", "Widescreen", "Internal resolution", "Depth", "Full screen", "Detail"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selector ? "everything offered" : "nothing offered");
    Machine m;
    m.game.returnAvailable = c.selector;
    m.game.cropOffered = c.crop;
    m.game.nativeDepthOffered = c.depth;
    psx::ui::MenuDocument& menu = m.menu();
    ASSERT_EQ(menu.panes().size(), 4u);
    EXPECT_EQ(rowLabels(*menu.panes()[0]), c.game);
    EXPECT_EQ(rowLabels(*menu.panes()[1]), c.video) << "60 fps needs a title that interpolates";
    EXPECT_EQ(menu.unrecognised_rows(), 0);
  }
}

TEST(MenuOverlay, TogglesAndTitleSettingsWriteTheSettingsFile) {
  Machine m;
  m.send(kEscape);
  m.send(kRight);
  ASSERT_EQ(focusedRow(m), "Aspect ratio = Vanilla");
  struct Step {
    const char* what;
    SDL_Event event;
    std::string row;
    std::string_view knob;
    std::string line;
  };
  const Step steps[] = {
      {"return toggles forward", kReturn, "Aspect ratio = 16:9", "aspect", "aspect = 1"},
      {"the pad's south button (cross) too", pad(SDL_GAMEPAD_BUTTON_SOUTH), "Aspect ratio = 21:9", "aspect",
       "aspect = 2"},
      {"down to the resolution", kDown, "Internal resolution = Vanilla", "aspect", "aspect = 2"},
      {"space toggles it", key(SDL_SCANCODE_SPACE, SDLK_SPACE), "Internal resolution = X2", "ires", "ires = 2"},
      {"down twice to the title's setting, shown on its grid", kDown, "Full screen = Off", "ires", "ires = 2"},
      {"", kDown, "Detail = 8", "menu_test_detail", "<absent>"},
      {"right at the top of the grid stays there", kRight, "Detail = 8", "menu_test_detail",
       "menu_test_detail = 8"},
      {"left steps down the grid", kLeft, "Detail = 4", "menu_test_detail", "menu_test_detail = 4"},
      {"and again", kLeft, "Detail = 0", "menu_test_detail", "menu_test_detail = 0"},
      {"left at the bottom stays there", kLeft, "Detail = 0", "menu_test_detail", "menu_test_detail = 0"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    m.send(step.event);
    m.overlay().newFrame();
    EXPECT_EQ(focusedRow(m), step.row);
    EXPECT_EQ(settingsLine(step.knob), step.line);
  }
  EXPECT_EQ(m.game.mods().aspect, 2);
  EXPECT_EQ(m.game.mods().ires, 2);
  EXPECT_EQ(g_detail.get(), 0);
}

TEST(MenuOverlay, ActionRowsDoWhatTheySay) {
  {
    SCOPED_TRACE("resume");
    Machine m;
    m.send(kEscape);
    m.send(kReturn);
    EXPECT_FALSE(m.overlay().visible());
    EXPECT_FALSE(m.quit.requested);
  }
  {
    SCOPED_TRACE("return to the selector");
    Machine m;
    m.game.returnAvailable = true;
    m.send(kEscape);
    m.send(kDown);
    ASSERT_EQ(focusedRow(m), "Return to title selector = ");
    m.send(kReturn);
    EXPECT_FALSE(m.overlay().visible());
    EXPECT_TRUE(m.game.sessionRun().returnToSelector);
    EXPECT_FALSE(m.quit.requested);
  }
  {
    SCOPED_TRACE("quit asks the session to end in order; the process goes on");
    Machine m;
    m.send(kEscape);
    m.send(kDown);
    ASSERT_EQ(focusedRow(m), "Quit = ");
    m.send(kReturn);
    EXPECT_TRUE(m.quit.requested);
    EXPECT_FALSE(m.game.sessionRun().returnToSelector);
    EXPECT_FALSE(m.overlay().visible());
  }
}

// The overlay's readouts follow the game once per menu frame, and every
// picture the display presenter builds starts one.
TEST(MenuOverlay, EveryPictureThePresenterBuildsStartsAMenuFrame) {
  Machine m;
  m.send(kEscape);
  m.overlay().newFrame();
  const veneer::ElementDocument* document = m.overlay().document()->panes()[2]->element()->ownerDocument();
  const auto lives = [document] { return textOf(document->getElementById("debug_readout_0")); };
  ASSERT_EQ(lives(), "lives: 3");
  m.runtime.lives = 4;
  EXPECT_EQ(lives(), "lives: 3") << "no menu frame, no new readout";
  using psx::present::DisplayPresenter;
  struct Case {
    const char* picture;
    void (*build)(DisplayPresenter&);
  };
  const Case cases[] = {
      {"the display", [](DisplayPresenter& p) { p.build(psx::present::PresentCompletion::kComplete); }},
      {"an in-between", [](DisplayPresenter& p) { p.buildInBetween(); }},
      {"the selector's panes", [](DisplayPresenter& p) { p.buildPanes({}); }},
      {"a repaint", [](DisplayPresenter& p) { p.repaint(); }},
  };
  int count = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.picture);
    m.runtime.lives = ++count;
    c.build(m.game.displayPresenter());
    EXPECT_EQ(lives(), fmt::format("lives: {}", count));
  }
}

// The video line names each size the right way round: the console picture
// at the internal scale, then the picture the player sees, here a display
// 368 wide in a 16:9 pane.
TEST(MenuOverlay, TheVideoLineNamesTheSizesInUse) {
  struct Case {
    std::int32_t ires;
    const char* line;
  };
  const Case cases[] = {
      {3, "render 1104x720 \u00b7 window 800x450 \u00b7 internal 3x"},
      // Automatic: the scale follows the pane's 450 lines.
      {0, "render 736x480 \u00b7 window 800x450 \u00b7 internal 2x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ires);
    Machine m;
    m.send(kEscape);
    m.game.mods().ires = c.ires;
    m.game.renderState().presentToPane({800, 450});
    m.game.renderState().buildDisplay({0, 0, 368, 240});
    m.overlay().newFrame();
    const veneer::ElementDocument* document = m.overlay().document()->panes()[0]->element()->ownerDocument();
    EXPECT_EQ(textOf(document->getElementById("video_readout")), c.line);
  }
}

TEST(MenuOverlay, DebugRowsSendTheCommandLine) {
  Machine m;
  m.send(kEscape);
  m.send(kRight);
  m.send(kRight);
  m.overlay().newFrame();
  const veneer::ElementDocument* document = m.overlay().document()->panes()[2]->element()->ownerDocument();
  EXPECT_EQ(textOf(document->getElementById("debug_readout_0")), "lives: 3");
  EXPECT_EQ(rowLabels(*m.menu().panes()[2]), (std::vector<std::string>{"count", "mask", "Give items"}))
      << "an unlisted verb has no rows";
  struct Step {
    const char* what;
    SDL_Event event;
    std::string row;
  };
  const Step steps[] = {
      {"the first parameter starts at its minimum", kRight, "count = 2"},
      {"an optional parameter passes through absent", kRight, "count = 3"},
      {"", kRight, "count = -"},
      {"and wraps to its minimum", kRight, "count = 1"},
      {"", kRight, "count = 2"},
      {"the hex parameter", kDown, "mask = 0x0"},
      {"wraps backwards to its maximum", kLeft, "mask = 0xFF"},
      {"the run row", kDown, "Give items = \u2192"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    m.send(step.event);
    m.overlay().newFrame();
    EXPECT_EQ(focusedRow(m), step.row);
  }
  m.send(kReturn);
  EXPECT_EQ(m.runtime.give.calls, 1);
  EXPECT_TRUE(m.runtime.give.countPresent);
  EXPECT_EQ(m.runtime.give.count, 2);
  EXPECT_EQ(m.runtime.give.mask, 0xFF);
  EXPECT_EQ(textOf(document->getElementById("debug_status")), "ok: given");
}

std::vector<const veneer::Element*> promptElements(Machine& m) {
  const veneer::ElementDocument* document = m.overlay().document()->panes()[0]->element()->ownerDocument();
  const std::vector<veneer::Element*> glyphs = document->getElementsByTagName("glyph");
  return {glyphs.begin(), glyphs.end()};
}

std::vector<std::string> promptTexts(Machine& m) {
  std::vector<std::string> texts;
  for (const veneer::Element* glyph : promptElements(m)) texts.push_back(textOf(glyph));
  return texts;
}

// A pad's stick moved hard: host input switches the prompts to that pad.
void moveAPadsStick(Machine& m) {
  SDL_Event axis{};
  axis.type = SDL_EVENT_GAMEPAD_AXIS_MOTION;
  axis.gaxis.which = 4242;
  axis.gaxis.axis = SDL_GAMEPAD_AXIS_LEFTX;
  axis.gaxis.value = 32000;
  ASSERT_TRUE(SDL_PushEvent(&axis)) << SDL_GetError();
  m.input.drainEvents();
  m.overlay().newFrame();
}

// No button-prompt font in this asset directory: the prompts are text
// labels, on the keyboard the keys the menu takes.
TEST(MenuOverlay, PromptsFollowTheControllerInUse) {
  Machine m;
  m.send(kEscape);
  m.overlay().newFrame();
  // In document order: the tab bar's two, then the footer's Change, Move,
  // Tabs, Select and Back.
  EXPECT_EQ(promptTexts(m), (std::vector<std::string>{"Q", "E", "\u2190", "\u2192", "\u2191", "\u2193", "Q", "E",
                                                      "Return", "Esc"}));
  moveAPadsStick(m);
  EXPECT_EQ(promptTexts(m), (std::vector<std::string>{"LB", "RB", "\u2190", "\u2192", "\u2191", "\u2193", "LB", "RB",
                                                      "A", "B"}))
      << "the shoulders and the south and east buttons, as the default family prints them";
  for (const veneer::Element* glyph : promptElements(m)) EXPECT_FALSE(glyph->isClassSet("promptfont"));
}

// Each prompt a keyboard player reads, the footer's and the two beside the
// tab bar, on a row of each kind of binding, names keys that do what it
// says there: a Move key moves the focus, a Change key changes the row's
// value (that prompt shows only on rows that step with arrows), a Tabs key
// switches the tab from every row, the Select key works the row and the
// Back key closes.
TEST(MenuOverlay, KeyboardPromptsNameKeysThatDoWhatTheySay) {
  // The key a label names.
  struct NamedKey {
    std::string label;
    SDL_Event event;
  };
  const NamedKey keys[] = {{"\u2191", kUp},      {"\u2193", kDown},     {"\u2190", kLeft},
                           {"\u2192", kRight},    {"Return", kReturn},   {"Esc", kEscape},
                           {"Q", key(SDL_SCANCODE_Q, SDLK_Q)}, {"E", key(SDL_SCANCODE_E, SDLK_E)}};
  struct Row {
    const char* kind;
    int tab;
    std::string label;
    bool changes;  // the footer shows what Left and Right change
  };
  const Row rows[] = {
      {"an action", 0, "Resume", false},
      {"an enhancement toggle", 1, "Internal resolution", false},
      {"a title setting", 1, "Detail", true},
      {"a warp level", 2, "Area", true},
      {"the warp", 2, "Go", false},
      {"a debug parameter", 2, "count", true},
      {"a debug verb", 2, "Give items", false},
  };
  // Everything a key may change.
  struct Place {
    bool visible;
    int tab;
    std::string row;
    std::string status;
    int gives;
    int warps;
    long detail;
  };
  const auto document = [](Machine& m) {
    return m.overlay().document()->panes()[0]->element()->ownerDocument();
  };
  const auto displayed = [](veneer::Element* element) {
    return element->computedValues().display != veneer::style::Display::None;
  };
  const auto place = [&](Machine& m) {
    return Place{m.overlay().visible(), m.menu().current_tab(), focusedRow(m),
                 textOf(document(m)->getElementById("debug_status")), m.runtime.give.calls, m.runtime.warps,
                 g_detail.get()};
  };
  int pressed = 0;
  int expectedPresses = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.kind);
    Machine reader(true);
    reachRow(reader, row.tab, row.label);
    ASSERT_EQ(labelOf(focusedRow(reader)), row.label);
    const veneer::Element* footer = document(reader)->getElementById("footer");
    const veneer::Element* tabBar = document(reader)->getElementById("tabs");
    ASSERT_NE(footer, nullptr);
    ASSERT_NE(tabBar, nullptr);
    veneer::Element* sideways = document(reader)->getElementById("sideways");
    ASSERT_NE(sideways, nullptr);
    EXPECT_EQ(displayed(sideways), row.changes);
    // Each prompt shown, with the word it says; the tab bar's say "Tabs".
    std::vector<std::pair<std::string, const veneer::Element*>> prompts;
    for (veneer::Element* prompt : footer->getElementsByTagName("div")) {
      if (!displayed(prompt)) continue;
      for (const veneer::Element* glyph : prompt->getElementsByTagName("glyph")) {
        prompts.emplace_back(textOf(prompt->querySelector("span")), glyph);
      }
    }
    for (const veneer::Element* glyph : tabBar->getElementsByTagName("glyph")) prompts.emplace_back("Tabs", glyph);
    expectedPresses += row.changes ? 10 : 8;
    for (const auto& [action, glyph] : prompts) {
      const std::string name = textOf(glyph);
      SCOPED_TRACE(action + " by " + name);
      const auto key =
          std::find_if(std::begin(keys), std::end(keys), [&](const NamedKey& k) { return k.label == name; });
      ASSERT_NE(key, std::end(keys)) << "the prompt names a key the menu does not take as its own";
      Machine m(true);
      reachRow(m, row.tab, row.label);
      const Place before = place(m);
      ASSERT_EQ(labelOf(before.row), row.label);
      m.send(key->event);
      m.overlay().newFrame();
      const Place after = place(m);
      ++pressed;
      if (action == "Move") {
        EXPECT_TRUE(after.visible);
        EXPECT_EQ(after.tab, before.tab);
        EXPECT_NE(labelOf(after.row), labelOf(before.row)) << "the focus moves";
      } else if (action == "Change") {
        EXPECT_TRUE(after.visible);
        EXPECT_EQ(after.tab, before.tab);
        EXPECT_EQ(labelOf(after.row), labelOf(before.row));
        EXPECT_NE(after.row, before.row) << "the value changes";
      } else if (action == "Tabs") {
        EXPECT_TRUE(after.visible);
        EXPECT_NE(after.tab, before.tab);
        EXPECT_EQ(after.gives, before.gives);
        EXPECT_EQ(after.warps, before.warps);
        EXPECT_EQ(after.detail, before.detail) << "the row left keeps its value";
      } else if (action == "Select") {
        EXPECT_TRUE(after.visible != before.visible || after.row != before.row || after.status != before.status ||
                    after.gives != before.gives || after.warps != before.warps)
            << "the row does its work";
      } else if (action == "Back") {
        EXPECT_FALSE(after.visible);
      } else {
        ADD_FAILURE() << "a prompt this test does not know";
      }
    }
  }
  EXPECT_EQ(pressed, expectedPresses)
      << "on each row two Move keys, two Tabs keys in the footer and two by the tab bar, one to select, one to go "
         "back, and the two arrows where they change the row";
}

// Counts the key presses that reach the menu engine's documents.
struct EngineKeys final : veneer::EventListener {
  void processEvent(veneer::Event&) override { ++count; }
  void listenTo(veneer::Context& context) {
    for (int i = 0; i < context.numDocuments(); ++i) {
      context.document(i)->addEventListener(veneer::EventId::KeyDown, this, true);
    }
  }
  int count = 0;
};

// The tab keys, Q and E or the shoulders, switch tabs from every row and
// land on the new tab's first row; Left and Right change a row that steps
// and switch tabs only elsewhere. The menu takes each of these presses: it
// says so, and the menu engine does not act on it too. A pad's press never
// reaches the engine, so the menu's answer to it is read straight from the
// menu.
TEST(MenuOverlay, TabKeysSwitchTabsFromEveryRow) {
  struct Key {
    const char* name;
    SDL_Event event;
    // Handed straight to the menu instead of the event, when not 0.
    std::uint16_t button;
    int direction;
    bool tabKey;
  };
  const Key keys[] = {
      {"Q", key(SDL_SCANCODE_Q, SDLK_Q), 0, -1, true},
      {"E", key(SDL_SCANCODE_E, SDLK_E), 0, +1, true},
      {"the left shoulder", pad(SDL_GAMEPAD_BUTTON_LEFT_SHOULDER), 0, -1, true},
      {"the right shoulder", pad(SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER), 0, +1, true},
      {"L1 straight to the menu", {}, psx::input::kPadL1, -1, true},
      {"R1 straight to the menu", {}, psx::input::kPadR1, +1, true},
      {"left", kLeft, 0, -1, false},
      {"the d-pad's right", pad(SDL_GAMEPAD_BUTTON_DPAD_RIGHT), 0, +1, false},
      {"right straight to the menu", {}, psx::input::kPadRight, +1, false},
  };
  {
    EngineKeys engine;
    Machine m;
    m.send(kEscape);
    engine.listenTo(*m.overlay().context());
    m.send(key(SDL_SCANCODE_F5, SDLK_F5));
    ASSERT_EQ(engine.count, 1) << "a key the menu does not take goes on to the engine";
  }
  struct Row {
    const char* kind;
    int tab;
    std::string label;
    bool steps;
  };
  const Row rows[] = {
      {"an action", 0, "Resume", false},
      {"an enhancement toggle", 1, "Internal resolution", false},
      {"a title setting", 1, "Detail", true},
      {"a debug parameter", 2, "count", true},
  };
  const std::string firstRows[] = {"Resume", "Aspect ratio", "Area", "<no focus>"};
  for (const Row& row : rows) {
    for (const Key& k : keys) {
      SCOPED_TRACE(fmt::format("{} on {}", k.name, row.kind));
      EngineKeys engine;
      Machine m(true);
      reachRow(m, row.tab, row.label);
      const std::string before = focusedRow(m);
      ASSERT_EQ(labelOf(before), row.label);
      engine.listenTo(*m.overlay().context());
      if (k.button != 0) {
        EXPECT_TRUE(m.menu().handle_button(k.button)) << "the menu says it took the press";
      } else {
        m.send(k.event);
      }
      EXPECT_EQ(engine.count, 0) << "the press the menu took reached the engine too";
      m.overlay().newFrame();
      EXPECT_TRUE(m.overlay().visible());
      if (k.tabKey || !row.steps) {
        const int tab = (row.tab + k.direction + 4) % 4;
        EXPECT_EQ(m.menu().current_tab(), tab);
        EXPECT_EQ(labelOf(focusedRow(m)), firstRows[tab]);
        EXPECT_EQ(g_detail.get(), 4) << "the row left keeps its value";
      } else {
        EXPECT_EQ(m.menu().current_tab(), row.tab);
        EXPECT_EQ(labelOf(focusedRow(m)), row.label);
        EXPECT_NE(focusedRow(m), before) << "the value changes";
      }
    }
  }
}

// Closing keeps the tab and row the player was on: reopened, a Return
// meant for that row changes it, not the tab's first row. A row disabled,
// or a tab switched, in the meantime leaves the focus on the tab's first
// row.
TEST(MenuOverlay, ReopensOnTheRowLeft) {
  struct Close {
    const char* how;
    SDL_Event event;
  };
  const Close closes[] = {
      {"escape", kEscape},
      {"circle (L)", key(SDL_SCANCODE_L, SDLK_L)},
      {"the pad's east button (circle)", pad(SDL_GAMEPAD_BUTTON_EAST)},
      {"the guide button", pad(SDL_GAMEPAD_BUTTON_GUIDE)},
  };
  for (const Close& close : closes) {
    SCOPED_TRACE(close.how);
    test_support::writeText(menu_test::settingsPath(), "aspect = 0\nires = 1\n");
    Machine m;
    reachRow(m, 1, "Internal resolution");
    ASSERT_EQ(focusedRow(m), "Internal resolution = Vanilla");
    m.send(close.event);
    ASSERT_FALSE(m.overlay().visible());
    m.overlay().setVisible(false);  // as a bug report's form does: a hidden menu hidden again
    m.send(kEscape);
    EXPECT_EQ(m.menu().current_tab(), 1);
    EXPECT_EQ(focusedRow(m), "Internal resolution = Vanilla");
    m.send(kReturn);
    m.overlay().newFrame();
    EXPECT_EQ(focusedRow(m), "Internal resolution = X2");
    EXPECT_EQ(m.game.mods().aspect, 0) << "the tab's first row is untouched";
  }
  {
    SCOPED_TRACE("the row left was disabled since");
    Machine m;
    reachRow(m, 1, "Internal resolution");
    m.send(kEscape);
    const std::vector<psx::ui::MenuRow*>& rows = m.menu().panes()[1]->rows();
    ASSERT_GE(rows.size(), 2u);
    ASSERT_EQ(rowLabels(*m.menu().panes()[1])[1], "Internal resolution");
    rows[1]->set_disabled(true);
    m.send(kEscape);
    EXPECT_EQ(m.menu().current_tab(), 1);
    EXPECT_EQ(labelOf(focusedRow(m)), "Aspect ratio");
  }
  {
    SCOPED_TRACE("the tab was switched since");
    Machine m(true);
    reachRow(m, 1, "Internal resolution");
    m.send(kEscape);
    m.menu().switch_tab(+1);
    m.send(kEscape);
    EXPECT_EQ(m.menu().current_tab(), 2);
    EXPECT_EQ(labelOf(focusedRow(m)), "Area") << "no row of a pane not shown";
  }
}

// Points CORVANE_ASSET_DIR at another directory for its lifetime.
class AssetDirectory {
 public:
  explicit AssetDirectory(const std::string& base) : previous_(psx::config::asset_dir()) {
    psx::config::set_runtime("CORVANE_ASSET_DIR", base);
  }
  ~AssetDirectory() { psx::config::set_runtime("CORVANE_ASSET_DIR", previous_); }
  AssetDirectory(const AssetDirectory&) = delete;
  AssetDirectory& operator=(const AssetDirectory&) = delete;

 private:
  std::string previous_;
};

// A log line's text, without its "[channel] " or "[channel:level] ".
std::string messageOf(const std::string& line) {
  const std::size_t end = line.find("] ");
  return end == std::string::npos ? line : line.substr(end + 2);
}

// The asset set's own account of what it was asked for: its summary, and
// the files it could not find.
bool assetAccount(const std::string& line) {
  const std::string message = messageOf(line);
  return message.starts_with("assets: ") || message.starts_with("asset MISSING: ") ||
         message.starts_with("  missing: ");
}

// The button-prompt font is the player's to supply. A face we have stands
// in for it under its file name (it may lack the prompt code points; what
// matters is that it loads as the fourth UI font and the prompts are then
// written as the glyph set's code points). Without it: the asset set's
// account names the missing file, a plain line says the prompts are text
// labels, nothing else warns, and the prompts are text labels.
// Fills `assets` as an asset directory holding the menu and, when `face`
// names a font file, that face as the button-prompt font; answers its
// "assets/rml".
std::filesystem::path menuAssets(const test_support::TempDir& assets, const char* face) {
  const std::filesystem::path rml = std::filesystem::path(assets.path()) / "assets/rml";
  std::filesystem::create_directories(rml);
  for (const char* name : {"menu.rml", "menu.rcss"}) {
    std::filesystem::copy_file(std::filesystem::path(ZOLTE_MENU_SOURCE) / name, rml / name);
  }
  if (face != nullptr) std::filesystem::copy_file(face, rml / "promptfont.ttf");
  return rml;
}

TEST(MenuPromptFont, GlyphsWhileLoadedTextLabelsWithout) {
  for (const bool supplied : {true, false}) {
    SCOPED_TRACE(supplied ? "a prompt font in assets/rml" : "no prompt font");
    test_support::TempDir assets;
    const std::filesystem::path rml =
        menuAssets(assets, supplied ? "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf" : nullptr);
    const AssetDirectory directory(assets.path());
    std::unique_ptr<psx::ui::RmlUiLibrary> library;
    std::vector<std::string> promptLines;
    std::vector<std::string> alarms;
    {
      test_support::LogCapture log;
      library = std::make_unique<psx::ui::RmlUiLibrary>(menu_test::sharedDevice());
      const std::vector<std::string> lines = log.bodies();
      for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find("promptfont.ttf") != std::string::npos || lines[i].find("text labels") != std::string::npos) {
          promptLines.push_back(lines[i]);
        }
        if (log.levels[i] >= quorin::Level::warn && !assetAccount(lines[i])) alarms.push_back(lines[i]);
      }
    }
    EXPECT_EQ(psx::ui::RmlUiLibrary::kFontCount, 4);
    EXPECT_EQ(library->fontsLoaded(), supplied ? 1 : 0) << "no Fira Sans in this directory";
    EXPECT_EQ(library->promptFontLoaded(), supplied);
    EXPECT_TRUE(alarms.empty()) << alarms.front();
    if (supplied) {
      EXPECT_TRUE(promptLines.empty()) << promptLines.front();
    } else {
      const std::string path = (rml / "promptfont.ttf").string();
      EXPECT_EQ(promptLines,
                (std::vector<std::string>{"[rmlui:error] asset MISSING: " + path,
                                          "[rmlui] button prompts are text labels: no button-prompt font",
                                          "[rmlui:error]   missing: " + path}));
    }

    Machine m;  // goes before the library it makes its context on
    m.game.menuOverlay().init(library.get(), {640, 480});
    m.send(kEscape);
    m.overlay().newFrame();
    if (supplied) {
      EXPECT_EQ(promptTexts(m), (std::vector<std::string>{"\uFF31", "\uFF25", "\u23F4", "\u23F5", "\u23F6", "\u23F7",
                                                          "\uFF31", "\uFF25", "\u242E", "Esc"}))
          << "the keys' glyphs; Esc has none and stays a label";
    } else {
      EXPECT_EQ(promptTexts(m), (std::vector<std::string>{"Q", "E", "\u2190", "\u2192", "\u2191", "\u2193", "Q", "E",
                                                          "Return", "Esc"}));
    }
    for (const veneer::Element* glyph : promptElements(m)) {
      SCOPED_TRACE(glyph->attributeText("button", ""));
      EXPECT_EQ(glyph->isClassSet("promptfont"), supplied && textOf(glyph) != "Esc");
    }

    moveAPadsStick(m);
    const psx::input::GlyphSet& glyphs = m.input.glyphs();
    ASSERT_NE(glyphs.family(), psx::input::PadFamily::kKeyboard);
    if (!supplied) {
      EXPECT_EQ(promptTexts(m), (std::vector<std::string>{"LB", "RB", "\u2190", "\u2192", "\u2191", "\u2193", "LB", "RB",
                                                          "A", "B"}));
    }
    for (const veneer::Element* glyph : promptElements(m)) {
      const std::string name = glyph->attributeText("button", "");
      SCOPED_TRACE(name);
      if (supplied) {
        std::string expected;
        veneer::markup::append_utf8(expected, glyphs.glyph(psx::input::buttonNamed(name)));
        EXPECT_EQ(textOf(glyph), expected) << "the glyph set's code point";
      }
      EXPECT_EQ(glyph->isClassSet("promptfont"), supplied);
    }
  }
}

// Each start-up of the menu engine accounts once for the four UI fonts it
// looked for, in the asset set's words, and nothing accounts again while
// the menu runs. A text face may be the web font the font packages ship.
TEST(MenuFonts, TheEngineReportsItsFontsOnce) {
  constexpr const char* kFace = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  struct Case {
    const char* what;
    bool directory;
    std::vector<const char*> files;  // put in assets/rml as copies of a face
    int loaded;
    std::vector<std::string> account;  // "R" stands for assets/rml
  };
  const Case cases[] = {
      {"every font",
       true,
       {"FiraSans-Regular.ttf", "FiraSans-Bold.woff2", "FiraSansCondensed-Bold.ttf", "promptfont.ttf"},
       4,
       {"[rmlui] assets: 4 of 4 found in R"}},
      {"no prompt font",
       true,
       {"FiraSans-Regular.woff2", "FiraSans-Bold.ttf", "FiraSansCondensed-Bold.woff2"},
       3,
       {"[rmlui:error] asset MISSING: R/promptfont.ttf", "[rmlui:error] assets: 3 of 4 found in R \u2014 1 MISSING",
        "[rmlui:error]   missing: R/promptfont.ttf"}},
      {"no Fira Sans",
       true,
       {"promptfont.ttf"},
       1,
       {"[rmlui:error] asset MISSING: R/FiraSans-Regular.ttf", "[rmlui:error] asset MISSING: R/FiraSans-Bold.ttf",
        "[rmlui:error] asset MISSING: R/FiraSansCondensed-Bold.ttf",
        "[rmlui:error] assets: 1 of 4 found in R \u2014 3 MISSING", "[rmlui:error]   missing: R/FiraSans-Regular.ttf",
        "[rmlui:error]   missing: R/FiraSans-Bold.ttf", "[rmlui:error]   missing: R/FiraSansCondensed-Bold.ttf"}},
      {"no asset directory",
       false,
       {},
       0,
       {"[rmlui:error] assets: 0 of 4 found in R \u2014 4 MISSING", "[rmlui:error]   missing: R/FiraSans-Regular.ttf",
        "[rmlui:error]   missing: R/FiraSans-Bold.ttf", "[rmlui:error]   missing: R/FiraSansCondensed-Bold.ttf",
        "[rmlui:error]   missing: R/promptfont.ttf"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test_support::TempDir assets;
    const std::filesystem::path rml = std::filesystem::path(assets.path()) / "assets/rml";
    if (c.directory) menuAssets(assets, nullptr);
    for (const char* file : c.files) std::filesystem::copy_file(kFace, rml / file);
    const AssetDirectory directory(assets.path());
    std::vector<std::string> account;
    std::vector<std::string> later;
    std::unique_ptr<psx::ui::RmlUiLibrary> library;
    {
      test_support::LogCapture log;
      library = std::make_unique<psx::ui::RmlUiLibrary>(menu_test::sharedDevice());
      for (const std::string& line : log.bodies()) {
        if (!assetAccount(line)) continue;
        std::string shown = line;
        for (std::size_t at; (at = shown.find(rml.string())) != std::string::npos;) {
          shown.replace(at, rml.string().size(), "R");
        }
        account.push_back(shown);
      }
    }
    EXPECT_EQ(account, c.account);
    EXPECT_EQ(library->fontsLoaded(), c.loaded);
    {
      test_support::LogCapture log;
      Machine m;  // goes before the library it makes its context on
      m.game.menuOverlay().init(library.get(), {640, 480});
      m.send(kEscape);
      for (int frame = 0; frame < 3; ++frame) m.overlay().newFrame();
      for (const std::string& line : log.bodies()) {
        if (messageOf(line).starts_with("assets: ")) later.push_back(line);
      }
    }
    EXPECT_EQ(later.size(), 1u) << "the overlay accounts once for its document, the engine not again";
    EXPECT_EQ(library->nextContextName("x"), "x#2") << "the overlay took the first name";
  }
}

TEST(MenuOverlay, TheMenuVerbDumpsEveryRow) {
  Machine m;
  m.overlay();
  test_support::LogCapture log;
  std::vector<std::string> replies;
  ASSERT_EQ(psx::debug::DebugCommands::run(*m.game.core, psx::debug::CommandArgs("menu"),
                                           [&replies](std::string_view line) { replies.emplace_back(line); }),
            CommandOutcome::kAnswered);
  EXPECT_EQ(replies, (std::vector<std::string>{"menu dumped to the log (hidden)"}));
  const std::vector<std::string> lines = log.bodies();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "[rmlui] MENU: 4 tabs, 4 panes, 9 rows, 3 readouts, 0 unrecognised row(s)");
  EXPECT_EQ(lines[1], "[rmlui]   pane 0 [SELECTED] [shown]: 2 row(s)");
  EXPECT_EQ(lines[2], "[rmlui]     action=\"close\" \"Resume = \"");
}

// A picture of a game: bands of colour with a bright square.
std::vector<std::uint8_t> gamePicture(int width, int height) {
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
      const bool square = x > width / 2 && x < width * 3 / 4 && y > height / 4 && y < height / 2;
      p[0] = square ? 250 : static_cast<std::uint8_t>(40 + (x * 160) / width);
      p[1] = square ? 240 : static_cast<std::uint8_t>(90 + (y * 100) / height);
      p[2] = square ? 60 : 140;
      p[3] = 255;
    }
  }
  return rgba;
}

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

Picture readPicture(const std::string& path) {
  Picture picture;
  SDL_Surface* loaded = IMG_Load(path.c_str());
  if (loaded == nullptr) return picture;
  SDL_Surface* rgba = SDL_ConvertSurface(loaded, SDL_PIXELFORMAT_RGBA32);
  SDL_DestroySurface(loaded);
  if (rgba == nullptr) return picture;
  picture.width = rgba->w;
  picture.height = rgba->h;
  for (int y = 0; y < rgba->h; ++y) {
    const auto* row = static_cast<const std::uint8_t*>(rgba->pixels) + static_cast<std::size_t>(y) * rgba->pitch;
    picture.rgba.insert(picture.rgba.end(), row, row + static_cast<std::size_t>(rgba->w) * 4);
  }
  SDL_DestroySurface(rgba);
  return picture;
}

// The menu drawn over the game once more, as the player sees it.
Picture menuShot(Machine& m, const std::string& path) {
  m.overlay().newFrame();
  EXPECT_TRUE(m.game.renderState().presentShot(path));
  return readPicture(path);
}

// The prompts are drawn with the face the player supplied: the menu's
// picture differs from the one the fallback face draws of the same prompts,
// which is all a face registered under a family the style sheet does not
// name would show. A face unlike the fallback (DejaVu Sans) stands in, one
// with the controller glyphs' code points.
TEST(MenuPromptFont, DrawsThePromptsWithTheSuppliedFace) {
  test_support::TempDir assets;
  menuAssets(assets, "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf");
  const AssetDirectory directory(assets.path());
  psx::ui::RmlUiLibrary library(menu_test::sharedDevice());
  ASSERT_TRUE(library.promptFontLoaded());
  Machine m;
  m.game.menuOverlay().init(&library, {640, 480});
  m.overlay();
  m.game.renderState().buildImage(gamePicture(320, 240), {320, 240}, 1.0f);
  m.send(kEscape);
  moveAPadsStick(m);
  test_support::TempDir dir;
  const auto shoot = [&](const char* name) { return menuShot(m, dir.file(name)); };
  const Picture supplied = shoot("supplied.png");
  std::size_t prompts = 0;
  const veneer::ElementDocument* document = m.overlay().document()->panes()[0]->element()->ownerDocument();
  for (veneer::Element* glyph : document->getElementsByTagName("glyph")) {
    ASSERT_TRUE(glyph->isClassSet("promptfont"));
    std::string error;
    EXPECT_TRUE(glyph->setProperty("font-family", "no such face", error)) << error;
    ++prompts;
  }
  ASSERT_EQ(prompts, 10u);
  const Picture fallback = shoot("fallback.png");
  ASSERT_EQ(supplied.rgba.size(), fallback.rgba.size());
  std::size_t differing = 0;
  for (std::size_t i = 0; i < supplied.rgba.size(); i += 4) {
    differing += std::equal(&supplied.rgba[i], &supplied.rgba[i] + 3, &fallback.rgba[i]) ? 0 : 1;
  }
  // Two of them, the footer's Change prompt, are not shown on the first row.
  EXPECT_GT(differing, 8u * 20) << "every prompt drawn anew; the pictures are " << dir.path();
}

TEST(MenuOverlay, PictureOverAGameMatchesTheReference) {
  // The rows show these values whatever the tests before this one chose.
  test_support::writeText(menu_test::settingsPath(), "aspect = 1\nires = 0\nmenu_test_detail = 4\n");
  Machine m;
  m.overlay();
  m.game.renderState().buildImage(gamePicture(320, 240), {320, 240}, 1.0f);
  m.send(kEscape);
  m.send(kRight);
  m.overlay().newFrame();
  test_support::TempDir dir;
  const std::string shot = dir.file("menu.png");
  ASSERT_TRUE(m.game.renderState().presentShot(shot));
  const std::string referencePath = std::string(ZOLTE_MENU_REFERENCE) + "/menu_over_game.png";
  if (std::getenv("ZOLTE_UPDATE_MENU_REFERENCE") != nullptr) std::filesystem::copy_file(shot, referencePath,
                                                                      std::filesystem::copy_options::overwrite_existing);
  const Picture taken = readPicture(shot);
  const Picture reference = readPicture(referencePath);
  ASSERT_EQ(taken.width, 640);
  ASSERT_EQ(taken.height, 480);
  ASSERT_EQ(reference.width, taken.width) << referencePath;
  ASSERT_EQ(reference.height, taken.height);
  // Anti-aliased glyph edges may differ a little between drivers; a moved or
  // missing element differs by far more than that.
  std::size_t off = 0;
  for (std::size_t i = 0; i < taken.rgba.size(); i += 4) {
    for (int c = 0; c < 3; ++c) {
      if (std::abs(int{taken.rgba[i + c]} - int{reference.rgba[i + c]}) > 48) {
        ++off;
        break;
      }
    }
  }
  EXPECT_LT(off, taken.rgba.size() / 4 / 200) << "more than 0.5% of the pixels differ from " << referencePath
                                              << "; the picture taken is " << shot;
}

// F1 shows the element debugger over the menu and hides it again: the
// boxes outlined, and the one under the pointer described at the top left.
TEST(MenuOverlay, F1ShowsTheElementDebugger) {
  Machine m;
  m.overlay();
  m.game.renderState().buildImage(gamePicture(320, 240), {320, 240}, 1.0f);
  m.send(kEscape);
  test_support::TempDir dir;
  const auto shoot = [&](const char* name) { return menuShot(m, dir.file(name)); };
  // Pixels of the outlines' colour, and pixels that differ between two
  // pictures in a rectangle.
  const auto outlined = [](const Picture& p) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < p.rgba.size(); i += 4) {
      count += p.rgba[i] < 40 && std::abs(p.rgba[i + 1] - 160) < 40 && p.rgba[i + 2] > 215 ? 1 : 0;
    }
    return count;
  };
  const auto differing = [](const Picture& a, const Picture& b, int x0, int y0, int x1, int y1) {
    std::size_t count = 0;
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) {
        const std::size_t i = (static_cast<std::size_t>(y) * a.width + x) * 4;
        for (int c = 0; c < 3; ++c) {
          if (std::abs(int{a.rgba[i + c]} - int{b.rgba[i + c]}) > 24) {
            ++count;
            break;
          }
        }
      }
    }
    return count;
  };
  const Picture plain = shoot("plain.png");
  ASSERT_EQ(plain.width, 640);
  m.send(key(SDL_SCANCODE_F1, SDLK_F1));
  const Picture debugged = shoot("debugged.png");
  EXPECT_GT(outlined(debugged), outlined(plain) + 200) << "every box outlined";
  EXPECT_TRUE(m.overlay().visible()) << "the menu stays open";

  const veneer::Element* row = m.overlay().context()->focusElement();
  ASSERT_NE(row, nullptr);
  const veneer::Vector2f at = row->absoluteOffset();
  SDL_Event motion{};
  motion.type = SDL_EVENT_MOUSE_MOTION;
  motion.motion.x = at.x + 6;
  motion.motion.y = at.y + 6;
  m.send(motion);
  const Picture described = shoot("described.png");
  EXPECT_GT(differing(debugged, described, 0, 0, 120, 60), 200u) << "the panel at the top left";

  m.send(key(SDL_SCANCODE_F1, SDLK_F1));
  const Picture again = shoot("again.png");
  EXPECT_LT(differing(plain, again, 0, 0, 640, 480), 640u * 480 / 200) << "the debugger is gone";
}

}  // namespace

namespace {

using psx::input::InjectedPress;

// Host input's side of the menu, with menus that really load: events go to
// the first live overlay, and a shown menu keeps the pads from the title
// while the host hotkeys still latch.
class HostInputWithMenu : public testing::Test {
 protected:
  void press(const char* key) {
    input.injection().key(0, key, InjectedPress::kTap, 1);
    input.poll(false, 2);
    input.injection().afterInputTurn();
  }

  Machine first;
  Machine second;
  psx::input::HostInput input;
};

TEST_F(HostInputWithMenu, EventsGoToTheFirstLiveOverlayOnly) {
  RmlOverlay& a = first.overlay();
  RmlOverlay& b = second.overlay();
  input.attachOverlay(&a);
  input.attachOverlay(&b);
  press("Escape");
  EXPECT_TRUE(a.visible());
  EXPECT_FALSE(b.visible());

  a.setVisible(false);
  input.setOverlayLive(&a, false);
  press("Escape");
  EXPECT_FALSE(a.visible());
  EXPECT_TRUE(b.visible());

  input.detachOverlay(&b);
  press("Escape");
  EXPECT_TRUE(b.visible()) << "a detached overlay hears nothing";
  input.setOverlayLive(&a, true);
  press("Escape");
  EXPECT_TRUE(a.visible());
  input.detachOverlay(&a);
}

TEST_F(HostInputWithMenu, AShownMenuReleasesThePadsYetHotkeysLatch) {
  RmlOverlay& menu = first.overlay();
  input.attachOverlay(&menu);
  menu.setVisible(true);
  // Triangle (I) does nothing in the menu; Cross would take its focused row.
  input.injection().key(0, "I", InjectedPress::kDown, 1);
  input.injection().key(0, "P", InjectedPress::kTap, 1);
  input.padButton(psx::input::kPadTriangle, InjectedPress::kDown, 1, 1);
  const psx::input::HostPoll held = input.poll(false, 2);
  input.injection().afterInputTurn();
  EXPECT_EQ(held.port1, psx::input::kPadReleased);
  EXPECT_EQ(held.port2, psx::input::kPadReleased);
  EXPECT_TRUE(held.port2HasPad) << "port assignment goes on while the menu holds input";
  EXPECT_TRUE(input.takePausePressed());

  menu.setVisible(false);
  const psx::input::HostPoll free = input.poll(false, 2);
  EXPECT_EQ(free.port1, static_cast<std::uint16_t>(~psx::input::kPadTriangle));
  EXPECT_EQ(free.port2, static_cast<std::uint16_t>(~psx::input::kPadTriangle));
  input.injection().key(0, "I", InjectedPress::kUp, 1);
  input.padButton(psx::input::kPadTriangle, InjectedPress::kUp, 1, 1);
  input.poll(false, 2);
  input.detachOverlay(&menu);
}

TEST_F(HostInputWithMenu, ASuppressedPadsGameHearsNoMenuKeys) {
  first.game.pad().setPlayerInputSuppressed(true);
  first.input.injection().key(0, "Escape", InjectedPress::kTap, 1);
  first.input.poll(false, 1);
  EXPECT_FALSE(first.overlay().visible()) << "the overlay is not live while suppressed";
  first.game.pad().setPlayerInputSuppressed(false);
  first.input.injection().afterInputTurn();
  first.input.injection().key(0, "Escape", InjectedPress::kTap, 1);
  first.input.poll(false, 1);
  EXPECT_TRUE(first.overlay().visible());
}

}  // namespace
