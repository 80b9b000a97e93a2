#pragma once
#include <algorithm>
#include <cstdint>
#include <span>

#include "runtime/psx/gpu/record_geometry.h"
#include "runtime/psx/gpu/texture_feedback.h"

namespace psx::gpu {

// The texels of one plane written so far (one bit per VRAM-sized texel),
// with the box around them. The box also grows by areas that were only
// drawn over, so that it bounds everything a batch may have changed.
class WrittenMap {
 public:
  void mark(const RecordRect& rect) {
    if (rect.empty()) return;
    bits_.mark(rect);
    grow(rect);
  }
  // The box alone.
  void grow(const RecordRect& rect) {
    if (rect.empty()) return;
    if (empty_) {
      bounds_ = rect;
      empty_ = false;
      return;
    }
    bounds_ = {std::min(bounds_.left, rect.left), std::min(bounds_.top, rect.top), std::max(bounds_.right, rect.right),
               std::max(bounds_.bottom, rect.bottom)};
  }
  // One span per row from row `top` on.
  void markRows(std::int32_t top, std::span<const ColumnSpan> spans);
  // Whether any marked texel lies in rect, or in the spans.
  bool any(const RecordRect& rect) const;
  bool anyRows(std::int32_t top, std::span<const ColumnSpan> spans) const;
  // Costs what was marked; an empty map costs nothing.
  void clear();

  bool empty() const { return empty_; }
  const RecordRect& bounds() const { return bounds_; }

 private:
  VramBitmap bits_;
  RecordRect bounds_;
  bool empty_ = true;
};

}  // namespace psx::gpu
