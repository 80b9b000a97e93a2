/*
 * Defers the rows of a triangle's parts until a question reaches inside the box, then settles them
 * into the bitmap. Rectangle questions are cut to the box and to VRAM's rows before the bitmap is
 * asked.
 */
#include "runtime/psx/gpu/written_map.h"

#include <algorithm>

#include "runtime/psx/gpu/vram_size.h"

namespace psx::gpu {

void WrittenMap::markRows(const PartRows& rows) {
  const RecordRect box = rows.box();
  // Only the box is clipped; the part is kept whole, because VramBitmap::markRows clips each span
  // and row.
  const RecordRect kept{std::max(box.left, 0), std::max(box.top, 0), std::min(box.right, kVramWidth),
                        std::min(box.bottom, kVramHeight)};
  if (kept.empty()) return;
  grow(kept);
  parts_.push_back(rows);
}

void WrittenMap::settle() {
  // spans_ is reused as room for each part's spans in turn.
  for (const PartRows& rows : parts_) bits_.markRows(rows.top(), rows.spans(spans_));
  parts_.clear();
}

bool WrittenMap::any(const RecordRect& rect) {
  // Questions outside the box answer false without settling the parts kept aside.
  if (rect.empty() || !reaches(rect)) return false;
  if (!parts_.empty()) settle();
  // Marks never lie outside VRAM's rows, which the bitmap would wrap.
  const std::int32_t top = std::max({rect.top, bounds_.top, 0});
  const std::int32_t bottom = std::min({rect.bottom, bounds_.bottom, kVramHeight});
  // Columns are cut to the box here, and testRows clips them to VRAM.
  return bits_.testRows(top, bottom - top, std::max(rect.left, bounds_.left), std::min(rect.right, bounds_.right));
}

bool WrittenMap::anyRows(std::int32_t top, std::span<const ColumnSpan> spans) {
  if (empty_) return false;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    const std::int32_t row = top + static_cast<std::int32_t>(i);
    // Each row inside the box's rows is asked on its own, so the first marked row ends the search.
    if (row >= bounds_.top && row < bounds_.bottom && any({spans[i].from, row, spans[i].to, row + 1})) return true;
  }
  return false;
}

void WrittenMap::clear() {
  if (empty_) return;
  parts_.clear();
  bits_.clear();
  bounds_ = {};
  empty_ = true;
}

}  // namespace psx::gpu
