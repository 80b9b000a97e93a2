/*
 * Keeps a bitmap of the VRAM pixels drawn or written since the texture page last changed, and
 * answers whether a textured primitive samples any of them. Marks come in through mark, markWithin
 * and markRows, each also setting a bit per touched row and per touched 64-column word. Tests
 * consult the column-word bits first and walk the map only where those are set. TextureFeedback
 * turns a primitive's page, texture mode, texel box and texture window into the VRAM columns and
 * rows it may read, wrapping both at VRAM's edges, and asks the bitmap. Both classes save and load
 * the map and row bits, and the column-word bits are rebuilt on load.
 */
#include "runtime/psx/gpu/texture_feedback.h"

#include <algorithm>
#include <bit>

#include "runtime/psx/gpu/vram_size.h"
#include "runtime/psx/platform/blob.h"

namespace psx::gpu {

namespace {

using psx::present::DrawPrimitive;
using psx::present::PrimitiveKind;

constexpr std::int32_t kColumns = kVramWidth;
constexpr std::int32_t kRows = kVramHeight;
// 65536: 16 words of 64 bits for each of 512 rows, the length that save writes ahead of the map
// and load insists on.
constexpr std::uint32_t kMapBytes = VramBitmap::kMapWords * 8;
// The 8 row-bit words, 512 bits in all.
constexpr std::uint32_t kRowBytes = 64;
constexpr std::int32_t kPageTexels = 256;

// Bits [from, to) of one 64-bit word, 0 <= from < to <= 64.
constexpr std::uint64_t bitsBetween(std::int32_t from, std::int32_t to) {
  // Shifting by 64 is undefined, so a full top end is spelled out; from 3 to 6, for example, gives
  // 0b111000.
  const std::uint64_t upTo = to == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << to) - 1;
  return upTo & ~((std::uint64_t{1} << from) - 1);
}

// The column words that columns [start, end) of a row touch, as bits.
std::uint16_t columnWords(std::int32_t start, std::int32_t end) {
  start = std::max(start, 0);
  end = std::min(end, kColumns);
  if (start >= end) return 0;
  // Bit n stands for columns 64n to 64n+63, so columns [60, 130) give words 0 to 2: (2 << 2) - (1
  // << 0) = 7. For end 1024 the result is 65536 - (1 << first), which still fits in 16 bits.
  return static_cast<std::uint16_t>((2u << ((end - 1) >> 6)) - (1u << (start >> 6)));
}

// The inclusive texel range a primitive samples along one axis of its page.
struct TexelRange {
  std::int32_t first = 0;
  std::int32_t last = 0;
};

// A texture window lets sampling reach anywhere in the page, and a sprite whose box leaves the
// page is given the whole page too. Otherwise a sprite samples exactly [first, end), while other
// primitives get one texel more on each side, clamped to the page: [10, 20) gives {9, 20}, and [0,
// 256) gives {0, 255}.
TexelRange sampledRange(bool sprite, std::int32_t first, std::int32_t end, std::int32_t windowMask) {
  constexpr TexelRange kWholePage{0, kPageTexels - 1};
  if (windowMask != 0) return kWholePage;
  if (sprite) {
    if (first < 0 || end > kPageTexels) return kWholePage;
    return {first, end - 1};
  }
  // Filtering at a higher resolution may reach one texel past each edge.
  return {std::max(first, 1) - 1, std::min(end, kPageTexels - 1)};
}

// Texels per halfword, as a shift: 4-bit, 8-bit, then 15-bit and above.
std::int32_t texelShift(std::int32_t textureMode) {
  // Any mode at or below 0 counts as 4-bit.
  if (textureMode <= 0) return 2;
  return textureMode == 1 ? 1 : 0;
}

// The column words, as bits, that a page's texels can lie in, its end
// wrapping on at column 0.
std::uint16_t pageColumnWords(std::int32_t pageX, std::int32_t textureMode) {
  // A page spans 256 texels, so 64, 128 or 256 halfword columns by mode. Page 960 in 15-bit mode
  // ends at 1216, which reaches word 15 and, wrapped, words 0 to 2 from columns [0, 192). The
  // second call is empty when nothing wraps.
  const std::int32_t pageEnd = pageX + ((kPageTexels - 1) >> texelShift(textureMode)) + 1;
  return columnWords(pageX, pageEnd) | columnWords(0, pageEnd - kColumns);
}

}  // namespace

// The map is kept a column of words at a time, so the rows of one primitive
// lie side by side in memory; saved, it is row-major.
std::uint64_t* VramBitmap::column(std::int32_t word) {
  return map_.data() + static_cast<std::size_t>(word) * kRows;
}

const std::uint64_t* VramBitmap::column(std::int32_t word) const {
  return map_.data() + static_cast<std::size_t>(word) * kRows;
}

void VramBitmap::clear() {
  // Only rows whose row bit is set and column words whose bit is set can hold marks, so zeroing
  // those words clears the map at a cost of marked rows times marked words. Both bit loops step
  // over set bits by clearing the lowest one.
  for (std::size_t bitsWord = 0; bitsWord < rows_.size(); ++bitsWord) {
    for (std::uint64_t bits = rows_[bitsWord]; bits != 0; bits &= bits - 1) {
      const auto row = static_cast<std::int32_t>(bitsWord * 64) + std::countr_zero(bits);
      for (std::uint32_t words = columns_; words != 0; words &= words - 1) column(std::countr_zero(words))[row] = 0;
    }
    rows_[bitsWord] = 0;
  }
  columns_ = 0;
}

void VramBitmap::markAll() {
  // Sets every pixel, row and column word, so every later test within VRAM answers true until the
  // next clear.
  std::fill(map_.begin(), map_.end(), ~std::uint64_t{0});
  rows_.fill(~std::uint64_t{0});
  columns_ = 0xFFFF;
}

void VramBitmap::mark(const RecordRect& rect) {
  // Clamping makes a rectangle that lies wholly outside VRAM empty, and markWithin then ignores
  // it.
  markWithin({std::clamp(rect.left, 0, kColumns), std::clamp(rect.top, 0, kRows), std::clamp(rect.right, 0, kColumns),
              std::clamp(rect.bottom, 0, kRows)});
}

// Every primitive the recorder sees is marked: most lie within one or two
// column words and one word of row bits. Only this file marks, and inlined
// the rectangle stays in registers instead of crossing a call.
[[gnu::always_inline]] inline void VramBitmap::markWithin(RecordRect rect) {
  const auto [left, top, right, bottom] = rect;
  if (left >= right || top >= bottom) return;
  const std::int32_t firstWord = left >> 6;
  const std::int32_t lastWord = (right - 1) >> 6;
  // Sets column-word bits firstWord to lastWord inclusive, as columnWords does.
  columns_ |= static_cast<std::uint16_t>((2u << lastWord) - (1u << firstWord));
  const std::int32_t firstRowWord = top >> 6;
  const std::int32_t lastRowWord = (bottom - 1) >> 6;
  if (firstRowWord == lastRowWord) {
    // Within one word of row bits, this covers rows top to bottom - 1: top 5 and bottom 10 give
    // bits 5 to 9.
    rows_[static_cast<std::size_t>(firstRowWord)] |=
        (~std::uint64_t{0} << (top & 63)) & (~std::uint64_t{0} >> (63 - ((bottom - 1) & 63)));
  } else {
    for (std::int32_t word = firstRowWord; word <= lastRowWord; ++word) {
      rows_[static_cast<std::size_t>(word)] |=
          bitsBetween(std::max(top - (word << 6), 0), std::min(bottom - (word << 6), 64));
    }
  }
  // head keeps the columns from left within its word, and tail keeps those up to right - 1. Left
  // 70 and right 200 mark bits 6 to 63 of word 1, all of word 2 and bits 0 to 7 of word 3.
  const std::uint64_t head = ~std::uint64_t{0} << (left & 63);
  const std::uint64_t tail = ~std::uint64_t{0} >> (63 - ((right - 1) & 63));
  if (firstWord == lastWord) {
    std::uint64_t* rows = column(firstWord);
    const std::uint64_t mask = head & tail;
#pragma GCC unroll 8
    for (std::int32_t y = top; y < bottom; ++y) rows[y] |= mask;
    return;
  }
  for (std::int32_t word = firstWord; word <= lastWord; ++word) {
    const std::uint64_t mask =
        (word == firstWord ? head : ~std::uint64_t{0}) & (word == lastWord ? tail : ~std::uint64_t{0});
    std::uint64_t* rows = column(word);
#pragma GCC unroll 8
    for (std::int32_t y = top; y < bottom; ++y) rows[y] |= mask;
  }
}

// A triangle's rows, which the record planner marks most: most spans lie
// within one column word.
RecordRect VramBitmap::markRows(std::int32_t first, std::span<const ColumnSpan> spans) {
  // Locals, so that the map's stores do not make them reload.
  std::int32_t left = kColumns, right = 0, top = kRows, bottom = 0;
  std::uint32_t columns = 0;
  std::uint64_t* map = map_.data();
  // Rows ascend with i, so the last marked row sets bottom.
  for (std::size_t i = 0; i < spans.size(); ++i) {
    const std::int32_t row = first + static_cast<std::int32_t>(i);
    const std::int32_t start = std::max(spans[i].from, 0), end = std::min(spans[i].to, kColumns);
    // Rows off VRAM and spans clipped to nothing are skipped without touching the box.
    if (row < 0 || row >= kRows || start >= end) continue;
    const std::int32_t firstWord = start >> 6, lastWord = (end - 1) >> 6;
    std::uint64_t* at = map + static_cast<std::size_t>(firstWord) * kRows + static_cast<std::size_t>(row);
    const std::uint64_t head = ~std::uint64_t{0} << (start & 63);
    const std::uint64_t tail = ~std::uint64_t{0} >> (63 - ((end - 1) & 63));
    columns |= 1u << firstWord;
    if (firstWord == lastWord) {
      *at |= head & tail;
    } else {
      *at |= head;
      for (std::int32_t word = firstWord + 1; word < lastWord; ++word) {
        // Inner words are covered whole, so they are stored rather than merged.
        map[static_cast<std::size_t>(word) * kRows + static_cast<std::size_t>(row)] = ~std::uint64_t{0};
        columns |= 1u << word;
      }
      map[static_cast<std::size_t>(lastWord) * kRows + static_cast<std::size_t>(row)] |= tail;
      columns |= 1u << lastWord;
    }
    left = std::min(left, start);
    right = std::max(right, end);
    top = std::min(top, row);
    bottom = row + 1;
  }
  // bottom stays 0 only when no span was marked, and the empty rectangle is the answer then.
  if (bottom == 0) return {};
  // Every row from top to bottom - 1 gets its bit, including rows whose span was skipped; such a
  // row only costs clear a visit to words that are already zero.
  for (std::int32_t word = top >> 6; word <= (bottom - 1) >> 6; ++word) {
    rows_[static_cast<std::size_t>(word)] |= bitsBetween(std::max(top - (word << 6), 0), std::min(bottom - (word << 6), 64));
  }
  columns_ |= static_cast<std::uint16_t>(columns);
  return {left, top, right, bottom};
}

bool VramBitmap::test(std::int32_t row, std::int32_t start, std::int32_t end) const {
  // Rows are range-checked here, whereas testRows wraps them.
  return row >= 0 && row < kRows && testRows(row, 1, start, end);
}

bool VramBitmap::testRows(std::int32_t first, std::int32_t count, std::int32_t start, std::int32_t end) const {
  start = std::max(start, 0);
  end = std::min(end, kColumns);
  if (start >= end || count <= 0) return false;
  for (std::int32_t word = start >> 6; word <= (end - 1) >> 6; ++word) {
    // A column word not marked since the last clear holds no set bit, so its rows are skipped.
    if ((columns_ >> word & 1) == 0) continue;
    const std::uint64_t mask = bitsBetween(std::max(start - (word << 6), 0), std::min(end - (word << 6), 64));
    const std::uint64_t* rows = column(word);
    for (std::int32_t i = 0; i < count; ++i) {
      // Rows wrap with the mask because 512 is a power of two: first 510 with count 4 reads rows
      // 510, 511, 0 and 1.
      if ((rows[(first + i) & (kRows - 1)] & mask) != 0) return true;
    }
  }
  return false;
}

void VramBitmap::save(psx::platform::BlobWriter& writer) const {
  // The map is written row-major, 16 words per row, whatever its layout in memory; load reads the
  // same order.
  writer.u32(kMapBytes);
  for (std::int32_t row = 0; row < kRows; ++row) {
    for (std::int32_t word = 0; word < static_cast<std::int32_t>(kRowWords); ++word) writer.u64(column(word)[row]);
  }
  writer.u32(kRowBytes);
  for (const std::uint64_t word : rows_) writer.u64(word);
}

bool VramBitmap::load(psx::platform::BlobReader& reader) {
  // A length other than 65536, or fewer bytes left than that, fails the reader before the map is
  // touched.
  if (reader.u32() != kMapBytes || reader.remaining() < kMapBytes) {
    reader.fail();
    return false;
  }
  for (std::int32_t row = 0; row < kRows; ++row) {
    for (std::int32_t word = 0; word < static_cast<std::int32_t>(kRowWords); ++word) column(word)[row] = reader.u64();
  }
  if (reader.u32() != kRowBytes || reader.remaining() < kRowBytes) {
    reader.fail();
    return false;
  }
  for (std::uint64_t& word : rows_) word = reader.u64();
  // Rows without their bit are neither cleared nor known to hold marks:
  // keep them empty.
  columns_ = 0;
  // Rebuilds the rule that clear relies on: a word in a row without its bit is zeroed, and each
  // column word holding any set bit gets its bit in columns_.
  for (std::int32_t row = 0; row < kRows; ++row) {
    const bool marked = (rows_[static_cast<std::size_t>(row >> 6)] >> (row & 63) & 1) != 0;
    for (std::int32_t word = 0; word < static_cast<std::int32_t>(kRowWords); ++word) {
      if (!marked) column(word)[row] = 0;
      if (column(word)[row] != 0) columns_ |= static_cast<std::uint16_t>(1u << word);
    }
  }
  // The result is the reader's own state after all the reads.
  return reader.ok();
}

void TextureFeedback::changePage(std::int32_t pageX, std::int32_t pageY, bool deep, bool textureDisable) {
  // The marks belong to the old page, so all of them are dropped before the new page is recorded.
  bitmap_.clear();
  pageX_ = pageX;
  pageY_ = pageY;
  deepTexels_ = deep;
  textureDisable_ = textureDisable;
}

bool TextureFeedback::drawn(const DrawPrimitive& primitive, RecordRect bounds) {
  // bounds must already lie within VRAM, because markWithin does not clip. Marking comes first, so
  // a primitive that samples the pixels it draws answers true.
  bitmap_.markWithin(bounds);
  if (!primitive.textured) return false;
  // What overlapsSampled asks first, with the page's reach kept.
  const psx::present::RecordDrawState& state = primitive.state;
  // The reach depends only on page X and mode, so it is recomputed only when either differs from
  // the last primitive's. The initial 1 matches page 0 in 4-bit mode, columnWords(0, 64).
  if (state.pageX != reachPageX_ || state.textureMode != reachMode_) {
    reachPageX_ = state.pageX;
    reachMode_ = state.textureMode;
    reachWords_ = pageColumnWords(state.pageX, state.textureMode);
  }
  return bitmap_.columnWordsMarked(reachWords_) && sampledRowsMarked(primitive);
}

bool TextureFeedback::overlapsSampled(const DrawPrimitive& primitive) const {
  const psx::present::RecordDrawState& state = primitive.state;
  // Nothing marked within reach of the page: most primitives end here.
  return bitmap_.columnWordsMarked(pageColumnWords(state.pageX, state.textureMode)) && sampledRowsMarked(primitive);
}

bool TextureFeedback::sampledRowsMarked(const DrawPrimitive& primitive) const {
  const psx::present::RecordDrawState& state = primitive.state;
  const std::int32_t shift = texelShift(state.textureMode);
  const RecordRect box = texelBox(primitive);
  const bool sprite = primitive.kind == PrimitiveKind::kSprite;
  // Both ranges are texels within the page; across is turned into halfword columns below by the
  // mode's shift.
  const TexelRange across = sampledRange(sprite, box.left, box.right, state.windowMaskX);
  const TexelRange down = sampledRange(sprite, box.top, box.bottom, state.windowMaskY);
  // An empty row range, such as a sprite of zero height, samples nothing.
  if (down.last < down.first) return false;
  // This turns texels into columns: 4-bit texels 9 to 20 of page X 320 lie in columns 322 to 325,
  // so the run is [322, 326).
  const ColumnRun run{state.pageX + (across.first >> shift), state.pageX + (across.last >> shift) + 1};
  const std::int32_t rows = down.last - down.first + 1;
  // Rows wrap at VRAM's bottom, negative sums included: page Y 256 plus texel 300 gives row 44.
  const std::int32_t firstRow = ((state.pageY + down.first) % kRows + kRows) % kRows;
  // A run past column 1024 is split, and its end is wrapped to the start of the row. The end is
  // capped at two widths, so only one wrap is tested: run [960, 1216) becomes [960, 1024) and [0,
  // 192).
  if (run.end <= kColumns) return bitmap_.testRows(firstRow, rows, run.start, run.end);
  return bitmap_.testRows(firstRow, rows, run.start, kColumns) ||
         bitmap_.testRows(firstRow, rows, 0, std::min(run.end, 2 * kColumns) - kColumns);
}

bool TextureFeedback::testWrapped(std::int32_t row, const ColumnRun& run) const {
  // This is the same split as in sampledRowsMarked, for a single row; a row off VRAM tests false
  // instead of wrapping.
  if (run.end <= kColumns) return bitmap_.test(row, run.start, run.end);
  return bitmap_.test(row, run.start, kColumns) || bitmap_.test(row, 0, std::min(run.end, 2 * kColumns) - kColumns);
}

void TextureFeedback::save(psx::platform::BlobWriter& writer) const {
  bitmap_.save(writer);
  // The page state follows the bitmap, which is the order load reads it in. The reach cache is
  // left out, since it depends only on its own page and mode.
  writer.i32(pageX_);
  writer.i32(pageY_);
  writer.boolean(deepTexels_);
  writer.boolean(textureDisable_);
}

bool TextureFeedback::load(psx::platform::BlobReader& reader) {
  // When the bitmap fails to load, the page fields are left unread and unchanged.
  if (!bitmap_.load(reader)) return false;
  pageX_ = reader.i32();
  pageY_ = reader.i32();
  deepTexels_ = reader.boolean();
  textureDisable_ = reader.boolean();
  return reader.ok();
}

}  // namespace psx::gpu
