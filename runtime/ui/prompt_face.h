#pragma once
#include <string>

namespace psx::ui {

// What one prompt shows: UTF-8 text, drawn from the button-prompt font
// when `fromPromptFont`, else from the UI faces.
struct PromptFace {
  std::string text;
  bool fromPromptFont = false;

  bool operator==(const PromptFace&) const = default;
};

}  // namespace psx::ui
