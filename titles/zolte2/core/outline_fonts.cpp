/*
 * Builds the second title's three outline-font records: the shared text glyph table, a digit
 * strip, and the title's string glyphs. All three use the same font file and a one-pixel shadow
 * offset. The digit glyphs are computed at startup, before the font table that refers to them.
 */
#include "titles/zolte2/core/outline_fonts.h"

#include "game/render/hud/text_font.h"
#include "titles/zolte2/core/title_strings.h"

namespace zolte2 {
namespace {

constexpr std::array<psx::present::OutlineFontGlyph, 10> digitGlyphs() {
  std::array<psx::present::OutlineFontGlyph, 10> out{};
  // Digit k gets a 24×16 cell at x = 24k on row 45 and the code point '0' + k. For example, '7'
  // sits at x 168.
  for (std::uint16_t k = 0; k < out.size(); ++k) {
    out[k] = {.x = static_cast<std::uint16_t>(24 * k), .y = 45, .width = 24, .height = 16, .codePoint = U'0' + k};
  }
  return out;
}

}  // namespace

const std::array<psx::present::OutlineFontGlyph, 10> kDigitGlyphs = digitGlyphs();

// The third font sits at texture x 768 rather than 512 and has no shadow indices.
const std::array<psx::present::OutlineFont, 3> kOutlineFonts = {{
    {.textureX = 512, .textureY = 256, .glyphs = zolte::text_font::kGlyphTable, .file = "Fredoka.ttf", .weight = 700.0,
     .shadowIndices = kTextShadowIndices, .shadowDx = 1, .shadowDy = 1},
    {.textureX = 512, .textureY = 256, .glyphs = kDigitGlyphs, .file = "Fredoka.ttf", .weight = 500.0,
     .shadowIndices = kDigitShadowIndices, .shadowDx = 1, .shadowDy = 1},
    {.textureX = 768, .textureY = 256, .glyphs = title_strings::kOutlineGlyphs, .file = "Fredoka.ttf",
     .weight = 500.0, .shadowDx = 1, .shadowDy = 1},
}};

}  // namespace zolte2
