/*
 * Builds a key-sorted index, one entry per key, of the colour tables that a record's indexed
 * primitives use. Then, for each primitive of an in-between record, it points clutOffset at a
 * table in that record's pool. index must run before resolve, because resolve and crossFade read
 * the state that index sets. A table missing from the index is read from VRAM and appended. Each
 * entry is checked for a cross-fade at most once, and a full pool makes resolve return false.
 */
#include "runtime/psx/present/record_cluts.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <variant>

#include "quorin/log.h"
#include "runtime/psx/present/frame_record.h"
#include "runtime/psx/present/palette_cycles.h"
#include "runtime/psx/present/record_entry.h"

namespace psx::present {

namespace {
constexpr std::uint32_t kVramWidth = 1024;
const quorin::Channel kClut{"clut"};

// Texture modes 0 and 1 use a colour table; mode 2 does not.
bool indexed(const DrawPrimitive& primitive) { return primitive.textured && primitive.state.textureMode < 2; }

std::uint32_t keyOf(const DrawPrimitive& primitive) {
  // In 8-bit mode, attribute 0x1234 gives key 0x11234.
  return static_cast<std::uint32_t>(primitive.state.textureMode) << 16 | primitive.clutAttribute;
}

// Attribute bits 0-5 give x in 16-halfword steps and bits 6-14 give the row: 0x7FC1 gives x 16, y
// 511.
std::uint32_t clutX(std::uint32_t key) { return (key & 0x3F) * 16; }
std::uint32_t clutY(std::uint32_t key) { return (key >> 6) & 0x1FF; }

bool keyBelow(const RecordCluts::Indexed& entry, std::uint32_t key) { return entry.key < key; }

template <class Entry>
Entry* entryOf(std::span<Entry> list, std::uint32_t key) {
  // The binary search needs the list sorted by key, which indexRecord and the insert in resolve
  // both keep.
  const auto found = std::lower_bound(list.begin(), list.end(), key, keyBelow);
  return found != list.end() && found->key == key ? &*found : nullptr;
}

// One 5-bit channel of a cross-fade, rounded to nearest with ties to even.
std::uint16_t fadeChannel(std::uint16_t earlier, std::uint16_t current, unsigned shift, float t) {
  // With earlier 10, current 20 and t 0.25, the value is 12.5, which rounds to even, 12.
  const double e = (earlier >> shift) & 0x1F;
  const double c = (current >> shift) & 0x1F;
  return static_cast<std::uint16_t>(static_cast<std::uint32_t>(std::nearbyint(e + (c - e) * t)) & 0x1F) << shift;
}
}  // namespace

const RecordCluts::Indexed* RecordCluts::find(std::span<const Indexed> list, std::uint32_t key) {
  return entryOf(list, key);
}

RecordCluts::Indexed* RecordCluts::find(std::vector<Indexed>& list, std::uint32_t key) {
  return entryOf(std::span(list), key);
}

void RecordCluts::index(const FrameRecord& record) { index(record, Between{}); }

// current_ is rebuilt on every call, and earlier_ is cleared, so a call with no earlier record
// leaves nothing to cross-fade.
void RecordCluts::index(const FrameRecord& later, const Between& between) {
  indexRecord(later, current_);
  earlier_.clear();
  if (between.earlier != nullptr) indexRecord(*between.earlier, earlier_);
  earlierRecord_ = between.earlier;
  rows_ = between.rows;
  t_ = between.t;
}

void RecordCluts::indexRecord(const FrameRecord& record, std::vector<Indexed>& list) {
  list.clear();
  for (const RecordEntry& entry : record.entries()) {
    const auto* primitive = std::get_if<DrawPrimitive>(&entry);
    // Skips non-primitive entries, untextured or direct-colour primitives, and primitives with no
    // captured table.
    if (primitive == nullptr || !indexed(*primitive) || primitive->clutOffset == kNoClut) continue;
    list.push_back({keyOf(*primitive), primitive->clutOffset, false});
  }
  // A stable sort followed by unique keeps, for each key, the first entry in record order.
  std::stable_sort(list.begin(), list.end(), [](const Indexed& a, const Indexed& b) { return a.key < b.key; });
  list.erase(std::unique(list.begin(), list.end(), [](const Indexed& a, const Indexed& b) { return a.key == b.key; }),
             list.end());
}

bool RecordCluts::resolve(FrameRecord& inBetween, DrawPrimitive& primitive, std::span<const std::uint16_t> vram) {
  if (!indexed(primitive)) return true;
  const std::uint32_t key = keyOf(primitive);
  Indexed* found = find(current_, key);
  if (found == nullptr) {
    // A table the sealed record never used: read it now, wrapping within its row.
    std::array<std::uint16_t, 256> table{};
    // 4-bit mode reads 16 colours and 8-bit mode reads 256; x wraps modulo 1024 within the row,
    // and anything past VRAM's end reads 0.
    const std::size_t count = primitive.state.textureMode == 0 ? 16 : 256;
    const std::uint32_t row = clutY(key) * kVramWidth;
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t at = row + (clutX(key) + i) % kVramWidth;
      table[i] = at < vram.size() ? vram[at] : 0;
    }
    const std::uint32_t offset = inBetween.appendClut(std::span(table).first(count));
    if (offset == kNoClut) return false;
    // The entry is inserted already checked, so a table read from VRAM is never cross-faded.
    found = &*current_.insert(std::lower_bound(current_.begin(), current_.end(), key, keyBelow),
                              Indexed{key, offset, true});
  }
  if (!found->checked) {
    // checked is set before the fade, so a key whose fade bailed out is not tried again.
    found->checked = true;
    if (!crossFade(inBetween, *found)) return false;
  }
  primitive.clutOffset = found->offset;
  return true;
}

bool RecordCluts::crossFade(FrameRecord& inBetween, Indexed& entry) {
  // Without an earlier record, cycled rows, or an earlier table of this key, the table stays as it
  // is.
  if (earlierRecord_ == nullptr || rows_ == nullptr) return true;
  const Indexed* earlier = find(earlier_, entry.key);
  if (earlier == nullptr) return true;
  const std::size_t count = (entry.key >> 16) == 0 ? 16 : 256;
  const std::span<const std::uint16_t> earlierPool = earlierRecord_->clutPool();
  const std::span<const std::uint16_t> pool = inBetween.clutPool();
  // Offsets that reach past either pool leave the table unfaded.
  if (std::uint64_t{earlier->offset} + count > earlierPool.size() ||
      std::uint64_t{entry.offset} + count > pool.size()) {
    return true;
  }
  const std::span<const std::uint16_t> e = earlierPool.subspan(earlier->offset, count);
  const std::span<const std::uint16_t> c = pool.subspan(entry.offset, count);
  if (std::equal(e.begin(), e.end(), c.begin())) return true;
  const std::uint32_t x = clutX(entry.key);
  const std::uint32_t y = clutY(entry.key);
  // Fades only when both tables are phases of one cycled row at this position; steps matches only
  // 16-colour tables, so 8-bit tables are never faded.
  if (rows_->steps(x, y, e, c) == nullptr) return true;

  std::array<std::uint16_t, 256> faded{};
  for (std::size_t i = 0; i < count; ++i) {
    // A colour that is zero on either side, or that fades to zero, takes the current colour, so
    // each entry is zero only where the current table is zero.
    if (e[i] == 0 || c[i] == 0) {
      faded[i] = c[i];
      continue;
    }
    // Bit 15 always comes from the current colour.
    const std::uint16_t colour = fadeChannel(e[i], c[i], 0, t_) | fadeChannel(e[i], c[i], 5, t_) |
                                 fadeChannel(e[i], c[i], 10, t_) | (c[i] & 0x8000);
    faded[i] = colour == 0 ? c[i] : colour;
  }
  // The faded table is appended, and the entry points at it, so later primitives with this key
  // reuse it.
  const std::uint32_t offset = inBetween.appendClut(std::span(faded).first(count));
  if (offset == kNoClut) return false;
  entry.offset = offset;
  quorin::debug(kClut, "in-between at t={:.2f} cross-fades the cycled CLUT row ({}, {})", t_, x, y);
  return true;
}

}  // namespace psx::present
