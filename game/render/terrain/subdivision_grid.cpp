/*
 * Fills the scratchpad slots a split polygon is cut into, and later moves some of the projected
 * points. The coarse forms use a 3 by 3 quad grid or triangle rows of 3, 2 and 1. The fine forms
 * use a 5 by 5 grid or rows of 5, 4, 3, 2 and 1. Positions go to halfwords +0, +2 and +4 of each
 * slot and halved colours go to word +8. After projection, the refine functions read the depth
 * words and call pullTowardPair, which blends a slot with two others through two GTE GPF runs.
 */
#include "game/render/terrain/subdivision_grid.h"

#include <algorithm>

#include "game/render/terrain/split_pieces.h"
#include "game/render/terrain/split_projection.h"
#include "game/render/terrain/terrain_frame.h"
#include "runtime/psx/cpu/gte.h"
#include "runtime/psx/present/emit_memory.h"

namespace zolte::guest_terrain {
namespace {

constexpr std::uint32_t kGpf = 0x4B90003D;
constexpr unsigned kIr0 = 8;
constexpr unsigned kIr1 = 9;
constexpr unsigned kIr2 = 10;
constexpr unsigned kMac1 = 25;
constexpr unsigned kMac2 = 26;

// A corner colour loses bits 8 and 16 before it is added; a mean already
// has them clear but may carry bit 31 from its own halving's sum.
constexpr std::uint32_t kCornerMask = ~0x10100u;
constexpr std::uint32_t kMeanMask = 0x7FFEFEFF;

// Clearing the lowest bits of green and blue keeps them from shifting into the top bits of red and
// green when a sum is halved: 0x000100 plus 0 halves to 0x80 unmasked but to 0 masked. Equal
// command bytes survive, since 0x34 + 0x34 = 0x68 halves back to 0x34, and blue's carry lands in
// bit 23.
std::uint32_t m(std::uint32_t corner) { return corner & kCornerMask; }
std::uint32_t t(std::uint32_t mean) { return mean & kMeanMask; }
std::uint32_t half(std::uint32_t a, std::uint32_t b) { return (a + b) >> 1; }

std::int32_t lowHalf(std::uint32_t word) { return static_cast<std::int16_t>(word & 0xFFFF); }
std::int32_t highHalf(std::uint32_t word) { return static_cast<std::int16_t>(word >> 16); }

template <std::size_t N>
void storePositions(TerrainFrame& frame, const std::array<std::int32_t, N>& values, std::uint32_t field) {
  for (std::size_t i = 0; i < N; ++i) {
    frame.emit.mem_w16(gridSlot(static_cast<std::uint32_t>(i)) + field, static_cast<std::uint16_t>(values[i]));
  }
}

template <std::size_t N>
void storeColours(TerrainFrame& frame, const std::array<std::uint32_t, N>& colours) {
  for (std::size_t i = 0; i < N; ++i) frame.emit.mem_w32(gridSlot(static_cast<std::uint32_t>(i)) + 8, colours[i]);
}

// The grid is row-major, with corners at slots 0, 4, 20 and 24. The edges are halved first, then
// rows 1 and 3 are built from the left and right edge points. Corners 0, 16, 32 and 48 give 8 at
// slot 2, 16 at slot 10, 32 at slot 14 and 24 at the centre.
std::array<std::int32_t, 25> fineQuadComponent(std::int32_t c0, std::int32_t c1, std::int32_t c2, std::int32_t c3) {
  using grid::mid;
  std::array<std::int32_t, 25> g{};
  g[0] = c0;
  g[4] = c1;
  g[20] = c2;
  g[24] = c3;
  g[2] = mid(c0, c1);
  g[1] = mid(c0, g[2]);
  g[3] = mid(c1, g[2]);
  g[22] = mid(c2, c3);
  g[21] = mid(c2, g[22]);
  g[23] = mid(c3, g[22]);
  g[10] = mid(c0, c2);
  g[14] = mid(c1, c3);
  g[12] = mid(g[10], g[14]);
  g[11] = mid(g[10], g[12]);
  g[13] = mid(g[12], g[14]);
  g[5] = mid(c0, g[10]);
  g[15] = mid(c2, g[10]);
  g[9] = mid(c1, g[14]);
  g[19] = mid(c3, g[14]);
  g[7] = mid(g[5], g[9]);
  g[6] = mid(g[5], g[7]);
  g[8] = mid(g[7], g[9]);
  g[17] = mid(g[15], g[19]);
  g[16] = mid(g[15], g[17]);
  g[18] = mid(g[17], g[19]);
  return g;
}

// Corners sit at slots 0, 4 and 14. The inner slots 6, 7 and 10 each lie halfway from a corner to
// the midpoint of the opposite edge, so slot 6 is c0/2 + c1/4 + c2/4.
std::array<std::int32_t, 15> fineTriangleComponent(std::int32_t c0, std::int32_t c1, std::int32_t c2) {
  using grid::mid;
  std::array<std::int32_t, 15> g{};
  g[0] = c0;
  g[4] = c1;
  g[14] = c2;
  g[2] = mid(c0, c1);
  g[1] = mid(c0, g[2]);
  g[3] = mid(c1, g[2]);
  g[9] = mid(c0, c2);
  g[5] = mid(c0, g[9]);
  g[12] = mid(c2, g[9]);
  g[11] = mid(c1, c2);
  g[8] = mid(c1, g[11]);
  g[13] = mid(c2, g[11]);
  g[6] = mid(c0, g[11]);
  g[7] = mid(c1, g[9]);
  g[10] = mid(c2, g[2]);
  return g;
}

// Depth components, then horizontal, then vertical, each over the whole grid.
template <std::size_t N, std::size_t C, typename Component>
void storeFinePositions(TerrainFrame& frame, const std::array<GridPoint, C>& corners, Component component) {
  std::array<std::int32_t, C> values{};
  for (std::size_t k = 0; k < C; ++k) values[k] = corners[k].depth;
  storePositions<N>(frame, component(values), 0);
  for (std::size_t k = 0; k < C; ++k) values[k] = corners[k].horizontal;
  storePositions<N>(frame, component(values), 2);
  for (std::size_t k = 0; k < C; ++k) values[k] = corners[k].vertical;
  storePositions<N>(frame, component(values), 4);
}

}  // namespace

namespace grid {

// The sum wraps, then an arithmetic shift rounds toward minus infinity: mid(-3, 0) is -2.
std::int32_t mid(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b)) >> 1;
}

std::uint32_t average(std::uint32_t a, std::uint32_t b) { return half(m(a), m(b)); }

void storeCoarseQuad(TerrainFrame& frame, const std::array<GridPoint, 4>& c, const std::array<std::uint32_t, 4>& k) {
  const GridPoint left = {mid(c[0].depth, c[2].depth), mid(c[0].horizontal, c[2].horizontal),
                          mid(c[0].vertical, c[2].vertical)};
  const GridPoint right = {mid(c[1].depth, c[3].depth), mid(c[1].horizontal, c[3].horizontal),
                           mid(c[1].vertical, c[3].vertical)};
  const auto between = [](const GridPoint& a, const GridPoint& b) {
    return GridPoint{mid(a.depth, b.depth), mid(a.horizontal, b.horizontal), mid(a.vertical, b.vertical)};
  };
  // Slots 0-8 run row by row. The centre position is the mean of the left and right edge
  // midpoints, and so of all four corners.
  const std::pair<std::uint32_t, GridPoint> points[] = {
      {0, c[0]}, {2, c[1]}, {6, c[2]}, {8, c[3]}, {1, between(c[0], c[1])}, {7, between(c[2], c[3])},
      {3, left}, {5, right}, {4, between(left, right)}};
  for (const auto& [slot, point] : points) storeGridPoint(frame, slot, point);
  // The centre takes the corner-1/corner-2 diagonal's colour, not the mean of four.
  const std::pair<std::uint32_t, std::uint32_t> colours[] = {
      {0, k[0]},  {2, k[1]}, {6, k[2]}, {8, k[3]}, {1, average(k[0], k[1])}, {7, average(k[2], k[3])},
      {3, average(k[0], k[2])}, {5, average(k[1], k[3])}, {4, average(k[1], k[2])}};
  for (const auto& [slot, colour] : colours) frame.emit.mem_w32(gridSlot(slot) + 8, colour);
}

void storeCoarseTriangle(TerrainFrame& frame, const std::array<GridPoint, 3>& c,
                         const std::array<std::uint32_t, 3>& k) {
  const auto between = [](const GridPoint& a, const GridPoint& b) {
    return GridPoint{mid(a.depth, b.depth), mid(a.horizontal, b.horizontal), mid(a.vertical, b.vertical)};
  };
  // The rows are slots 0-2, 3-4 and 5, with the corners at 0, 2 and 5.
  const std::pair<std::uint32_t, GridPoint> points[] = {
      {0, c[0]}, {2, c[1]}, {5, c[2]}, {1, between(c[0], c[1])}, {3, between(c[0], c[2])}, {4, between(c[1], c[2])}};
  for (const auto& [slot, point] : points) storeGridPoint(frame, slot, point);
  const std::pair<std::uint32_t, std::uint32_t> colours[] = {
      {0, k[0]}, {2, k[1]}, {5, k[2]}, {1, average(k[0], k[1])}, {3, average(k[0], k[2])}, {4, average(k[1], k[2])}};
  for (const auto& [slot, colour] : colours) frame.emit.mem_w32(gridSlot(slot) + 8, colour);
}

void storeFineQuad(TerrainFrame& frame, const std::array<GridPoint, 4>& corners,
                   const std::array<std::uint32_t, 4>& k) {
  storeFinePositions<25>(frame, corners, [](const std::array<std::int32_t, 4>& c) {
    return fineQuadComponent(c[0], c[1], c[2], c[3]);
  });
  std::array<std::uint32_t, 25> g{};
  g[0] = k[0];
  g[4] = k[1];
  g[20] = k[2];
  g[24] = k[3];
  // The centre colour at slot 12 averages corners 1 and 2, and each inner slot halves between a
  // corner or edge midpoint and that centre. Colours therefore do not follow the row-wise halvings
  // that fineQuadComponent uses for positions.
  g[2] = half(m(k[0]), m(k[1]));
  g[1] = half(m(k[0]), t(g[2]));
  g[3] = half(m(k[1]), t(g[2]));
  g[22] = half(m(k[2]), m(k[3]));
  g[21] = half(m(k[2]), t(g[22]));
  g[23] = half(m(k[3]), t(g[22]));
  g[10] = half(m(k[0]), m(k[2]));
  g[14] = half(m(k[1]), m(k[3]));
  g[5] = half(m(k[0]), t(g[10]));
  g[15] = half(m(k[2]), t(g[10]));
  g[9] = half(m(k[1]), t(g[14]));
  g[19] = half(m(k[3]), t(g[14]));
  g[12] = half(m(k[1]), m(k[2]));
  g[7] = half(t(g[2]), t(g[12]));
  g[11] = half(t(g[10]), t(g[12]));
  g[13] = half(t(g[14]), t(g[12]));
  g[17] = half(t(g[22]), t(g[12]));
  g[6] = half(m(k[0]), t(g[12]));
  g[8] = half(m(k[1]), t(g[12]));
  g[16] = half(m(k[2]), t(g[12]));
  g[18] = half(m(k[3]), t(g[12]));
  storeColours(frame, g);
}

void storeFineTriangle(TerrainFrame& frame, const std::array<GridPoint, 3>& corners,
                       const std::array<std::uint32_t, 3>& k) {
  storeFinePositions<15>(frame, corners, [](const std::array<std::int32_t, 3>& c) {
    return fineTriangleComponent(c[0], c[1], c[2]);
  });
  std::array<std::uint32_t, 15> g{};
  g[0] = k[0];
  g[4] = k[1];
  g[14] = k[2];
  // These use the same halvings as fineTriangleComponent, with the corner mask on corners and the
  // mean mask on earlier means.
  g[2] = half(m(k[0]), m(k[1]));
  g[1] = half(m(k[0]), t(g[2]));
  g[3] = half(m(k[1]), t(g[2]));
  g[9] = half(m(k[0]), m(k[2]));
  g[5] = half(m(k[0]), t(g[9]));
  g[12] = half(m(k[2]), t(g[9]));
  g[11] = half(m(k[1]), m(k[2]));
  g[8] = half(m(k[1]), t(g[11]));
  g[13] = half(m(k[2]), t(g[11]));
  g[6] = half(m(k[0]), t(g[11]));
  g[7] = half(m(k[1]), t(g[9]));
  g[10] = half(m(k[2]), t(g[2]));
  storeColours(frame, g);
}

void refineCoarseCentre(TerrainFrame& frame) {
  const std::uint32_t word = frame.emit.mem_r32(gridSlot(4) + 4);
  // A point off any screen edge, or clamped at the near plane, keeps its projection.
  if ((word & kOutsideBits) != 0) return;
  const std::uint32_t depth = word & kDepthBits;
  // Below 1793 nothing moves. Otherwise the centre blends toward the midpoint of slots 2 and 6:
  // depth 1920 gives own 128 and pair 64, and 128 + 2 * 64 = 256. At 1792 pair would be 0; at 2048
  // own is 0.
  if (depth < 1793) return;
  // Nothing clamps a depth above 2,048: the weights then extrapolate.
  pullTowardPair(frame, {gridSlot(4), gridSlot(2), gridSlot(6), 2048 - depth, (depth - 1792) >> 1});
}

void refineFineInnerPoints(TerrainFrame& frame, std::uint32_t list) {
  std::int32_t nearest = 0;
  bool first = true;
  for (const std::uint32_t corner : {0u, 4u, 20u, 24u}) {
    const std::uint32_t depth = frame.emit.mem_r32(gridSlot(corner) + 4) & kDepthBits;
    // Any corner at depth 64 or less skips the whole pass. The weights come from the nearest
    // corner's depth less 64: a nearest depth of 128 gives own 192 and pair 32, which sum to 256
    // with both pair points.
    if (depth < 65) return;
    const std::int32_t noted = static_cast<std::int32_t>(depth) - 64;
    nearest = first ? noted : std::min(nearest, noted);
    first = false;
  }
  const std::uint32_t own = 256 - static_cast<std::uint32_t>(nearest);
  const std::uint32_t pair = static_cast<std::uint32_t>(nearest) >> 1;
  for (std::uint32_t i = 0; i < 4; ++i) {
    // `list` holds four slot addresses, and each slot is pulled toward the slots 64 bytes (four
    // slots) before and after it.
    const std::uint32_t point = frame.emit.mem_r32(list + 4 * i);
    if ((frame.emit.mem_r32(point + 4) & kOutsideBits) != 0) continue;
    pullTowardPair(frame, {point, point - 64, point + 64, own, pair});
  }
}

}  // namespace grid

void pullTowardPair(TerrainFrame& frame, const GridPull& pull) {
  psx::cpu::Gte& gte = frame.core.gte();
  const psx::present::EmitMemory& emit = frame.emit;
  const psx::gte::ProjectedVertex target = emit.loadVertex(pull.target);
  gte.writeData(kIr0, pull.own);
  gte.writeData(kIr1, static_cast<std::uint32_t>(lowHalf(target.screen)));
  gte.writeData(kIr2, static_cast<std::uint32_t>(highHalf(target.screen)));
  const psx::gte::ProjectedVertex a = emit.loadVertex(pull.from);
  const psx::gte::ProjectedVertex b = emit.loadVertex(pull.to);
  // MAC1 and MAC2 of the first GPF, own * target, must be read before the second run overwrites
  // them. The IR writes in between do not touch them.
  gte.execute(kGpf);
  gte.writeData(kIr0, pull.pair);
  gte.writeData(kIr1, static_cast<std::uint32_t>(lowHalf(a.screen) + lowHalf(b.screen)));
  gte.writeData(kIr2, static_cast<std::uint32_t>(highHalf(a.screen) + highHalf(b.screen)));
  const std::uint32_t p1 = gte.readData(kMac1);
  const std::uint32_t p2 = gte.readData(kMac2);
  gte.execute(kGpf);
  const std::uint32_t q1 = gte.readData(kMac1);
  const std::uint32_t q2 = gte.readData(kMac2);

  psx::gte::ProjectedVertex moved;
  // Both sums are divided by 256 and repacked, horizontal low and vertical high, so weights that
  // sum to 256 give a weighted mean. For example, own 128 and pair 64 with x values of 100, 80 and
  // 120 stay at x 100 on the float path too.
  moved.screen = (((p2 + q2) << 8) & 0xFFFF0000) | (((p1 + q1) >> 8) & 0xFFFF);
  const float own = static_cast<float>(static_cast<std::int16_t>(pull.own & 0xFFFF));
  const float pair = static_cast<float>(static_cast<std::int16_t>(pull.pair & 0xFFFF));
  moved.x = (own * target.x + pair * (a.x + b.x)) * 0.00390625f;
  moved.y = (own * target.y + pair * (a.y + b.y)) * 0.00390625f;
  // Perspective-correct: 1/depth is what blends linearly on the screen.
  if (target.depth > 0 && a.depth > 0 && b.depth > 0) {
    float s = own * 0.00390625f / target.depth;
    s += pair * 0.00390625f / a.depth;
    s += pair * 0.00390625f / b.depth;
    moved.depth = s > 0 ? 1.0f / s : 0.0f;
  }
  emit.storeVertex(pull.target, moved);
}

}  // namespace zolte::guest_terrain
