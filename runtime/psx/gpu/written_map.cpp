#include "runtime/psx/gpu/written_map.h"

#include <algorithm>

#include "runtime/psx/gpu/vram_size.h"

namespace psx::gpu {

void WrittenMap::grow(const RecordRect& rect) {
  if (rect.empty()) return;
  if (empty_) {
    bounds_ = rect;
    empty_ = false;
    return;
  }
  bounds_ = {std::min(bounds_.left, rect.left), std::min(bounds_.top, rect.top), std::max(bounds_.right, rect.right),
             std::max(bounds_.bottom, rect.bottom)};
}

void WrittenMap::mark(const RecordRect& rect) {
  if (rect.empty()) return;
  bits_.mark(rect);
  grow(rect);
}

bool WrittenMap::any(const RecordRect& rect) const {
  if (empty_ || rect.empty() || !rectsOverlap(rect, bounds_)) return false;
  // Marks never lie outside VRAM's rows, which the bitmap would wrap.
  const std::int32_t top = std::max({rect.top, bounds_.top, 0});
  const std::int32_t bottom = std::min({rect.bottom, bounds_.bottom, kVramHeight});
  return bits_.testRows(top, bottom - top, std::max(rect.left, bounds_.left), std::min(rect.right, bounds_.right));
}

void WrittenMap::clear() {
  if (empty_) return;
  bits_.clear();
  bounds_ = {};
  empty_ = true;
}

}  // namespace psx::gpu
