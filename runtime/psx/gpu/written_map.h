#pragma once
#include "runtime/psx/gpu/record_geometry.h"
#include "runtime/psx/gpu/texture_feedback.h"

namespace psx::gpu {

// The texels of one plane written so far (one bit per VRAM-sized texel),
// with the box around them. The box also grows by areas that were only
// drawn over, so that it bounds everything a batch may have changed.
class WrittenMap {
 public:
  void mark(const RecordRect& rect);
  // The box alone.
  void grow(const RecordRect& rect);
  // Whether any marked texel lies in rect.
  bool any(const RecordRect& rect) const;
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
