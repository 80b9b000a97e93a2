#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/ui/component.h"
#include "runtime/ui/menu_row.h"
#include "runtime/ui/title_debug_rows.h"

class Game;
namespace psx::game {
struct TitleIntSetting;
}
namespace veneer {
class Context;
class ElementDocument;
}  // namespace veneer

namespace psx::ui {

class MenuPane;
class MenuPrompts;
class MenuReadouts;
class MenuTabBar;

// menu.rml made into a working menu: its tab bar and panes, every row bound
// to what it controls, the generated rows (title settings, debug page,
// About), the readouts and prompts, the footer's prompts for what Left and
// Right change on a row that steps (id "sideways", shown only there) and
// for the tab keys (id "switch_tabs", shown with a tab bar), and
// navigation by keyboard and pad.
// Built hidden with the first tab selected; reopened on the tab and row it
// was closed on. `promptFont` tells whether the button prompts may be drawn
// from the button-prompt font.
class MenuDocument final : public Component, public RowBuilder {
 public:
  MenuDocument(veneer::Context* context, veneer::ElementDocument* document, Game* game, bool promptFont);
  ~MenuDocument() override;

  void show();
  void hide();
  bool shown() const { return shown_; }
  // Refreshes rows, readouts and prompts while shown.
  void update() override;
  // SDL keycodes and console pad masks; true when taken (never while hidden).
  bool handle_key(unsigned keycode);
  bool handle_button(unsigned short mask);
  void focus_step(int direction);
  void step_sideways(int direction);
  void switch_tab(int direction);
  void activate_focused(int direction);
  void on_tab_selected(int index);
  void run_action(const std::string& action);

  std::unique_ptr<RowBinding> bind_row(veneer::Element* element) override;
  void on_row_clicked(MenuRow& row) override;

  int row_count() const;
  int tab_count() const;
  int current_tab() const;
  const std::vector<MenuPane*>& panes() const { return panes_; }
  MenuReadouts* readouts() const { return readouts_; }
  int unrecognised_rows() const { return unrecognised_; }
  const psx::game::TitleIntSetting* find_title_setting(std::string_view name) const;
  void dump() const;

 private:
  void fillTitleSettings();
  MenuRow* focusedRow() const;
  void refreshSidewaysPrompt();

  veneer::Context* context_;
  veneer::ElementDocument* document_;
  Game* game_;
  TitleDebugRows debugRows_;
  MenuTabBar* tabBar_ = nullptr;
  MenuReadouts* readouts_ = nullptr;
  std::vector<MenuPane*> panes_;
  // The footer's prompt for Left and Right ("sideways") and whether it shows.
  veneer::Element* sideways_ = nullptr;
  std::optional<bool> sidewaysShown_;
  // The row focused when the menu last closed; borrowed from its pane.
  MenuRow* resumeRow_ = nullptr;
  bool shown_ = false;
  int unrecognised_ = 0;
};

}  // namespace psx::ui
