#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/psx/present/outline_font.h"
#include "tests/support/temp_dir.h"

namespace outline_samples {

// How long a test waits for the field worker to be idle: far longer than
// its few small jobs take on a loaded machine, and short enough that a
// worker that never gets there fails the test in seconds.
inline constexpr std::chrono::seconds kSettle{20};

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

// An asset directory of the test's own, CORVANE_ASSET_DIR while it lives,
// where the outline fonts are looked for. It holds DejaVu Sans (Debian's
// fonts-dejavu-core) as "DejaVuSans.ttf".
class FontAssets {
 public:
  FontAssets();
  ~FontAssets();
  FontAssets(const FontAssets&) = delete;
  FontAssets& operator=(const FontAssets&) = delete;

  // Copies a font file in under its own name.
  void add(const std::filesystem::path& font) const;
  // Where the asset set looks for a font of that name.
  std::filesystem::path path(const std::string& name) const;

 private:
  test_support::TempDir dir_;
};

}  // namespace outline_samples
