/*
 * Checks Calc_UVOffsets_Adjust_Verts on triangles that share colour and depth. Only a triangle
 * exactly one row tall whose v falls from the upper row to the lower one changes: the lower
 * vertex's v becomes the upper row's v minus one. Every other case, and x and u in all cases, must
 * stay unchanged.
 */
#include "devices/gpu/uv_adjust.h"

#include <gtest/gtest.h>

#include "devices/gpu/gpu_state.h"

namespace {

struct Triangle {
  TriVertex v[3];
};

// Fills vertices in list order from x, y, u, v groups. Every vertex gets colour 128 and the same
// precise triple, so depths differ only where a test changes them.
Triangle triangle(std::initializer_list<std::array<int, 4>> xyuv) {
  Triangle t{};
  int i = 0;
  for (const auto& p : xyuv) {
    t.v[i] = TriVertex{p[0], p[1], p[2], p[3], 128, 128, 128, {0.0f, 0.0f, 1.0f}};
    ++i;
  }
  return t;
}

TEST(UvAdjust, LowersTheLowerRowOfAOneRowTriangleWhoseTextureRisesDownwards) {
  GPU_State gpu{};
  struct Case {
    const char* what;
    Triangle t;
    std::array<int, 3> v;
  };
  // Worked example: the upper row at y 10 has v 20 and the vertex at y 11 has v 10, so it becomes
  // 20 - 1 = 19. Rows 0x7FFFFFFF and INT_MIN count as one row apart because the row difference
  // wraps.
  const Case cases[] = {
      {"worked example", triangle({{0, 10, 0, 20}, {0, 11, 0, 10}, {10, 10, 10, 20}}), {20, 19, 20}},
      {"lower row last", triangle({{0, 10, 0, 40}, {16, 10, 16, 40}, {0, 11, 0, 20}}), {40, 40, 39}},
      {"lower row from v 0", triangle({{0, 0, 0, 0}, {10, 0, 10, 0}, {0, 1, 0, -5}}), {0, 0, -1}},
      {"v grows downwards", triangle({{0, 10, 0, 10}, {0, 11, 0, 20}, {10, 10, 10, 10}}), {10, 20, 10}},
      {"one row across the wrap",
       triangle({{0, 0x7FFFFFFF, 0, 20}, {0, -0x7FFFFFFF - 1, 0, 10}, {10, 0x7FFFFFFF, 10, 20}}), {20, 19, 20}},
      {"two rows tall", triangle({{0, 10, 0, 20}, {0, 12, 0, 10}, {10, 10, 10, 20}}), {20, 10, 20}},
      {"zero area", triangle({{0, 0, 0, 20}, {5, 0, 0, 10}, {10, 0, 10, 20}}), {20, 10, 20}},
      {"zero texture area", triangle({{0, 10, 5, 5}, {0, 11, 5, 5}, {10, 10, 5, 5}}), {5, 5, 5}},
      {"v changes along x", triangle({{0, 10, 0, 20}, {0, 11, 0, 10}, {10, 10, 10, 21}}), {20, 10, 21}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Triangle t = c.t;
    Calc_UVOffsets_Adjust_Verts(gpu, t.v, 3);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(t.v[i].v, c.v[i]) << i;
      EXPECT_EQ(t.v[i].x, c.t.v[i].x);
      EXPECT_EQ(t.v[i].u, c.t.v[i].u);
    }
  }
}

TEST(UvAdjust, NeedsEqualDepths) {
  GPU_State gpu{};
  Triangle t = triangle({{0, 10, 0, 20}, {0, 11, 0, 10}, {10, 10, 10, 20}});
  // A different third precise component on one vertex blocks the adjustment, so v stays 10.
  t.v[2].precise[2] = 0.5f;
  Calc_UVOffsets_Adjust_Verts(gpu, t.v, 4);
  EXPECT_EQ(t.v[1].v, 10);
}

TEST(UvAdjust, ExtremeCarriedVerticesWrapInsteadOfOverflowing) {
  GPU_State gpu{};
  const int big = 0x7FFFFFFF;
  Triangle t = triangle({{-big - 1, big, big, -big - 1}, {big, -big - 1, -big - 1, big}, {0, 1, 3, -big - 1}});
  Calc_UVOffsets_Adjust_Verts(gpu, t.v, 4);
  EXPECT_EQ(t.v[0].x, -big - 1);
}

}  // namespace
