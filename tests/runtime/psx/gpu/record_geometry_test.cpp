/*
 * Checks the record geometry helpers on hand-built primitives: clamping rectangles to VRAM,
 * overlap, texel and pixel bounds, clipping to the draw area, recognising axis-aligned rectangles,
 * and the rectangle each record entry writes. The polygon and sprite helpers build primitives
 * whose draw area spans all of VRAM, so each test sets only what it varies. Several tests feed
 * extreme 32-bit values and expect results that saturate or come out empty rather than
 * overflowing.
 */
#include "runtime/psx/gpu/record_geometry.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace {

using psx::gpu::AxisRect;
using psx::gpu::RecordRect;
using psx::gpu::VramRect;
using psx::present::DrawPrimitive;
using psx::present::PrimitiveKind;
using psx::present::RecordEntry;
using psx::present::RecordVertex;

// A vertex position with optional sub-pixel offsets, which axisRectangle compares between corners.
struct Point {
  std::int32_t x;
  std::int32_t y;
  float subX = 0;
  float subY = 0;
};

// Copies the points into the first vertices in order and opens the draw area to 1023, 511. These
// are inclusive corners, which drawBounds turns into the exclusive edges 1024 and 512.
DrawPrimitive polygon(std::initializer_list<Point> points, PrimitiveKind kind = PrimitiveKind::kPolygon) {
  DrawPrimitive primitive{.kind = kind, .vertexCount = static_cast<std::int32_t>(points.size())};
  int i = 0;
  for (const Point& p : points) {
    primitive.vertices[i++] = RecordVertex{.x = p.x, .y = p.y, .subPixelX = p.subX, .subPixelY = p.subY};
  }
  primitive.state.areaRight = 1023;
  primitive.state.areaBottom = 511;
  return primitive;
}

// A sprite is one vertex, its top-left corner, plus a width and height.
DrawPrimitive sprite(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) {
  DrawPrimitive primitive = polygon({{x, y}}, PrimitiveKind::kSprite);
  primitive.width = width;
  primitive.height = height;
  return primitive;
}

TEST(ClampedVramRect, StaysInsideVram) {
  // clampedVramRect takes x, y, width and height: {-10, 500, 30, 40} spans x -10 to 20 and y 500
  // to 540, clipped to 0 and 512. A start past VRAM clamps to 1024 and is empty, a negative width
  // gives zero width, and a kMax size saturates rather than wrapping.
  EXPECT_EQ(psx::gpu::clampedVramRect({-10, 500, 30, 40}), (RecordRect{0, 500, 20, 512}));
  const RecordRect outside = psx::gpu::clampedVramRect({1100, 0, 10, 10});
  EXPECT_EQ(outside, (RecordRect{1024, 0, 1024, 10}));
  EXPECT_TRUE(outside.empty());
  EXPECT_EQ(psx::gpu::clampedVramRect({5, 5, -3, 4}), (RecordRect{5, 5, 5, 9}));
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  EXPECT_EQ(psx::gpu::clampedVramRect({1000, 500, kMax, kMax}), (RecordRect{1000, 500, 1024, 512}));
}

TEST(RectsOverlap, SharedEdgesDoNotOverlap) {
  const RecordRect a{0, 0, 10, 10};
  // Rects that only touch along an edge do not overlap; sharing one pixel, as at (9, 9), does.
  EXPECT_FALSE(psx::gpu::rectsOverlap(a, {10, 0, 20, 10}));
  EXPECT_FALSE(psx::gpu::rectsOverlap(a, {0, 10, 10, 20}));
  EXPECT_TRUE(psx::gpu::rectsOverlap(a, {9, 9, 20, 20}));
}

TEST(TexelBox, SpritesCountFlipsAndAtLeastOneTexel) {
  // A zero width still covers one texel: u 40 gives left 40 and right 41.
  DrawPrimitive narrow = sprite(0, 0, 0, 1);
  narrow.vertices[0].u = 40;
  narrow.vertices[0].v = 50;
  EXPECT_EQ(psx::gpu::texelBox(narrow), (RecordRect{40, 50, 41, 51}));

  DrawPrimitive flipped = sprite(0, 0, 16, 8);
  flipped.vertices[0].u = 20;
  flipped.vertices[0].v = 10;
  // With flipX the 16 texels run leftward from u, from 20 - 16 + 1 = 5 to 21. flipY does the same
  // to v 10 with height 8, giving rows 3 to 11.
  flipped.flipX = true;
  EXPECT_EQ(psx::gpu::texelBox(flipped), (RecordRect{5, 10, 21, 18}));
  flipped.flipY = true;
  EXPECT_EQ(psx::gpu::texelBox(flipped), (RecordRect{5, 3, 21, 11}));

  DrawPrimitive wide = sprite(0, 0, 16, 16);
  wide.vertices[0].u = 250;
  // u is not wrapped at 256: 250 + 16 gives 266.
  EXPECT_EQ(psx::gpu::texelBox(wide).right, 266);
}

TEST(TexelBox, PolygonsSpanTheirVertices) {
  DrawPrimitive triangle = polygon({{0, 0}, {0, 0}, {0, 0}});
  triangle.vertices[0].u = 10;
  triangle.vertices[1].u = 20;
  triangle.vertices[2].u = 15;
  triangle.vertices[2].v = 7;
  // The box runs from the lowest to one past the highest u and v: u 10 to 20 gives 10 to 21, and v
  // 0 to 7 gives 0 to 8. Counts of 1 and 0 both give the first vertex's texel alone.
  EXPECT_EQ(psx::gpu::texelBox(triangle), (RecordRect{10, 0, 21, 8}));
  triangle.vertexCount = 1;
  EXPECT_EQ(psx::gpu::texelBox(triangle), (RecordRect{10, 0, 11, 1}));
  triangle.vertexCount = 0;
  EXPECT_EQ(psx::gpu::texelBox(triangle), (RecordRect{10, 0, 11, 1}));
}

TEST(PrimitiveBounds, CoversTheVertices) {
  // primitiveBounds does not clip: the sprite keeps x -5, and a polygon's box ends one past its
  // largest coordinates.
  EXPECT_EQ(psx::gpu::primitiveBounds(sprite(-5, 3, 10, 4)), (RecordRect{-5, 3, 5, 7}));
  EXPECT_EQ(psx::gpu::primitiveBounds(polygon({{5, 9}, {-2, 1}, {7, 4}})), (RecordRect{-2, 1, 8, 10}));
  EXPECT_EQ(psx::gpu::primitiveBounds(polygon({{3, 4}, {3, 9}}, PrimitiveKind::kLine)), (RecordRect{3, 4, 4, 10}));
}

TEST(DrawBounds, ClipsToTheDrawAreaAndVram) {
  DrawPrimitive primitive = polygon({{-20, -20}, {2000, 30}, {10, 600}});
  // Vertices past every edge give the whole of VRAM, and the draw area's inclusive corners 199, 19
  // give exclusive edges 200, 20.
  EXPECT_EQ(psx::gpu::drawBounds(primitive), (RecordRect{0, 0, 1024, 512}));
  primitive.state.areaLeft = 100;
  primitive.state.areaTop = 10;
  primitive.state.areaRight = 199;
  primitive.state.areaBottom = 19;
  EXPECT_EQ(psx::gpu::drawBounds(primitive), (RecordRect{100, 10, 200, 20}));

  DrawPrimitive outside = sprite(500, 300, 10, 10);
  outside.state.areaRight = 100;
  outside.state.areaBottom = 100;
  // A sprite wholly outside the draw area gives an all-zero rect, and entryWrittenRect still
  // returns a rect for it, just an empty one.
  EXPECT_EQ(psx::gpu::drawBounds(outside), (RecordRect{0, 0, 0, 0}));
  const std::optional<RecordRect> written = psx::gpu::entryWrittenRect(RecordEntry{outside});
  ASSERT_TRUE(written);
  EXPECT_TRUE(written->empty());
}

TEST(AxisRectangle, SpritesAndStraightLines) {
  EXPECT_EQ(psx::gpu::axisRectangle(sprite(4, 5, 6, 7)), (AxisRect{4, 5, 10, 12}));
  EXPECT_EQ(psx::gpu::axisRectangle(polygon({{3, 4}, {3, 9}}, PrimitiveKind::kLine)), (AxisRect{3, 4, 4, 10}));
  // A line becomes the one-pixel-wide box of its ends, whichever order they come in. A diagonal
  // line, or one with a sub-pixel offset, is not a rectangle.
  EXPECT_EQ(psx::gpu::axisRectangle(polygon({{9, 4}, {3, 4}}, PrimitiveKind::kLine)), (AxisRect{3, 4, 10, 5}));
  EXPECT_EQ(psx::gpu::axisRectangle(polygon({{3, 4}, {3, 4}}, PrimitiveKind::kLine)), (AxisRect{3, 4, 4, 5}));
  EXPECT_FALSE(psx::gpu::axisRectangle(polygon({{3, 4}, {5, 9}}, PrimitiveKind::kLine)));
  EXPECT_FALSE(psx::gpu::axisRectangle(polygon({{3, 4, 0.5f}, {3, 9}}, PrimitiveKind::kLine)));
}

TEST(AxisRectangle, QuadsMustNameFourAlignedCorners) {
  // The last four values match the sub-pixel offsets of the left, top, right and bottom edges,
  // taken from the corners that lie on them.
  const AxisRect expected{10, 20, 30, 40, 0.25f, 0, 0.5f, -0.25f};
  const Point corners[4] = {{10, 20, 0.25f, 0}, {30, 20, 0.5f, 0}, {10, 40, 0.25f, -0.25f}, {30, 40, 0.5f, -0.25f}};
  // Each order lists the four corners differently, so the result must not depend on vertex order.
  const int orders[][4] = {{0, 1, 2, 3}, {3, 2, 1, 0}, {1, 3, 0, 2}, {2, 0, 3, 1}};
  for (const auto& order : orders) {
    SCOPED_TRACE(testing::Message() << order[0] << order[1] << order[2] << order[3]);
    const DrawPrimitive quad =
        polygon({corners[order[0]], corners[order[1]], corners[order[2]], corners[order[3]]});
    EXPECT_EQ(psx::gpu::axisRectangle(quad), expected);
  }

  struct Case {
    const char* name;
    DrawPrimitive quad;
  };
  // None of these quads has four distinct corners of one aligned rectangle, so each must be
  // refused.
  const Case refused[] = {
      {"rotated square", polygon({{5, 0}, {10, 5}, {5, 10}, {0, 5}})},
      {"two vertices on one corner", polygon({{0, 0}, {0, 0}, {10, 0}, {10, 10}})},
      {"a vertex off the corners", polygon({{0, 0}, {10, 0}, {0, 10}, {9, 10}})},
      {"sub-pixel breaks the alignment", polygon({{0, 0}, {10, 0}, {0, 10}, {10, 10, 0.5f}})},
      {"flat", polygon({{0, 0}, {10, 0}, {0, 0}, {10, 0}})},
      {"triangle", polygon({{0, 0}, {10, 0}, {0, 10}})},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(psx::gpu::axisRectangle(c.quad));
  }
}

TEST(EntryWrittenRect, EachKindOfEntry) {
  using psx::present::ReadBackTexture;
  using psx::present::VramCopy;
  using psx::present::VramFill;
  using psx::present::VramUpload;
  // Fills and uploads clip to VRAM: 1008 + 32 stops at 1024, and 500 + 20 stops at 512. A copy
  // onto itself and a read-back texture both give nullopt.
  EXPECT_EQ(psx::gpu::entryWrittenRect(VramFill{.x = 1008, .y = 0, .width = 32, .height = 8}),
            (RecordRect{1008, 0, 1024, 8}));
  EXPECT_EQ(psx::gpu::entryWrittenRect(VramUpload{.x = 4, .y = 500, .width = 2, .height = 20}),
            (RecordRect{4, 500, 6, 512}));
  EXPECT_EQ(psx::gpu::entryWrittenRect(VramCopy{.sourceX = 5, .sourceY = 5, .destinationX = 5,
                                                .destinationY = 5, .width = 8, .height = 8}),
            std::nullopt);
  EXPECT_EQ(psx::gpu::entryWrittenRect(VramCopy{.sourceX = 5, .sourceY = 5, .destinationX = 5,
                                                .destinationY = 6, .width = 8, .height = 8}),
            (RecordRect{5, 6, 13, 14}));
  EXPECT_EQ(psx::gpu::entryWrittenRect(ReadBackTexture{.targetWidth = 100, .targetHeight = 100}), std::nullopt);

  // Writing a rect needs a real overlap: the fill ends at 16, so a rect starting at 16 is not
  // written.
  EXPECT_TRUE(psx::gpu::entryWritesRect(VramFill{.x = 0, .y = 0, .width = 16, .height = 16}, {15, 15, 20, 20}));
  EXPECT_FALSE(psx::gpu::entryWritesRect(VramFill{.x = 0, .y = 0, .width = 16, .height = 16}, {16, 0, 20, 20}));
  EXPECT_FALSE(psx::gpu::entryWritesRect(ReadBackTexture{.sourceWidth = 512, .sourceHeight = 512}, {0, 0, 9, 9}));
}

TEST(DrawAreaSpansBuffer, NeedsTheBufferWidthAndSomeOfItsRows) {
  struct Case {
    std::int32_t left, top, right, bottom;
    RecordRect buffer;
    bool spans;
  };
  // The draw area's corners are inclusive, so 0 to 319 matches a buffer 320 wide. Its left edge
  // and width must equal the buffer's and its rows must meet the buffer's, while rows past VRAM's
  // bottom do not prevent a match.
  const Case cases[] = {
      {0, 0, 319, 239, {0, 0, 320, 240}, true},
      {0, 100, 319, 1000, {0, 0, 320, 240}, true},     // rows overlap
      {0, 240, 319, 479, {0, 0, 320, 240}, false},     // the other buffer
      {0, 0, 319, 239, {0, 239, 320, 479}, true},      // reaches its first row
      {0, 400, 319, 700, {0, 500, 320, 512}, true},    // past the bottom of VRAM
      {0, 512, 319, 600, {0, 500, 320, 512}, false},   // starts below it
      {1, 0, 319, 239, {0, 0, 320, 240}, false},       // left edge differs
      {0, 0, 318, 239, {0, 0, 320, 240}, false},       // narrower
      {0, 0, 639, 239, {0, 0, 320, 240}, false},       // wider
      {0, 0, 319, 239, {0, 0, 0, 240}, false},         // an empty buffer
  };
  for (const Case& c : cases) {
    EXPECT_EQ(psx::gpu::drawAreaSpansBuffer({c.left, c.top, c.right, c.bottom}, c.buffer), c.spans)
        << c.left << "," << c.top << "-" << c.right << "," << c.bottom;
  }
}

// Loaded records may hold any 32-bit edges and draw areas: what is left
// lies within VRAM and the draw area, or is empty.
TEST(DrawBounds, ClipsExtremeLoadedEdges) {
  // Sprites and polygons at kMin or kMax edges and sizes, negative or zero sizes, and vertex
  // counts above, at and below the number of vertices set; each result lies within VRAM and the
  // draw area or is empty.
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  struct Case {
    DrawPrimitive primitive;
    std::int32_t areaLeft, areaTop, areaRight, areaBottom;
    RecordRect expected;
  };
  // A count of 7 gives the box of the four vertices set, a count of 0 gives the first vertex
  // alone, and a count of 3 leaves out the fourth vertex.
  DrawPrimitive fourOfSeven = polygon({{10, 10}, {20, 12}, {15, 30}, {900, 400}});
  fourOfSeven.vertexCount = 7;
  DrawPrimitive firstOnly = polygon({{10, 10}, {20, 12}, {15, 30}});
  firstOnly.vertexCount = 0;
  DrawPrimitive threeOfFour = polygon({{10, 10}, {20, 12}, {15, 30}, {900, 400}});
  threeOfFour.vertexCount = 3;
  const Case cases[] = {
      {sprite(-10, -10, kMax, kMax), 0, 0, 1023, 511, {0, 0, 1024, 512}},
      {sprite(kMax - 5, 0, 10, 10), 0, 0, kMax, 511, {}},
      {sprite(100, 100, -5, 10), 0, 0, 1023, 511, {}},
      {sprite(100, 100, 10, 0), 0, 0, 1023, 511, {}},
      {sprite(1000, 500, kMax, kMax), 0, 0, kMax, kMax, {1000, 500, 1024, 512}},
      {sprite(kMin, kMin, 1, 1), kMin, kMin, kMax, kMax, {}},
      {sprite(kMin, kMin, kMax, kMax), kMin, kMin, kMax, kMax, {}},
      {sprite(-1, -1, 2, 2), kMin, kMin, 0, 0, {0, 0, 1, 1}},
      {sprite(kMax, kMax, kMax, kMax), kMin, kMin, kMax, kMax, {}},
      {polygon({{kMin, kMin}, {kMax, kMax}, {5, 5}}), 0, 0, 1023, 511, {0, 0, 1024, 512}},
      {polygon({{kMax, 3}, {kMax, 8}, {kMax, 5}}), 0, 0, kMax, 511, {}},
      {polygon({{1023, 511}, {kMax, kMax}, {1023, 511}}), kMin, kMin, kMax, kMax, {1023, 511, 1024, 512}},
      {polygon({{-1, -1}, {kMin, kMin}, {-1, -1}}), kMin, kMin, kMax, kMax, {}},
      {polygon({{0, 0}, {kMin, kMin}, {0, 0}}), kMin, kMin, kMax, kMax, {0, 0, 1, 1}},
      {polygon({{10, 20}, {30, 40}, {15, 25}}), kMin, kMin, kMax, kMax, {10, 20, 31, 41}},
      {polygon({{-30, -30}, {1100, 600}, {5, 5}}), kMin, kMin, kMax, kMax, {0, 0, 1024, 512}},
      {polygon({{1500, 20}, {1600, 40}, {1550, 25}}), 2000, 0, kMax, 511, {}},
      {polygon({{3, 4}, {3, 9}}, PrimitiveKind::kLine), 0, 5, 1023, 7, {3, 5, 4, 8}},
      {fourOfSeven, 0, 0, 1023, 511, {10, 10, 901, 401}},
      {firstOnly, 0, 0, 1023, 511, {10, 10, 11, 11}},
      {threeOfFour, 0, 0, 1023, 511, {10, 10, 21, 31}},
      // Each edge of a triangle's box taken from each vertex in turn.
      {polygon({{50, 60}, {5, 70}, {30, 2}}), 0, 0, 1023, 511, {5, 2, 51, 71}},
      {polygon({{5, 2}, {50, 6}, {7, 70}}), 0, 0, 1023, 511, {5, 2, 51, 71}},
      {polygon({{40, 70}, {30, 2}, {5, 9}}), 0, 0, 1023, 511, {5, 2, 41, 71}},
      {polygon({{-8, -9}, {1200, 3}, {6, 800}}), 1, 2, 1023, 511, {1, 2, 1024, 512}},
  };
  // Each case copies its primitive and sets the draw area before calling drawBounds, and a failure
  // names the case by its index.
  for (const Case& c : cases) {
    DrawPrimitive primitive = c.primitive;
    primitive.state.areaLeft = c.areaLeft;
    primitive.state.areaTop = c.areaTop;
    primitive.state.areaRight = c.areaRight;
    primitive.state.areaBottom = c.areaBottom;
    const RecordRect bounds = psx::gpu::drawBounds(primitive);
    EXPECT_EQ(bounds, c.expected) << "case " << (&c - cases) << ": " << bounds.left << "," << bounds.top << "-"
                                  << bounds.right << "," << bounds.bottom;
  }
}

TEST(RecordGeometry, SaturatesHugeLoadedSizes) {
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  // kMax plus a kMax size saturates to kMax, so the bounds collapse to a zero-size box at kMax and
  // clip to empty. texelBox likewise stops at kMax, and the one-past right edge of a kMax vertex
  // stays kMax.
  DrawPrimitive huge = sprite(kMax, kMax, kMax, kMax);
  huge.vertices[0].u = 255;
  EXPECT_EQ(psx::gpu::primitiveBounds(huge), (RecordRect{kMax, kMax, kMax, kMax}));
  EXPECT_EQ(psx::gpu::texelBox(huge), (RecordRect{255, 0, kMax, kMax}));
  EXPECT_EQ(psx::gpu::drawBounds(huge), (RecordRect{}));
  EXPECT_EQ(psx::gpu::primitiveBounds(polygon({{kMax, kMax}, {0, 0}})).right, kMax);
}

}  // namespace
