#include "runtime/psx/gpu/texture_feedback.h"

#include <algorithm>
#include <bit>

#include "runtime/psx/platform/blob.h"

namespace psx::gpu {

namespace {

using psx::present::DrawPrimitive;
using psx::present::PrimitiveKind;

constexpr std::int32_t kColumns = 1024;
constexpr std::int32_t kRows = 512;
constexpr std::uint32_t kMapBytes = VramBitmap::kMapWords * 8;
constexpr std::uint32_t kRowBytes = 64;
constexpr std::int32_t kPageTexels = 256;

// Bits [from, to) of one 64-bit word, 0 <= from < to <= 64.
constexpr std::uint64_t bitsBetween(std::int32_t from, std::int32_t to) {
  const std::uint64_t upTo = to == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << to) - 1;
  return upTo & ~((std::uint64_t{1} << from) - 1);
}

// The column words that columns [start, end) of a row touch, as bits.
std::uint16_t columnWords(std::int32_t start, std::int32_t end) {
  start = std::max(start, 0);
  end = std::min(end, kColumns);
  if (start >= end) return 0;
  return static_cast<std::uint16_t>(bitsBetween(start >> 6, ((end - 1) >> 6) + 1));
}

// The inclusive texel range a primitive samples along one axis of its page.
struct TexelRange {
  std::int32_t first = 0;
  std::int32_t last = 0;
};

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
  if (textureMode <= 0) return 2;
  return textureMode == 1 ? 1 : 0;
}

}  // namespace

void VramBitmap::clear() {
  for (std::size_t word = 0; word < rows_.size(); ++word) {
    for (std::uint64_t bits = rows_[word]; bits != 0; bits &= bits - 1) {
      const std::size_t row = word * 64 + static_cast<std::size_t>(std::countr_zero(bits));
      std::fill_n(map_.begin() + static_cast<std::ptrdiff_t>(row * kRowWords), kRowWords, 0);
    }
    rows_[word] = 0;
  }
  columns_ = 0;
}

void VramBitmap::markAll() {
  std::fill(map_.begin(), map_.end(), ~std::uint64_t{0});
  rows_.fill(~std::uint64_t{0});
  columns_ = 0xFFFF;
}

void VramBitmap::mark(const RecordRect& rect) {
  const std::int32_t left = std::clamp(rect.left, 0, kColumns);
  const std::int32_t right = std::clamp(rect.right, 0, kColumns);
  const std::int32_t top = std::clamp(rect.top, 0, kRows);
  const std::int32_t bottom = std::clamp(rect.bottom, 0, kRows);
  if (left >= right || top >= bottom) return;
  const std::int32_t firstWord = left >> 6;
  const std::int32_t lastWord = (right - 1) >> 6;
  const std::uint64_t firstMask = bitsBetween(left & 63, firstWord == lastWord ? right - (firstWord << 6) : 64);
  const std::uint64_t lastMask = bitsBetween(0, right - (lastWord << 6));
  columns_ |= columnWords(left, right);
  for (std::int32_t word = top >> 6; word <= (bottom - 1) >> 6; ++word) {
    rows_[static_cast<std::size_t>(word)] |=
        bitsBetween(std::max(top - (word << 6), 0), std::min(bottom - (word << 6), 64));
  }
  std::uint64_t* row = map_.data() + static_cast<std::size_t>(top) * kRowWords;
  const std::uint64_t* end = map_.data() + static_cast<std::size_t>(bottom) * kRowWords;
  // Most primitives lie within one word of each row.
  if (firstWord == lastWord) {
    for (; row != end; row += kRowWords) row[firstWord] |= firstMask;
    return;
  }
  for (; row != end; row += kRowWords) {
    row[firstWord] |= firstMask;
    for (std::int32_t word = firstWord + 1; word < lastWord; ++word) row[word] = ~std::uint64_t{0};
    row[lastWord] |= lastMask;
  }
}

bool VramBitmap::columnsMarked(std::int32_t start, std::int32_t end) const {
  return (columns_ & columnWords(start, end)) != 0;
}

bool VramBitmap::test(std::int32_t row, std::int32_t start, std::int32_t end) const {
  start = std::max(start, 0);
  end = std::min(end, kColumns);
  if (start >= end || row < 0 || row >= kRows) return false;
  if ((rows_[static_cast<std::size_t>(row >> 6)] >> (row & 63) & 1) == 0) return false;
  const std::uint64_t* bits = map_.data() + static_cast<std::size_t>(row) * kRowWords;
  const std::int32_t firstWord = start >> 6;
  const std::int32_t lastWord = (end - 1) >> 6;
  for (std::int32_t word = firstWord; word <= lastWord; ++word) {
    const std::int32_t from = word == firstWord ? start & 63 : 0;
    const std::int32_t to = word == lastWord ? end - (word << 6) : 64;
    if ((bits[word] & bitsBetween(from, to)) != 0) return true;
  }
  return false;
}

void VramBitmap::save(psx::platform::BlobWriter& writer) const {
  writer.u32(kMapBytes);
  for (const std::uint64_t word : map_) writer.u64(word);
  writer.u32(kRowBytes);
  for (const std::uint64_t word : rows_) writer.u64(word);
}

bool VramBitmap::load(psx::platform::BlobReader& reader) {
  if (reader.u32() != kMapBytes || reader.remaining() < kMapBytes) {
    reader.fail();
    return false;
  }
  for (std::uint64_t& word : map_) word = reader.u64();
  if (reader.u32() != kRowBytes || reader.remaining() < kRowBytes) {
    reader.fail();
    return false;
  }
  for (std::uint64_t& word : rows_) word = reader.u64();
  // Rows without their bit are neither tested nor cleared: keep them empty.
  columns_ = 0;
  for (std::size_t row = 0; row < static_cast<std::size_t>(kRows); ++row) {
    std::uint64_t* words = map_.data() + row * kRowWords;
    if ((rows_[row >> 6] >> (row & 63) & 1) == 0) std::fill_n(words, kRowWords, 0);
    for (std::size_t word = 0; word < kRowWords; ++word) {
      if (words[word] != 0) columns_ |= static_cast<std::uint16_t>(1u << word);
    }
  }
  return reader.ok();
}

void TextureFeedback::texturePage(const psx::present::RecordDrawState& state, bool textureDisable) {
  const bool deep = state.textureMode != 0;
  if (state.pageX == pageX_ && state.pageY == pageY_ && deep == deepTexels_ && textureDisable == textureDisable_) {
    return;
  }
  bitmap_.clear();
  pageX_ = state.pageX;
  pageY_ = state.pageY;
  deepTexels_ = deep;
  textureDisable_ = textureDisable;
}

bool TextureFeedback::drawn(const DrawPrimitive& primitive) {
  written(drawBounds(primitive));
  return primitive.textured && overlapsSampled(primitive);
}

bool TextureFeedback::overlapsSampled(const DrawPrimitive& primitive) const {
  const RecordRect box = texelBox(primitive);
  const psx::present::RecordDrawState& state = primitive.state;
  const bool sprite = primitive.kind == PrimitiveKind::kSprite;
  const TexelRange across = sampledRange(sprite, box.left, box.right, state.windowMaskX);
  const TexelRange down = sampledRange(sprite, box.top, box.bottom, state.windowMaskY);
  if (down.last < down.first) return false;
  const std::int32_t shift = texelShift(state.textureMode);
  const ColumnRun run{state.pageX + (across.first >> shift), state.pageX + (across.last >> shift) + 1};
  if (!bitmap_.columnsMarked(run.start, run.end) && !bitmap_.columnsMarked(0, run.end - kColumns)) return false;
  for (std::int32_t texel = down.first; texel <= down.last; ++texel) {
    const std::int32_t row = ((state.pageY + texel) % kRows + kRows) % kRows;
    if (testWrapped(row, run)) return true;
  }
  return false;
}

bool TextureFeedback::testWrapped(std::int32_t row, const ColumnRun& run) const {
  if (run.end <= kColumns) return bitmap_.test(row, run.start, run.end);
  return bitmap_.test(row, run.start, kColumns) || bitmap_.test(row, 0, std::min(run.end, 2 * kColumns) - kColumns);
}

void TextureFeedback::save(psx::platform::BlobWriter& writer) const {
  bitmap_.save(writer);
  writer.i32(pageX_);
  writer.i32(pageY_);
  writer.boolean(deepTexels_);
  writer.boolean(textureDisable_);
}

bool TextureFeedback::load(psx::platform::BlobReader& reader) {
  if (!bitmap_.load(reader)) return false;
  pageX_ = reader.i32();
  pageY_ = reader.i32();
  deepTexels_ = reader.boolean();
  textureDisable_ = reader.boolean();
  return reader.ok();
}

}  // namespace psx::gpu
