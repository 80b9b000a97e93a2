#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

namespace psx::present {

// The most fonts a title may name; the atlas has a slot for each.
inline constexpr std::size_t kMaxOutlineFonts = 4;

// One glyph cell of a game font, in texels relative to the font's texture
// origin.
struct OutlineFontGlyph {
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint32_t codePoint = 0;  // 0 for a button cell
  std::uint8_t face = 0;        // 0 the font's file, 1 its second file, 2 the prompt font
  std::uint16_t button = 0;     // one pad button bit whose prompt the cell shows, else 0
  std::uint8_t keepOnPlayStation = 0;  // 1: the bitmap stays while a "playstation" pad is in use
};

// A game font whose bitmap glyphs are redrawn from an outline font.
struct OutlineFont {
  std::uint32_t textureX = 0;  // VRAM halfwords
  std::uint32_t textureY = 0;
  std::uint32_t reserved = 0;
  std::uint32_t depth = 0;  // 0 4-bit, 1 8-bit palette indices
  std::span<const OutlineFontGlyph> glyphs;
  const char* file = "";  // in the asset directory
  double weight = 0;      // for the "wght" axis; 0 leaves the file's default
  const char* secondFile = "";
  bool proportional = false;  // scaled from the face's metrics, not stretched to the ink box
  std::span<const std::uint32_t> shadowIndices;  // palette indices of the drop-shadow texels
  std::int32_t shadowDx = 0;                      // texels, x right
  std::int32_t shadowDy = 0;                      // texels, y down
};

// The prompt-glyph font every button cell is drawn from.
inline constexpr const char* kPromptFontFile = "promptfont.ttf";

}  // namespace psx::present
