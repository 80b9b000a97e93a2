#pragma once
#include <array>
#include <cstddef>

#include "runtime/psx/present/outline_font.h"

// The text font the second and third titles share: 87 cells of 12 x 9
// texels, 21 to a row.
namespace zolte::text_font {

inline constexpr std::size_t kGlyphs = 87;
extern const std::array<psx::present::OutlineFontGlyph, kGlyphs> kGlyphTable;

}  // namespace zolte::text_font
