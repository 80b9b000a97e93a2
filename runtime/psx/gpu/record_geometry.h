#pragma once
#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>

#include "runtime/psx/gpu/vram_size.h"
#include "runtime/psx/present/record_entry.h"

// Where frame-record entries live in the 1024 x 512 VRAM.
namespace psx::gpu {

struct VramRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;

  bool operator==(const VramRect&) const = default;
};

// Half-open: left <= x < right, top <= y < bottom.
struct RecordRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;

  bool empty() const { return left >= right || top >= bottom; }
  bool operator==(const RecordRect&) const = default;
};

// Columns [from, to) of one row.
struct ColumnSpan {
  std::int32_t from = 0;
  std::int32_t to = 0;
};

// An exact screen-aligned rectangle with the sub-pixel offsets of its edges.
struct AxisRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  float leftOffset = 0;
  float topOffset = 0;
  float rightOffset = 0;
  float bottomOffset = 0;

  bool operator==(const AxisRect&) const = default;
};

RecordRect clampedVramRect(const VramRect& rect);
bool rectsOverlap(const RecordRect& a, const RecordRect& b);
// In texel coordinates: u across, v down.
RecordRect texelBox(const psx::present::DrawPrimitive& primitive);
// The pixels the vertices span, unclipped.
RecordRect primitiveBounds(const psx::present::DrawPrimitive& primitive);
// Clipped to the draw area and VRAM; (0, 0)-(0, 0) when nothing is left.
RecordRect drawBounds(const psx::present::DrawPrimitive& primitive);
// The box of inclusive pixel edges clipped as drawBounds clips, made
// half-open. The right and bottom are clipped before they are widened,
// which is the same and cannot overflow.
inline RecordRect clipToDrawArea(std::int32_t left, std::int32_t top, std::int32_t lastX, std::int32_t lastY,
                                 const psx::present::RecordDrawState& state) {
  left = std::max(std::max(left, state.areaLeft), 0);
  top = std::max(std::max(top, state.areaTop), 0);
  const std::int32_t right = std::min(std::min(lastX, state.areaRight), kVramWidth - 1) + 1;
  const std::int32_t bottom = std::min(std::min(lastY, state.areaBottom), kVramHeight - 1) + 1;
  if (left >= right || top >= bottom) return {};
  return {left, top, right, bottom};
}
// drawBounds of a triangle: in line, as the recorder boxes every triangle
// it decodes while the vertices are at hand.
inline RecordRect triangleDrawBounds(const psx::present::RecordVertex& a, const psx::present::RecordVertex& b,
                                     const psx::present::RecordVertex& c,
                                     const psx::present::RecordDrawState& state) {
  // Copies, so that the comparisons choose values rather than addresses.
  const std::int32_t ax = a.x, ay = a.y, bx = b.x, by = b.y, cx = c.x, cy = c.y;
  return clipToDrawArea(std::min(std::min(ax, bx), cx), std::min(std::min(ay, by), cy), std::max(std::max(ax, bx), cx),
                        std::max(std::max(ay, by), cy), state);
}
// drawBounds of a sprite, in line as the one above.
inline RecordRect spriteDrawBounds(const psx::present::RecordVertex& corner, std::int32_t width, std::int32_t height,
                                   const psx::present::RecordDrawState& state) {
  if (width <= 0 || height <= 0) return {};
  // A loaded record may hold any size: the last pixel saturates, and where
  // it would have, the edge is past VRAM all the same.
  const auto lastOf = [](std::int32_t start, std::int32_t size) {
    const std::int64_t last = std::int64_t{start} + size - 1;
    return last > std::numeric_limits<std::int32_t>::max() ? std::numeric_limits<std::int32_t>::max()
                                                             : static_cast<std::int32_t>(last);
  };
  return clipToDrawArea(corner.x, corner.y, lastOf(corner.x, width), lastOf(corner.y, height), state);
}
std::optional<AxisRect> axisRectangle(const psx::present::DrawPrimitive& primitive);
// The VRAM area an entry writes; absent for a copy onto itself and for a
// read-back.
std::optional<RecordRect> entryWrittenRect(const psx::present::RecordEntry& entry);
bool entryWritesRect(const psx::present::RecordEntry& entry, const RecordRect& rect);
// The VRAM a draw area lets primitives write.
RecordRect drawAreaRect(const psx::present::DrawArea& area);
// Whether a draw area covers a display buffer's full width and reaches into
// its rows: the test for a record having drawn that buffer.
bool drawAreaSpansBuffer(const psx::present::DrawArea& area, const RecordRect& rect);

}  // namespace psx::gpu
