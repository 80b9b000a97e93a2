#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "runtime/psx/present/outline_font.h"

// The third title's constant outline fonts: its text font and the font of
// its text sprites; the digit font follows the game's records at run time.
namespace zolte3 {

inline constexpr std::array<std::uint32_t, 1> kTextShadowIndices = {2};
extern const psx::present::OutlineFont kTextFont;

}  // namespace zolte3

namespace zolte3::sprite_fonts {

// The text sprites' places in the game's atlas come from the game's own
// data and are not part of this program; while empty, the sprites keep the
// game's bitmaps.
extern const std::span<const psx::present::OutlineFontGlyph> kAtlasGlyphs;
extern const psx::present::OutlineFont kAtlasFontFace;

// Why the text sprites keep their bitmaps, or empty when they do not.
std::string_view atlasOffReason();

}  // namespace zolte3::sprite_fonts
