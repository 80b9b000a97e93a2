#pragma once
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "runtime/psx/gpu/record_geometry.h"

// The console rasterizer's triangle setup at an integer scale: the texture
// coordinate adjustment, the edge walk in 32.32 fixed point and the 8.24
// attribute gradients. At scale 1 a pixel is covered, and shaded, exactly
// when the console GPU core covers and shades it.
namespace psx::gpu {

struct TriVertex {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t u = 0;
  std::int32_t v = 0;
  std::int32_t r = 0;
  std::int32_t g = 0;
  std::int32_t b = 0;

  bool operator==(const TriVertex&) const = default;
};
using Triangle = std::array<TriVertex, 3>;

// d / k in 32.32 fixed point, truncated away from zero; k is at least 1.
// The console's step of triangle edges and of lines.
std::int64_t edgeStep(std::int64_t d, std::int64_t k);

// Whether the shader's texel coordinates sit a texel in at scales above 1.
struct UvOffsets {
  bool u = false;
  bool v = false;
};
// The console's nudge of v on a triangle one row tall whose v falls
// downwards, scaled; also says which coordinates run backwards on screen.
UvOffsets adjustUv(Triangle& triangle, std::int32_t scale);

// One half of a walked triangle. An edge's x at plane row y is its x at
// walk row 0 plus (y - correction) times its step; walk rows are the
// unwrapped rows the attributes are interpolated at, plane rows the rows
// they land on after the console's 11-bit wrap.
struct TrianglePart {
  std::int32_t correction = 0;
  std::int64_t left = 0;  // 32.32, at walk row 0
  std::int64_t right = 0;
  std::int64_t leftStep = 0;
  std::int64_t rightStep = 0;
  std::int32_t first = 0;  // plane rows, half open
  std::int32_t end = 0;
  std::int32_t wrap = 0;  // half the width the columns wrap in: 1024 * scale

  bool empty() const { return first >= end; }
  // The integer parts of the two edges at a plane row.
  std::int32_t leftAt(std::int32_t row) const { return edgeAt(left, leftStep, row); }
  std::int32_t rightAt(std::int32_t row) const { return edgeAt(right, rightStep, row); }

 private:
  std::int32_t edgeAt(std::int64_t edge, std::int64_t step, std::int32_t row) const {
    const std::uint64_t walked =
        static_cast<std::uint64_t>(std::int64_t{row} - correction) * static_cast<std::uint64_t>(step);
    return static_cast<std::int32_t>(static_cast<std::int64_t>(static_cast<std::uint64_t>(edge) + walked) >> 32);
  }
};

struct TriangleWalk {
  Triangle sorted;                    // by y, ties in arrival order
  std::int32_t anchor = 0;            // the sorted vertex the attributes start from
  std::array<TrianglePart, 2> parts;  // upper, lower
};

// Absent for a triangle the console refuses: an edge of 512 * scale rows or
// 1024 * scale columns or more, no rows, or no area.
std::optional<TriangleWalk> walkTriangle(const Triangle& triangle, std::int32_t scale);
// Whether any edge spans 512 rows or 1024 columns or more.
bool triangleTooLarge(const Triangle& triangle, std::int32_t scale);

// The 8.24 gradient of one attribute over the sorted vertices.
struct Gradient {
  std::int64_t dx = 0;
  std::int64_t dy = 0;
};
Gradient attributeGradient(const Triangle& sorted, std::array<std::int32_t, 3> values);

// The columns a part covers over plane rows first to last (inclusive),
// clipped to [from, to): the edges are wrapped into [-wrap, wrap) as the
// console wraps a row's start, and a part whose left edge wraps by
// different amounts at its two rows covers all. With bothWays the quad also
// reaches the unwrapped position (margin canvases show both).
ColumnSpan coveredColumns(const TrianglePart& part, std::int32_t first, std::int32_t last, ColumnSpan asked,
                          bool bothWays);
// The same for each row [first, end) into out, a row at a time.
void rowColumns(const TrianglePart& part, std::int32_t first, std::int32_t end, ColumnSpan asked, bool bothWays,
                ColumnSpan* out);
// The rows one part of a triangle writes on a plane: VRAM rows [first,
// end), each row's columns as rowColumns answers them within clip, moved
// onto the plane by its origin.
struct PartRows {
  TrianglePart part;
  std::int32_t first = 0;
  std::int32_t end = 0;
  ColumnSpan clip;
  bool bothWays = false;
  std::int32_t originX = 0;  // texels
  std::int32_t originY = 0;

  // The plane row of the first row, and the number of rows.
  std::int32_t top() const { return first - originY; }
  std::int32_t count() const { return end - first; }
  // A box in plane texels around every column a row covers (the columns
  // coveredColumns answers for all of them), empty for none.
  RecordRect box() const;
  // The columns of each row in plane texels, count() of them worked out
  // into room, which grows to hold them.
  std::span<const ColumnSpan> spans(std::vector<ColumnSpan>& room) const;
};

// The same for one row.
inline ColumnSpan rowColumns(const TrianglePart& part, std::int32_t row, ColumnSpan asked, bool bothWays) {
  const std::int32_t left = part.leftAt(row);
  if (left < -part.wrap || left >= part.wrap) return coveredColumns(part, row, row, asked, bothWays);
  return {std::clamp(left, asked.from, asked.to), std::clamp(part.rightAt(row), asked.from, asked.to)};
}

}  // namespace psx::gpu
