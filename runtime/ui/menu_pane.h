#pragma once
#include <functional>
#include <vector>

#include "runtime/ui/component.h"

namespace psx::ui {

class MenuRow;
class RowBuilder;

// One tab of the tab bar; a click calls back.
class MenuTab final : public Component {
 public:
  MenuTab(veneer::Element* element, std::function<void()> clicked);
};

// The "tab" elements below a "tab-bar", in document order. Selection wraps
// around both ends.
class MenuTabBar final : public Component {
 public:
  MenuTabBar(veneer::Element* element, std::function<void(int)> selected);
  // Wraps the index into range, marks that tab selected and calls back;
  // nothing without tabs.
  void select(int index);
  int current() const { return current_; }
  int count() const { return static_cast<int>(tabs_.size()); }

 private:
  std::vector<MenuTab*> tabs_;
  std::function<void(int)> selected_;
  int current_ = 0;
};

// A "pane" with its rows, the "select-button" elements below it. A row
// whose binding is unavailable is hidden (display none) and is not a row.
class MenuPane final : public Component {
 public:
  MenuPane(veneer::Element* element, RowBuilder& builder);
  // Updates the rows only while the pane is shown.
  void update() override;
  void set_shown(bool shown);
  bool shown() const;
  bool focus_first_row();
  MenuRow* row_containing(const veneer::Element* element) const;
  const std::vector<MenuRow*>& rows() const { return rows_; }

 private:
  std::vector<MenuRow*> rows_;
};

}  // namespace psx::ui
