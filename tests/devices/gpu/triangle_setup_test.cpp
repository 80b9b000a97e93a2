/*
 * Tests for the triangle setup stage: vertex sorting and the anchor choice, the edge walk that
 * hands rows to a span callback, the draw time charged for lines outside the drawing area, the
 * fixed-point gradients and start values, the AVX2 gradient and interpolant paths, and the
 * perspective planes. The TriangleWalk fixture runs drawTriangle<0, 0> with a lambda span that
 * only records each row's line and column range. readLine instead keeps the interpolants of the
 * first row and moves them to chosen columns and lines to read back the plane's value there. The
 * wide checks run only when GPU_LimitVectorLevel grants the wide level.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "devices/gpu/triangle_setup.h"
#include "tests/devices/gpu/gpu_fixture.h"
#include "tests/devices/gpu/triangle_random.h"

namespace {

using gpu_triangle::CalcIDeltas;

// One row as handed to the span: its line as walked and the half-open column range [xStart, xEnd);
// the defaulted == lets whole row vectors be compared.
struct Row {
  std::int32_t line, xStart, xEnd;
  bool operator==(const Row&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Row& row) {
  return out << fmt::format("line {} [{}, {})", row.line, row.xStart, row.xEnd);
}

// A vertex with only its position set; every colour and texture attribute is 0, so only the edge
// walk matters.
TriVertex at(std::int32_t x, std::int32_t y) { return TriVertex{x, y, 0, 0, 0, 0, 0, {0, 0, 1}}; }

class TriangleWalk : public GpuTest {
 protected:
  // The rows the walk hands to its span, in order, and the draw time it
  // charged itself.
  std::vector<Row> walk(std::vector<TriVertex> given) {
    // Starting from 0 makes the budget's negation after the draw exactly what this one triangle
    // was charged.
    gpu().DrawTimeAvail = 0;
    std::vector<Row> rows;
    // Flat, untextured and without perspective; the span ignores its interpolants and its first
    // argument, the inside or outside tag.
    gpu_triangle::drawTriangle<0, 0>(gpu(), given.data(), false,
                                     [&](auto, std::int32_t line, std::int32_t xStart, std::int32_t xEnd,
                                         const InterpValues&, const InterpDeltas&,
                                         bool) { rows.push_back({line, xStart, xEnd}); });
    charged = -gpu().DrawTimeAvail;
    return rows;
  }
  // The clip rectangle is inclusive on both ends and always spans every column, 0 to 1023; only
  // its lines vary.
  void area(std::int32_t top, std::int32_t bottom) {
    gpu().ClipX0 = 0;
    gpu().ClipX1 = 1023;
    gpu().ClipY0 = top;
    gpu().ClipY1 = bottom;
  }
  void SetUp() override {
    GpuTest::SetUp();
    area(0, 511);
  }
  // Set by each walk call; tests read it after every call.
  std::int32_t charged = 0;
};

// Steps are 32.32 fixed point: 1/3 is 1431655765.33 times 2^32, rounded away from zero to
// 1431655766, and -1/3 mirrors it; exact quotients such as 4/2 and -7/2 (-3.5) need no rounding.
// MakePolyXFP adds 0xFFFFF800 as the fraction of its integer, which GetPolyXFP_Int drops again.
TEST(TriangleEdges, StepsRoundAwayFromZero) {
  EXPECT_EQ(MakePolyXFPStep(1, 3), 1431655766);
  EXPECT_EQ(MakePolyXFPStep(-1, 3), -1431655766);
  EXPECT_EQ(MakePolyXFPStep(4, 2), std::int64_t{2} << 32);
  EXPECT_EQ(MakePolyXFPStep(-7, 2), -(std::int64_t{7} << 31));
  EXPECT_EQ(gpu_triangle::MakePolyXFP(-3), (std::int64_t{-3} << 32) + 0xFFFFF800);
  EXPECT_EQ(gpu_triangle::GetPolyXFP_Int(gpu_triangle::MakePolyXFP(-3)), -3);
}

TEST(TriangleAnchor, IsTheLeftmostVertexWithTheTieRule) {
  struct Case {
    std::int32_t x0, x1, x2;
    int anchor;  // as given
  };
  const Case cases[] = {{5, 5, 5, 2}, {5, 5, 9, 1}, {5, 9, 5, 0}, {9, 5, 5, 2},
                        {1, 5, 9, 0}, {9, 1, 5, 1}, {9, 5, 1, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("x {} {} {}", c.x0, c.x1, c.x2));
    // Distinct lines, given bottom to top, so the sort reverses them.
    TriVertex v[3] = {at(c.x0, 30), at(c.x1, 20), at(c.x2, 10)};
    // u marks the expected anchor, since sorting moves vertices and the returned slot is in sorted
    // order.
    v[c.anchor].u = 1;
    const int slot = gpu_triangle::sortVertices(v);
    EXPECT_EQ(v[slot].u, 1);
    EXPECT_EQ(v[0].y, 10);
    EXPECT_EQ(v[2].y, 30);
  }
}

TEST(TriangleSort, KeepsTheOrderOfEqualLines) {
  TriVertex v[3] = {at(0, 5), at(1, 5), at(2, 0)};
  gpu_triangle::sortVertices(v);
  EXPECT_EQ(v[0].x, 2);
  EXPECT_EQ(v[1].x, 0);
  EXPECT_EQ(v[2].x, 1);
}

TEST_F(TriangleWalk, WalksAwayFromTheAnchorVertex) {
  struct Case {
    std::vector<TriVertex> vertices;
    std::vector<Row> rows;
  };
  const Case cases[] = {
      {{at(0, 0), at(4, 0), at(0, 4)}, {{0, 0, 4}, {1, 0, 3}, {2, 0, 2}, {3, 0, 1}}},
      {{at(0, 0), at(0, 4), at(4, 0)}, {{3, 0, 1}, {2, 0, 2}, {1, 0, 3}, {0, 0, 4}}},
      {{at(0, 0), at(4, 4), at(0, 4)}, {{0, 0, 0}, {1, 0, 1}, {2, 0, 2}, {3, 0, 3}}},
      {{at(10, 10), at(20, 10), at(15, 11)}, {{10, 10, 20}}},
      {{at(0, 0), at(4, 2), at(0, 4)}, {{0, 0, 0}, {1, 0, 2}, {2, 0, 4}, {3, 0, 2}}},
      {{at(4, 2), at(0, 0), at(0, 4)}, {{3, 0, 2}, {2, 0, 4}, {1, 0, 2}, {0, 0, 0}}},
      // Anchor in the middle: the lower half is empty, the upper walked up.
      {{at(0, 4), at(3, 0), at(6, 4)}, {{3, 1, 6}, {2, 2, 5}, {1, 3, 4}, {0, 3, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.rows));
    EXPECT_EQ(walk(c.vertices), c.rows);
    // Every line lies inside the 0 to 511 area, so nothing is charged.
    EXPECT_EQ(charged, 0);
  }
}

// A left edge exactly on a column includes it, a right edge exactly on a
// column excludes it, and the bottom line is never drawn.
TEST_F(TriangleWalk, FollowsTheTopLeftRule) {
  const std::vector<Row> rows = walk({at(5, 3), at(9, 3), at(5, 7)});
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows.front(), (Row{3, 5, 9}));
  EXPECT_EQ(rows.back().line, 6);
}

// A flat line, three collinear points and a repeated vertex: no rows and no charge.
TEST_F(TriangleWalk, DegenerateTrianglesCostNothing) {
  for (const auto& vertices : {std::vector<TriVertex>{at(0, 5), at(9, 5), at(3, 5)},
                               std::vector<TriVertex>{at(0, 0), at(1, 1), at(2, 2)},
                               std::vector<TriVertex>{at(0, 0), at(4, 4), at(0, 0)}}) {
    EXPECT_TRUE(walk(vertices).empty());
    EXPECT_EQ(charged, 0);
  }
}

// Lines outside the drawing area cost 2 on the side the walk comes from;
// the first line past the far side ends the half.
TEST_F(TriangleWalk, ChargesLinesBeforeTheDrawingArea) {
  struct Case {
    std::vector<TriVertex> vertices;
    std::int32_t top, bottom;
    std::vector<std::int32_t> lines;
    std::int32_t charged;
  };
  std::vector<std::int32_t> down, up, middle;
  for (std::int32_t line = 10; line <= 20; ++line) down.push_back(line);
  for (std::int32_t line = 20; line >= 10; --line) up.push_back(line);
  for (std::int32_t line : {15, 16, 17, 18, 19, 20, 14, 13, 12, 11, 10}) middle.push_back(line);
  const Case cases[] = {
      {{at(0, 0), at(20, 15), at(10, 30)}, 10, 20, down, 20},
      {{at(10, 0), at(20, 15), at(0, 30)}, 10, 20, up, 18},
      {{at(10, 0), at(0, 15), at(20, 30)}, 10, 20, middle, 0},
      {{at(-2, -3), at(5, 2), at(0, 6)}, 0, 3, {0, 1, 2, 3}, 6},
      {{at(0, -3), at(5, 2), at(-2, 6)}, 0, 3, {3, 2, 1, 0}, 4},
      {{at(0, 1020), at(8, 1030), at(0, 1030)}, 0, 511, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.lines));
    area(c.top, c.bottom);
    std::vector<std::int32_t> lines;
    for (const Row& row : walk(c.vertices)) lines.push_back(row.line);
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(charged, c.charged);
  }
}

// Lines are clipped by their 11-bit value but reach the span as walked.
TEST_F(TriangleWalk, ClipsLinesByTheirElevenBitValue) {
  // Lines -2040 and -2039 clip as 8 and 9 once sign-extended from 11 bits, so both are drawn yet
  // reported unchanged; -2038 clips as 10 and ends the walk.
  area(8, 9);
  const std::vector<Row> rows = walk({at(0, -2040), at(10, -2040), at(0, -2030)});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].line, -2040);
  EXPECT_EQ(rows[1].line, -2039);
  EXPECT_EQ(charged, 0);

  area(0, 511);
  // Ten lines, 1030 to 1039, clip as -1018 to -1009, all above the area: 10 lines at 2 each is 20.
  EXPECT_TRUE(walk({at(0, 1030), at(10, 1030), at(0, 1040)}).empty());
  // 1030 clips as -1018: every line above the area is charged.
  EXPECT_EQ(charged, 20);
}

// A half whose rows all lie inside the drawing area is walked without the
// line tests, its rows admitted by their width alone. Every row handed over
// that way must be one the full tests would draw the same: line inside the
// area, not withheld, and the same columns and interpolation column.
TEST(TriangleInsideHalves, AdmitOnlyRowsTheFullTestsAdmitAlike) {
  // Fixed seed, so every run draws the same 3000 triangles.
  TriangleRandom random(57);
  GPU_State gpu{};
  int insideRows = 0, otherRows = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    random.drawSettings(gpu, 0);
    TriVertex vertices[3];
    random.triangle(vertices);
    gpu_triangle::drawTriangle<0, 0>(
        gpu, vertices, false,
        [&](auto inside, std::int32_t line, std::int32_t xStart, std::int32_t xEnd, const InterpValues&,
            const InterpDeltas&, bool) {
          // The first span argument's type carries a compile-time value: true for rows from the
          // walk without line tests.
          if constexpr (!decltype(inside)::value) {
            ++otherRows;
          } else {
            ++insideRows;
            SCOPED_TRACE(fmt::format("trial {} line {} [{}, {}) area x {}..{} y {}..{}", trial, line, xStart, xEnd,
                                     gpu.ClipX0, gpu.ClipX1, gpu.ClipY0, gpu.ClipY1));
            const std::int32_t y = GPU_SignExtend11(static_cast<std::uint32_t>(line));
            EXPECT_TRUE(y >= gpu.ClipY0 && y <= gpu.ClipY1);
            gpu_triangle::SpanExtent full{}, narrow{};
            // admitSpan<false> applies the full tests; admitSpan<true> must give the same decision
            // and, when drawn, the same extent.
            const bool drawn = gpu_triangle::admitSpan<false>(gpu, line, xStart, xEnd, full);
            ASSERT_EQ(gpu_triangle::admitSpan<true>(gpu, line, xStart, xEnd, narrow), drawn);
            if (drawn) {
              EXPECT_EQ(narrow.x, full.x);
              EXPECT_EQ(narrow.w, full.w);
              EXPECT_EQ(narrow.interp_x, full.interp_x);
            }
          }
        });
    // Stops at the first failing trial so one fault does not repeat thousands of times.
    if (HasFailure()) return;
  }
  // Both walks were taken often enough to mean something.
  EXPECT_GT(insideRows, 5000);
  EXPECT_GT(otherRows, 5000);
}

// Pointers to members tie one vertex attribute to its x and y gradients, so tests loop over u, v,
// r, g and b alike.
struct Attribute {
  std::int32_t TriVertex::*field;
  std::int32_t InterpDeltas::*dx;
  std::int32_t InterpDeltas::*dy;
};
constexpr Attribute kAttributes[] = {
    {&TriVertex::u, &InterpDeltas::du_dx, &InterpDeltas::du_dy},
    {&TriVertex::v, &InterpDeltas::dv_dx, &InterpDeltas::dv_dy},
    {&TriVertex::r, &InterpDeltas::dr_dx, &InterpDeltas::dr_dy},
    {&TriVertex::g, &InterpDeltas::dg_dx, &InterpDeltas::dg_dy},
    {&TriVertex::b, &InterpDeltas::db_dx, &InterpDeltas::db_dy},
};

// (x, y, value) for one attribute; the others 0.
std::vector<TriVertex> planeOf(std::int32_t TriVertex::*field, std::initializer_list<std::array<std::int32_t, 3>> xyc) {
  std::vector<TriVertex> vertices;
  for (const auto& p : xyc) {
    TriVertex v = at(p[0], p[1]);
    v.*field = p[2];
    vertices.push_back(v);
  }
  return vertices;
}

// The value a span reads at (x, y): the origin value moved along the
// gradients, its top 8 bits.
template <int G, int T>
std::vector<std::uint32_t> readLine(std::vector<TriVertex> vertices, std::uint32_t InterpValues::*value,
                                    std::int32_t y, std::initializer_list<std::int32_t> xs) {
  // A fresh state with the whole VRAM as drawing area, so no row is clipped.
  std::vector<std::uint32_t> read;
  GPU_State gpu{};
  gpu.ClipX1 = 1023;
  gpu.ClipY1 = 511;
  bool first = true;
  gpu_triangle::drawTriangle<G, T>(gpu, vertices.data(), false,
                                   [&](auto, std::int32_t, std::int32_t, std::int32_t, const InterpValues& values,
                                       const InterpDeltas& deltas, bool) {
                                     // Only the first row is used; its values are moved by the
                                     // full x and y given, not by offsets from that row.
                                     if (!first) return;
                                     first = false;
                                     for (std::int32_t x : xs) {
                                       InterpValues at = values;
                                       gpu_triangle::AddIDeltas_DX<T == 1, G == 1>(at, deltas, x);
                                       gpu_triangle::AddIDeltas_DY<T == 1, G == 1>(at, deltas, y);
                                       // The top 8 bits are the integer part of the 8.24 value.
                                       read.push_back(at.*value >> 24);
                                     }
                                   });
  return read;
}

// Red rises 100 over 10 columns: 10 per column, so column 5 reads 50.
TEST(TriangleGradients, AreTruncatedTowardsZero) {
  InterpDeltas d{};
  const auto red = planeOf(&TriVertex::r, {{0, 0, 0}, {10, 0, 100}, {0, 10, 0}});
  ASSERT_TRUE((CalcIDeltas<1, 0>(d, red[0], red[1], red[2])));
  EXPECT_EQ(d.dr_dx, 10 << 24);
  EXPECT_EQ(d.dr_dy, 0);
  EXPECT_EQ((readLine<1, 0>(red, &InterpValues::r, 3, {5})), (std::vector<std::uint32_t>{50}));

  const auto third = planeOf(&TriVertex::r, {{0, 0, 0}, {3, 0, 1}, {0, 3, 0}});
  ASSERT_TRUE((CalcIDeltas<1, 0>(d, third[0], third[1], third[2])));
  // 1/3 per column truncates to 1365 in 12 bits, then moves up 12 more. Two columns add only
  // 0xAAA000, under one unit, so the 1 read at column 2 comes from the half-unit start value.
  EXPECT_EQ(d.dr_dx, 1365 * 4096);
  EXPECT_EQ((readLine<1, 0>(third, &InterpValues::r, 0, {0, 1, 2})), (std::vector<std::uint32_t>{0, 0, 1}));

  const auto falling = planeOf(&TriVertex::r, {{0, 0, 3}, {3, 0, 2}, {0, 3, 3}});
  ASSERT_TRUE((CalcIDeltas<1, 0>(d, falling[0], falling[1], falling[2])));
  // Exactly the negation of the rising slope, so the quotient truncates towards zero rather than
  // down; 3.5 less two thirds reads 2 at column 2.
  EXPECT_EQ(d.dr_dx, -1365 * 4096);
  EXPECT_EQ(d.dr_dy, 0);
  EXPECT_EQ((readLine<1, 0>(falling, &InterpValues::r, 0, {0, 1, 2})), (std::vector<std::uint32_t>{3, 3, 2}));

  // A tiny negative quotient gives 0, not -1.
  EXPECT_EQ(gpu_triangle::gradient(-1, 8192), 0);

  // The flat textured kind's texture planes are the same computation.
  const auto texture = planeOf(&TriVertex::u, {{0, 0, 0}, {3, 0, 1}, {0, 3, 0}});
  ASSERT_TRUE((CalcIDeltas<0, 1>(d, texture[0], texture[1], texture[2])));
  // Numerator 3 scaled by 4096 over the doubled area 9: 12288 / 9 = 1365, the same as the Gouraud
  // slope.
  EXPECT_EQ(d.du_dx, ((3 << 12) / 9) << 12);
  const auto mirrored = planeOf(&TriVertex::u, {{0, 0, 1}, {3, 0, 0}, {0, 3, 1}});
  ASSERT_TRUE((CalcIDeltas<0, 1>(d, mirrored[0], mirrored[1], mirrored[2])));
  EXPECT_EQ(d.du_dx, -(((3 << 12) / 9) << 12));
}

TEST(TriangleGradients, WrapPastOneHundredTwentyEightUnits) {
  const auto steep = planeOf(&TriVertex::u, {{0, 0, 0}, {1, 0, 200}, {0, 1, 0}});
  InterpDeltas d{};
  ASSERT_TRUE((CalcIDeltas<1, 1>(d, steep[0], steep[1], steep[2])));
  // 200 per column does not fit a signed 8.24 value; the slope wraps, and the read value wraps
  // back to 200.
  EXPECT_EQ(static_cast<std::uint32_t>(d.du_dx), 200u << 24);
  EXPECT_EQ((readLine<1, 1>(steep, &InterpValues::u, 0, {1})), (std::vector<std::uint32_t>{200}));
}

// Every ordering of the same three vertices must give identical gradients.
TEST(TriangleGradients, DoNotDependOnTheVertexOrder) {
  TriVertex v[3] = {{3, 1, 10, 200, 0, 90, 255, {}}, {40, 9, 250, 3, 128, 1, 0, {}}, {17, 30, 77, 41, 255, 0, 100, {}}};
  InterpDeltas first{};
  ASSERT_TRUE((CalcIDeltas<1, 1>(first, v[0], v[1], v[2])));
  int permutation[3] = {0, 1, 2};
  while (std::next_permutation(permutation, permutation + 3)) {
    InterpDeltas other{};
    ASSERT_TRUE((CalcIDeltas<1, 1>(other, v[permutation[0]], v[permutation[1]], v[permutation[2]])));
    for (const Attribute& a : kAttributes) {
      EXPECT_EQ(other.*a.dx, first.*a.dx);
      EXPECT_EQ(other.*a.dy, first.*a.dy);
    }
  }
}

// The largest triangle the commands hand over, with every attribute
// spanning 0 to 255, against the exact slope truncated.
TEST(TriangleGradients, LargestTrianglesDoNotOverflow) {
  TriVertex v[3] = {{0, 0, 0, 255, 0, 255, 0, {}},
                    {1023, 200, 255, 0, 255, 0, 128, {}},
                    {5, 511, 128, 7, 3, 255, 255, {}}};
  InterpDeltas d{};
  ASSERT_TRUE((CalcIDeltas<1, 1>(d, v[0], v[1], v[2])));
  // Doubled signed area of the triangle, in 64 bits; the expected slopes truncate numerator times
  // 4096 over it, then shift 12 more in 32-bit unsigned arithmetic.
  const std::int64_t area = std::int64_t{1023} * 311 - std::int64_t{5 - 1023} * 200;
  for (const Attribute& a : kAttributes) {
    const std::int64_t a0 = v[0].*a.field, a1 = v[1].*a.field, a2 = v[2].*a.field;
    const std::int64_t nx = (a1 - a0) * 311 - (a2 - a1) * 200;
    const std::int64_t ny = 1023 * (a2 - a1) - (5 - 1023) * (a1 - a0);
    EXPECT_EQ(d.*a.dx, static_cast<std::int32_t>(static_cast<std::uint32_t>(nx * 4096 / area) << 12));
    EXPECT_EQ(d.*a.dy, static_cast<std::int32_t>(static_cast<std::uint32_t>(ny * 4096 / area) << 12));
  }
}

// The AVX2 target lets the wide helper inline here; it is called only after the wide level is
// granted.
template <int G, int T>
[[gnu::target("avx2")]] bool wideGradients(InterpDeltas& deltas, const TriVertex (&v)[3]) {
  return gpu_triangle::calcIDeltasWide<G, T>(deltas, v[0], v[1], v[2]);
}

// The wide members divide in doubles: every field, written or left, as the
// integer division leaves it, on triangles of drawn sizes, on attributes
// far past 255 whose numerators wrap, on the largest areas and on the one
// quotient past 32 bits (2^31 << 12 over an area of -1).
template <int G, int T>
void expectWideGradientsAlike() {
  SCOPED_TRACE(fmt::format("G{} T{}", G, T));
  TriangleRandom random(91);
  const auto check = [&](const TriVertex (&v)[3]) {
    InterpDeltas narrow, wide;
    // Both results start from the same filler, so a field one path leaves unwritten must be left
    // by the other too.
    std::memset(&narrow, 0x5A, sizeof narrow);
    std::memset(&wide, 0x5A, sizeof wide);
    const bool made = CalcIDeltas<G, T>(narrow, v[0], v[1], v[2]);
    ASSERT_EQ((wideGradients<G, T>(wide, v)), made);
    ASSERT_EQ(std::memcmp(&narrow, &wide, sizeof narrow), 0)
        << fmt::format("({},{}) ({},{}) ({},{}) u {} {} {}", v[0].x, v[0].y, v[1].x, v[1].y, v[2].x, v[2].y, v[0].u,
                       v[1].u, v[2].u);
  };
  const TriVertex cases[][3] = {
      {{0, 0, 1 << 19, 0, 0, 0, 0, {}}, {1, 0, 0, 1 << 19, 0, 0, 0, {}}, {0, -1, 0, 0, 0, 0, 1 << 19, {}}},
      {{0, 0, 0, 0, 0, 0, 0, {}}, {0, 0, 255, 255, 255, 255, 255, {}}, {1023, 511, 0, 0, 0, 0, 0, {}}},
      {{-1024, -1024, 0, 255, 0, 255, 0, {}}, {1023, -1024, 255, 0, 255, 0, 255, {}}, {-1024, 1023, 9, 9, 9, 9, 9, {}}},
      {{5, 5, 1, 2, 3, 4, 5, {}}, {10, 10, 6, 7, 8, 9, 10, {}}, {20, 20, 0, 0, 0, 0, 0, {}}},
  };
  for (const auto& c : cases) check(c);
  // The ASSERTs inside check only leave the lambda, so the loop itself stops on a fatal failure.
  for (int trial = 0; trial < 20000 && !testing::Test::HasFatalFailure(); ++trial) {
    TriVertex v[3];
    random.triangle(v);
    // Odd trials push attributes to about ±2^29 so that numerators wrap.
    if (trial % 2) {
      for (TriVertex& vertex : v) {
        for (const Attribute& a : kAttributes) vertex.*a.field = random.between(-(1 << 29), 1 << 29);
      }
    }
    check(v);
  }
}

TEST(TriangleGradients, AreAlikeAtTheWideLevel) {
  if (GPU_LimitVectorLevel(GPU_VectorLevel::wide) != GPU_VectorLevel::wide) GTEST_SKIP() << "this CPU lacks AVX2";
  expectWideGradientsAlike<1, 1>();
  expectWideGradientsAlike<0, 1>();
  expectWideGradientsAlike<1, 0>();
}

// The anchor vertex reads its own value exactly, even when the origin
// value wraps past zero on the way.
TEST(TriangleStartValues, AreExactAtTheAnchorVertex) {
  // u rises 16 over 16 columns, 1 per column; at column 0 the start value is 7 - 300, wrapped past
  // zero, yet column 300 reads exactly 7.
  auto vertices = planeOf(&TriVertex::u, {{300, 5, 7}, {316, 5, 23}, {300, 21, 7}});
  InterpDeltas d{};
  ASSERT_TRUE((CalcIDeltas<0, 1>(d, vertices[0], vertices[1], vertices[2])));
  EXPECT_EQ(d.du_dx, 1 << 24);
  EXPECT_EQ((readLine<0, 1>(vertices, &InterpValues::u, 5, {300, 301, 315})),
            (std::vector<std::uint32_t>{7, 8, 22}));

  // A flat triangle's colour is its anchor's, with the half-unit bias.
  TriVertex flat[3] = {{9, 0, 0, 0, 1, 2, 3, {}}, {2, 4, 0, 0, 200, 200, 200, {}}, {6, 9, 0, 0, 9, 9, 9, {}}};
  // The leftmost vertex, (2, 4), is the anchor; its 200 gives 0xC8800000, 200 in the top byte plus
  // the half-unit bias.
  GPU_State gpu{};
  gpu.ClipX1 = 1023;
  gpu.ClipY1 = 511;
  gpu_triangle::drawTriangle<0, 1>(gpu, flat, false,
                                   [&](auto, std::int32_t, std::int32_t, std::int32_t, const InterpValues& values,
                                       const InterpDeltas&, bool valid) {
                                     EXPECT_EQ(values.r, 0xC8800000u);
                                     EXPECT_EQ(values.g, 0xC8800000u);
                                     EXPECT_FALSE(valid);
                                   });
}

// The interpolants of a wide member's row, u to b in one pass, built as the
// wide members build them.
[[gnu::target("avx2")]] InterpValues wideInterpolantsAt(InterpValues values, const InterpDeltas& deltas,
                                                        std::int32_t x, std::int32_t y) {
  // Moves every channel by x column steps and y line steps in one call.
  gpu_triangle::interpolantsAt<true, true>(values, deltas, x, y);
  return values;
}

// The one-pass interpolants are the column and line steps taken one after
// the other, wrapping at 32 bits, and leave the perspective values alone.
TEST(TriangleStartValues, OnePassMatchesTheColumnAndLineSteps) {
  struct Case {
    std::uint32_t origin;
    std::int32_t dx, dy, x, y;
  };
  const Case cases[] = {
      {0x00800000u, 1 << 24, -(1 << 24), 5, 7},
      {0xFF800000u, 0x7FFFF000, 0x7FFFF000, 1023, 1023},
      {0x12345678u, INT32_MIN, INT32_MIN, -1024, -1024},
      {0u, -4096, 4096, -1, 1},
      {0x80000000u, 0x00ABC000, -0x00DEF000, 1000, -600},
      {0xFFFFFFFFu, 0, 0, 0, 0},
  };
  const bool wide = GPU_LimitVectorLevel(GPU_VectorLevel::wide) == GPU_VectorLevel::wide;
  // A step moved by a multiple of 4096, wrapping at 32 bits.
  const auto moved = [](std::int32_t step, std::int64_t by) {
    // Added in 64 bits and wrapped through unsigned, so the sum never overflows a signed value.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(step + by));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("origin {:#x} steps {}, {} at {}, {}", c.origin, c.dx, c.dy, c.x, c.y));
    // Each channel its own steps and origin, so a lane mixed up shows.
    InterpDeltas deltas{};
    deltas.du_dx = c.dx;
    deltas.dv_dx = c.dx ^ 0x1000;
    deltas.dr_dx = moved(c.dx, 0x7000);
    deltas.dg_dx = c.dy;
    deltas.db_dx = moved(c.dx, 0x3000);
    deltas.du_dy = c.dy;
    deltas.dv_dy = c.dy ^ 0x2000;
    deltas.dr_dy = c.dx;
    deltas.dg_dy = moved(c.dy, 0x9000);
    deltas.db_dy = moved(c.dy, -0x5000);
    // A nonzero w step, yet w and the two floats after it must stay as in the origin.
    deltas.dw_dx = 3.5f;
    const InterpValues origin{c.origin, c.origin + 1, c.origin * 3, ~c.origin, c.origin ^ 0x55555555u,
                              0.25f, 2.0f, -7.0f};
    InterpValues expected = origin;
    gpu_triangle::AddIDeltas_DX<true, true>(expected, deltas, c.x);
    gpu_triangle::AddIDeltas_DY<true, true>(expected, deltas, c.y);
    InterpValues values = origin;
    gpu_triangle::interpolantsAt<true, true>(values, deltas, c.x, c.y);
    std::vector<InterpValues> results{values};
    if (wide) results.push_back(wideInterpolantsAt(origin, deltas, c.x, c.y));
    for (const InterpValues& result : results) {
      EXPECT_EQ(result.u, expected.u);
      EXPECT_EQ(result.v, expected.v);
      EXPECT_EQ(result.r, expected.r);
      EXPECT_EQ(result.g, expected.g);
      EXPECT_EQ(result.b, expected.b);
      EXPECT_EQ(std::memcmp(&result.w, &origin.w, 3 * sizeof(float)), 0);
    }
  }
}

TEST(TrianglePerspective, ComputesPlanesOfOneOverW) {
  TriVertex v[3] = {{0, 0, 40, 0, 0, 0, 0, {0, 0, 1}},
                    {16, 0, 10, 16, 0, 0, 0, {16, 0, 1}},
                    {0, 16, 25, 32, 0, 0, 0, {0, 16, 1}}};
  InterpDeltas d{};
  ASSERT_TRUE(CalcIDeltas_Persp(d, v[0], v[1], v[2]));
  // The third perspective component is 1 at every vertex, so its planes are flat and the u and v
  // planes are plain slopes: u falls 30 over 16 columns and 15 over 16 lines; v rises 1 and 2.
  EXPECT_EQ(d.dw_dx, 0.0f);
  EXPECT_EQ(d.dw_dy, 0.0f);
  EXPECT_FLOAT_EQ(d.duw_dx, -30.0f / 16);
  EXPECT_FLOAT_EQ(d.duw_dy, -15.0f / 16);
  EXPECT_FLOAT_EQ(d.dvw_dx, 1.0f);
  EXPECT_FLOAT_EQ(d.dvw_dy, 2.0f);
  // The extremes of the vertex u and v values.
  EXPECT_EQ(d.u_min, 10.0f);
  EXPECT_EQ(d.u_max, 40.0f);
  EXPECT_EQ(d.v_min, 0.0f);
  EXPECT_EQ(d.v_max, 32.0f);
}

// Sentinels in d show that a refused triangle leaves every field untouched.
TEST(TrianglePerspective, RefusesAreasBelowTheThreshold) {
  InterpDeltas d{};
  d.dw_dx = 123.0f;
  d.u_min = -7.0f;
  // Area term 0.0009765625 * 0.0009765625 (about 9.5e-7).
  const float side = 0.0009765625f;
  TriVertex tiny[3] = {{0, 0, 0, 0, 0, 0, 0, {0, 0, 1}}, {1, 0, 0, 0, 0, 0, 0, {side, 0, 1}},
                       {0, 1, 0, 0, 0, 0, 0, {0, side, 1}}};
  EXPECT_FALSE(CalcIDeltas_Persp(d, tiny[0], tiny[1], tiny[2]));
  // The screen points are not collinear but the perspective positions (0, 0), (4, 4), (8, 8) are,
  // so the refusal follows the perspective triple, not x and y.
  TriVertex collinear[3] = {{0, 0, 0, 0, 0, 0, 0, {0, 0, 1}}, {4, 1, 0, 0, 0, 0, 0, {4, 4, 1}},
                            {8, 0, 0, 0, 0, 0, 0, {8, 8, 1}}};
  EXPECT_FALSE(CalcIDeltas_Persp(d, collinear[0], collinear[1], collinear[2]));
  EXPECT_EQ(d.dw_dx, 123.0f);
  EXPECT_EQ(d.u_min, -7.0f);
}

}  // namespace
