#pragma once
#include <array>
#include <cstdint>
#include <span>

#include "runtime/psx/present/outline_font.h"

class Core;

// The third title draws its HUD digits from whichever sprite font it loaded
// last, so the outline font that replaces them follows the game's records.
namespace zolte3::sprite_fonts {

inline constexpr std::array<std::uint32_t, 3> kDigitShadowIndices = {2, 7, 13};
inline constexpr std::uint32_t kDigitRecords = 11;  // 0 to 9, then the slash

// The game's sprite records and its current digit font within them.
struct DigitFont {
  std::uint32_t table = 0;
  std::int32_t first = 0;
  bool valid = false;

  std::uint32_t record(std::int32_t index) const {
    return table + 8 * static_cast<std::uint32_t>(first + index);
  }
};
DigitFont digitFont(Core& core);

class Fonts {
 public:
  // Font 0 draws the game's text, font 1 its text sprites.
  Fonts(const psx::present::OutlineFont& text, const psx::present::OutlineFont& atlas);
  Fonts(const Fonts&) = delete;
  Fonts& operator=(const Fonts&) = delete;

  // The three fonts, the digit font as the game holds it now.
  std::span<const psx::present::OutlineFont> follow(Core& core);

 private:
  std::array<psx::present::OutlineFontGlyph, kDigitRecords> glyphs_{};
  std::array<psx::present::OutlineFont, 3> fonts_;
};

// Records the 40-byte primitives from `first` to the cursor as glyphs of
// the font the sprite record belongs to, if any.
void emitted(Core& core, std::uint32_t sprite, std::uint32_t first);

}  // namespace zolte3::sprite_fonts
