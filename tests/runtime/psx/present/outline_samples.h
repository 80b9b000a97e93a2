#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/psx/present/outline_font.h"

namespace outline_samples {

// A 1024 x 512 halfword VRAM, all zero.
std::vector<std::uint16_t> blankVram();

// Writes one 4-bit texel of a font at texel (u, v) from its texture origin.
void setTexel(std::vector<std::uint16_t>& vram, const psx::present::OutlineFont& font, int u, int v, int value);

// Paints a block letter "L" into the cell (value 1), with a drop-shadow
// copy one texel right and down in `shadow` (0 for none).
void paintL(std::vector<std::uint16_t>& vram, const psx::present::OutlineFont& font,
            const psx::present::OutlineFontGlyph& cell, int ink, int shadow);

// A row of 12 x 9 cells along the top of the font's texture.
std::vector<psx::present::OutlineFontGlyph> cellRow(int count, std::uint32_t firstCodePoint);

bool anyLineContains(const std::vector<std::string>& lines, std::string_view text);

}  // namespace outline_samples
