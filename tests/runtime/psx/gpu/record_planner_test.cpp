/*
 * Tests the record planner by building FrameRecords from small primitive, fill, copy, upload and
 * read-back helpers and checking the ops, per-plane quad lists, batches, captures and read-backs
 * that RecordPlanner returns. The Planner fixture keeps the canvas list as a member so the
 * canvases outlive each plan call. Each test reads a returned plan, or copies what it keeps from
 * it, before calling plan again. Free helpers are tested on their own with table-driven cases
 * under SCOPED_TRACE: rect wrapping, ring overlap, crop canvases, draw-area checks, triangle UV
 * adjustment and triangle walks. The last test feeds random records and checks that every plan
 * stays internally consistent.
 */
#include "runtime/psx/gpu/record_planner.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

#include "quorin/log.h"
#include "runtime/psx/gpu/record_triangle.h"
#include "runtime/psx/present/depth_test.h"
#include "runtime/psx/present/frame_record.h"
#include "tests/devices/gpu/gp0_stream.h"
#include "tests/support/log_capture.h"

namespace {

using psx::gpu::RecordBatch;
using psx::gpu::RecordCanvas;
using psx::gpu::RecordOpKind;
using psx::gpu::RecordPlanner;
using psx::gpu::RecordQuad;
using psx::gpu::RecordRasterPlan;
using psx::gpu::RecordReadBack;
using psx::gpu::RecordRect;
using psx::present::DrawPrimitive;
using psx::present::FrameRecord;
using psx::present::PrimitiveKind;
using psx::present::RecordEntry;
using psx::present::RecordVertex;

// Vertex input for polygon() and line(). The texel coordinates default to 0 so tests that only
// place points can leave them out.
struct Point {
  std::int32_t x;
  std::int32_t y;
  std::uint8_t u = 0;
  std::uint8_t v = 0;
};

// Sets the drawing area's right and bottom edges to VRAM's last column and row, so the primitives
// built by these helpers are not clipped on those sides.
DrawPrimitive withWholeArea(DrawPrimitive primitive) {
  primitive.state.areaRight = 1023;
  primitive.state.areaBottom = 511;
  return primitive;
}

// The colour bytes 0x40, 0x80 and 0xC0 are chosen to differ, so ScalesBelowTwoPlanAtScaleOne can
// check their packing: the op's colour word is expected to be 0xC08040, with r in the low byte.
DrawPrimitive sprite(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) {
  DrawPrimitive p{.kind = PrimitiveKind::kSprite, .vertexCount = 1, .width = width, .height = height};
  p.vertices[0] = RecordVertex{.x = x, .y = y, .r = 0x40, .g = 0x80, .b = 0xC0};
  return withWholeArea(p);
}

// Semi-transparency is what makes an overlapping primitive close the open batch in
// BatchesCloseOnlyForHazards.
DrawPrimitive semiTransparent(DrawPrimitive p) {
  p.semiTransparent = true;
  return p;
}

// 15-bit texels from page (0, 0).
DrawPrimitive textured(DrawPrimitive p, std::uint8_t u, std::uint8_t v) {
  p.textured = true;
  p.state.textureMode = 2;
  p.vertices[0].u = u;
  p.vertices[0].v = v;
  return p;
}

// vertexCount comes from the list's size. Vertices get no colour, and the drawing area is widened
// to the whole of VRAM.
DrawPrimitive polygon(std::initializer_list<Point> points) {
  DrawPrimitive p{.kind = PrimitiveKind::kPolygon, .vertexCount = static_cast<std::int32_t>(points.size())};
  int i = 0;
  for (const Point& point : points) {
    p.vertices[i++] = RecordVertex{.x = point.x, .y = point.y, .u = point.u, .v = point.v};
  }
  return withWholeArea(p);
}

// Both ends share one colour. LinesAreDrawnPixelByPixelFromTheLeftEnd expects each pixel quad to
// carry it packed as 0x302010 in info[1].
DrawPrimitive line(Point a, Point b) {
  DrawPrimitive p{.kind = PrimitiveKind::kLine, .vertexCount = 2};
  p.vertices[0] = RecordVertex{.x = a.x, .y = a.y, .r = 0x10, .g = 0x20, .b = 0x30};
  p.vertices[1] = RecordVertex{.x = b.x, .y = b.y, .r = 0x10, .g = 0x20, .b = 0x30};
  return withWholeArea(p);
}

// Resets the record to the given sequence before appending the entries in order. LogsEachPlan
// passes 9 and expects that number in the log line.
FrameRecord recordOf(std::initializer_list<RecordEntry> entries, std::uint64_t sequence = 7) {
  FrameRecord record;
  record.reset(sequence, true);
  for (const RecordEntry& entry : entries) record.append(entry);
  return record;
}

// Builds an expected quad. info[0] is the index of the op the quad draws (PlansAnyRecordWhole
// checks it against ops.size()), info1 and mode fill the next two words, and the fourth word is
// always 0.
RecordQuad quad(RecordRect rect, std::uint32_t op, std::uint32_t info1 = 0, std::uint32_t mode = 0) {
  return {rect, {op, info1, mode, 0}};
}

// The first op word also carries flag bits such as kOpFlipX and kOpDepthParity, so the kind has to
// be masked out.
std::uint32_t kindOf(const psx::gpu::RecordOp& op) { return op[0] & psx::gpu::kOpKindMask; }

// Depth-plane ops store floats as raw 32-bit words. memcpy reinterprets the bits without a cast
// through pointers.
float floatOf(std::uint32_t word) {
  float value;
  std::memcpy(&value, &word, sizeof value);
  return value;
}

class Planner : public testing::Test {
 protected:
  // The planner is always called with true for its fifth argument. The canvases are moved into the
  // member first, so the span the planner receives stays valid after this helper returns.
  const RecordRasterPlan& plan(const FrameRecord& record, std::int32_t scale = 1,
                               std::vector<RecordCanvas> canvasList = {},
                               const std::optional<RecordReadBack>& carried = std::nullopt,
                               const psx::present::DepthTest* depthTest = nullptr) {
    canvases = std::move(canvasList);
    return planner.plan(record, scale, canvases, carried, true, depthTest);
  }

  RecordPlanner planner;
  std::vector<RecordCanvas> canvases;
};

// Input rects are x, y, width and height, while the expected RecordRects are left, top, right and
// bottom. Worked case: {-10, 515, 20, 2} wraps to column 1014 and row 3, then splits at column
// 1024 into 1014..1024 and 0..10. A size larger than VRAM gives the single whole-VRAM rect, and a
// zero or negative size gives none.
TEST(WrappedRects, SplitWhereVramWraps) {
  using R = RecordRect;
  struct Case {
    psx::gpu::VramRect rect;
    std::vector<R> rects;
  };
  const Case cases[] = {
      {{1000, 500, 1024, 512},
       {R{1000, 500, 1024, 512}, R{0, 500, 1000, 512}, R{1000, 0, 1024, 500}, R{0, 0, 1000, 500}}},
      {{5, 6, 7, 8}, {R{5, 6, 12, 14}}},
      {{-10, 515, 20, 2}, {R{1014, 3, 1024, 5}, R{0, 3, 10, 5}}},
      {{0, 0, 5000, 9000}, {R{0, 0, 1024, 512}}},
      {{3, 3, 0, 4}, {}},
      {{3, 3, 4, -1}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{},{} {}x{}", c.rect.x, c.rect.y, c.rect.width, c.rect.height));
    const psx::gpu::WrappedRects wrapped = psx::gpu::wrappedRects(c.rect);
    EXPECT_EQ(std::vector<R>(wrapped.begin(), wrapped.end()), c.rects);
  }
}

// Runs are start plus length on a 1024 ring, and each case is checked in both directions. For
// example, {1020, 10} covers 1020..1023 and 0..5, so it meets {0, 3} but not {6, 3}. {-4, 3}
// covers 1020..1022, and 2048 + 7 reduces to 7, inside 5..14. A zero-length run meets nothing.
TEST(RingRun, OverlapsModuloTheRing) {
  using psx::gpu::RingRun;
  struct Case {
    RingRun a, b;
    bool overlaps;
  };
  const Case cases[] = {
      {{0, 10}, {9, 5}, true},     {{0, 10}, {10, 5}, false},      {{1020, 10}, {0, 3}, true},
      {{1020, 10}, {6, 3}, false}, {{0, 1024}, {500, 1}, true},    {{-4, 3}, {1021, 1}, true},
      {{0, 0}, {0, 10}, false},    {{5, 10}, {2048 + 7, 1}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{}+{} and {}+{}", c.a.start, c.a.length, c.b.start, c.b.length));
    EXPECT_EQ(c.a.overlaps(c.b, 1024), c.overlaps);
    EXPECT_EQ(c.b.overlaps(c.a, 1024), c.overlaps);
  }
}

TEST(RecordCanvas, CropCanvasCentresTheWholePictureOverItsBand) {
  // The input rect is kept unchanged as cropRect, while rect, the scales and the crop origins come
  // from the three numeric arguments.
  const RecordCanvas canvas = psx::gpu::cropCanvas({0, 16, 320, 256}, 2, 3, 2);
  EXPECT_EQ(canvas.rect, (RecordRect{0, 56, 320, 216}));
  EXPECT_EQ(canvas.scale, 6);
  EXPECT_EQ(canvas.cropScale, 4);
  EXPECT_EQ(canvas.cropRect, (RecordRect{0, 16, 320, 256}));
  EXPECT_EQ(canvas.cropOriginX, -320);
  EXPECT_EQ(canvas.cropOriginY, 64);
  EXPECT_EQ(canvas.margin + canvas.left + canvas.right, 0);
  EXPECT_TRUE(canvas.isCrop());
}

// A canvas survives only when both its width and its margin match. A canvas with no margin never
// survives, even when both values match.
TEST(RecordCanvas, SurvivesOnlyWithTheSameMarginAndWidth) {
  RecordCanvas canvas;
  canvas.rect = {0, 0, 320, 240};
  canvas.margin = 64;
  EXPECT_TRUE(psx::gpu::canvasSurvives(canvas, 320, 64));
  EXPECT_FALSE(psx::gpu::canvasSurvives(canvas, 256, 64));
  EXPECT_FALSE(psx::gpu::canvasSurvives(canvas, 320, 32));
  canvas.margin = 0;
  EXPECT_FALSE(psx::gpu::canvasSurvives(canvas, 320, 0));
}

// The area has to match the buffer's left and right columns exactly and share at least one row
// with it. areaBottom 1000 acts as 511, so a buffer starting at row 511 still passes while one
// starting at 512 fails. A zero-height buffer fails, and so does an area starting at row 240
// against buffer rows 0..240, whose bottom edge is exclusive.
TEST(DrawAreaSpansBuffer, WantsTheWholeWidthAndSomeRows) {
  psx::present::RecordDrawState state;
  state.areaLeft = 0;
  state.areaRight = 319;
  state.areaTop = 0;
  state.areaBottom = 1000;  // capped at 511
  EXPECT_TRUE(psx::gpu::drawAreaSpansBuffer(state, {0, 0, 320, 240}));
  EXPECT_TRUE(psx::gpu::drawAreaSpansBuffer(state, {0, 511, 320, 600}));
  EXPECT_FALSE(psx::gpu::drawAreaSpansBuffer(state, {0, 512, 320, 600}));
  EXPECT_FALSE(psx::gpu::drawAreaSpansBuffer(state, {0, 0, 321, 240}));
  EXPECT_FALSE(psx::gpu::drawAreaSpansBuffer(state, {1, 0, 320, 240}));
  EXPECT_FALSE(psx::gpu::drawAreaSpansBuffer(state, {0, 0, 320, 0}));
  state.areaTop = 240;
  EXPECT_FALSE(psx::gpu::drawAreaSpansBuffer(state, {0, 0, 320, 240}));
}

// Scales of 1 or less are planned at scale 1. At scale 3 every quad coordinate is tripled: the 4x3
// sprite at (10, 20) becomes 30,60..42,69. The batch's written rect stays in console pixels.
TEST_F(Planner, ScalesBelowTwoPlanAtScaleOne) {
  const FrameRecord record = recordOf({sprite(10, 20, 4, 3)});
  for (const std::int32_t scale : {-3, 0, 1}) {
    SCOPED_TRACE(scale);
    const RecordRasterPlan& p = plan(record, scale);
    EXPECT_EQ(p.scale, 1);
    EXPECT_EQ(p.quads[0], std::vector<RecordQuad>{quad({10, 20, 14, 23}, 0)});
  }
  const RecordRasterPlan& p = plan(record, 3);
  EXPECT_EQ(p.quads[0], std::vector<RecordQuad>{quad({30, 60, 42, 69}, 0)});
  ASSERT_EQ(p.batches.size(), 1u);
  EXPECT_EQ(p.batches[0].planes[0].written, (RecordRect{10, 20, 14, 23}));
  EXPECT_EQ(kindOf(p.ops[0]), static_cast<std::uint32_t>(RecordOpKind::kRectangle));
  EXPECT_EQ(p.ops[0][psx::gpu::kOpColour], 0xC08040u);
}

TEST_F(Planner, EmptyRecordAndCoveringNothingPlanNothing) {
  const RecordRasterPlan& empty = plan(recordOf({}));
  EXPECT_TRUE(empty.ops.empty());
  EXPECT_TRUE(empty.batches.empty());
  EXPECT_FALSE(empty.capture);

  // The sprite at (500, 300) lies outside the 0..100 drawing area, and the polygon's three points
  // share x = 5, so it covers nothing. Only the last sprite yields an op.
  DrawPrimitive outside = sprite(500, 300, 4, 4);
  outside.state.areaRight = 100;
  outside.state.areaBottom = 100;
  const DrawPrimitive dropped = semiTransparent(polygon({{5, 5}, {5, 9}, {5, 20}}));  // no area
  const RecordRasterPlan& p = plan(recordOf({outside, dropped, sprite(0, 0, 2, 2)}));
  EXPECT_EQ(p.ops.size(), 1u);
  ASSERT_EQ(p.batches.size(), 1u);
  // With no canvases given, planes 1 and 2 hold no quads, and every batch's entry for them stays
  // default.
  for (std::size_t plane = 1; plane < 3; ++plane) {
    EXPECT_TRUE(p.quads[plane].empty());
    EXPECT_EQ(p.batches[0].planes[plane], RecordBatch::Plane{}) << "an empty range and no written texels";
  }
}

// Each sprite yields one quad, so plane 0's batch ends count entries. readsA samples page (0, 0),
// which sprite a wrote. In the fifth case, a was written by a batch that has already closed, so
// readsA joins the batch opened by the semi-transparent sprite instead of opening another.
TEST_F(Planner, BatchesCloseOnlyForHazards) {
  const DrawPrimitive a = sprite(0, 0, 16, 16);
  const DrawPrimitive b = sprite(8, 8, 16, 16);
  const DrawPrimitive elsewhere = sprite(200, 200, 16, 16);
  const DrawPrimitive readsA = textured(sprite(300, 300, 16, 16), 0, 0);
  struct Case {
    const char* what;
    std::vector<RecordEntry> entries;
    std::vector<std::uint32_t> batchEnds;
  };
  const Case cases[] = {
      {"overlapping opaque sprites share a batch", {a, b}, {2}},
      {"overlapping semi-transparent ones do not", {a, semiTransparent(b)}, {1, 2}},
      {"a mask check reads what it draws over",
       {a,
        [&] {
          DrawPrimitive checked = b;
          checked.state.maskCheck = true;
          return checked;
        }()},
       {1, 2}},
      {"sampling texels the batch wrote", {a, readsA}, {1, 2}},
      {"sampling texels an earlier batch wrote", {a, elsewhere, semiTransparent(elsewhere), readsA}, {2, 4}},
      {"untextured primitives never close for reading", {a, b, elsewhere, a}, {4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FrameRecord record = recordOf({});
    for (const RecordEntry& entry : c.entries) record.append(entry);
    const RecordRasterPlan& p = plan(record);
    std::vector<std::uint32_t> ends;
    for (const RecordBatch& batch : p.batches) ends.push_back(batch.planes[0].end);
    EXPECT_EQ(ends, c.batchEnds);
  }
}

// The second batch's written rect is x..x+width by y..y+height (8..12 by 4..34), and its plane-0
// range starts after the first batch's single quad.
TEST_F(Planner, BatchesSayWhatTheyWrote) {
  const RecordRasterPlan& p = plan(recordOf({sprite(0, 0, 16, 16), semiTransparent(sprite(8, 4, 4, 30))}));
  ASSERT_EQ(p.batches.size(), 2u);
  EXPECT_EQ(p.batches[0].planes[0].written, (RecordRect{0, 0, 16, 16}));
  EXPECT_EQ(p.batches[1].planes[0].written, (RecordRect{8, 4, 12, 34}));
  EXPECT_EQ(p.batches[1].planes[0].begin, 1u);
}

// Triangles spanning 1024 or more columns, or 512 or more rows, are dropped, as are collinear
// ones. The limits are in console pixels, so the op counts must match at scales 2 and 3.
TEST_F(Planner, TrianglesOfTheConsolesLargestSizeAreDrawn) {
  struct Case {
    std::vector<Point> points;
    std::size_t ops;
  };
  const Case cases[] = {
      {{{0, 0}, {1023, 10}, {0, 20}}, 1}, {{{0, 0}, {1024, 10}, {0, 20}}, 0}, {{{0, 0}, {10, 511}, {20, 0}}, 1},
      {{{0, 0}, {10, 512}, {20, 0}}, 0},  {{{0, 5}, {10, 5}, {20, 5}}, 0},    {{{0, 0}, {5, 5}, {10, 10}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("({},{}) ({},{}) ({},{})", c.points[0].x, c.points[0].y, c.points[1].x, c.points[1].y,
                             c.points[2].x, c.points[2].y));
    const RecordRasterPlan& p = plan(recordOf({polygon({c.points[0], c.points[1], c.points[2]})}));
    EXPECT_EQ(p.ops.size(), c.ops);
    for (std::int32_t scale : {2, 3}) {
      EXPECT_EQ(plan(recordOf({polygon({c.points[0], c.points[1], c.points[2]})}), scale).ops.size(), c.ops);
    }
  }
}

// At scale 4 a triangle smaller than a console pixel covers scaled pixels:
// it reaches its texel but writes none, so an ordered primitive over it
// does not wait, while a carried read-back there is dropped.
TEST_F(Planner, SubPixelTrianglesReachWithoutWriting) {
  // All three vertices share pixel (10, 10). At scale 4 the sub-pixel offsets of 0.3 and 0.9 add
  // 1.2 and 3.6 to 40, which gives the 41..43 quad.
  DrawPrimitive tiny = polygon({{10, 10}, {10, 10}, {10, 10}});
  tiny.vertices[0].subPixelX = 0.3f;
  tiny.vertices[0].subPixelY = 0.3f;
  tiny.vertices[1].subPixelX = 0.9f;
  tiny.vertices[1].subPixelY = 0.3f;
  tiny.vertices[2].subPixelX = 0.3f;
  tiny.vertices[2].subPixelY = 0.9f;
  const RecordRasterPlan& p = plan(recordOf({tiny, semiTransparent(sprite(10, 10, 1, 1))}), 4);
  ASSERT_EQ(p.ops.size(), 2u);
  ASSERT_FALSE(p.quads[0].empty());
  EXPECT_EQ(p.quads[0][0].rect, (RecordRect{41, 41, 43, 43}));
  EXPECT_EQ(p.batches.size(), 1u) << "nothing written, nothing to wait for";

  RecordReadBack carried;
  // The carried source 8..12 contains texel (10, 10), the one the tiny triangle reaches at scale
  // 4.
  carried.source = {8, 8, 12, 12};
  EXPECT_FALSE(plan(recordOf({tiny}), 4, {}, carried).readBack) << "the reached texel lies in the read-back's source";
  EXPECT_TRUE(plan(recordOf({tiny}), 1, {}, carried).readBack) << "at scale 1 it covers nothing";
}

// With u = 4 the flipped sprite is expected to start at texel 5, while v stays 9 and the flip-Y
// flag stays clear.
TEST_F(Planner, SpritesFlippedInXStartAtTheOddTexel) {
  DrawPrimitive flipped = textured(sprite(10, 10, 8, 8), 4, 9);
  flipped.flipX = true;
  const RecordRasterPlan& p = plan(recordOf({flipped}));
  ASSERT_EQ(p.ops.size(), 1u);
  EXPECT_EQ(p.ops[0][psx::gpu::kOpTexelStart], 5u);
  EXPECT_EQ(p.ops[0][psx::gpu::kOpTexelStart + 1], 9u);
  EXPECT_NE(p.ops[0][0] & psx::gpu::kOpFlipX, 0u);
  EXPECT_EQ(p.ops[0][0] & psx::gpu::kOpFlipY, 0u);
}

TEST_F(Planner, LinesAreDrawnPixelByPixelFromTheLeftEnd) {
  // The first line is given right to left but is drawn from x = 3 to 10. The other two span 1024
  // columns and 512 rows, so they are dropped.
  const RecordRasterPlan& p = plan(recordOf({line({10, 5}, {3, 5}), line({0, 0}, {1024, 0}), line({0, 0}, {0, 512})}));
  ASSERT_EQ(p.ops.size(), 1u) << "lines past 1,023 columns or 511 rows are dropped";
  EXPECT_EQ(kindOf(p.ops[0]), static_cast<std::uint32_t>(RecordOpKind::kLine));
  std::vector<RecordQuad> expected;
  for (std::int32_t x = 3; x <= 10; ++x) expected.push_back(quad({x, 5, x + 1, 6}, 0, 0x302010));
  EXPECT_EQ(p.quads[0], expected);

  // Above scale 1 each pixel moves by the sub-pixel fraction between the
  // ends: the first by the first end's, the last by the second end's, in
  // whichever order the ends were given.
  for (const bool reversed : {false, true}) {
    SCOPED_TRACE(reversed ? "right to left" : "left to right");
    // At scale 4 the first pixel sits at (12, 20), which is 3 and 5 times 4. The last sits at 10
    // times 4 plus 0.5 times 4, which is 42, and 5 times 4 plus 0.75 times 4, which is 23. Each
    // pixel quad is 4 units square.
    DrawPrimitive placedLine = line({3, 5}, {10, 5});
    placedLine.vertices[1].subPixelX = 0.5f;
    placedLine.vertices[1].subPixelY = 0.75f;
    if (reversed) std::swap(placedLine.vertices[0], placedLine.vertices[1]);
    const RecordRasterPlan& fine = plan(recordOf({placedLine}), 4);
    ASSERT_EQ(fine.quads[0].size(), 8u);
    EXPECT_EQ(fine.quads[0].front().rect, (RecordRect{12, 20, 16, 24}));
    EXPECT_EQ(fine.quads[0].back().rect, (RecordRect{42, 23, 46, 27}));
  }
}

TEST_F(Planner, FillsWrapAroundVram) {
  // The fill crosses both VRAM edges and becomes four quads in the order wrappedRects gives. Its
  // last field, 1, is expected to show as the row-parity and odd-rows flags.
  const psx::present::VramFill fill{1000, 500, 1024, 512, 0x1234, 1};
  const RecordRasterPlan& p = plan(recordOf({fill, psx::present::VramFill{0, 0, 0, 16, 0x7FFF, -1}}));
  ASSERT_EQ(p.ops.size(), 1u) << "a fill of width 0 places nothing";
  EXPECT_EQ(p.ops[0][0],
            static_cast<std::uint32_t>(RecordOpKind::kFill) | psx::gpu::kOpRowParity | psx::gpu::kOpOddRows);
  EXPECT_EQ(p.ops[0][psx::gpu::kOpColour], 0x1234u);
  EXPECT_EQ(p.quads[0], (std::vector<RecordQuad>{quad({1000, 500, 1024, 512}, 0), quad({0, 500, 1000, 512}, 0),
                                                 quad({1000, 0, 1024, 500}, 0), quad({0, 0, 1000, 500}, 0)}));
}

TEST_F(Planner, CopiesOverlappingThemselvesGoInPiecesOfTheConsolesOrder) {
  // Source (0, 0) and destination (100, 0) overlap within each row. The 300-wide copy splits into
  // pieces of 128, 128 and 44 per row, row by row, giving 6 ops. Each piece keeps the same offset
  // into source and destination.
  psx::present::VramCopy copy{.destinationX = 100, .width = 300, .height = 2};
  const RecordRasterPlan& p = plan(recordOf({copy}));
  ASSERT_EQ(p.ops.size(), 6u);
  const std::uint32_t starts[3] = {0, 128, 256};
  const std::int32_t widths[3] = {128, 128, 44};
  for (std::size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    const std::uint32_t row = static_cast<std::uint32_t>(i / 3), piece = static_cast<std::uint32_t>(i % 3);
    EXPECT_EQ(kindOf(p.ops[i]), static_cast<std::uint32_t>(RecordOpKind::kCopy));
    EXPECT_EQ(p.ops[i][psx::gpu::kOpPosition], 100 + starts[piece]);
    EXPECT_EQ(p.ops[i][psx::gpu::kOpPosition + 1], row);
    EXPECT_EQ(p.ops[i][psx::gpu::kOpTexelStart], starts[piece]);
    EXPECT_EQ(p.ops[i][psx::gpu::kOpTexelStart + 1], row);
    const std::int32_t x = 100 + static_cast<std::int32_t>(starts[piece]);
    EXPECT_EQ(p.quads[0][i].rect,
              (RecordRect{x, static_cast<std::int32_t>(row), x + widths[piece], static_cast<std::int32_t>(row) + 1}));
  }
  EXPECT_GT(p.batches.size(), 1u) << "a piece reading what the one before wrote waits for it";

  // Moving the destination to row 10 leaves rows 0..1 and 10..11 apart, so the copy is planned as
  // one op.
  copy.destinationY = 10;
  EXPECT_EQ(plan(recordOf({copy})).ops.size(), 1u) << "columns meet, rows do not";
}

TEST_F(Planner, CopiesPlacedBetweenSubPixelsKeepThemAtTheScale) {
  // At scale 4 the destination x is 200 times 4 plus 0.5 times 4, which is 802, and the width is
  // 16 times 4, which is 64. The shift words are 2 from the destination's x fraction and -1 from
  // the source's y fraction. The written rect gains one column, 200..217, for the x fraction.
  psx::present::VramCopy copy{.sourceX = 10,
                              .sourceY = 20,
                              .destinationX = 200,
                              .destinationY = 100,
                              .width = 16,
                              .height = 8,
                              .sourceSubPixelY = 0.25f,
                              .destinationSubPixelX = 0.5f};
  const RecordRasterPlan& p = plan(recordOf({copy}), 4);
  ASSERT_EQ(p.ops.size(), 1u);
  EXPECT_EQ(p.quads[0], std::vector<RecordQuad>{quad({802, 400, 866, 432}, 0)});
  EXPECT_EQ(static_cast<std::int32_t>(p.ops[0][psx::gpu::kOpShift]), 2);
  EXPECT_EQ(static_cast<std::int32_t>(p.ops[0][psx::gpu::kOpShift + 1]), -1);
  EXPECT_EQ(p.batches[0].planes[0].written, (RecordRect{200, 100, 217, 108}));

  // At 1010 the copy would reach column 1026, so it is planned unshifted and wrapped into two
  // quads.
  copy.destinationX = 1010;  // the scaled destination would pass VRAM's edge
  const RecordRasterPlan& plain = plan(recordOf({copy}), 4);
  EXPECT_EQ(plain.ops[0][psx::gpu::kOpShift], 0u);
  EXPECT_EQ(plain.quads[0].size(), 2u) << "wrapped as a plain copy";
}

TEST_F(Planner, UploadsReachCropPartsUnlessTheyCoverVram) {
  // The whole-VRAM upload lands in plane 1 as one 640x240 quad with mode 1. The 16x16 upload lands
  // at x = 160 with mode 2. The two true flags in small become kOpMaskSet and kOpMaskCheck.
  const RecordCanvas crop = psx::gpu::cropCanvas({0, 0, 320, 240}, 1, 2, 1);
  const psx::present::VramUpload whole{0, 0, 1024, 512, false, false, 0, 0};
  const psx::present::VramUpload small{0, 0, 16, 16, true, true, 0, 0};
  const RecordRasterPlan& wholePlan = plan(recordOf({whole}), 1, {crop});
  ASSERT_EQ(wholePlan.quads[1].size(), 1u);
  EXPECT_EQ(wholePlan.quads[1][0], quad({0, 0, 640, 240}, 0, 0, 1)) << "the main band at the canvas's scale";
  const RecordRasterPlan& smallPlan = plan(recordOf({small}), 1, {crop});
  ASSERT_EQ(smallPlan.quads[1].size(), 1u);
  EXPECT_EQ(smallPlan.quads[1][0], quad({160, 0, 176, 16}, 0, 0, 2)) << "the crop part";
  EXPECT_EQ(smallPlan.ops[0][0],
            static_cast<std::uint32_t>(RecordOpKind::kUpload) | psx::gpu::kOpMaskSet | psx::gpu::kOpMaskCheck);
}

TEST_F(Planner, WholeVramUploadAndCropSeedPlans) {
  // The upload op's texel-start words hold VRAM's size. The plan points at the caller's pixel
  // buffer, as the data-pointer check shows, so the vector must outlive the plan's use.
  std::vector<std::uint16_t> vram(1024 * 512);
  const RecordRasterPlan& upload = planner.planVramUpload(vram, 2, {});
  ASSERT_EQ(upload.ops.size(), 1u);
  EXPECT_EQ(kindOf(upload.ops[0]), static_cast<std::uint32_t>(RecordOpKind::kUpload));
  EXPECT_EQ(upload.ops[0][psx::gpu::kOpTexelStart], 1024u);
  EXPECT_EQ(upload.ops[0][psx::gpu::kOpTexelStart + 1], 512u);
  EXPECT_EQ(upload.pixels.data(), vram.data());
  EXPECT_EQ(upload.quads[0], std::vector<RecordQuad>{quad({0, 0, 2048, 1024}, 0)});
  EXPECT_FALSE(upload.readBack);

  const RecordCanvas canvases[] = {psx::gpu::cropCanvas({0, 0, 320, 240}, 1, 2, 1)};
  // The crop seed is one copy op at row 60 that writes only plane 1. An empty canvas list seeds
  // nothing.
  const RecordRasterPlan& seed = planner.planCropSeed(1, canvases);
  ASSERT_EQ(seed.ops.size(), 1u);
  EXPECT_EQ(kindOf(seed.ops[0]), static_cast<std::uint32_t>(RecordOpKind::kCopy));
  EXPECT_EQ(seed.ops[0][psx::gpu::kOpPosition + 1], 60u);
  EXPECT_EQ(seed.ops[0][psx::gpu::kOpTexelStart + 1], 60u);
  EXPECT_TRUE(seed.quads[0].empty());
  EXPECT_EQ(seed.quads[1], std::vector<RecordQuad>{quad({0, 0, 640, 240}, 0, 0, 1)});
  EXPECT_TRUE(planner.planCropSeed(1, {}).ops.empty());
}

// A 320x240 canvas with a 32-column margin and 20 and 10 extra columns on the left and right. A
// sprite at x = 0 lands at 32, and its left extension covers 12..32.
RecordCanvas marginCanvas() {
  RecordCanvas canvas;
  canvas.rect = {0, 0, 320, 240};
  canvas.margin = 32;
  canvas.left = 20;
  canvas.right = 10;
  return canvas;
}

// Limits the drawing area to the canvas's 320x240 so primitives filling it count as full-width.
DrawPrimitive inCanvasArea(DrawPrimitive p) {
  p.state.areaRight = 319;
  p.state.areaBottom = 239;
  return p;
}

TEST_F(Planner, FlatRectanglesAcrossAWideCanvasGoOnIntoItsMargins) {
  // Only the sprite exactly as wide as the canvas, 320 columns, gets margin quads, and these come
  // from a separate rectangle op at index 1. The 319-wide sprite does not. Plane 0 holds just the
  // two sprites, and the batch's plane-1 written rect runs from 12 to 362.
  const RecordRasterPlan& p =
      plan(recordOf({inCanvasArea(sprite(0, 0, 320, 240)), inCanvasArea(sprite(0, 0, 319, 240))}), 1, {marginCanvas()});
  ASSERT_EQ(p.ops.size(), 3u) << "the sprite, its margins, the narrower sprite";
  EXPECT_EQ(p.quads[1], (std::vector<RecordQuad>{quad({32, 0, 352, 240}, 0), quad({12, 0, 32, 240}, 1),
                                                 quad({352, 0, 362, 240}, 1), quad({32, 0, 351, 240}, 2)}));
  EXPECT_EQ(p.quads[0].size(), 2u);
  EXPECT_EQ(kindOf(p.ops[1]), static_cast<std::uint32_t>(RecordOpKind::kRectangle));
  EXPECT_EQ(p.batches[0].planes[1].written, (RecordRect{12, 0, 362, 240}));

  // A full-width fill also reaches the margins, but its margin quads reuse op 0 instead of adding
  // one.
  const RecordRasterPlan& fill =
      plan(recordOf({psx::present::VramFill{0, 0, 320, 240, 0x7FFF, -1}}), 1, {marginCanvas()});
  EXPECT_EQ(fill.quads[1], (std::vector<RecordQuad>{quad({32, 0, 352, 240}, 0), quad({12, 0, 32, 240}, 0),
                                                    quad({352, 0, 362, 240}, 0)}));
}

TEST_F(Planner, ReadBacksAreCapturedAndRedirectLaterPrimitives) {
  // The capture is widened 20 columns into the left margin. Texels 1280..1344 are twice the
  // halfword range 640..672 that targetX and targetWidth give.
  const psx::present::ReadBackTexture texture{.sourceWidth = 64,
                                              .sourceHeight = 32,
                                              .targetX = 640,
                                              .targetWidth = 32,
                                              .targetHeight = 32,
                                              .textureMode = 1,
                                              .conversion = {1, 2, 3, 4}};
  const RecordRasterPlan& first =
      plan(recordOf({inCanvasArea(sprite(0, 0, 64, 32)), texture, inCanvasArea(sprite(100, 100, 4, 4))}), 1,
           {marginCanvas()});
  ASSERT_TRUE(first.capture);
  EXPECT_EQ(*first.capture, (psx::gpu::RecordCapture{1, 1, {-20, 0, 64, 32}})) << "widened into the left margin";
  ASSERT_TRUE(first.readBack);
  const RecordReadBack found = *first.readBack;
  EXPECT_EQ(found.texels, (RecordRect{1280, 0, 1344, 32}));
  EXPECT_EQ(found.halfwords, (RecordRect{640, 0, 672, 32}));
  EXPECT_EQ(found.depth, 1);
  EXPECT_EQ(found.source, (RecordRect{0, 0, 64, 32}));
  EXPECT_EQ(found.capture, (RecordRect{-20, 0, 64, 32}));
  EXPECT_EQ(first.batches.size(), 2u);

  // The sampler reads page x 640 in texture mode 1, the read-back's target, so its op is
  // redirected. The conversion values 1, 2, 3 and 4 pack one per byte with the first in the low
  // byte.
  DrawPrimitive sampler = inCanvasArea(textured(sprite(100, 100, 16, 16), 0, 0));
  sampler.state.textureMode = 1;
  sampler.state.pageX = 640;
  const RecordRasterPlan& later = plan(recordOf({sampler}), 1, {marginCanvas()}, found);
  ASSERT_EQ(later.ops.size(), 1u);
  EXPECT_NE(later.ops[0][0] & psx::gpu::kOpReadBack, 0u);
  EXPECT_EQ(static_cast<std::int32_t>(later.ops[0][psx::gpu::kOpReadBackOffset]), -80);
  EXPECT_EQ(static_cast<std::int32_t>(later.ops[0][psx::gpu::kOpReadBackOffset + 1]), -100);
  EXPECT_EQ(later.ops[0][psx::gpu::kOpReadBackWeights], 0x04030201u);
  EXPECT_EQ(later.readBack, found) << "carried while nothing overwrites its source";

  // The 4x4 sprite at (60, 30) overlaps source 0..64 by 0..32, so the carried read-back is dropped
  // and the sampler after it is not redirected.
  const RecordRasterPlan& overwritten =
      plan(recordOf({inCanvasArea(sprite(60, 30, 4, 4)), sampler}), 1, {marginCanvas()}, found);
  EXPECT_FALSE(overwritten.readBack);
  EXPECT_EQ(overwritten.ops[1][0] & psx::gpu::kOpReadBack, 0u) << "redirects come from the carried read-back";
}

// Marks keyed 0x1000, 0x2000 and 0x3000. DepthModesAndModelIds shows their second field choosing
// the mode: 0x2000 is planned as mode 1, and 0x3000 as stencilled with model ids.
psx::present::DepthTest depthMarks() {
  psx::present::DepthTest test;
  test.marks = {{0x1000, 0, 2.0f, 0}, {0x2000, 1, 0.0f, 0}, {0x3000, 2, 0.5f, 0}};
  return test;
}

// Depths of 100, 150 and 200 give distinct inverse depths for the plane checks. tag carries the
// model id the stencilled mode uses.
DrawPrimitive placed(DrawPrimitive p, std::uint32_t key, std::uint32_t model = 0) {
  p.placingSite = key;
  for (std::int32_t i = 0; i < p.vertexCount; ++i) {
    p.vertices[i].depth = 100.0f + static_cast<float>(i) * 50.0f;
    p.vertices[i].step = static_cast<float>(i);
    p.vertices[i].tag = model;
  }
  return p;
}

TEST_F(Planner, MarkedTrianglesAreDepthTestedInGroups) {
  // near and far do not overlap, so they share a depth group. The second near overlaps the first,
  // so it opens a group with the other parity. Plane word 1 is 1/100 at vertex 0, and words 2 and
  // 3 are the inverse-depth change toward vertices 1 and 2 over 20 pixels.
  const psx::present::DepthTest marks = depthMarks();
  const DrawPrimitive near = placed(polygon({{0, 0}, {20, 0}, {0, 20}}), 0x1000);
  const DrawPrimitive far = placed(polygon({{100, 100}, {120, 100}, {100, 120}}), 0x1000);
  const RecordRasterPlan& p = plan(recordOf({near, far, near}), 1, {}, std::nullopt, &marks);
  ASSERT_EQ(p.ops.size(), 6u) << "each triangle followed by its depth plane";
  for (std::size_t i = 0; i < 6; i += 2) {
    EXPECT_NE(p.ops[i][0] & psx::gpu::kOpDepthTested, 0u);
    EXPECT_EQ(kindOf(p.ops[i + 1]), static_cast<std::uint32_t>(RecordOpKind::kDepthPlane));
  }
  const std::uint32_t parity = p.ops[0][0] & psx::gpu::kOpDepthParity;
  EXPECT_EQ(p.ops[2][0] & psx::gpu::kOpDepthParity, parity) << "no overlap: the same group";
  EXPECT_NE(p.ops[4][0] & psx::gpu::kOpDepthParity, parity) << "overlapping the group: a new one";
  EXPECT_EQ(p.quads[0].front().info[0], 0u);
  const psx::gpu::RecordOp& plane = p.ops[1];
  EXPECT_FLOAT_EQ(floatOf(plane[1]), 1.0f / 100.0f);
  EXPECT_FLOAT_EQ(floatOf(plane[2]), (1.0f / 150.0f - 1.0f / 100.0f) / 20.0f);
  EXPECT_FLOAT_EQ(floatOf(plane[3]), (1.0f / 200.0f - 1.0f / 100.0f) / 20.0f);
  EXPECT_FLOAT_EQ(floatOf(plane[6]), 4.0f) << "the largest extent plus the mark's bias";

  // The group closed with the plan's last batch; the next plan opens one
  // with the other parity.
  const std::uint32_t last = p.ops[4][0] & psx::gpu::kOpDepthParity;
  const RecordRasterPlan& next = plan(recordOf({near}), 1, {}, std::nullopt, &marks);
  EXPECT_NE(next.ops[0][0] & psx::gpu::kOpDepthParity, last);

  // Every vertex needs a depth, the first as much as the others.
  DrawPrimitive flatFirst = near;
  // A depth of 0 on any vertex, including the first, turns depth testing off for the primitive.
  flatFirst.vertices[0].depth = 0;
  const RecordRasterPlan& untested = plan(recordOf({flatFirst}), 1, {}, std::nullopt, &marks);
  ASSERT_EQ(untested.ops.size(), 1u) << "no depth plane";
  EXPECT_EQ(untested.ops[0][0] & psx::gpu::kOpDepthTested, 0u);
}

TEST_F(Planner, DepthModesAndModelIds) {
  const psx::present::DepthTest marks = depthMarks();
  const DrawPrimitive triangle = polygon({{0, 0}, {20, 0}, {0, 20}});
  // Ops: mode 1 with its plane, then three stencilled triangles with planes, which makes 8. After
  // them come three untested triangles: no model, semi-transparent and unmarked, which makes 11.
  // Models 77, 78 and 77 get ids 1, 2 and 1, numbered by first appearance.
  const RecordRasterPlan& p =
      plan(recordOf({placed(triangle, 0x2000), placed(triangle, 0x3000, 77), placed(triangle, 0x3000, 78),
                     placed(triangle, 0x3000, 77), placed(triangle, 0x3000), semiTransparent(placed(triangle, 0x1000)),
                     placed(triangle, 0x4000)}),
           1, {}, std::nullopt, &marks);
  ASSERT_EQ(p.ops.size(), 11u);
  EXPECT_EQ(p.ops[0][0] & (psx::gpu::kOpDepthTested | psx::gpu::kOpDepthMode1 | psx::gpu::kOpDepthParity),
            psx::gpu::kOpDepthTested | psx::gpu::kOpDepthMode1)
      << "mode 1 opens no group";
  for (std::size_t i = 2; i < 8; i += 2) {
    EXPECT_NE(p.ops[i][0] & psx::gpu::kOpStencilled, 0u);
    EXPECT_EQ(p.ops[i][0] & psx::gpu::kOpDepthParity, 0u);
  }
  EXPECT_EQ(p.ops[3][psx::gpu::kOpDepthModel], 1u);
  EXPECT_EQ(p.ops[5][psx::gpu::kOpDepthModel], 2u);
  EXPECT_EQ(p.ops[7][psx::gpu::kOpDepthModel], 1u);
  for (std::size_t i = 8; i < 11; ++i) {
    EXPECT_EQ(p.ops[i][0] & psx::gpu::kOpDepthTested, 0u) << "no model key, semi-transparent, or no mark";
  }

  // With 128 distinct models the ids run up to 127, and the 128th model wraps back to id 1.
  FrameRecord many = recordOf({});
  for (std::uint32_t model = 1; model <= 128; ++model) many.append(placed(triangle, 0x3000, model));
  const RecordRasterPlan& wrapped = plan(many, 1, {}, std::nullopt, &marks);
  EXPECT_EQ(wrapped.ops[2 * 126 + 1][psx::gpu::kOpDepthModel], 127u);
  EXPECT_EQ(wrapped.ops[2 * 127 + 1][psx::gpu::kOpDepthModel], 1u);
}

// The plan's counts appear in the log: the sprite's quad plus the two pixels of the one-pixel line
// make 3 quads. A whole-VRAM upload logs as record 0.
TEST_F(Planner, LogsEachPlan) {
  test_support::LogCapture capture;
  quorin::enable_channel("record_plan", true);
  plan(recordOf({sprite(0, 0, 2, 2), line({0, 0}, {1, 0})}, 9), 2);
  std::vector<std::uint16_t> vram(1024 * 512);
  planner.planVramUpload(vram, 1, {});
  quorin::enable_channel("record_plan", false);
  EXPECT_EQ(
      capture.bodies(),
      (std::vector<std::string>{"[record_plan] record 9 scale 2: 2 ops, 3 quads, 1 batches, 0 depth groups, 1 lines",
                                "[record_plan] record 0 scale 1: 1 ops, 1 quads, 1 batches, 0 depth groups, 0 lines"}));
}

// A triangle one row tall whose v is constant along x and falls downwards
// gets its lower row's v pulled to the upper row's minus one, at any scale.
TEST(RecordTriangle, AdjustsTheVOfOneRowTrianglesAsTheConsoleDoes) {
  using psx::gpu::Triangle;
  // Fields are x, y, u and v. The third vertex lies one console row, scale screen rows, below the
  // other two. Its v of 10 is replaced by 19, the upper row's 20 minus 1.
  for (const std::int32_t scale : {1, 3}) {
    SCOPED_TRACE(scale);
    Triangle t{{{0, 0, 0, 20}, {20 * scale, 0, 20, 20}, {10 * scale, scale, 10, 10}}};
    const psx::gpu::UvOffsets offsets = psx::gpu::adjustUv(t, scale);
    EXPECT_EQ(t[2].v, 19);
    EXPECT_EQ(t[0].v, 20);
    EXPECT_EQ(t[1].v, 20);
    EXPECT_FALSE(offsets.u);
    EXPECT_TRUE(offsets.v) << "v runs backwards down the screen";

    Triangle rising{{{0, 0, 0, 10}, {20 * scale, 0, 20, 10}, {10 * scale, scale, 10, 20}}};
    psx::gpu::adjustUv(rising, scale);
    EXPECT_EQ(rising[2].v, 20) << "v rising downwards stays";
    Triangle tall{{{0, 0, 0, 20}, {20 * scale, 0, 20, 20}, {10 * scale, 2 * scale, 10, 10}}};
    psx::gpu::adjustUv(tall, scale);
    EXPECT_EQ(tall[2].v, 10) << "two rows tall stays";
  }
}

TEST(RecordTriangle, WalksRefuseWhatTheConsoleRefusesAtEveryScale) {
  using psx::gpu::Triangle;
  // Vertex coordinates are multiplied by the scale, so the 1023-column and 511-row limits hold in
  // console pixels at every scale.
  for (const std::int32_t scale : {1, 2, 5}) {
    SCOPED_TRACE(scale);
    const auto tri = [scale](std::int32_t x1, std::int32_t y1) {
      return Triangle{{{0, 0}, {x1 * scale, y1 * scale}, {0, 20 * scale}}};
    };
    EXPECT_TRUE(psx::gpu::walkTriangle(tri(1023, 10), scale));
    EXPECT_FALSE(psx::gpu::walkTriangle(tri(1024, 10), scale));
    EXPECT_TRUE(psx::gpu::walkTriangle(Triangle{{{0, 0}, {10 * scale, 511 * scale}, {20 * scale, 0}}}, scale));
    EXPECT_FALSE(psx::gpu::walkTriangle(Triangle{{{0, 0}, {10 * scale, 512 * scale}, {20 * scale, 0}}}, scale));
  }
}

// Rows past the 11-bit edge land at the top again, with the attributes of
// the rows they were walked at.
TEST(RecordTriangle, RowsWrapAtElevenBits) {
  // The two top vertices share row 2040, so the upper part is empty. The lower part's rows are
  // corrected by -2048 to -8..12. At row 0, which is 8 of 20 rows down, the right edge has moved
  // from 40 toward 0 by 40 times 8/20, which gives 24.
  const auto walk = psx::gpu::walkTriangle({{{0, 2040}, {40, 2040}, {0, 2060}}}, 1);
  ASSERT_TRUE(walk);
  const psx::gpu::TrianglePart& upper = walk->parts[0];
  const psx::gpu::TrianglePart& lower = walk->parts[1];
  EXPECT_TRUE(upper.empty());
  EXPECT_EQ(lower.correction, -2048);
  EXPECT_EQ(lower.first, -8);
  EXPECT_EQ(lower.end, 12);
  EXPECT_EQ(lower.leftAt(0), 0);
  EXPECT_EQ(lower.rightAt(0), 24);
}

// Loaded records may hold any values. Whatever they hold, plans stay
// whole: every quad names an operation, batches cover the quad lists in
// order, and nothing reads or writes out of bounds (the sanitizer build).
TEST_F(Planner, PlansAnyRecordWhole) {
  gp0_stream::Rng rng(17);
  // Values are drawn from the full 32-bit range, from ±2048, from the two extremes, and from a
  // span just around VRAM's size.
  const auto any = [&rng]() -> std::int32_t {
    switch (rng.below(6)) {
      case 0: return static_cast<std::int32_t>(rng.next()) * (rng.chance(50) ? 1 : -1);
      case 1: return static_cast<std::int32_t>(rng.below(4096)) - 2048;
      case 2: return static_cast<std::int32_t>(rng.below(2)) ? INT32_MAX : INT32_MIN;
      default: return static_cast<std::int32_t>(rng.below(1100)) - 40;
    }
  };
  // Fractions are 0 seven times in ten, otherwise a value in -2..2. They also fill vertex depths,
  // so some depths are 0.
  const auto fraction = [&rng] { return rng.chance(70) ? 0.0f : static_cast<float>(rng.below(400)) / 100.0f - 2.0f; };
  psx::present::DepthTest marks;
  marks.marks = {{1, 0, 1.0f, 0}, {2, 1, 0.0f, 0}, {3, 2, 0.0f, 0}};
  for (int round = 0; round < 150; ++round) {
    SCOPED_TRACE(round);
    FrameRecord record = recordOf({});
    for (int e = 0; e < 12; ++e) {
      switch (rng.below(5)) {
        case 0: {
          DrawPrimitive p{.kind = static_cast<PrimitiveKind>(rng.below(3)),
                          .vertexCount = static_cast<std::int32_t>(1 + rng.below(4))};
          p.textured = rng.chance(50);
          p.gouraud = rng.chance(50);
          p.semiTransparent = rng.chance(30);
          p.flipX = rng.chance(20);
          p.width = any();
          p.height = any();
          for (RecordVertex& v : p.vertices) {
            v = RecordVertex{.x = any(),
                             .y = any(),
                             .u = static_cast<std::uint8_t>(rng.next()),
                             .v = static_cast<std::uint8_t>(rng.next()),
                             .subPixelX = fraction(),
                             .subPixelY = fraction(),
                             .depth = fraction(),
                             .tag = rng.below(3)};
          }
          p.state = {any(), any(), any(), any(), any(), any(), any(),          any(),         any(),
                     any(), any(), any(), any(), any(), any(), rng.chance(50), rng.chance(50)};
          p.placingSite = rng.below(4);
          p.uiLayer = rng.chance(50);
          record.append(p);
          break;
        }
        case 1: record.append(psx::present::VramFill{any(), any(), any(), any(), 0x1234, any()}); break;
        case 2:
          record.append(psx::present::VramCopy{.sourceX = any(),
                                               .sourceY = any(),
                                               .destinationX = any(),
                                               .destinationY = any(),
                                               .width = any(),
                                               .height = any(),
                                               .maskCheck = rng.chance(50),
                                               .destinationSubPixelX = fraction()});
          break;
        case 3:
          // Masking with 63 keeps the upload's width and height in 0..63 even for negative draws.
          record.append(psx::present::VramUpload{any(), any(), any() & 63, any() & 63, false, false, 0, 0});
          break;
        default:
          record.append(psx::present::ReadBackTexture{any(), any(), any(), any(), any(), any(), any(), any(), any()});
          break;
      }
    }
    RecordCanvas margin = marginCanvas();
    const std::vector<RecordCanvas> canvasList = {
        rng.chance(50) ? margin : psx::gpu::cropCanvas({0, 16, 320, 256}, 1, 2, 2), margin};
    for (const std::int32_t scale : {1, 3}) {
      // An empty carried read-back is passed each time, so its handling is exercised along with
      // the random entries.
      const RecordRasterPlan& p = plan(record, scale, canvasList, RecordReadBack{}, &marks);
      for (std::size_t plane = 0; plane < 3; ++plane) {
        // Quad lists are checked per plane: every quad names an existing op, and the batches tile
        // the list from 0 to its end, each beginning where the last ended.
        for (const RecordQuad& q : p.quads[plane]) ASSERT_LT(q.info[0], p.ops.size());
        std::uint32_t next = 0;
        for (const RecordBatch& batch : p.batches) {
          ASSERT_EQ(batch.planes[plane].begin, next);
          next = batch.planes[plane].end;
        }
        ASSERT_EQ(next, p.quads[plane].size());
      }
    }
  }
}

}  // namespace
