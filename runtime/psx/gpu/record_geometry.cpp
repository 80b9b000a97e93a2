/*
 * Works out the VRAM and texel rectangles that recorded entries cover: unclipped and clipped
 * primitive boxes, sprite texel boxes, exact screen-aligned rectangles for sprites, lines and
 * quads, and the area each transfer writes. All boxes are half-open, with sums done in 64 bits and
 * saturated, so records holding any 32-bit sizes give boxes rather than overflow.
 */
#include "runtime/psx/gpu/record_geometry.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "runtime/psx/gpu/vram_size.h"

namespace psx::gpu {

namespace {

using psx::present::DrawPrimitive;
using psx::present::PrimitiveKind;

// Loaded records may hold any 32-bit sizes; edges saturate instead of
// overflowing.
inline std::int32_t saturate(std::int64_t value) {
  // Example: a right edge of 2147483647 + 1 stays at 2147483647.
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

inline RecordRect boxOf(std::int64_t left, std::int64_t top, std::int64_t right, std::int64_t bottom) {
  return {saturate(left), saturate(top), saturate(right), saturate(bottom)};
}

// A count of 0 still uses vertex 0, and a count above 4 never reads past the fourth vertex.
int usedVertices(const DrawPrimitive& primitive) { return std::clamp(primitive.vertexCount, 1, 4); }

// The half-open end after an inclusive last pixel, saturating.
inline std::int32_t pastLast(std::int32_t last) {
  // At the largest value the edge stays put, giving an empty extent instead of wrapping negative.
  return last == std::numeric_limits<std::int32_t>::max() ? last : last + 1;
}

// The smallest box around the first vertices' (x, y) or (u, v) pairs,
// widened by one to be half-open. Every primitive drawn is asked this.
template <typename Coordinates>
RecordRect vertexBox(const DrawPrimitive& primitive, Coordinates coordinates) {
  // Example: vertices (10,5), (12,9), (11,7) give {10,5,13,10}; a single vertex gives a 1x1 box.
  auto [minX, minY] = coordinates(primitive.vertices[0]);
  auto [maxX, maxY] = std::pair{minX, minY};
  const int count = usedVertices(primitive);
#pragma GCC unroll 3
  for (int i = 1; i < count; ++i) {
    const auto [x, y] = coordinates(primitive.vertices[i]);
    minX = std::min(minX, x);
    maxX = std::max(maxX, x);
    minY = std::min(minY, y);
    maxY = std::max(maxY, y);
  }
  return {minX, minY, pastLast(maxX), pastLast(maxY)};
}

// Disjoint inputs give a box with left >= right or top >= bottom, which empty() reports.
inline RecordRect intersect(const RecordRect& a, const RecordRect& b) {
  return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}

std::optional<AxisRect> axisLine(const DrawPrimitive& line) {
  const auto& a = line.vertices[0];
  const auto& b = line.vertices[1];
  for (const auto& vertex : {a, b}) {
    if (vertex.subPixelX != 0 || vertex.subPixelY != 0) return std::nullopt;
  }
  // Only integer endpoints sharing a row or a column qualify; a line of one point gives a 1x1 box.
  // Example: (3,4) to (3,9) gives {3,4,4,10}.
  if (a.x != b.x && a.y != b.y) return std::nullopt;
  const RecordRect box = boxOf(std::min(a.x, b.x), std::min(a.y, b.y), std::int64_t{std::max(a.x, b.x)} + 1,
                               std::int64_t{std::max(a.y, b.y)} + 1);
  return AxisRect{box.left, box.top, box.right, box.bottom};
}

std::optional<AxisRect> axisQuad(const DrawPrimitive& quad) {
  float px[4];
  float py[4];
  for (int i = 0; i < 4; ++i) {
    px[i] = static_cast<float>(quad.vertices[i].x) + quad.vertices[i].subPixelX;
    py[i] = static_cast<float>(quad.vertices[i].y) + quad.vertices[i].subPixelY;
  }
  // The first vertex wins ties.
  int minX = 0, maxX = 0, minY = 0, maxY = 0;
  for (int i = 1; i < 4; ++i) {
    if (px[i] < px[minX]) minX = i;
    if (px[i] > px[maxX]) maxX = i;
    if (py[i] < py[minY]) minY = i;
    if (py[i] > py[maxY]) maxY = i;
  }
  // Each vertex must lie on a horizontal and a vertical extreme; bit (right) + 2 * (bottom) marks
  // its corner, so all four bits set means every corner of the box is taken. A quad with no width
  // sets only the right-hand bits and is refused.
  unsigned corners = 0;
  for (int i = 0; i < 4; ++i) {
    const bool onLeft = px[i] == px[minX];
    const bool onRight = px[i] == px[maxX];
    const bool onTop = py[i] == py[minY];
    const bool onBottom = py[i] == py[maxY];
    if ((!onLeft && !onRight) || (!onTop && !onBottom)) return std::nullopt;
    corners |= 1u << ((onRight ? 1 : 0) + (onBottom ? 2 : 0));
  }
  if (corners != 0xF) return std::nullopt;
  const auto& v = quad.vertices;
  // The edges are the extreme vertices' own positions with their sub-pixel parts, not widened by
  // one.
  return AxisRect{v[minX].x,         v[minY].y,         v[maxX].x,         v[maxY].y,
                  v[minX].subPixelX, v[minY].subPixelY, v[maxX].subPixelX, v[maxY].subPixelY};
}

}  // namespace

RecordRect clampedVramRect(const VramRect& rect) {
  const std::int32_t left = std::clamp(rect.x, 0, kVramWidth);
  const std::int32_t top = std::clamp(rect.y, 0, kVramHeight);
  // The far edges are summed in 64 bits and held at or after the clamped near edge, so a negative
  // size gives an empty box. Example: x = -10, width 30 gives left 0, right 20.
  const auto right = std::clamp<std::int64_t>(std::int64_t{rect.x} + rect.width, left, kVramWidth);
  const auto bottom = std::clamp<std::int64_t>(std::int64_t{rect.y} + rect.height, top, kVramHeight);
  return {left, top, static_cast<std::int32_t>(right), static_cast<std::int32_t>(bottom)};
}

bool rectsOverlap(const RecordRect& a, const RecordRect& b) {
  // Boxes that share only an edge do not overlap, and an empty box overlaps nothing.
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

RecordRect texelBox(const DrawPrimitive& primitive) {
  if (primitive.kind == PrimitiveKind::kSprite) {
    // Sizes below 2 count as one texel.
    const std::int64_t width = primitive.width >= 2 ? primitive.width : 1;
    const std::int64_t height = primitive.height >= 2 ? primitive.height : 1;
    const auto& vertex = primitive.vertices[0];
    // When flipped, u is the last texel, so the box starts width - 1 before it. Example: u = 100,
    // width 16, flipX gives [85, 101).
    const std::int64_t firstU = vertex.u - (primitive.flipX ? width - 1 : 0);
    const std::int64_t firstV = vertex.v - (primitive.flipY ? height - 1 : 0);
    return boxOf(firstU, firstV, firstU + width, firstV + height);
  }
  return vertexBox(primitive, [](const auto& vertex) {
    return std::pair<std::int32_t, std::int32_t>{vertex.u, vertex.v};
  });
}

namespace {

inline RecordRect boundsOf(const DrawPrimitive& primitive) {
  if (primitive.kind == PrimitiveKind::kSprite) {
    const auto& vertex = primitive.vertices[0];
    // A width or height of zero or less leaves right <= left or bottom <= top, an empty box.
    return boxOf(vertex.x, vertex.y, std::int64_t{vertex.x} + primitive.width,
                 std::int64_t{vertex.y} + primitive.height);
  }
  return vertexBox(primitive, [](const auto& vertex) { return std::pair{vertex.x, vertex.y}; });
}

inline RecordRect areaRectOf(const psx::present::DrawArea& area) {
  // The draw area's right and bottom are inclusive pixels; made half-open, then cut to VRAM.
  return intersect({area.left, area.top, pastLast(area.right), pastLast(area.bottom)}, {0, 0, kVramWidth, kVramHeight});
}

}  // namespace

RecordRect primitiveBounds(const DrawPrimitive& primitive) { return boundsOf(primitive); }

// Asked of every primitive the recorder sees.
RecordRect drawBounds(const DrawPrimitive& primitive) {
  const auto& first = primitive.vertices[0];
  if (primitive.kind == PrimitiveKind::kSprite) {
    return spriteDrawBounds(first, primitive.width, primitive.height, primitive.state);
  }
  // Most primitives are triangles: their box without a loop.
  if (primitive.vertexCount == 3) {
    return triangleDrawBounds(first, primitive.vertices[1], primitive.vertices[2], primitive.state);
  }
  // Lines, quads and other counts are boxed by inclusive last pixels; clipToDrawArea widens them
  // after clipping.
  std::int32_t minX = first.x, minY = first.y, maxX = first.x, maxY = first.y;
  const int count = usedVertices(primitive);
  for (int i = 1; i < count; ++i) {
    const auto& vertex = primitive.vertices[i];
    minX = std::min(minX, vertex.x);
    minY = std::min(minY, vertex.y);
    maxX = std::max(maxX, vertex.x);
    maxY = std::max(maxY, vertex.y);
  }
  return clipToDrawArea(minX, minY, maxX, maxY, primitive.state);
}

RecordRect drawAreaRect(const psx::present::DrawArea& area) { return areaRectOf(area); }

std::optional<AxisRect> axisRectangle(const DrawPrimitive& primitive) {
  switch (primitive.kind) {
    case PrimitiveKind::kSprite: {
      // A sprite always gives its box, even an empty one.
      const RecordRect box = primitiveBounds(primitive);
      return AxisRect{box.left, box.top, box.right, box.bottom};
    }
    case PrimitiveKind::kLine: return axisLine(primitive);
    case PrimitiveKind::kPolygon:
      if (primitive.vertexCount != 4) return std::nullopt;
      return axisQuad(primitive);
  }
  return std::nullopt;
}

std::optional<RecordRect> entryWrittenRect(const psx::present::RecordEntry& entry) {
  if (const auto* primitive = std::get_if<DrawPrimitive>(&entry)) return drawBounds(*primitive);
  if (const auto* fill = std::get_if<psx::present::VramFill>(&entry)) {
    return clampedVramRect({fill->x, fill->y, fill->width, fill->height});
  }
  if (const auto* upload = std::get_if<psx::present::VramUpload>(&entry)) {
    return clampedVramRect({upload->x, upload->y, upload->width, upload->height});
  }
  if (const auto* copy = std::get_if<psx::present::VramCopy>(&entry)) {
    // A copy onto itself changes no pixel and writes nothing.
    if (copy->destinationX == copy->sourceX && copy->destinationY == copy->sourceY) return std::nullopt;
    return clampedVramRect({copy->destinationX, copy->destinationY, copy->width, copy->height});
  }
  // Any other entry kind writes no VRAM.
  return std::nullopt;
}

bool entryWritesRect(const psx::present::RecordEntry& entry, const RecordRect& rect) {
  const std::optional<RecordRect> written = entryWrittenRect(entry);
  return written && rectsOverlap(*written, rect);
}

bool drawAreaSpansBuffer(const psx::present::DrawArea& area, const RecordRect& rect) {
  if (rect.empty()) return false;
  // The columns must match exactly; the inclusive right is widened in 64 bits so 2147483647 cannot
  // wrap. The rows need only meet, with the area's bottom capped at the last VRAM row. Example:
  // area columns 0-319, rows 240-479 spans {0,240,320,480} but not {0,0,320,240}.
  return area.left == rect.left && std::int64_t{area.right} + 1 == rect.right && area.top < rect.bottom &&
         std::min(area.bottom, kVramHeight - 1) >= rect.top;
}

}  // namespace psx::gpu
