#pragma once

namespace psx::present {

// Builds outline glyphs for the game's bitmap font on a worker. Stand-in: no
// title names an outline font yet, so nothing is built.
class OutlineText {};

}  // namespace psx::present
