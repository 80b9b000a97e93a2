#pragma once
#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "runtime/psx/present/field_job.h"
#include "runtime/psx/present/field_worker.h"
#include "runtime/psx/present/outline_atlas.h"
#include "runtime/psx/present/outline_text.h"

namespace psx::present {

// Keeps one glyph atlas for all outline fonts of the running title on the
// main thread: reads the glyph cells the game drew, asks the worker for the
// fields it lacks and places them when they come back. Every glyph cell has
// a fixed tile; a texel whose index entry is empty keeps the game's bitmap.
class OutlineText::Builder {
 public:
  struct Cell {
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;

    bool operator==(const Cell&) const = default;
  };
  // What the layout was made for.
  struct FontPlaces {
    std::uint32_t textureX = 0;
    std::uint32_t textureY = 0;
    std::uint32_t reserved = 0;
    std::uint32_t depth = 0;
    std::vector<Cell> cells;
  };
  struct BitmapGlyph {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::int32_t> texels;  // row by row
    std::int32_t x0 = 0;               // ink box, half open; empty when x1 <= x0
    std::int32_t y0 = 0;
    std::int32_t x1 = 0;
    std::int32_t y1 = 0;
    bool shadowed = false;

    bool inkEmpty() const { return x1 <= x0; }
  };
  struct GlyphField {
    FieldKey key;
    std::vector<std::uint8_t> bytes;  // empty: the glyph has no outline
  };
  struct Tile {
    std::int32_t x = 0;
    std::int32_t y = 0;
  };
  struct FontState {
    bool valid = false;
    std::vector<BitmapGlyph> glyphs;
    std::vector<std::int32_t> codePoints;  // 0: no outline
    std::map<std::size_t, GlyphField> fields;
    std::map<std::size_t, FieldKey> pending;
    std::vector<Tile> tiles;
    std::vector<bool> drawn;  // every glyph drawn since the last relayout
  };

  Builder() = default;
  // Stops the worker first.
  ~Builder() = default;

  void drew(std::span<const OutlineFont> fonts, const DrawnGlyphs& drawn, std::span<const std::uint16_t> vram,
            const psx::input::GlyphSet& glyphs);

  const OutlineAtlas& atlas() const { return atlas_; }
  // The fonts were refused: the game keeps its bitmap glyphs.
  bool refused() const { return refused_; }
  const FontState& fontState(std::size_t slot) const { return fonts_[slot]; }
  std::uint64_t generation() const { return generation_; }
  // Tests order the fields' arrival through it.
  FieldWorker& worker() { return worker_; }

 private:
  bool laidOut(std::span<const OutlineFont> fonts) const;
  // False, with the reason logged, for fonts the atlas cannot hold.
  bool layout(std::span<const OutlineFont> fonts);
  bool land(std::span<const OutlineFont> fonts);
  void draw(const OutlineFont& font, std::size_t fontIndex);
  void place(const OutlineFont& font, std::size_t fontIndex, std::size_t glyphIndex, const GlyphField& field);
  std::optional<FieldKey> keyOf(const OutlineFont& font, std::size_t fontIndex, std::size_t glyphIndex) const;

  std::vector<FontPlaces> places_;
  std::uint64_t generation_ = 0;
  std::array<FontState, 4> fonts_;
  int landed_ = 0;
  int asked_ = 0;
  OutlineAtlas atlas_;
  bool refused_ = false;
  // Last: destroyed first, so that no result arrives into freed state.
  FieldWorker worker_;
};

}  // namespace psx::present
