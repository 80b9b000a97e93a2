#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/psx/game/game_runtime.h"
#include "runtime/psx/game/title_debug_menu.h"

namespace psx::host {

class PickerContent;

// The title selector's own runtime: it runs no guest code, and its debug
// menu "Title Selection" lists the titles, starts one or moves the
// selection. The verbs only queue requests; the selector takes them at the
// start of its next frame. One per selector loop, kept across its visits.
class PickerRuntime final : public psx::game::GameRuntime {
 public:
  // The words "select" takes before the panels' slugs.
  static constexpr std::string_view kSteps[] = {"left", "right"};

  PickerRuntime();

  void registerOverrides(Game&) override {}
  psx::game::TitleDebugMenu& debugMenu() override { return menu_; }

  // The panels of the selector now up (borrowed), or null; clears every
  // request.
  void setContent(const PickerContent* content);
  std::int32_t panelCount() const;
  // Empty outside the panels or without content.
  std::string panelSlug(std::int32_t panel) const;
  std::string listing() const;

  // The verbs' replies.
  std::string pick(std::string_view word);
  std::string select(std::string_view word);

  // Each returns its request and clears it.
  std::int32_t takeStep();
  std::optional<std::int32_t> takePanel();
  std::optional<std::string> takePick();

 private:
  psx::game::TitleDebugMenu menu_;
  const PickerContent* content_ = nullptr;
  std::optional<std::string> pick_;
  std::optional<std::int32_t> panel_;
  std::int32_t step_ = 0;
};

}  // namespace psx::host
