#include "msdf/font_outline.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace {

// The outline text's face as the bootstrap installs it; without it (the
// registry could not be reached) there is nothing here to test.
const std::string kFredoka = std::string(ZOLTE_FONT_DIR) + "/Fredoka.ttf";
constexpr const char* kStaticFace = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

msdf::Bounds contourBounds(const msdf::Contour& contour) {
  msdf::Bounds b{1e9, 1e9, -1e9, -1e9};
  for (const msdf::Edge& edge : contour.edges) edge.bound(b.left, b.bottom, b.right, b.top);
  return b;
}

double area(const msdf::Bounds& b) { return (b.right - b.left) * (b.top - b.bottom); }

// The weight axis of the variable face: the heavier the weight, the thicker
// the stroke, so the O's counter (its inner contour) shrinks.
TEST(FontOutline, TheWeightAxisThickensTheStrokes) {
  if (!std::filesystem::exists(kFredoka)) GTEST_SKIP() << kFredoka << " is not installed (the bootstrap fetches it)";
  msdf::FontLibrary library;
  std::string error;
  std::optional<double> counter;
  for (const double weight : {500.0, 700.0}) {
    SCOPED_TRACE(weight);
    std::unique_ptr<msdf::Font> font = msdf::Font::load(library, kFredoka, error);
    ASSERT_NE(font, nullptr) << error;
    ASSERT_TRUE(font->setWeight(weight, error)) << error;
    const std::optional<msdf::Shape> o = font->glyph('O', error);
    ASSERT_TRUE(o) << error;
    ASSERT_EQ(o->contours.size(), 2u) << "an outer and an inner contour";
    const double inner = std::min(area(contourBounds(o->contours[0])), area(contourBounds(o->contours[1])));
    if (counter) {
      EXPECT_LT(inner, *counter * 0.95) << "the bolder O has the smaller counter";
    }
    counter = inner;
  }
}

TEST(FontOutline, OnlyAVariableFaceTakesAWeight) {
  msdf::FontLibrary library;
  std::string error;
  std::unique_ptr<msdf::Font> fixed = msdf::Font::load(library, kStaticFace, error);
  ASSERT_NE(fixed, nullptr) << error;
  EXPECT_FALSE(fixed->setWeight(700, error));
  EXPECT_FALSE(error.empty());
  if (!std::filesystem::exists(kFredoka)) GTEST_SKIP() << kFredoka << " is not installed (the bootstrap fetches it)";
  std::unique_ptr<msdf::Font> variable = msdf::Font::load(library, kFredoka, error);
  ASSERT_NE(variable, nullptr) << error;
  EXPECT_TRUE(variable->setWeight(600, error)) << error;
}

}  // namespace
