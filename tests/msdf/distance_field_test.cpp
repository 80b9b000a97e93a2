/*
 * Checks multi-channel signed distance fields, built from a DejaVu Sans glyph, against FreeType's
 * own rasterisation of the same glyph. For each glyph and size, place fits the outline into the
 * field with a three-pixel pad. makeField runs the generation and correction steps in order.
 * freetypeCoverage renders the outline through the same projection at four times the resolution.
 * The test needs every field pixel that FreeType covers wholly to read as inside. The upsampled
 * field and FreeType's coverage, each cut at one half, must also agree on at least 97% of their
 * union.
 */
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "msdf/distance_field.h"
#include "msdf/edge_colouring.h"
#include "msdf/font_outline.h"

namespace {

constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr int kPad = 3;
constexpr int kUp = 4;  // reconstruction pixels per field pixel

struct Placed {
  msdf::Projection projection;
  double range = 0;
};

// The glyph's bounds fitted into the field with a margin, as a square scale.
Placed place(const msdf::Shape& shape, int width, int height) {
  const msdf::Bounds b = shape.bounds();
  // Uses the smaller of the two fits so the glyph keeps its aspect. A glyph 0.6 wide and 0.7 high
  // in a 32 × 32 field gets min(26 / 0.6, 26 / 0.7) ≈ 37.1.
  const double scale = std::min((width - 2 * kPad) / (b.right - b.left), (height - 2 * kPad) / (b.top - b.bottom));
  Placed placed;
  placed.projection.scale = {scale, scale};
  // After translating and scaling, the left and bottom bounds land kPad pixels in from the edge.
  placed.projection.translate = {kPad / scale - b.left, kPad / scale - b.bottom};
  // The distance range spans four field pixels in shape units.
  placed.range = 4 / scale;
  return placed;
}

msdf::FieldBitmap makeField(msdf::Shape shape, int width, int height, const Placed& placed) {
  // The shape is taken by value, so normalising and colouring leave the caller's copy unchanged.
  shape.normalize();
  msdf::colourEdges(shape, 3.0, 0);
  msdf::FieldBitmap field(width, height);
  msdf::generateField(field, shape, placed.projection, placed.range);
  msdf::correctSigns(field, shape, placed.projection);
  msdf::correctClashes(field, placed.projection, placed.range);
  return field;
}

// FreeType's own anti-aliased coverage of the glyph at kUp times the field's
// resolution, rows from the bottom.
std::vector<std::uint8_t> freetypeCoverage(std::uint32_t codePoint, int width, int height, const Placed& placed) {
  FT_Library library = nullptr;
  EXPECT_EQ(FT_Init_FreeType(&library), 0);
  FT_Face face = nullptr;
  EXPECT_EQ(FT_New_Face(library, kDejaVu, 0, &face), 0);
  EXPECT_EQ(FT_Load_Glyph(face, FT_Get_Char_Index(face, codePoint), FT_LOAD_NO_SCALE), 0);
  FT_Outline& outline = face->glyph->outline;
  // The unscaled points are in font units. They are divided by units_per_EM, run through the same
  // projection as the field, scaled by kUp and stored in FreeType's 26.6 fixed point, which is the
  // factor of 64.
  const double unit = 1.0 / face->units_per_EM;
  for (int i = 0; i < outline.n_points; ++i) {
    FT_Vector& v = outline.points[i];
    const double x = (v.x * unit + placed.projection.translate.x) * placed.projection.scale.x * kUp;
    const double y = (v.y * unit + placed.projection.translate.y) * placed.projection.scale.y * kUp;
    v.x = std::lround(x * 64);
    v.y = std::lround(y * 64);
  }
  const int w = width * kUp;
  const int h = height * kUp;
  std::vector<std::uint8_t> top(static_cast<std::size_t>(w) * h, 0);
  FT_Bitmap bitmap{};
  bitmap.rows = static_cast<unsigned>(h);
  bitmap.width = static_cast<unsigned>(w);
  // A positive pitch makes the first row in memory the top row.
  bitmap.pitch = w;
  bitmap.buffer = top.data();
  bitmap.num_grays = 256;
  bitmap.pixel_mode = FT_PIXEL_MODE_GRAY;
  EXPECT_EQ(FT_Outline_Get_Bitmap(library, &outline, &bitmap), 0);
  FT_Done_Face(face);
  FT_Done_FreeType(library);
  std::vector<std::uint8_t> bottomUp(top.size());
  // Flips the rows so index y counts from the bottom, like the field.
  for (int y = 0; y < h; ++y) std::copy_n(&top[static_cast<std::size_t>(h - 1 - y) * w], w, &bottomUp[y * w]);
  return bottomUp;
}

// The median of the bilinearly filtered field at a point in field pixels.
float sampleMedian(const msdf::FieldBitmap& field, double x, double y) {
  // Field samples sit at pixel centres, hence the half-pixel shift. At the right edge x = width −
  // 1, x0 is capped at width − 2 and fx becomes 1.
  x = std::clamp(x - 0.5, 0.0, field.width - 1.0);
  y = std::clamp(y - 0.5, 0.0, field.height - 1.0);
  const int x0 = std::min(static_cast<int>(x), field.width - 2);
  const int y0 = std::min(static_cast<int>(y), field.height - 2);
  const double fx = x - x0;
  const double fy = y - y0;
  float rgb[3];
  for (int c = 0; c < 3; ++c) {
    // Row y0 + 1 lies above y0, since field rows count upward.
    const double top = field.at(x0, y0 + 1)[c] * (1 - fx) + field.at(x0 + 1, y0 + 1)[c] * fx;
    const double bottom = field.at(x0, y0)[c] * (1 - fx) + field.at(x0 + 1, y0)[c] * fx;
    rgb[c] = static_cast<float>(bottom * (1 - fy) + top * fy);
  }
  // Filters each channel first, then takes the median of the three filtered values.
  return msdf::median(rgb);
}

struct Case {
  char32_t codePoint;
  int width;
  int height;
};

class DistanceFieldQuality : public testing::TestWithParam<Case> {};

TEST_P(DistanceFieldQuality, ReconstructsFreeTypesGlyph) {
  const Case c = GetParam();
  msdf::FontLibrary library;
  std::string error;
  const auto font = msdf::Font::load(library, kDejaVu, error);
  ASSERT_NE(font, nullptr) << error;
  const auto shape = font->glyph(c.codePoint, error);
  ASSERT_TRUE(shape) << error;
  const Placed placed = place(*shape, c.width, c.height);
  const msdf::FieldBitmap field = makeField(*shape, c.width, c.height, placed);
  const std::vector<std::uint8_t> coverage = freetypeCoverage(c.codePoint, c.width, c.height, placed);
  const int w = c.width * kUp;

  // Every field pixel that FreeType covers wholly lies inside by the field.
  int insideChecked = 0;
  for (int y = 0; y < c.height; ++y) {
    for (int x = 0; x < c.width; ++x) {
      bool covered = true;
      for (int sy = 0; sy < kUp && covered; ++sy) {
        // Checks the kUp × kUp block of coverage pixels under field pixel (x, y); any value short
        // of 255 skips it.
        for (int sx = 0; sx < kUp && covered; ++sx) covered = coverage[(y * kUp + sy) * w + x * kUp + sx] == 255;
      }
      if (!covered) continue;
      ++insideChecked;
      EXPECT_GE(msdf::median(field.at(x, y)), 0.5f) << fmt::format("field pixel ({}, {})", x, y);
    }
  }
  // At least one pixel must qualify, or the inside check would prove nothing.
  EXPECT_GT(insideChecked, 0);

  int both = 0;
  int either = 0;
  for (int y = 0; y < c.height * kUp; ++y) {
    for (int x = 0; x < w; ++x) {
      // Samples the field at each reconstruction pixel's centre, given in field pixels.
      const bool byField = sampleMedian(field, (x + 0.5) / kUp, (y + 0.5) / kUp) >= 0.5f;
      const bool byFreeType = coverage[y * w + x] >= 128;
      both += byField && byFreeType ? 1 : 0;
      either += byField || byFreeType ? 1 : 0;
    }
  }
  ASSERT_GT(either, 0);
  // The ratio is intersection over union of the two inside sets.
  EXPECT_GE(static_cast<double>(both) / either, 0.97)
      << fmt::format("U+{:04X}", static_cast<std::uint32_t>(c.codePoint));
}

// Sizes range from 20 × 28 to 96 × 96 and include non-square fields.
INSTANTIATE_TEST_SUITE_P(DejaVuGlyphs, DistanceFieldQuality,
                         testing::Values(Case{U'A', 32, 32}, Case{U'g', 32, 40}, Case{U'@', 48, 48}, Case{U'e', 24, 24},
                                         Case{U'8', 48, 36}, Case{U'W', 64, 48}, Case{U'&', 40, 40},
                                         Case{U'%', 64, 64}, Case{U'k', 20, 28}, Case{U'M', 96, 96}));

}  // namespace
