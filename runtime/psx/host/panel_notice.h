#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "runtime/psx/host/logo_image.h"
#include "runtime/psx/present/pixel_size.h"

namespace psx::input {
class GlyphSet;
}
namespace psx::ui {
struct PromptFace;
}
namespace veneer {
class Engine;
}

namespace psx::host {

// What a panel says when its game could not run, under the game's name, one
// sentence a line. The log keeps the detail; the player reads only this.
inline constexpr std::string_view kCouldNotRun = "This game could not run.";
// Around the key or button that tries again.
inline constexpr std::string_view kTryAgainBefore = "Press ";
inline constexpr std::string_view kTryAgainAfter = " to try again.";

// The button that tries a failed panel's game again, named as the menu's
// footer names the button that selects, for the device used last: Cross,
// which the selector takes with Start; on the keyboard Return, which drives
// Start.
psx::ui::PromptFace tryAgainPrompt(const psx::input::GlyphSet& glyphs, bool promptFont);

// The game's name, centred and wrapped to the size, in the engine's UI
// fonts: a picture that is transparent around the words (straight alpha, as
// a logo). With a key to try again, `kCouldNotRun` and the sentence naming
// that key follow under the name; without one, the name stands alone, as on
// a panel with nothing else to show. Drawn in memory through a context of
// its own that is gone again on return, so it costs nothing once made. None,
// with the reason, for an empty size or a document the engine refuses.
std::optional<LogoImage> drawPanelNotice(veneer::Engine& engine, std::string_view name,
                                         const psx::ui::PromptFace* tryAgain, psx::present::PixelSize size,
                                         std::string& error);

}  // namespace psx::host
