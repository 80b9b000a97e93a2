#pragma once
#include <array>
#include <cstdint>
#include <vector>

namespace psx::present {

// The largest side, in texels, of the field atlas and of the index map texture.
inline constexpr int kMaxFieldSide = 8192;

// A font's glyph area: where its cells lie in VRAM texels and where their
// index entries start in the index map.
struct OutlineArea {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t w = 0;
  std::int32_t h = 0;
  std::int32_t indexRow = 0;

  bool operator==(const OutlineArea&) const = default;
};

// The distance fields of every outline glyph and, per VRAM texel of each
// font's glyph area, where its field block lies and which palette indices
// colour it. An index entry is two RGBA8 texels: ink index, shadow index,
// button slot (0 text, 1..4 buttons[slot - 1]), 0xFF when present (the
// whole entry 0 where the bitmap stays); then the field x and y of the
// texel's block as little-endian u16s.
struct OutlineAtlas {
  static constexpr int kIndexEntryBytes = 8;

  int fieldScale = 4;  // field pixels per glyph texel
  int indexWidth = 0;  // entries
  int indexHeight = 0;
  int width = 2048;  // field pixels
  int height = 0;
  std::array<OutlineArea, 4> areas{};
  std::array<std::uint16_t, 4> buttons{};  // in order of first appearance; 0 unused
  std::vector<std::uint8_t> pixels;        // width x height RGBA8, rows top down
  std::vector<std::uint8_t> index;         // indexWidth x indexHeight entries, row by row
  std::uint64_t revision = 0;              // 0 until the first change
};

}  // namespace psx::present
