#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "runtime/psx/gpu/record_geometry.h"
#include "runtime/psx/present/record_draw_state.h"
#include "runtime/psx/present/record_entry.h"

namespace psx::platform {
class BlobReader;
class BlobWriter;
}  // namespace psx::platform

namespace psx::gpu {

// Half-open VRAM columns; an end past 1024 wraps on at column 0.
struct ColumnRun {
  std::int32_t start = 0;
  std::int32_t end = 0;
};

// One bit per VRAM pixel, and one bit per row that says whether any pixel of
// the row is marked, so clearing costs what was marked and not the map. A
// bit per 64 columns says the same of columns: games keep their textures
// away from where they draw, and most tests end there.
class VramBitmap {
 public:
  static constexpr std::size_t kRowWords = 16;
  static constexpr std::size_t kMapWords = kRowWords * 512;

  VramBitmap() : map_(kMapWords, 0) {}

  void clear();
  void markAll();
  // Clipped to VRAM.
  void mark(const RecordRect& rect);
  // A rectangle already within VRAM, or empty. Defined in line in
  // texture_feedback.cpp, where every caller is: call it from there only.
  void markWithin(RecordRect rect);
  // One span per row from row `first` on, each clipped; answers the box
  // around what was marked (empty for nothing).
  RecordRect markRows(std::int32_t first, std::span<const ColumnSpan> spans);
  // Whether any pixel of the row in columns [start, end) is marked; the
  // columns are clipped to the row.
  bool test(std::int32_t row, std::int32_t start, std::int32_t end) const;
  // The same over `count` rows from `first`, wrapping at the last row.
  bool testRows(std::int32_t first, std::int32_t count, std::int32_t start, std::int32_t end) const;
  // Whether any row may hold a mark in the column words given as bits.
  bool columnWordsMarked(std::uint16_t words) const { return (columns_ & words) != 0; }

  void save(psx::platform::BlobWriter& writer) const;
  // The map and the row bits; a length that does not match, or bytes that
  // run short, fail the reader.
  bool load(psx::platform::BlobReader& reader);

 private:
  // The words of one 64-column stripe, row by row.
  std::uint64_t* column(std::int32_t word);
  const std::uint64_t* column(std::int32_t word) const;

  std::vector<std::uint64_t> map_;  // allocated once, a column of words at a time
  std::array<std::uint64_t, 8> rows_{};
  std::uint16_t columns_ = 0;  // derived from the map, not saved
};

// Knows which VRAM pixels were drawn since the texture page last changed, so
// that a primitive sampling one of them (a game rendering into its own
// texture) can be shown with the core's own pixels.
class TextureFeedback {
 public:
  // Every executed command announces the page; a new page, a change between
  // 4-bit and deeper texels, or of texture disable forgets the marks.
  void texturePage(const psx::present::RecordDrawState& state, bool textureDisable) {
    const bool deep = state.textureMode != 0;
    if (state.pageX != pageX_ || state.pageY != pageY_ || deep != deepTexels_ || textureDisable != textureDisable_) {
      changePage(state.pageX, state.pageY, deep, textureDisable);
    }
  }
  void invalidate() { bitmap_.clear(); }
  // From now on every textured primitive counts as sampling drawn pixels.
  void invalidateAll() { bitmap_.markAll(); }
  void written(const RecordRect& rect) { bitmap_.mark(rect); }
  // Marks what the primitive drew, then answers whether it is textured and
  // samples anything marked (its own pixels included).
  bool drawn(const psx::present::DrawPrimitive& primitive) { return drawn(primitive, drawBounds(primitive)); }
  // The same, given the primitive's drawBounds.
  bool drawn(const psx::present::DrawPrimitive& primitive, RecordRect bounds);
  bool overlapsSampled(const psx::present::DrawPrimitive& primitive) const;
  bool testWrapped(std::int32_t row, const ColumnRun& run) const;

  void save(psx::platform::BlobWriter& writer) const;
  bool load(psx::platform::BlobReader& reader);

 private:
  void changePage(std::int32_t pageX, std::int32_t pageY, bool deep, bool textureDisable);
  // overlapsSampled past its test of the page's reach.
  bool sampledRowsMarked(const psx::present::DrawPrimitive& primitive) const;

  VramBitmap bitmap_;
  std::int32_t pageX_ = 0;
  std::int32_t pageY_ = 0;
  bool deepTexels_ = false;  // texture mode is not 4-bit
  bool textureDisable_ = false;
  // The column words within reach of the texels of the page and mode asked
  // about last, which most primitives share; not saved. Starts as the
  // answer for page 0 in 4-bit mode.
  std::int32_t reachPageX_ = 0;
  std::int32_t reachMode_ = 0;
  std::uint16_t reachWords_ = 1;
};

}  // namespace psx::gpu
