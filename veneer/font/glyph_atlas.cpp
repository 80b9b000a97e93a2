/*
 * Packs coverage bitmaps into shelves: glyphs go left to right, and a full shelf is followed by a
 * new one below. Only the newest page is tried, so room left on earlier pages stays unused.
 */
#include "veneer/font/glyph_atlas.h"

#include <cstddef>

namespace veneer::font {
namespace {

// Linear sampling of one glyph must never reach its neighbour.
constexpr int kGap = 1;

}  // namespace

std::optional<AtlasSlot> GlyphAtlas::place(Page& page, int width, int height) {
  // A glyph too wide for the rest of the shelf opens a new shelf one gap pixel below the tallest
  // glyph on the old one.
  if (page.cursorX + width + kGap > kPageSize) {
    page.shelfTop += page.shelfHeight + kGap;
    page.shelfHeight = 0;
    page.cursorX = 0;
  }
  if (page.shelfTop + height + kGap > kPageSize) return std::nullopt;
  // The slot sits one pixel right of and below the cursor. The first 20-pixel glyph on a page
  // lands at (1, 1) and moves the cursor to 21.
  const AtlasSlot slot{0, page.cursorX + kGap, page.shelfTop + kGap};
  page.cursorX += width + kGap;
  if (height > page.shelfHeight) page.shelfHeight = height;
  return slot;
}

std::optional<AtlasSlot> GlyphAtlas::add(int width, int height, const std::uint8_t* coverage, int pitch) {
  if (width <= 0 || height <= 0) return std::nullopt;
  // Only a glyph too large even for an empty page counts as refused here; an empty bitmap is not
  // counted.
  if (width + 2 * kGap > kPageSize || height + 2 * kGap > kPageSize) {
    ++refused_;
    return std::nullopt;
  }
  std::optional<AtlasSlot> slot;
  if (!pages_.empty()) slot = place(pages_.back(), width, height);
  if (!slot) {
    if (static_cast<int>(pages_.size()) == kMaxPages) {
      ++refused_;
      return std::nullopt;
    }
    pages_.emplace_back().rgba.assign(static_cast<std::size_t>(kPageSize) * kPageSize * 4, 0);
    // A fresh page always has room here, because the size check above passed.
    slot = place(pages_.back(), width, height);
  }
  slot->page = static_cast<int>(pages_.size()) - 1;
  Page& page = pages_.back();
  for (int row = 0; row < height; ++row) {
    const std::uint8_t* in = coverage + static_cast<std::ptrdiff_t>(row) * pitch;
    std::uint8_t* out = &page.rgba[(static_cast<std::size_t>(slot->y + row) * kPageSize + static_cast<std::size_t>(slot->x)) * 4];
    for (int column = 0; column < width; ++column) {
      const std::uint8_t a = in[column];
      // Writing the coverage into all four channels gives white premultiplied by that coverage.
      out[0] = out[1] = out[2] = out[3] = a;
      out += 4;
    }
  }
  ++page.version;
  return slot;
}

AtlasPageView GlyphAtlas::page(int index) const {
  const Page& page = pages_.at(static_cast<std::size_t>(index));
  return {page.rgba, {kPageSize, kPageSize}, page.version};
}

}  // namespace veneer::font
