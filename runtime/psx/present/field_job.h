#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace psx::present {

// Which glyph a field is for. The last seven members form the glyph key: a
// field made for a key serves any cell with an equal key.
struct FieldKey {
  std::uint64_t generation = 0;
  std::uint64_t font = 0;
  std::uint64_t glyph = 0;
  std::uint32_t codePoint = 0;
  std::uint8_t face = 0;
  std::int32_t x0 = 0;  // ink box in cell texels, half open
  std::int32_t y0 = 0;
  std::int32_t x1 = 0;
  std::int32_t y1 = 0;
  bool shadowed = false;

  bool sameGlyph(const FieldKey& other) const {
    return codePoint == other.codePoint && face == other.face && x0 == other.x0 && y0 == other.y0 &&
           x1 == other.x1 && y1 == other.y1 && shadowed == other.shadowed;
  }
};

struct FieldJob {
  FieldKey key;
  std::string file;
  double weight = 0;  // 0 leaves the weight axis alone
  bool proportional = false;
  std::int32_t shadowDx = 0;  // texels, y down
  std::int32_t shadowDy = 0;
  std::int32_t cellX = 0;  // the cell's place in the font, for messages
  std::int32_t cellY = 0;
  std::int32_t cellWidth = 0;
  std::int32_t cellHeight = 0;
};

// The field of a job: empty when the glyph has no outline, else (4 x cell
// width) x (4 x cell height) RGBA8 pixels, rows from the top. R, G and B are
// the three distance channels over a range of 4 field pixels, 128 on the
// outline and higher inside; A is the single-channel distance of the drop
// shadow, 0 for a glyph without one.
struct FieldResult {
  FieldKey key;
  std::vector<std::uint8_t> bytes;
};

// Field pixels per glyph texel.
inline constexpr int kFieldScale = 4;

}  // namespace psx::present
