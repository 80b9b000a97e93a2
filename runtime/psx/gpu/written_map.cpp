#include "runtime/psx/gpu/written_map.h"

#include <algorithm>

#include "runtime/psx/gpu/vram_size.h"

namespace psx::gpu {

bool WrittenMap::any(const RecordRect& rect) const {
  if (empty_ || rect.empty() || !rectsOverlap(rect, bounds_)) return false;
  // Marks never lie outside VRAM's rows, which the bitmap would wrap.
  const std::int32_t top = std::max({rect.top, bounds_.top, 0});
  const std::int32_t bottom = std::min({rect.bottom, bounds_.bottom, kVramHeight});
  return bits_.testRows(top, bottom - top, std::max(rect.left, bounds_.left), std::min(rect.right, bounds_.right));
}

void WrittenMap::markRows(std::int32_t top, std::span<const ColumnSpan> spans) { grow(bits_.markRows(top, spans)); }

bool WrittenMap::anyRows(std::int32_t top, std::span<const ColumnSpan> spans) const {
  if (empty_) return false;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    const std::int32_t row = top + static_cast<std::int32_t>(i);
    if (row >= bounds_.top && row < bounds_.bottom && any({spans[i].from, row, spans[i].to, row + 1})) return true;
  }
  return false;
}

void WrittenMap::clear() {
  if (empty_) return;
  bits_.clear();
  bounds_ = {};
  empty_ = true;
}

}  // namespace psx::gpu
