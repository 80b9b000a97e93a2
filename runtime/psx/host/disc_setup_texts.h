#pragma once
#include <string>
#include <string_view>

#include "setup_ui/session.h"

namespace psx::host {

// The first-run disc chooser's texts and set for a title shown as
// displayTitle whose disc has the given serial. Defined here, so that the
// setup screen's own tests draw the product's very texts without linking
// the host.
inline setup_ui::Config discSetupConfig(std::string_view displayTitle, std::string_view serial) {
  setup_ui::Config config;
  config.title = std::string(displayTitle) + " setup";
  config.message = std::string(displayTitle) + " needs your " + std::string(serial) + " disc image.";
  config.hint = "A .chd image of the original disc. It is checked before anything is saved.";
  config.footer = "The original game is not included.";
  config.files = {{"disc", "", "Game disc"}};
  config.use_in_place = true;
  config.browse_label = "Choose disc image";
  config.accepted_message = "Disc accepted.";
  config.path_label = "Or type or paste the image's path:";
  config.nothing_chosen = "No disc image is chosen yet: choose one, or type its path.";
  config.skip_label = "Skip this game";
  return config;
}

}  // namespace psx::host
