#include "runtime/psx/gpu/record_triangle.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <utility>

namespace psx::gpu {

namespace {

constexpr std::int64_t kNativeRows = 512;
constexpr std::int64_t kNativeColumns = 1024;

// Wrapping 64-bit sums and products: an edge is exact modulo 2^64, as the
// console's is.
constexpr std::int64_t wrapAdd(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}
constexpr std::int64_t wrapMul(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
}

constexpr std::int64_t floorMod(std::int64_t value, std::int64_t ring) {
  const std::int64_t rest = value % ring;
  return rest < 0 ? rest + ring : rest;
}

// x in 32.32 with the start fraction 1 - 2^-21: a left edge exactly on a
// column includes it, a right edge exactly on one excludes it.
constexpr std::int64_t edgeStart(std::int64_t x) { return wrapAdd(wrapMul(x, std::int64_t{1} << 32), 0xFFFFF800); }

// a / b truncated; in 32 bits when it fits, which at scale 1 it always
// does and which divides faster.
std::int64_t quotient(std::int64_t a, std::int64_t b) {
  constexpr std::int64_t kMin = INT32_MIN, kMax = INT32_MAX;
  if (a > kMin && a <= kMax && b > kMin && b <= kMax) {
    return static_cast<std::int32_t>(a) / static_cast<std::int32_t>(b);
  }
  return a / b;
}

// Sorts by y (equal rows keep their order) and answers the sorted slot of
// the attributes' anchor: the leftmost vertex as they arrived, ties going
// to vertex 1 over 0, 2 over 1 and 0 over 2.
std::int32_t sortVertices(Triangle& v) {
  unsigned mask;
  if (v[1].x <= v[0].x) {
    mask = v[2].x <= v[1].x ? 4 : 2;
  } else {
    mask = v[2].x < v[0].x ? 4 : 1;
  }
  const auto order = [&](int a, int b) {
    if (v[b].y < v[a].y) {
      std::swap(v[a], v[b]);
      const unsigned bitA = (mask >> a) & 1, bitB = (mask >> b) & 1;
      mask = (mask & ~((1u << a) | (1u << b))) | (bitA << b) | (bitB << a);
    }
  };
  order(1, 2);
  order(0, 1);
  order(1, 2);
  return static_cast<std::int32_t>(mask >> 1);
}

}  // namespace

// The dividend moves away from zero by k - 1.
std::int64_t edgeStep(std::int64_t d, std::int64_t k) {
  std::int64_t n = d * (std::int64_t{1} << 32);
  if (n < 0) {
    n -= k - 1;
  } else if (n > 0) {
    n += k - 1;
  }
  return n / k;
}

UvOffsets adjustUv(Triangle& t, std::int32_t scale) {
  TriVertex& A = t[0];
  TriVertex& B = t[1];
  TriVertex& C = t[2];
  const std::int64_t area = std::int64_t{A.y - C.y} * (C.x - B.x) - std::int64_t{C.y - B.y} * (A.x - C.x);
  const std::int64_t textureArea = std::int64_t{C.v - A.v} * (B.u - A.u) - std::int64_t{B.v - A.v} * (C.u - A.u);
  if (area == 0 || textureArea == 0) return {};
  const std::int64_t sign = area > 0 ? 1 : -1;
  // Numerators of the plane equations' gradients.
  const auto perX = [&](std::int64_t a, std::int64_t b, std::int64_t c) {
    return -(a * (C.y - B.y) + b * (A.y - C.y) + c * (B.y - A.y));
  };
  const auto perY = [&](std::int64_t a, std::int64_t b, std::int64_t c) {
    return b * (A.x - C.x) + a * (C.x - B.x) + c * (B.x - A.x);
  };
  const auto backwards = [&](std::int64_t dx, std::int64_t dy) {
    return (dx * sign < 0 && dy == 0) || (dx == 0 && dy * sign < 0);
  };
  const std::int64_t dvdx = perX(A.v, B.v, C.v);
  const std::int64_t dvdy = perY(A.v, B.v, C.v);
  const UvOffsets offsets{backwards(perX(A.u, B.u, C.u), perY(A.u, B.u, C.u)), backwards(dvdx, dvdy)};

  const std::int32_t ab = B.y - A.y, bc = C.y - B.y, ca = A.y - C.y;
  const auto any = [&](std::int32_t d) { return ab == d || bc == d || ca == d; };
  if (dvdx != 0 || !any(0) || !any(scale) || !any(-scale) || dvdy * sign >= 0) return offsets;
  if (ab == -scale) {
    A.v = B.v - 1;
  } else if (bc == -scale) {
    B.v = C.v - 1;
  } else if (ca == -scale) {
    C.v = A.v - 1;
  }
  if (ab == scale) {
    B.v = A.v - 1;
  } else if (bc == scale) {
    C.v = B.v - 1;
  } else if (ca == scale) {
    A.v = C.v - 1;
  }
  return offsets;
}

bool triangleTooLarge(const Triangle& t, std::int32_t scale) {
  constexpr int kPairs[3][2] = {{0, 2}, {1, 2}, {0, 1}};
  for (const auto& pair : kPairs) {
    const TriVertex& a = t[pair[0]];
    const TriVertex& b = t[pair[1]];
    if (std::abs(std::int64_t{a.y} - b.y) >= kNativeRows * scale) return true;
    if (std::abs(std::int64_t{a.x} - b.x) >= kNativeColumns * scale) return true;
  }
  return false;
}

std::optional<TriangleWalk> walkTriangle(const Triangle& triangle, std::int32_t scale) {
  if (triangleTooLarge(triangle, scale)) return std::nullopt;
  TriangleWalk walk;
  walk.sorted = triangle;
  const std::int32_t k = sortVertices(walk.sorted);
  walk.anchor = k;
  const TriVertex& A = walk.sorted[0];
  const TriVertex& B = walk.sorted[1];
  const TriVertex& C = walk.sorted[2];
  if (A.y == C.y) return std::nullopt;
  const std::int64_t area = std::int64_t{B.x - A.x} * (C.y - B.y) - std::int64_t{C.x - B.x} * (B.y - A.y);
  if (area == 0) return std::nullopt;

  const std::int64_t longStep = edgeStep(C.x - A.x, C.y - A.y);
  const std::int64_t upperStep = A.y == B.y ? 0 : edgeStep(B.x - A.x, B.y - A.y);
  const std::int64_t lowerStep = B.y == C.y ? 0 : edgeStep(C.x - B.x, C.y - B.y);
  const bool shortRight = A.y == B.y ? B.x > A.x : upperStep > longStep;
  const std::int64_t longEdge = wrapAdd(edgeStart(A.x), -wrapMul(A.y, longStep));
  const std::int64_t wrap = std::int64_t{1024} * scale;

  // The console measures a short edge from the vertex its half is walked
  // away from, which the anchor decides; rounding makes that visible.
  const auto part = [&](const TriVertex& from, std::int64_t shortStep, std::int32_t first, std::int32_t end) {
    TrianglePart p;
    const std::int64_t shortEdge = wrapAdd(edgeStart(from.x), -wrapMul(from.y, shortStep));
    p.left = shortRight ? longEdge : shortEdge;
    p.leftStep = shortRight ? longStep : shortStep;
    p.right = shortRight ? shortEdge : longEdge;
    p.rightStep = shortRight ? shortStep : longStep;
    // Rows wrap at 11 bits; a part with any visible row wraps as a whole.
    p.correction = static_cast<std::int32_t>(floorMod(first + wrap, 2 * wrap) - wrap - first);
    p.first = first + p.correction;
    p.end = end + p.correction;
    p.wrap = static_cast<std::int32_t>(wrap);
    return p;
  };
  walk.parts[0] = part(k == 0 ? A : B, upperStep, A.y, B.y);
  walk.parts[1] = part(k == 2 ? C : B, lowerStep, B.y, C.y);
  return walk;
}

Gradient attributeGradient(const Triangle& s, std::array<std::int32_t, 3> a) {
  const std::int64_t d =
      std::int64_t{s[1].x - s[0].x} * (s[2].y - s[1].y) - std::int64_t{s[2].x - s[1].x} * (s[1].y - s[0].y);
  const std::int64_t alongX =
      std::int64_t{s[2].y - s[1].y} * (a[1] - a[0]) - std::int64_t{s[1].y - s[0].y} * (a[2] - a[1]);
  const std::int64_t alongY =
      std::int64_t{a[2] - a[1]} * (s[1].x - s[0].x) - std::int64_t{a[1] - a[0]} * (s[2].x - s[1].x);
  return {quotient(alongX * 4096, d) * 4096, quotient(alongY * 4096, d) * 4096};
}

ColumnSpan coveredColumns(const TrianglePart& part, std::int32_t first, std::int32_t last, ColumnSpan asked,
                          bool bothWays) {
  const std::int64_t wrap = part.wrap;
  // How far the console's wrap moves x; rows are asked for one at a time.
  const auto wrapOf = [wrap](std::int64_t x) {
    return x >= -wrap && x < wrap ? 0 : x - (floorMod(x + wrap, 2 * wrap) - wrap);
  };
  const std::int64_t leftFirst = part.leftAt(first), leftLast = part.leftAt(last);
  const std::int64_t shift = wrapOf(leftFirst);
  if (shift != wrapOf(leftLast)) return asked;
  std::int64_t from = std::min(leftFirst, leftLast) - shift;
  std::int64_t to = std::max<std::int64_t>(part.rightAt(first), part.rightAt(last)) - shift;
  if (bothWays) {
    if (shift > 0) to += shift;
    if (shift < 0) from += shift;
  }
  return {static_cast<std::int32_t>(std::clamp<std::int64_t>(from, asked.from, asked.to)),
          static_cast<std::int32_t>(std::clamp<std::int64_t>(to, asked.from, asked.to))};
}

namespace {

// rowColumns over rows whose left edge may leave [-wrap, wrap) (wraps) or
// stays inside it, where the loop keeps everything in registers.
template <bool wraps>
void columnsOfRows(const TrianglePart& part, std::int32_t first, std::int32_t end, ColumnSpan asked, bool bothWays,
                   ColumnSpan* out) {
  const std::int32_t from = asked.from, to = asked.to, wrap = part.wrap;
  std::int64_t left = wrapAdd(part.left, wrapMul(std::int64_t{first} - part.correction, part.leftStep));
  std::int64_t right = wrapAdd(part.right, wrapMul(std::int64_t{first} - part.correction, part.rightStep));
  const std::int64_t leftStep = part.leftStep, rightStep = part.rightStep;
  for (std::int32_t row = first; row < end; ++row, ++out) {
    const auto l = static_cast<std::int32_t>(left >> 32), r = static_cast<std::int32_t>(right >> 32);
    left = wrapAdd(left, leftStep);
    right = wrapAdd(right, rightStep);
    if (wraps && (l < -wrap || l >= wrap)) {
      *out = coveredColumns(part, row, row, asked, bothWays);
    } else {
      *out = {std::min(std::max(l, from), to), std::min(std::max(r, from), to)};
    }
  }
}

}  // namespace

// A part whose left edge lies inside [-wrap, wrap) at its first and last
// rows lies inside it at every row (the edge is straight), and its rows go
// through a loop that keeps everything in registers; otherwise each row
// whose left edge lies outside pays for the wrap.
void rowColumns(const TrianglePart& part, std::int32_t first, std::int32_t end, ColumnSpan asked, bool bothWays,
                ColumnSpan* out) {
  if (first >= end) return;
  const auto outside = [&part](std::int32_t row) {
    const std::int32_t x = part.leftAt(row);
    return x < -part.wrap || x >= part.wrap;
  };
  if (outside(first) || outside(end - 1)) return columnsOfRows<true>(part, first, end, asked, bothWays, out);
  columnsOfRows<false>(part, first, end, asked, bothWays, out);
}

RecordRect PartRows::box() const {
  if (first >= end) return {};
  const ColumnSpan columns = coveredColumns(part, first, end - 1, clip, bothWays);
  if (columns.from >= columns.to) return {};
  return {columns.from - originX, top(), columns.to - originX, end - originY};
}

std::span<const ColumnSpan> PartRows::spans(std::vector<ColumnSpan>& room) const {
  const auto rows = static_cast<std::size_t>(count());
  if (room.size() < rows) room.resize(rows);
  ColumnSpan* out = room.data();
  rowColumns(part, first, end, clip, bothWays, out);
  if (originX != 0) {
    for (std::int32_t i = 0; i < count(); ++i) out[i] = {out[i].from - originX, out[i].to - originX};
  }
  return {out, rows};
}

}  // namespace psx::gpu
