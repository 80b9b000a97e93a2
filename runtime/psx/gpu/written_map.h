#pragma once
#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "runtime/psx/gpu/record_geometry.h"
#include "runtime/psx/gpu/record_triangle.h"
#include "runtime/psx/gpu/texture_feedback.h"

namespace psx::gpu {

// The texels of one plane written so far (one bit per VRAM-sized texel),
// with the box around them. The box also grows by areas that were only
// drawn over, so that it bounds everything a batch may have changed.
//
// The rows of a triangle's parts are kept aside and worked out and set in
// the bits only when a question reaches inside the box: most questions a
// batch is asked lie outside it (a texture page beside the picture), and a
// field's triangles would otherwise work out and set every row they write.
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
  // The rows of a part; the box grows by theirs within VRAM.
  void markRows(const PartRows& rows);
  // Whether any marked texel lies in rect, or in the spans of the rows
  // from row `top` on.
  bool any(const RecordRect& rect);
  bool anyRows(std::int32_t top, std::span<const ColumnSpan> spans);
  // Whether rect meets the box: nothing outside it is marked.
  bool reaches(const RecordRect& rect) const { return !empty_ && rectsOverlap(rect, bounds_); }
  // Costs what was marked; an empty map costs nothing.
  void clear();

  bool empty() const { return empty_; }
  const RecordRect& bounds() const { return bounds_; }

 private:
  // Sets the rows kept aside in the bits.
  void settle();

  VramBitmap bits_;
  RecordRect bounds_;
  bool empty_ = true;
  std::vector<PartRows> parts_;
  std::vector<ColumnSpan> spans_;  // room for one part's spans
};

}  // namespace psx::gpu
