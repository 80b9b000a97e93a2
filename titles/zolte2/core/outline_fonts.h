#pragma once
#include <array>
#include <cstdint>

#include "runtime/psx/present/outline_font.h"

// The second title's outline fonts: its text, its digits and the strings
// image of its menus.
namespace zolte2 {

inline constexpr std::array<std::uint32_t, 3> kTextShadowIndices = {2, 5, 7};
inline constexpr std::array<std::uint32_t, 3> kDigitShadowIndices = {2, 7, 13};
extern const std::array<psx::present::OutlineFontGlyph, 10> kDigitGlyphs;
extern const std::array<psx::present::OutlineFont, 3> kOutlineFonts;

}  // namespace zolte2
