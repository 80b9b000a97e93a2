#pragma once
#include <cstdint>
#include <optional>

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
