#include "runtime/psx/gpu/texture_feedback.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <vector>

#include "runtime/psx/platform/blob.h"

namespace {

using psx::gpu::RecordRect;
using psx::gpu::TextureFeedback;
using psx::present::DrawPrimitive;
using psx::present::PrimitiveKind;
using psx::present::RecordDrawState;

RecordDrawState page(std::int32_t x, std::int32_t y, std::int32_t mode) {
  RecordDrawState state;
  state.pageX = x;
  state.pageY = y;
  state.textureMode = mode;
  state.areaRight = 1023;
  state.areaBottom = 511;
  return state;
}

// A textured sprite of w x h at (x, y) sampling from (u, v).
DrawPrimitive sprite(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, std::uint8_t u, std::uint8_t v,
                     const RecordDrawState& state) {
  DrawPrimitive primitive;
  primitive.kind = PrimitiveKind::kSprite;
  primitive.vertexCount = 1;
  primitive.textured = true;
  primitive.width = w;
  primitive.height = h;
  primitive.vertices[0].x = x;
  primitive.vertices[0].y = y;
  primitive.vertices[0].u = u;
  primitive.vertices[0].v = v;
  primitive.state = state;
  return primitive;
}

// A textured triangle far from the texture, sampling u first..last on row v.
DrawPrimitive triangle(std::uint8_t first, std::uint8_t last, std::uint8_t v, const RecordDrawState& state) {
  DrawPrimitive primitive;
  primitive.vertexCount = 3;
  primitive.textured = true;
  primitive.state = state;
  const std::uint8_t us[] = {first, last, first};
  for (int i = 0; i < 3; ++i) {
    primitive.vertices[i] = {.x = 500 + 4 * i, .y = 400 + 2 * i, .u = us[i], .v = v};
  }
  return primitive;
}

TEST(TextureFeedback, ASpriteSamplingAFillIsReported) {
  const RecordDrawState state = page(0, 0, 0);
  TextureFeedback feedback;
  feedback.texturePage(state, false);
  feedback.written({0, 0, 16, 16});
  // 4-bit texels 0..15 of rows 0..15 are halfword columns 0..3.
  EXPECT_TRUE(feedback.drawn(sprite(100, 100, 16, 16, 0, 0, state)));
  // A new page forgets what was drawn.
  const RecordDrawState other = page(64, 0, 0);
  feedback.texturePage(other, false);
  EXPECT_FALSE(feedback.drawn(sprite(100, 100, 16, 16, 0, 0, state)));
  // So do a change between 4-bit and deeper texels and of texture disable,
  // but not one between 8-bit and 15-bit.
  feedback.written({0, 0, 16, 16});
  feedback.texturePage(page(64, 0, 1), false);
  feedback.written({0, 0, 16, 16});
  feedback.texturePage(page(64, 0, 2), false);
  EXPECT_TRUE(feedback.overlapsSampled(sprite(0, 0, 4, 4, 0, 0, state)));
  feedback.texturePage(page(64, 0, 2), true);
  EXPECT_FALSE(feedback.overlapsSampled(sprite(0, 0, 4, 4, 0, 0, state)));
}

TEST(TextureFeedback, SampledRangesFollowTheTexelBox) {
  struct Case {
    const char* what;
    DrawPrimitive primitive;
    RecordRect marked;
    bool sampled;
  };
  const RecordDrawState direct = page(0, 0, 2);
  RecordDrawState windowed = direct;
  windowed.windowMaskX = 1;
  const Case cases[] = {
      // A polygon sampling u 10..20 tests texels 9..21.
      {"polygon, texel 9", triangle(10, 20, 0, direct), {9, 0, 10, 1}, true},
      {"polygon, texel 21", triangle(10, 20, 0, direct), {21, 0, 22, 1}, true},
      {"polygon, texel 22", triangle(10, 20, 0, direct), {22, 0, 23, 1}, false},
      {"polygon, texel 8", triangle(10, 20, 0, direct), {8, 0, 9, 1}, false},
      {"polygon, another row", triangle(10, 20, 0, direct), {10, 2, 11, 3}, false},
      {"polygon in a texture window", triangle(10, 20, 0, windowed), {200, 0, 201, 1}, true},
      // A 16-wide sprite at u 250 runs past the page: the whole page counts.
      {"sprite past the page", sprite(0, 400, 16, 1, 250, 0, direct), {0, 0, 1, 1}, true},
      {"sprite within the page", sprite(0, 400, 16, 1, 200, 0, direct), {0, 0, 1, 1}, false},
      // 15-bit texels from page x 960 run to column 1216, wrapping to 0..191.
      {"wrapped page", triangle(200, 255, 3, page(960, 0, 2)), {100, 3, 101, 4}, true},
      {"wrapped page, past the run", triangle(200, 255, 3, page(960, 0, 2)), {192, 3, 193, 4}, false},
      // Rows wrap at 512 from a page at row 256.
      {"rows", triangle(0, 1, 255, page(0, 256, 2)), {0, 511, 1, 512}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TextureFeedback feedback;
    feedback.texturePage(c.primitive.state, false);
    feedback.written(c.marked);
    EXPECT_EQ(feedback.overlapsSampled(c.primitive), c.sampled);
  }
}

TEST(TextureFeedback, APrimitiveSamplingWhatItDrawsIsReported) {
  const RecordDrawState state = page(0, 0, 2);
  TextureFeedback feedback;
  feedback.texturePage(state, false);
  EXPECT_TRUE(feedback.drawn(sprite(0, 0, 8, 8, 0, 0, state)));
  DrawPrimitive untextured = sprite(0, 0, 8, 8, 0, 0, state);
  untextured.textured = false;
  EXPECT_FALSE(feedback.drawn(untextured));
  // What it drew stays marked for the next primitive.
  EXPECT_TRUE(feedback.overlapsSampled(sprite(100, 100, 1, 1, 7, 7, state)));
  EXPECT_FALSE(feedback.overlapsSampled(sprite(100, 100, 1, 1, 8, 8, state)));
  feedback.invalidate();
  EXPECT_FALSE(feedback.overlapsSampled(sprite(100, 100, 1, 1, 7, 7, state)));
}

// drawn keeps the reach of the page it was last asked about; in a run of
// primitives on changing pages and modes it must answer as marking and then
// asking overlapsSampled does.
TEST(TextureFeedback, DrawnAnswersAsOverlapsSampledAcrossPagesAndModes) {
  struct Step {
    const char* what;
    DrawPrimitive primitive;
    bool sampled;
  };
  // The triangles sample rows 0 and 1 of their page; each sprite draws one
  // pixel of row 0 and samples the page's last texel.
  const auto at = [](std::int32_t x, const RecordDrawState& state) { return sprite(x, 0, 1, 1, 255, 255, state); };
  const Step steps[] = {
      {"page 0, 4-bit, nothing marked near it", triangle(0, 15, 0, page(0, 0, 0)), false},
      {"a mark at column 642", at(642, page(0, 0, 0)), false},
      {"page 640, 4-bit, columns 640..644", triangle(0, 15, 0, page(640, 0, 0)), true},
      {"the same page 15-bit, columns 640..656", triangle(0, 15, 0, page(640, 0, 2)), true},
      {"page 576, 8-bit, reaching the marked word but not the mark", triangle(0, 15, 0, page(576, 0, 1)), false},
      {"a mark at column 3", at(3, page(576, 0, 1)), false},
      {"page 0 again, now marked", triangle(0, 15, 0, page(0, 0, 0)), true},
      {"page 960, 4-bit, an unmarked word", triangle(60, 80, 0, page(960, 0, 0)), false},
      {"the same page 15-bit, wrapping to columns 0..17", triangle(60, 80, 0, page(960, 0, 2)), true},
      {"a mode past 15-bit", triangle(0, 15, 0, page(0, 0, 3)), true},
      {"a page left of VRAM", triangle(0, 15, 0, page(-64, 0, 0)), false},
  };
  TextureFeedback fast;
  TextureFeedback reference;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    reference.written(psx::gpu::drawBounds(step.primitive));
    EXPECT_EQ(reference.overlapsSampled(step.primitive), step.sampled);
    EXPECT_EQ(fast.drawn(step.primitive), step.sampled);
  }
}

TEST(TextureFeedback, InvalidateAllReportsEveryTexturedPrimitive) {
  const RecordDrawState state = page(512, 256, 0);
  TextureFeedback feedback;
  feedback.texturePage(state, false);
  feedback.invalidateAll();
  EXPECT_TRUE(feedback.overlapsSampled(triangle(0, 3, 0, state)));
  DrawPrimitive untextured = triangle(0, 3, 0, state);
  untextured.textured = false;
  EXPECT_FALSE(feedback.drawn(untextured));
  feedback.invalidate();
  EXPECT_FALSE(feedback.overlapsSampled(triangle(0, 3, 0, state)));
}

TEST(TextureFeedback, MarksClipToVramAndTestsWrapAtTheEdge) {
  TextureFeedback feedback;
  feedback.written({-10, -10, 3, 2});
  feedback.written({1020, 511, 1100, 600});
  feedback.written({50, 50, 50, 60});  // empty
  EXPECT_TRUE(feedback.testWrapped(0, {0, 1}));
  EXPECT_TRUE(feedback.testWrapped(1, {2, 3}));
  EXPECT_FALSE(feedback.testWrapped(2, {0, 1024}));
  EXPECT_TRUE(feedback.testWrapped(511, {1023, 1024}));
  EXPECT_TRUE(feedback.testWrapped(0, {1030, 1025})) << "only the wrapped part [0, 1) is in reach";
  EXPECT_FALSE(feedback.testWrapped(1, {1000, 1024}));
  EXPECT_TRUE(feedback.testWrapped(1, {1000, 1025}));
  EXPECT_TRUE(feedback.testWrapped(1, {1000, 5000})) << "the wrapped part ends at 1024";
  EXPECT_FALSE(feedback.testWrapped(50, {0, 1024}));
  // A mark across many words of a row.
  feedback.written({60, 100, 700, 101});
  for (const std::int32_t column : {60, 63, 64, 127, 128, 699}) {
    SCOPED_TRACE(column);
    EXPECT_TRUE(feedback.testWrapped(100, {column, column + 1}));
  }
  EXPECT_FALSE(feedback.testWrapped(100, {59, 60}));
  EXPECT_FALSE(feedback.testWrapped(100, {700, 701}));
}

std::vector<std::uint8_t> saved(const TextureFeedback& feedback) {
  psx::platform::BlobWriter writer;
  feedback.save(writer);
  return writer.take();
}

TEST(TextureFeedback, SavedMapsLoadBack) {
  const RecordDrawState state = page(128, 256, 1);
  TextureFeedback feedback;
  feedback.texturePage(state, true);
  feedback.written({300, 200, 340, 230});
  feedback.written({64, 1, 65, 2});
  const std::vector<std::uint8_t> bytes = saved(feedback);
  ASSERT_EQ(bytes.size(), 4u + 65536 + 4 + 64 + 10);
  // Row-major, sixteen words a row, each low byte first.
  EXPECT_EQ(bytes[4 + (1 * 16 + 1) * 8], 1);
  EXPECT_EQ(bytes[4 + 65536 + 4], 0b10);

  TextureFeedback loaded;
  psx::platform::BlobReader reader(bytes);
  ASSERT_TRUE(loaded.load(reader));
  EXPECT_EQ(reader.remaining(), 0u);
  EXPECT_EQ(saved(loaded), bytes);
  EXPECT_TRUE(loaded.testWrapped(229, {339, 340}));
  // The page key came back too: the same page keeps the marks.
  loaded.texturePage(state, true);
  EXPECT_TRUE(loaded.testWrapped(229, {339, 340}));
}

TEST(TextureFeedback, MalformedSavedMapsAreRefused) {
  const std::vector<std::uint8_t> good = saved(TextureFeedback{});
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<std::uint8_t> shortMap = good;
  shortMap[0] = 0xFF;  // 65,535 bytes announced
  shortMap[1] = 0xFF;
  shortMap[2] = 0x00;
  std::vector<std::uint8_t> rowLength = good;
  rowLength[4 + 65536] = 63;
  const Case cases[] = {
      {"a map length of 65535", shortMap},
      {"a row-bits length of 63", rowLength},
      {"a map cut short", {good.begin(), good.begin() + 1000}},
      {"row bits cut short", {good.begin(), good.begin() + 4 + 65536 + 4 + 10}},
      {"the page key cut short", {good.begin(), good.end() - 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A heap copy of exactly the bytes, so a read past them shows.
    const std::vector<std::uint8_t> bytes = c.bytes;
    psx::platform::BlobReader reader(bytes);
    TextureFeedback feedback;
    EXPECT_FALSE(feedback.load(reader));
    EXPECT_FALSE(reader.ok());
  }
}

TEST(TextureFeedback, LoadedRowsWithoutTheirBitHoldNothing) {
  TextureFeedback feedback;
  feedback.written({0, 5, 16, 6});
  std::vector<std::uint8_t> bytes = saved(feedback);
  bytes[4 + 65536 + 4] = 0;  // row 5's bit
  TextureFeedback loaded;
  psx::platform::BlobReader reader(bytes);
  ASSERT_TRUE(loaded.load(reader));
  loaded.written({0, 5, 1, 6});
  EXPECT_FALSE(loaded.testWrapped(5, {1, 16})) << "the stale marks of row 5 were dropped";
}

}  // namespace
