#pragma once
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "runtime/ui/component.h"

class Game;
namespace psx::game {
struct TitleIntSetting;
}

namespace psx::ui {

// What one menu row controls.
class RowBinding {
 public:
  virtual ~RowBinding() = default;
  // An unavailable row is hidden when its pane is built.
  virtual bool available() const { return true; }
  // Fills the value text; false when the binding has none.
  virtual bool text(std::string& out) const {
    (void)out;
    return false;
  }
  virtual void step(int direction) = 0;
  // Left and Right step this row instead of switching tabs.
  virtual bool steps_with_arrows() const { return false; }
};

class MenuRow;

// Binds the rows of the panes it builds: the menu document.
class RowBuilder {
 public:
  virtual ~RowBuilder() = default;
  virtual std::unique_ptr<RowBinding> bind_row(veneer::Element* element) = 0;
  virtual void on_row_clicked(MenuRow& row) = 0;
};

// One "select-button" of a pane: its "key" label, its "value" and the
// binding that fills and steps the value.
class MenuRow final : public Component {
 public:
  MenuRow(veneer::Element* element, std::unique_ptr<RowBinding> binding, std::function<void(MenuRow&)> clicked);
  void update() override;
  void step(int direction);
  // One line of the menu dump: kind="target" "label = value".
  std::string describe() const;
  RowBinding* binding() const { return binding_.get(); }

 private:
  std::unique_ptr<RowBinding> binding_;
  std::function<void(MenuRow&)> clicked_;
  veneer::Element* value_ = nullptr;
};

// The enhancement toggles: aspect, widescreen, ires, fps60 and depth over
// the game's Mods, and fullscreen over its setting. A toggle steps forward
// only, cycling, and saves the settings at once.
namespace ModRowModel {
bool knows(std::string_view name);
// Widescreen, fps60 and depth only when the title offers them.
bool available(Game& game, std::string_view name);
bool value_text(Game& game, std::string_view name, std::string& out);
void toggle(Game& game, std::string_view name);
int toggle_count();
}  // namespace ModRowModel

// One step up or down the setting's grid, held at both ends, stored in the
// settings-file layer.
void step_title_setting(const psx::game::TitleIntSetting& setting, int direction);

// Null game: unavailable, no text, no step.
std::unique_ptr<RowBinding> make_mod_toggle_binding(Game* game, std::string name);
// Saves the settings file after each step when the game is known.
std::unique_ptr<RowBinding> make_title_setting_binding(const psx::game::TitleIntSetting& setting, Game* game);
// Either callable may be empty: no action, always available.
std::unique_ptr<RowBinding> make_action_binding(std::function<void()> run, std::function<bool()> available);

}  // namespace psx::ui
