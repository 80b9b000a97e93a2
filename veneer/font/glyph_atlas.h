#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "veneer/font_engine_interface.h"

namespace veneer::font {

// Where a glyph image went: its page and its top-left pixel there.
struct AtlasSlot {
  int page = 0;
  int x = 0;
  int y = 0;
};

// Glyph images packed in shelves on square pages of premultiplied RGBA.
// Pages are added as glyphs arrive, up to a fixed number; a glyph that no
// longer finds room is refused and counted, and its text shows without it.
class GlyphAtlas {
 public:
  static constexpr int kPageSize = 512;
  static constexpr int kMaxPages = 16;

  // Copies a coverage bitmap (one byte a pixel, `pitch` bytes a row) as
  // white at that coverage. An empty bitmap has no place.
  std::optional<AtlasSlot> add(int width, int height, const std::uint8_t* coverage, int pitch);
  int pageCount() const { return static_cast<int>(pages_.size()); }
  AtlasPageView page(int index) const;
  int refusedGlyphs() const { return refused_; }

 private:
  struct Page {
    std::vector<std::uint8_t> rgba;
    std::uint32_t version = 0;
    int shelfTop = 0;
    int shelfHeight = 0;
    int cursorX = 0;
  };

  static std::optional<AtlasSlot> place(Page& page, int width, int height);

  std::vector<Page> pages_;
  int refused_ = 0;
};

}  // namespace veneer::font
