#pragma once
#include <span>
#include <string>
#include <string_view>

#include "setup_ui/session.h"
#include "setup_ui/view.h"

namespace psx::host {

// The first-run disc chooser's texts and set: `product` asks for a disc of
// any of `games` (their display titles), and a player who cannot browse is
// told to put the image in `dropIn`. Defined here, so that the setup
// screen's own tests draw the product's very texts without linking the
// host.
inline setup_ui::Config discSetupConfig(std::string_view product, std::span<const std::string_view> games,
                                        std::string_view dropIn) {
  setup_ui::Config config;
  config.title = std::string(product) + " setup";
  config.message = games.size() == 1
                       ? "Choose the disc image of " + std::string(games.front()) + "."
                       : std::string("Choose the disc image of any of these games.");
  config.hint = "A .chd image of the original disc, checked and then kept for its game.";
  config.footer = games.size() == 1 ? "The original game is not included." : "The original games are not included.";
  config.files = {{"disc", "", "Game disc"}};
  config.use_in_place = true;
  config.browse_label = "Choose disc image";
  config.start_label = "Continue";
  config.again_label = "Choose another disc";
  config.accepted_message = "Disc accepted.";
  config.path_label = "Or type or paste the image's path:";
  config.pad_hint = "Or put the .chd file in " + std::string(dropIn) + " and start " + std::string(product) +
                    " again: it is found there.";
  config.nothing_chosen = "No disc image is chosen yet: choose one, or type its path.";
  config.skip_label = "Skip for now";
  config.go_on_label = "Play";
  return config;
}

// A game's line in the setup screen's list.
inline setup_ui::Item discSetupItem(std::string_view game, bool ready) {
  return {std::string(game), ready ? "Ready" : "No disc yet", ready};
}

// The setup screen's word for an accepted disc.
inline std::string discReadyText(std::string_view game) { return std::string(game) + " is ready."; }

// What the setup screen says, after that word, while other games have no
// disc yet: the way on, then the way to set up another.
inline std::string discGoOnText() { return "Play now, or choose another game's disc."; }

}  // namespace psx::host
