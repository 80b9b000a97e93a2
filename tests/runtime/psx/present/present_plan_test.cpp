// The present plan: the letterbox and crop arithmetic, the source rectangle
// the present shader reads and the columns it leaves black.
#include "runtime/psx/present/present_plan.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

using psx::present::PresentInputs;
using psx::present::PresentPlan;
using psx::present::planPresent;

// Fills only the sink size and the display rectangle; nativeWidth starts equal to the display
// width, so a case widens the picture only by lowering nativeWidth afterwards, as wide does with
// 426 columns over 320.
PresentInputs display(std::int32_t sinkWidth, std::int32_t sinkHeight, std::int32_t x, std::int32_t y,
                      std::int32_t width, std::int32_t height) {
  PresentInputs in;
  in.sinkWidth = sinkWidth;
  in.sinkHeight = sinkHeight;
  in.displayX = x;
  in.displayY = y;
  in.displayWidth = width;
  in.displayHeight = height;
  in.nativeWidth = width;
  return in;
}

// Each case gives the expected viewport as x, y, width and height, then the three uniform quads.
// In the first case a 4:3 picture in 1920 x 1080 keeps the full height, so its width is 1080 * 4 /
// 3 = 1440 and it sits (1920 - 1440) / 2 = 240 from the left. In every case fmt's second and third
// entries are the display's first source row and the row past its last, such as 16 and 16 + 240 =
// 256.
TEST(PresentPlan, FitsAndCropsThePicture) {
  struct Case {
    std::string name;
    PresentInputs in;
    std::array<std::int32_t, 4> viewport;
    std::array<std::int32_t, 4> disp;
    std::array<std::int32_t, 4> fmt;
    std::array<std::int32_t, 4> cols;
  };
  // Widened to 16:9, the picture is 1080 * 426 / 240 = 1917 columns wide, leaving (1920 - 1917) /
  // 2 = 1 column of margin on the left after integer division.
  PresentInputs wide = display(1920, 1080, 0, 0, 426, 240);
  wide.nativeWidth = 320;
  // A pane fills the sink and crops instead of boxing. A 4:3 view of a 16:9 picture keeps 3/4 of
  // its 426 columns, expected as 320 starting at (426 - 320) / 2 = 53.
  PresentInputs widePane = display(640, 480, 0, 0, 426, 240);
  widePane.nativeWidth = 320;
  widePane.toPane = true;
  // A 2:3 pane keeps (2/3) / (4/3) = 1/2 of the 320 columns, so 160 of them from column 80.
  PresentInputs tallPane = display(400, 600, 0, 0, 320, 240);
  tallPane.toPane = true;
  // A 4:1 pane keeps (4/3) / 4 = 1/3 of the 240 rows, so 80 rows from row 80, which lies below the
  // display's top at 16 and gives 96.
  PresentInputs wideSinkPane = display(1920, 480, 0, 16, 320, 240);
  wideSinkPane.toPane = true;
  PresentInputs rgb24At0 = display(640, 480, 0, 0, 320, 240);
  rgb24At0.rgb24 = true;
  // In 24-bit colour the expected source x is doubled from 10 to 20, and the column bounds become
  // 20 to 340.
  PresentInputs rgb24At10 = display(640, 480, 10, 0, 320, 240);
  rgb24At10.rgb24 = true;
  // columnCount narrows only the drawn columns: the viewport stays widened, and the columns from
  // 320 to 426 are left black.
  PresentInputs narrowPicture = display(1920, 1080, 0, 0, 426, 240);
  narrowPicture.nativeWidth = 320;
  narrowPicture.columnCount = 320;
  PresentInputs nativePicture = display(1920, 1080, 0, 0, 426, 240);
  nativePicture.nativeWidth = 320;
  nativePicture.nativePictureWidth = 320;
  // At scale 3 every source figure is tripled: 64 * 3 = 192, 8 * 3 = 24 and 320 * 3 = 960. The
  // columns run from 192 + 4 * 3 = 204 to 204 + 300 * 3 = 1104, and fmt's first entry stays 0
  // despite rgb24.
  PresentInputs canvas = display(1920, 1080, 64, 8, 320, 240);
  canvas.sourceScale = 3;
  canvas.rgb24 = true;
  canvas.firstColumn = 4;
  canvas.columnCount = 300;
  // The band of 224 scanout rows that starts at row 8 is expected as a source y of -8 and a height
  // of 224.
  PresentInputs scanout = display(1920, 1080, 0, 0, 320, 240);
  scanout.scanoutRows = 224;
  scanout.firstScanoutRow = 8;
  PresentInputs ownAspect = display(1000, 1000, 0, 0, 320, 240);
  ownAspect.aspectWidth = 2;
  ownAspect.aspectHeight = 1;
  // A square pane on a 4:3 picture keeps 3/4 of its 1024 columns, so 768 of them from (1024 - 768)
  // / 2 = 128.
  PresentInputs huge = display(16384, 16384, 0, 0, 1024, 512);
  huge.toPane = true;

  const Case cases[] = {
      {"a 4:3 picture pillarboxed in 16:9", display(1920, 1080, 0, 0, 320, 240), {240, 0, 1440, 1080},
       {0, 0, 320, 240}, {0, 0, 240, 0}, {0, 320, 0, 0}},
      {"a 4:3 picture letterboxed in a tall sink", display(800, 1200, 0, 0, 320, 240), {0, 300, 800, 600},
       {0, 0, 320, 240}, {0, 0, 240, 0}, {0, 320, 0, 0}},
      {"a widened picture keeps 16:9", wide, {1, 0, 1917, 1080}, {0, 0, 426, 240}, {0, 0, 240, 0}, {0, 426, 0, 0}},
      {"a widened picture cropped into a 4:3 pane", widePane, {0, 0, 640, 480}, {53, 0, 320, 240}, {0, 0, 240, 0},
       {53, 373, 0, 0}},
      {"a pane taller than the picture crops columns", tallPane, {0, 0, 400, 600}, {80, 0, 160, 240},
       {0, 0, 240, 0}, {80, 240, 0, 0}},
      {"a pane wider than the picture crops rows", wideSinkPane, {0, 0, 1920, 480}, {0, 96, 320, 80},
       {0, 16, 256, 0}, {0, 320, 0, 0}},
      {"24-bit colour at VRAM x 0", rgb24At0, {0, 0, 640, 480}, {0, 0, 320, 240}, {1, 0, 240, 0}, {0, 320, 0, 0}},
      {"24-bit colour at VRAM x 10 addresses bytes", rgb24At10, {0, 0, 640, 480}, {20, 0, 320, 240},
       {1, 0, 240, 0}, {20, 340, 0, 0}},
      {"a picture narrower than its display leaves the rest black", narrowPicture, {1, 0, 1917, 1080},
       {0, 0, 426, 240}, {0, 0, 240, 0}, {0, 320, 0, 0}},
      {"the title's native picture width narrows the source", nativePicture, {240, 0, 1440, 1080},
       {0, 0, 320, 240}, {0, 0, 240, 0}, {0, 320, 0, 0}},
      {"a canvas at scale 3 ignores 24-bit colour", canvas, {240, 0, 1440, 1080}, {192, 24, 960, 720},
       {0, 24, 744, 0}, {204, 1104, 0, 0}},
      {"scanout rows pick the shown band", scanout, {240, 0, 1440, 1080}, {0, -8, 320, 224}, {0, 0, 240, 0},
       {0, 320, 0, 0}},
      {"an aspect of its own", ownAspect, {0, 250, 1000, 500}, {0, 0, 320, 240}, {0, 0, 240, 0}, {0, 320, 0, 0}},
      {"products beyond 32 bits", huge, {0, 0, 16384, 16384}, {128, 0, 768, 512}, {0, 0, 512, 0},
       {128, 896, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PresentPlan plan = planPresent(c.in);
    ASSERT_TRUE(plan.valid);
    EXPECT_EQ(plan.width, c.in.sinkWidth);
    EXPECT_EQ(plan.height, c.in.sinkHeight);
    EXPECT_EQ((std::array<std::int32_t, 4>{plan.viewportX, plan.viewportY, plan.viewportWidth, plan.viewportHeight}),
              c.viewport);
    EXPECT_EQ(plan.uniforms.disp, c.disp);
    EXPECT_EQ(plan.uniforms.fmt, c.fmt);
    EXPECT_EQ(plan.uniforms.cols, c.cols);
    // The plan reports a source scale only from 2 upward; an input of 0 or 1 comes back as 0.
    EXPECT_EQ(plan.sourceScale, c.in.sourceScale >= 2 ? c.in.sourceScale : 0);
  }
}

TEST(PresentPlan, AnEmptySinkGivesAnInvalidPlan) {
  for (const auto& [width, height] : {std::pair{0, 0}, std::pair{0, 480}, std::pair{640, 0}, std::pair{-1, 480}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    // The comparison is with a default-constructed plan, so an empty or negative sink side leaves
    // every field at its default, not only valid.
    EXPECT_EQ(planPresent(display(width, height, 0, 0, 320, 240)), PresentPlan{});
  }
}

TEST(PresentPlan, CopiesTheFade) {
  PresentInputs in = display(640, 480, 0, 0, 320, 240);
  in.fade = {2, 10, 20, 30};
  EXPECT_EQ(planPresent(in).uniforms.fade, in.fade);
}

}  // namespace

namespace {

using psx::present::PictureRect;
using psx::present::PixelSize;

// The fit keeps the picture's aspect and centres it: 1440 x 1080 in 640 x 360 becomes 480 x 360 at
// x = (640 - 480) / 2 = 80. An empty picture or a target with an empty side yields an empty
// rectangle. A 1-column target gives a height of 1 * 480 / 640 = 0 after truncation, centred at
// 1000 / 2 = 500.
TEST(FitPicture, KeepsTheAspectCentredAndNeverDividesByAnEmptySide) {
  struct Case {
    PixelSize picture;
    PixelSize target;
    PictureRect fit;
  };
  const Case cases[] = {
      {{960, 720}, {1920, 1080}, {240, 0, 1440, 1080}},
      {{1920, 1080}, {640, 360}, {0, 0, 640, 360}},
      {{1440, 1080}, {640, 360}, {80, 0, 480, 360}},
      {{640, 480}, {640, 1000}, {0, 260, 640, 480}},
      {{640, 480}, {0, 0}, {}},
      {{640, 480}, {0, 480}, {}},
      {{0, 0}, {640, 480}, {}},
      {{640, 480}, {1, 1000}, {0, 500, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.picture.width << "x" << c.picture.height << " in " << c.target.width << "x"
                                    << c.target.height);
    EXPECT_EQ(psx::present::fitPicture(c.picture, c.target), c.fit);
  }
}

// A window boxes the whole picture, so its source stays the full unit square. A pane fills the
// present size, and its source becomes a fraction of the picture: on 1920 x 1080 a 4:3 picture
// shows 240 * (4/3) / (16/9) = 180 of its rows from row 30, and on 600 x 800 it shows 180 of its
// 320 columns from column 70. An empty present size gives an empty viewport and the full source.
TEST(PlaceHostPicture, BoxesOnTheWindowAndCropsInAPane) {
  struct Case {
    PixelSize present;
    bool toPane;
    PictureRect viewport;
    std::array<float, 4> source;
  };
  const PixelSize picture{320, 240};
  const Case cases[] = {
      {{1920, 1080}, false, {240, 0, 1440, 1080}, {0.0f, 0.0f, 1.0f, 1.0f}},
      {{800, 1200}, false, {0, 300, 800, 600}, {0.0f, 0.0f, 1.0f, 1.0f}},
      {{1920, 1080}, true, {0, 0, 1920, 1080}, {0.0f, 30.0f / 240.0f, 1.0f, 180.0f / 240.0f}},
      {{600, 800}, true, {0, 0, 600, 800}, {70.0f / 320.0f, 0.0f, 180.0f / 320.0f, 1.0f}},
      {{0, 0}, true, {}, {0.0f, 0.0f, 1.0f, 1.0f}},
      {{0, 0}, false, {}, {0.0f, 0.0f, 1.0f, 1.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.present.width << "x" << c.present.height << (c.toPane ? " pane" : " window"));
    const psx::present::HostPicturePlacement placement = psx::present::placeHostPicture(c.present, picture, c.toPane);
    EXPECT_EQ(placement.viewport, c.viewport);
    // The index streamed after a failure names which of x, y, width and height differs.
    for (std::size_t i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(placement.source[i], c.source[i]) << i;
  }
}

}  // namespace
