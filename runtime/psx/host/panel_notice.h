#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "runtime/psx/host/logo_image.h"
#include "runtime/psx/present/pixel_size.h"

namespace veneer {
class Engine;
}

namespace psx::host {

// What a panel says when its game could not run, under the game's name, one
// sentence a line. The log keeps the detail; the player reads only this.
inline constexpr std::string_view kCouldNotRun = "This game could not run.";
inline constexpr std::string_view kTryAgain = "Press Start to try again.";

// The game's name over `kCouldNotRun` and `kTryAgain`, centred and wrapped to the size, in
// the engine's UI fonts: a picture that is transparent around the words
// (straight alpha, as a logo). Drawn in memory through a context of its own
// that is gone again on return, so it costs nothing once made. None, with
// the reason, for an empty size or a document the engine refuses.
std::optional<LogoImage> drawPanelNotice(veneer::Engine& engine, std::string_view name, psx::present::PixelSize size,
                                         std::string& error);

}  // namespace psx::host
