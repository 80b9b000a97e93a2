/*
 * Helpers that build the outline tests' inputs: a blank VRAM, 4-bit texel writes, a painted block
 * L with an optional shadow, a row of cells, a log-line search, and a temporary asset directory
 * published through CORVANE_ASSET_DIR for the lifetime of a FontAssets object.
 */
#include "tests/runtime/psx/present/outline_samples.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/psx/config/runtime_override.h"

namespace outline_samples {

std::vector<std::uint16_t> blankVram() { return std::vector<std::uint16_t>(1024 * 512, 0); }

void setTexel(std::vector<std::uint16_t>& vram, const psx::present::OutlineFont& font, int u, int v, int value) {
  // VRAM is 1024 halfwords wide and 512 rows high, and each halfword packs four 4-bit texels.
  // Texel u sits in halfword u / 4 at bits (u % 4) * 4; for example, u = 6 is halfword 1, bits 8
  // to 11. Both coordinates wrap around VRAM.
  std::uint16_t& halfword = vram[(font.textureY + v) % 512 * 1024 + (font.textureX + u / 4) % 1024];
  const int shift = (u % 4) * 4;
  // Clears the texel's nibble before writing the value into it, so the three neighbouring texels
  // are kept.
  halfword = static_cast<std::uint16_t>((halfword & ~(0xF << shift)) | (value << shift));
}

void paintL(std::vector<std::uint16_t>& vram, const psx::present::OutlineFont& font,
            const psx::present::OutlineFontGlyph& cell, int ink, int shadow) {
  const auto paint = [&](int dx, int dy, int value) {
    for (int y = 1; y < 7; ++y) setTexel(vram, font, cell.x + 2 + dx, cell.y + y + dy, value);
    for (int x = 2; x < 7; ++x) setTexel(vram, font, cell.x + x + dx, cell.y + 6 + dy, value);
  };
  // The shadow is painted first, so where it overlaps the L, the ink written afterwards wins.
  if (shadow != 0) paint(1, 1, shadow);
  paint(0, 0, ink);
}

std::vector<psx::present::OutlineFontGlyph> cellRow(int count, std::uint32_t firstCodePoint) {
  std::vector<psx::present::OutlineFontGlyph> cells;
  for (int i = 0; i < count; ++i) {
    // Cells sit side by side 12 texels apart along row 0, and all of them share one code point.
    cells.push_back({.x = static_cast<std::uint16_t>(12 * i), .y = 0, .width = 12, .height = 9,
                     .codePoint = firstCodePoint});
  }
  return cells;
}

bool anyLineContains(const std::vector<std::string>& lines, std::string_view text) {
  for (const std::string& line : lines) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

FontAssets::FontAssets() {
  // The assets directory is created before any font is copied into it.
  std::filesystem::create_directories(path(""));
  add("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  EXPECT_TRUE(psx::config::set_runtime("CORVANE_ASSET_DIR", dir_.path()));
}

FontAssets::~FontAssets() { psx::config::clear_runtime("CORVANE_ASSET_DIR"); }

void FontAssets::add(const std::filesystem::path& font) const {
  std::error_code error;
  // The error_code overload turns a failed copy into a test failure instead of an exception.
  std::filesystem::copy_file(font, path(font.filename().string()), error);
  EXPECT_FALSE(error) << "font " << font << " not copied: " << error.message();
}

std::filesystem::path FontAssets::path(const std::string& name) const {
  return std::filesystem::path(dir_.path()) / "assets" / "rml" / name;
}

}  // namespace outline_samples
