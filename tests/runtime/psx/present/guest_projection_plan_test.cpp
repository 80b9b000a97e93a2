/*
 * Checks guestProjectionPlan and cropBandForShare. guestProjectionPlan turns a display's aspect
 * choice, native and projection sizes, draw width, sink size and width cap into a widened picture,
 * plus the margins and last columns derived from it. cropBandForShare turns a share into a small
 * fraction. Each table test runs the plan once per case under SCOPED_TRACE and compares its fields
 * with values worked out from that case's inputs. The crop cases expect the native width to stay,
 * with a band chosen instead of widening.
 */
#include "runtime/psx/present/guest_projection_plan.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using psx::present::CropBand;
using psx::present::GuestProjectionInputs;
using psx::present::guestProjectionPlan;
using psx::present::PixelSize;

// Native and projection are both width by 240 and the draw width equals the width, so any widening
// shows up alike in every derived field. The 1280x960 sink is 4:3 and the cap is 1024 unless a
// case overrides them.
GuestProjectionInputs display(std::int32_t width, std::uint8_t aspect, PixelSize sink = {1280, 960}) {
  return {.aspect = aspect,
          .native = {width, 240},
          .projection = {width, 240},
          .drawWidth = width,
          .sink = sink,
          .widthCap = 1024};
}

TEST(GuestProjectionPlan, WidensThePictureByTheChosenAspect) {
  struct Case {
    const char* name;
    GuestProjectionInputs inputs;
    std::int32_t picture;
  };
  // Worked widths from 320: aspect 1 gives 320 * (16/9) / (4/3) = 426.7, expected as 428. Aspect 2
  // gives 320 * 1.75 = 560. 640 at aspect 2 would be 1120 and stops at a cap of 1024, or at 1022
  // for a cap of 1023. The device path and a sink no wider than 4:3 leave 320.
  const Case cases[] = {
      {"native", display(320, 0), 320},
      {"16:9 rounds 426.7 up to even", display(320, 1), 428},
      {"21:9", display(320, 2), 560},
      {"sink aspect, 16:9 sink", display(320, 3, {1920, 1080}), 428},
      {"sink aspect, 4:3 sink", display(320, 3, {1024, 768}), 320},
      {"sink aspect, sink narrower than 4:3", display(320, 3, {800, 800}), 320},
      {"sink aspect, no sink", display(320, 3, {0, 0}), 320},
      {"640 capped at 1024", display(640, 2), 1024},
      {"odd cap loses its low bit", {.aspect = 2, .native = {640, 240}, .drawWidth = 640, .widthCap = 1023}, 1022},
      {"no cap", {.aspect = 2, .native = {640, 240}, .drawWidth = 640}, 1120},
      {"device path", [] {
         GuestProjectionInputs inputs = display(320, 2);
         inputs.devicePath = true;
         return inputs;
       }(), 320},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const psx::present::GuestProjectionPlan plan = guestProjectionPlan(c.inputs);
    EXPECT_EQ(plan.picture, (PixelSize{c.picture, c.inputs.native.height}));
    // A zero projection width, as in the cases built without a projection, stays zero rather than
    // taking the picture width.
    EXPECT_EQ(plan.widenedProjection.width, c.inputs.projection.width == 0 ? 0 : c.picture);
    // For 428 from 320 the margin on each side is (428 - 320) / 2 = 54.
    EXPECT_EQ(plan.pictureMargin, (c.picture - c.inputs.native.width) / 2);
    EXPECT_EQ(plan.extraDrawWidth, c.picture - c.inputs.drawWidth);
    EXPECT_EQ(plan.band, CropBand{});
  }
}

TEST(GuestProjectionPlan, DerivesTheColumnsTheRenderersRead) {
  GuestProjectionInputs inputs = display(320, 1);
  inputs.projection = {256, 240};
  inputs.drawWidth = 300;
  // The projection of 256 scales by 428 / 320 to 342.4, expected as 342, with margin (342 - 256) /
  // 2 = 43 and last column 341. The extra draw width is 428 - 300 = 128, while the draw's own last
  // column stays at 299.
  const psx::present::GuestProjectionPlan plan = guestProjectionPlan(inputs);
  EXPECT_EQ(plan.aspect, 1);
  EXPECT_EQ(plan.picture.width, 428);
  EXPECT_EQ(plan.widenedProjection, (PixelSize{342, 240}));
  EXPECT_EQ(plan.pictureMargin, 54);
  EXPECT_EQ(plan.projectionMargin, 43);
  EXPECT_EQ(plan.projectionHalfWidth, 128);
  EXPECT_EQ(plan.widenedProjectionLastColumn, 341);
  EXPECT_EQ(plan.extraDrawWidth, 128);
  EXPECT_EQ(plan.drawLastColumn, 299);
  EXPECT_EQ(plan.pictureDrawWidth, 300);
}

TEST(GuestProjectionPlan, CroppingKeepsTheNativeWidthWhileItHasABand) {
  struct Case {
    const char* name;
    GuestProjectionInputs inputs;
    CropBand band;
    std::int32_t picture;
  };
  auto cropped = [](GuestProjectionInputs inputs) {
    inputs.crop = true;
    return inputs;
  };
  // With crop set, the band is the 4:3 width's share of the chosen aspect's: (4/3) / (16/9) = 3/4
  // and (4/3) / (21/9) = 4/7. The picture stays 320 wide in both cases.
  const Case cases[] = {
      {"16:9", cropped(display(320, 1)), {3, 4}, 320},
      {"21:9", cropped(display(320, 2)), {4, 7}, 320},
      {"sink aspect 16:9", cropped(display(320, 3, {1920, 1080})), {3, 4}, 320},
      {"sink aspect narrower than 4:3: no band, no widening", cropped(display(320, 3, {800, 800})), {}, 320},
      {"native aspect asks for nothing", cropped(display(320, 0)), {}, 320},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const psx::present::GuestProjectionPlan plan = guestProjectionPlan(c.inputs);
    EXPECT_EQ(plan.band, c.band);
    EXPECT_EQ(plan.picture.width, c.picture);
    EXPECT_EQ(plan.widenedProjection.width, c.picture);
  }
}

TEST(CropBandForShare, PicksTheNearestSmallFraction) {
  struct Case {
    double share;
    CropBand band;
  };
  // 0.6 is exactly 3/5. 0.05, the ends 0 and 1, values outside 0..1 and NaN all give no band. 0.93
  // is expected as 7/8, not a nearer fraction with a larger denominator such as 8/9.
  const Case cases[] = {
      {0.75, {3, 4}}, {0.5, {1, 2}}, {0.6, {3, 5}}, {0.05, {}}, {0.0, {}}, {1.0, {}}, {-0.5, {}}, {1.5, {}},
      {std::numeric_limits<double>::quiet_NaN(), {}},
      // 2/3 and 4/6 are equally near: the smaller denominator stays.
      {2.0 / 3.0, {2, 3}},
      {0.93, {7, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("share {}", c.share));
    EXPECT_EQ(psx::present::cropBandForShare(c.share), c.band);
  }
}

}  // namespace
