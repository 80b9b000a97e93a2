/*
 * Builds the glyph table of a font sheet. A list of cells in sheet order, each a code point or a
 * prompt-font button, is laid out in 12 x 9 texel cells, 21 to a row.
 */
#include "game/render/hud/text_font.h"

#include <cstdint>

namespace zolte::text_font {
namespace {

constexpr std::uint16_t kCellWidth = 12;
constexpr std::uint16_t kCellHeight = 9;
constexpr std::size_t kCellsPerRow = 21;
constexpr std::uint8_t kPromptFace = 2;

// A cell's code point, and for a cell drawn from the prompt font its face
// and the pad button it shows.
struct Cell {
  char32_t codePoint = 0;
  std::uint8_t face = 0;
  std::uint16_t button = 0;
};

constexpr std::array<Cell, kGlyphs> cells() {
  std::array<Cell, kGlyphs> out{};
  // Cells are appended in sheet order: letters, digits and punctuation give 72, the four buttons
  // and the star add 5, and the last ten make 87, which must equal kGlyphs. Any slot never filled
  // keeps code point 0.
  std::size_t i = 0;
  for (char32_t c = U'A'; c <= U'Z'; ++c) out[i++] = {c};
  for (char32_t c = U'a'; c <= U'z'; ++c) out[i++] = {c};
  for (char32_t c = U'0'; c <= U'9'; ++c) out[i++] = {c};
  for (const char32_t c : {U'!', U'\'', U',', U'-', U'.', U'?', U'/', U':', U'\u2022', U'%'}) out[i++] = {c};
  // Cross, Square, Circle and Triangle.
  for (const std::uint16_t button : {0x4000, 0x8000, 0x2000, 0x1000}) out[i++] = {0, kPromptFace, button};
  out[i++] = {U'\u2605', kPromptFace, 0};
  for (const char32_t c : {U'\u00A1', U'\u00BF', U'\u00DF', U'\u00B8', U'\u00B4', U'`', U'\u00A8', U'\u02C6',
                           U'\u02DC', U'+'}) {
    out[i++] = {c};
  }
  return out;
}

constexpr std::array<psx::present::OutlineFontGlyph, kGlyphs> glyphs() {
  constexpr std::array<Cell, kGlyphs> table = cells();
  std::array<psx::present::OutlineFontGlyph, kGlyphs> out{};
  for (std::size_t i = 0; i < kGlyphs; ++i) {
    // Cell i sits at column i % 21 and row i / 21: cell 26, 'a', lands at x 60, y 9, and the last
    // cell, 86, at x 24, y 36.
    out[i] = {.x = static_cast<std::uint16_t>(kCellWidth * (i % kCellsPerRow)),
              .y = static_cast<std::uint16_t>(kCellHeight * (i / kCellsPerRow)),
              .width = kCellWidth,
              .height = kCellHeight,
              .codePoint = static_cast<std::uint32_t>(table[i].codePoint),
              .face = table[i].face,
              .button = table[i].button};
  }
  return out;
}

}  // namespace

const std::array<psx::present::OutlineFontGlyph, kGlyphs> kGlyphTable = glyphs();

}  // namespace zolte::text_font
