/*
 * Builds the pause menu from its loaded document: generated title-setting rows, readouts, prompts,
 * a tab bar and one MenuPane per pane element, whose rows are bound through bind_row. Keys and pad
 * buttons are handled only while shown, moving focus by synthesized Tab presses, stepping rows or
 * switching tabs. show and hide keep the row the player left so reopening returns to it, and
 * on_tab_selected shows one pane and moves focus into it.
 */
#include "runtime/ui/menu_document.h"

#include <SDL3/SDL_keycode.h>

#include <cstdlib>

#include "quorin/log.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/game/game_runtime.h"
#include "runtime/psx/game/mods.h"
#include "runtime/psx/game/title_int_setting.h"
#include "runtime/psx/host/session_run.h"
#include "runtime/psx/input/host_input.h"
#include "runtime/psx/input/pad_bindings.h"
#include "runtime/ui/markup_text.h"
#include "runtime/ui/menu_pane.h"
#include "runtime/ui/menu_readouts.h"
#include "veneer/context.h"
#include "veneer/element_document.h"
#include "veneer/input.h"

namespace psx::ui {
namespace {

constexpr std::string_view kChannel = "rmlui";

// Empty when the attribute is absent or not text.
std::string attribute(const veneer::Element& element, std::string_view name) {
  return rmlAttributeText(element, name, "");
}

// No row, or a row without a binding, does not step with arrows.
bool stepsWithArrows(const MenuRow* row) {
  return row != nullptr && row->binding() != nullptr && row->binding()->steps_with_arrows();
}

}  // namespace

MenuDocument::MenuDocument(veneer::Context* context, veneer::ElementDocument* document, Game* game, bool promptFont)
    : Component(document),
      context_(context),
      document_(document),
      game_(game),
      debugRows_(game, [this](const std::string& reply) {
        // readouts_ is null until adopted below, so replies arriving before then are dropped.
        if (readouts_ != nullptr) readouts_->set_status(reply);
      }) {
  // Without a document nothing is built, and the later members that check document_ do nothing.
  if (document_ == nullptr) return;
  // Title settings and the debug and about markup go in before the panes are adopted, so their
  // rows exist when the panes are built.
  fillTitleSettings();
  if (veneer::Element* debug = document_->getElementById("title_debug")) set_markup(debug, debugRows_.debugMarkup());
  if (veneer::Element* about = document_->getElementById("about")) set_markup(about, debugRows_.aboutMarkup());
  readouts_ = &adopt<MenuReadouts>(document_, game_);
  adopt<MenuPrompts>(document_, game_ != nullptr ? &game_->hostInput().glyphs() : nullptr, promptFont);
  if (veneer::Element* bar = document_->querySelector("tab-bar")) {
    tabBar_ = &adopt<MenuTabBar>(bar, [this](int index) { on_tab_selected(index); });
  }
  for (veneer::Element* pane : document_->getElementsByTagName("pane")) panes_.push_back(&adopt<MenuPane>(pane, *this));
  sideways_ = document_->getElementById("sideways");
  // The tab keys work from every row, so their prompt stays for the menu's
  // life: it goes only when there are no tabs to switch.
  if (veneer::Element* tabKeys = document_->getElementById("switch_tabs")) set_displayed(tabKeys, tabBar_ != nullptr);
  // Example: 3 tabs and 4 panes log a mismatch, 1 of them pairing with nothing.
  const int tabs = tab_count();
  const int paneCount = static_cast<int>(panes_.size());
  if (tabBar_ != nullptr && tabs != paneCount) {
    quorin::error(kChannel, "menu document mismatch: {} <tab> vs {} <pane>; {} of them pair with nothing", tabs,
                  paneCount, std::abs(tabs - paneCount));
  }
  quorin::info(kChannel, "menu built: {} tabs, {} panes, {} rows, {} readouts{}", tabs, paneCount, row_count(),
               readouts_->bound_count(), unrecognised_ > 0 ? ", with the unrecognised rows reported above" : "");
  // The menu starts on the first tab and hidden.
  if (tabBar_ != nullptr) tabBar_->select(0);
  document_->hide();
}

MenuDocument::~MenuDocument() = default;

void MenuDocument::fillTitleSettings() {
  veneer::Element* holder = document_->getElementById("title_settings");
  if (holder == nullptr || game_ == nullptr) return;
  const std::span<const psx::game::TitleIntSetting> settings = game_->mods().titleSettings();
  if (settings.empty()) return;
  // Each setting becomes a select-button row whose adjust is "title:" plus its key, which bind_row
  // later matches; key and label are escaped as text.
  std::string rml = "<div class=\"section-heading spaced\">Enhancements</div>";
  for (const psx::game::TitleIntSetting& setting : settings) {
    rml += "<select-button adjust=\"title:" + rmlTextMarkup(setting.key) + "\"><key>" + rmlTextMarkup(setting.label) +
           "</key><value></value></select-button>";
  }
  set_markup(holder, rml);
}

const psx::game::TitleIntSetting* MenuDocument::find_title_setting(std::string_view name) const {
  if (game_ == nullptr) return nullptr;
  for (const psx::game::TitleIntSetting& setting : game_->mods().titleSettings()) {
    if (setting.key == name) return &setting;
  }
  return nullptr;
}

// Precedence: a "debug:" target first (action, else adjust), then any action, then toggle, and
// only without a toggle an adjust of "title:"; a row with a toggle ignores a non-debug adjust.
// Every inert row is counted in unrecognised_ and logged.
std::unique_ptr<RowBinding> MenuDocument::bind_row(veneer::Element* element) {
  if (element == nullptr) return nullptr;
  const std::string action = attribute(*element, "action");
  const std::string adjust = attribute(*element, "adjust");
  const std::string target = action.empty() ? adjust : action;
  if (target.starts_with("debug:")) {
    std::unique_ptr<RowBinding> binding = debugRows_.bind(target);
    if (!binding) {
      ++unrecognised_;
      quorin::error(kChannel, "menu row \"{}\" names no verb or parameter of the title's debug menu", target);
    }
    return binding;
  }
  if (!action.empty()) {
    std::function<bool()> available;
    // Only this action has an availability test: the row works only while the game offers a
    // return.
    if (action == "return_to_selector") available = [game = game_] { return game != nullptr && game->returnAvailable; };
    return make_action_binding([this, action] { run_action(action); }, std::move(available));
  }
  const std::string toggle = attribute(*element, "toggle");
  if (toggle.empty()) {
    if (adjust.starts_with("title:")) {
      // Example: adjust="title:speed" looks up the setting keyed "speed".
      if (const psx::game::TitleIntSetting* setting = find_title_setting(std::string_view(adjust).substr(6))) {
        return make_title_setting_binding(*setting, game_);
      }
    }
    ++unrecognised_;
    if (!adjust.empty()) {
      quorin::error(kChannel, "menu row adjust=\"{}\" is unrecognised and inert", adjust);
    } else {
      quorin::error(kChannel, "menu row has no action/toggle/adjust attribute; it is focusable but inert");
    }
    return nullptr;
  }
  if (!ModRowModel::knows(toggle)) {
    ++unrecognised_;
    quorin::error(kChannel, "menu row toggle=\"{}\" is unrecognised and inert ({} toggles exist)", toggle,
                  ModRowModel::toggle_count());
    return nullptr;
  }
  return make_mod_toggle_binding(game_, toggle);
}

void MenuDocument::on_row_clicked(MenuRow& row) {
  // Focus first so the clicked row becomes the one keys and buttons act on, then step it forward
  // as Cross does.
  row.focus();
  row.step(+1);
}

void MenuDocument::run_action(const std::string& action) {
  if (action == "return_to_selector") {
    // The menu hides first; the return is requested only if the game still offers it.
    hide();
    if (game_ != nullptr && game_->returnAvailable) game_->sessionRun().returnToSelector = true;
  } else if (action == "close") {
    hide();
  } else if (action == "quit") {
    quorin::info(kChannel, "quit from menu");
    hide();
    // The session ends at its next step, so the run-end report, the card,
    // recordings and captures are finished as on any other quit.
    if (game_ != nullptr) game_->hostInput().requestQuit("the menu's Quit row");
  } else {
    quorin::error(kChannel, "menu row action=\"{}\" is unrecognised; the button does nothing", action);
  }
}

void MenuDocument::show() {
  if (document_ == nullptr) return;
  // Set before showing so updates and input take effect at once.
  shown_ = true;
  document_->show(veneer::ModalFlag::None, veneer::FocusFlag::Auto);
  // The context updates before the tab is reselected so its layout is current.
  context_->update();
  // Reselecting the current tab refocuses its first row.
  if (tabBar_ != nullptr) tabBar_->select(tabBar_->current());
  // The selection focused the tab's first row; the row left takes the focus
  // from it unless it was disabled since or its pane is no longer shown.
  if (resumeRow_ != nullptr) resumeRow_->focus();
}

void MenuDocument::hide() {
  if (document_ == nullptr) return;
  // Only a menu on screen has a row the player left: hiding a hidden menu
  // (a bug report opening) must not forget it.
  if (shown_) resumeRow_ = focusedRow();
  shown_ = false;
  // Blurring leaves no hidden row holding the focus for the next key.
  if (veneer::Element* focused = context_->focusElement()) focused->blur();
  document_->hide();
}

void MenuDocument::update() {
  // A hidden menu skips its components' updates entirely.
  if (!shown_) return;
  Component::update();
  refreshSidewaysPrompt();
}

// Left and Right change a row that steps with arrows; elsewhere they
// switch tabs as the tab keys do, but the footer names only the tab keys,
// whose word holds on every row.
void MenuDocument::refreshSidewaysPrompt() {
  if (sideways_ == nullptr) return;
  const bool change = stepsWithArrows(focusedRow());
  // The display is touched only when the answer changes.
  if (sidewaysShown_ == change) return;
  sidewaysShown_ = change;
  set_displayed(sideways_, change);
}

void MenuDocument::on_tab_selected(int index) {
  if (document_ == nullptr) return;
  // Only the pane at index is shown; an index outside the panes hides all of them and focuses
  // none.
  for (std::size_t i = 0; i < panes_.size(); ++i) panes_[i]->set_shown(static_cast<int>(i) == index);
  // Both updates apply the new visibility before the focus is examined.
  Component::update();
  context_->update();
  // A row of the pane just hidden must not keep the focus: a pane without
  // rows would leave Return and Cross acting on an invisible row.
  if (veneer::Element* focused = context_->focusElement(); focused != nullptr && focusedRow() != nullptr) {
    focused->blur();
  }
  if (index >= 0 && index < static_cast<int>(panes_.size())) panes_[static_cast<std::size_t>(index)]->focus_first_row();
}

MenuRow* MenuDocument::focusedRow() const {
  // Maps the focused element to the row containing it; null when the focus is elsewhere, such as
  // on the tab bar.
  veneer::Element* focused = context_ != nullptr ? context_->focusElement() : nullptr;
  if (focused == nullptr) return nullptr;
  for (MenuPane* pane : panes_) {
    if (MenuRow* row = pane->row_containing(focused)) return row;
  }
  return nullptr;
}

void MenuDocument::focus_step(int direction) {
  // Negative steps send Shift+Tab, so the engine's own tab order picks the next element; the key
  // is pressed and released.
  const int modifiers = direction < 0 ? veneer::kModifierShift : 0;
  context_->processKeyDown(veneer::KeyIdentifier::Tab, modifiers);
  context_->processKeyUp(veneer::KeyIdentifier::Tab, modifiers);
  if (veneer::Element* focused = context_->focusElement()) focused->scrollIntoView();
}

void MenuDocument::activate_focused(int direction) {
  // Does nothing when no row holds the focus.
  if (MenuRow* row = focusedRow()) row->step(direction);
}

void MenuDocument::step_sideways(int direction) {
  MenuRow* row = focusedRow();
  if (stepsWithArrows(row)) {
    row->step(direction);
  } else {
    switch_tab(direction);
  }
}

void MenuDocument::switch_tab(int direction) {
  // Example: moving left on tab 0 passes -1; the tab bar decides what that selects.
  if (tabBar_ != nullptr) tabBar_->select(tabBar_->current() + direction);
}

// True when the key was consumed; always false while hidden, so the key goes elsewhere.
bool MenuDocument::handle_key(unsigned keycode) {
  if (!shown_) return false;
  switch (keycode) {
    case SDLK_RIGHT:
      step_sideways(+1);
      return true;
    case SDLK_LEFT:
      step_sideways(-1);
      return true;
    case SDLK_DOWN:
      focus_step(+1);
      return true;
    case SDLK_UP:
      focus_step(-1);
      return true;
    case SDLK_RETURN:
    case SDLK_SPACE:
    case SDLK_KP_ENTER:
      activate_focused(+1);
      return true;
    default:
      return false;
  }
}

bool MenuDocument::handle_button(unsigned short mask) {
  if (!shown_) return false;
  // Only a mask equal to one button's matches; a mask with two buttons falls to default.
  switch (mask) {
    case psx::input::kPadUp:
      focus_step(-1);
      return true;
    case psx::input::kPadDown:
      focus_step(+1);
      return true;
    case psx::input::kPadRight:
      step_sideways(+1);
      return true;
    case psx::input::kPadLeft:
      step_sideways(-1);
      return true;
    case psx::input::kPadCross:
      activate_focused(+1);
      return true;
    case psx::input::kPadCircle:
      // Circle closes the menu as the close action does.
      hide();
      return true;
    // The shoulders, and on the keyboard Q and E, the port-1 keys that
    // drive them: the tab keys work from every row, stepping ones included.
    case psx::input::kPadL1:
      switch_tab(-1);
      return true;
    case psx::input::kPadR1:
      switch_tab(+1);
      return true;
    default:
      return false;
  }
}

// Sums the rows of every pane, shown or not.
int MenuDocument::row_count() const {
  int rows = 0;
  for (const MenuPane* pane : panes_) rows += static_cast<int>(pane->rows().size());
  return rows;
}

int MenuDocument::tab_count() const { return tabBar_ != nullptr ? tabBar_->count() : 0; }

int MenuDocument::current_tab() const { return tabBar_ != nullptr ? tabBar_->current() : 0; }

// Logs the counts, then each pane with its selection and visibility marks and each row's
// description.
void MenuDocument::dump() const {
  quorin::info(kChannel, "MENU: {} tabs, {} panes, {} rows, {} readouts, {} unrecognised row(s)", tab_count(),
               panes_.size(), row_count(), readouts_ != nullptr ? readouts_->bound_count() : 0, unrecognised_);
  for (std::size_t i = 0; i < panes_.size(); ++i) {
    const MenuPane* pane = panes_[i];
    quorin::info(kChannel, "  pane {}{}{}: {} row(s)", i,
                 tabBar_ != nullptr && tabBar_->current() == static_cast<int>(i) ? " [SELECTED]" : "",
                 pane->shown() ? " [shown]" : "", pane->rows().size());
    for (const MenuRow* row : pane->rows()) quorin::info(kChannel, "    {}", row->describe());
  }
}

}  // namespace psx::ui
