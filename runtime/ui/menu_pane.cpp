/*
 * Builds the menu's tab bar and panes from the document's elements. MenuTabBar adopts each "tab"
 * element as a MenuTab whose click selects that tab's index, and select() marks the tabs and
 * reports the wrapped index to its callback. MenuPane asks its RowBuilder to bind each
 * "select-button" and adopts the kept ones as MenuRows whose clicks go back to the builder. A pane
 * is shown through the Shown pseudo-class, and its rows update only while it is shown.
 */
#include "runtime/ui/menu_pane.h"

#include "runtime/ui/menu_row.h"
#include "veneer/element.h"

namespace psx::ui {

MenuTab::MenuTab(veneer::Element* element, std::function<void()> clicked) : Component(element) {
  listen(nullptr, veneer::EventId::Click, [clicked = std::move(clicked)](veneer::Event&) {
    if (clicked) clicked();
  });
}

MenuTabBar::MenuTabBar(veneer::Element* element, std::function<void(int)> selected)
    : Component(element), selected_(std::move(selected)) {
  if (element == nullptr) return;
  for (veneer::Element* tab : element->getElementsByTagName("tab")) {
    const int index = static_cast<int>(tabs_.size());
    // The index is captured by value, so each tab's click selects its own position in document
    // order.
    tabs_.push_back(&adopt<MenuTab>(tab, [this, index] { select(index); }));
  }
}

void MenuTabBar::select(int index) {
  const int n = count();
  if (n == 0) return;
  // Wraps both ways: with 3 tabs, select(-1) gives ((-1 % 3) + 3) % 3 = 2 and select(3) gives 0.
  current_ = ((index % n) + n) % n;
  for (int i = 0; i < n; ++i) tabs_[static_cast<std::size_t>(i)]->set_selected(i == current_);
  if (selected_) selected_(current_);
}

MenuPane::MenuPane(veneer::Element* element, RowBuilder& builder) : Component(element) {
  if (element == nullptr) return;
  for (veneer::Element* row : element->getElementsByTagName("select-button")) {
    std::unique_ptr<RowBinding> binding = builder.bind_row(row);
    // A null binding still makes a row (an inert one); only a binding that reports itself
    // unavailable hides the element and leaves it out of rows_.
    if (binding && !binding->available()) {
      set_displayed(row, false);
      continue;
    }
    rows_.push_back(
        &adopt<MenuRow>(row, std::move(binding), [&builder](MenuRow& clicked) { builder.on_row_clicked(clicked); }));
  }
}

void MenuPane::update() {
  if (shown()) Component::update();
}

bool MenuPane::shown() const {
  return element() != nullptr && element()->isPseudoClassSet(veneer::PseudoClass::Shown);
}

void MenuPane::set_shown(bool shown) {
  if (element() != nullptr && this->shown() != shown) element()->setPseudoClass(veneer::PseudoClass::Shown, shown);
}

bool MenuPane::focus_first_row() {
  for (MenuRow* row : rows_) {
    // Rows that refuse focus are skipped; false when no row takes it.
    if (row->focus()) return true;
  }
  return false;
}

MenuRow* MenuPane::row_containing(const veneer::Element* element) const {
  if (element == nullptr) return nullptr;
  for (MenuRow* row : rows_) {
    if (row->contains(element)) return row;
  }
  return nullptr;
}

}  // namespace psx::ui
