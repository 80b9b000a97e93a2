/*
 * Tests how the presented view widens the game's projection for a wider picture, the frustum test
 * that uses the resulting slope, and the spill of borrowed registers. presentedSlope,
 * presentedMargin and presentedBounds all read the guest presentation plan and the core's render
 * path. On the record path, a picture wider than native widens the horizontal bounds by the
 * margin, and a widened projection wider than the projection also slopes the frustum.
 */
#include "game/render/presented_view.h"

#include <gtest/gtest.h>
#include <fmt/format.h>

#include <string>

#include "game/render/guest_mobile_frustum.h"
#include "game/render/guest_render_globals.h"
#include "runtime/psx/present/guest_presentation_state.h"
#include "runtime/psx/present/render_path.h"
#include "tests/game/render/render_machine.h"
#include "tests/support/native_harness.h"

namespace {

namespace frustum = zolte::guest_mobile_frustum;
using render_test::Machine;
using zolte::guest_terrain::ScreenBounds;

// Retail screen bounds. The left limit 7 comes back as 0 in every case, and the right limit 319
// gains the margin when widened: 319 + 53 = 372.
constexpr ScreenBounds kRetail{7, 319, 0x00080000, 0x00E80000};

TEST(PresentedView, WidensOnlyAWidePictureAndSlopesOnlyAWiderProjection) {
  struct Case {
    std::string name;
    std::int32_t native, picture, projection, widened, margin;
    psx::present::RenderPath path;
    frustum::HorizontalSlope slope;
    std::int32_t presentedMargin;
    ScreenBounds bounds;
  };
  constexpr auto kRecord = psx::present::RenderPath::kRecord;
  // The widened slope pairs 4 times the projection width with 3 times the widened width: 4 * 320 =
  // 1280 and 3 * 426 = 1278. A negative margin is still reported but leaves the bounds at 0..319,
  // and the device path keeps the native view.
  const Case cases[] = {
      {"native width", 320, 320, 320, 400, 40, kRecord, {4, 3}, 0, {0, 319, 0x00080000, 0x00E80000}},
      {"wide", 320, 426, 320, 426, 53, kRecord, {1280, 1278}, 53, {-53, 372, 0x00080000, 0x00E80000}},
      {"wide, no projection width", 320, 426, 0, 426, 53, kRecord, {4, 3}, 53, {-53, 372, 0x00080000, 0x00E80000}},
      {"wide, projection not widened", 320, 426, 320, 320, 53, kRecord, {4, 3}, 53,
       {-53, 372, 0x00080000, 0x00E80000}},
      {"wide, negative margin", 320, 426, 320, 426, -5, kRecord, {1280, 1278}, -5, {0, 319, 0x00080000, 0x00E80000}},
      {"the device's own picture", 320, 426, 320, 426, 53, psx::present::RenderPath::kDevice, {4, 3}, 0,
       {0, 319, 0x00080000, 0x00E80000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    psx::present::GuestProjectionPlan& plan = m.game.guestPresentation().plan;
    plan.native.width = c.native;
    plan.picture.width = c.picture;
    plan.projection.width = c.projection;
    plan.widenedProjection.width = c.widened;
    plan.projectionMargin = c.margin;
    m.core.renderPath = c.path;
    EXPECT_EQ(zolte::presentedSlope(m.core), c.slope);
    EXPECT_EQ(zolte::presentedMargin(m.core), c.presentedMargin);
    EXPECT_EQ(zolte::presentedBounds(m.core, kRetail), c.bounds);
  }
}

TEST(PresentedView, SlopeFactorsAreFormedInSixtyFourBits) {
  Machine m;
  psx::present::GuestProjectionPlan& plan = m.game.guestPresentation().plan;
  plan.native.width = 320;
  plan.picture.width = 0x7FFFFFFF;
  // 4 * 0x40000000 is 2^32 and 3 * 0x7FFFFFFF is larger still, so neither factor fits in 32 bits.
  plan.projection.width = 0x40000000;
  plan.widenedProjection.width = 0x7FFFFFFF;
  EXPECT_EQ(zolte::presentedSlope(m.core), (frustum::HorizontalSlope{0x100000000, 0x17FFFFFFD}));
}

TEST(MobileFrustum, PointsOnAPlaneAreOutsideAndTheLargestDistanceDoesNotWrap) {
  struct Case {
    std::string name;
    frustum::ViewPoint point;
    frustum::SphereMargins margins;
    frustum::HorizontalSlope slope;
    bool inside;
  };
  // -2^31 cannot be negated in 32 bits; the cases check that such an x or y still counts as far
  // outside.
  constexpr std::int32_t kMin = -2147483647 - 1;
  // A point exactly on a plane is outside. With slope {1280, 1278}, the edge case balances, since
  // 1280 * 639 and 1278 * 640 are both 817920, while x 638 falls inside. At x 75 and depth 100,
  // 96000 is well below 127800.
  const Case cases[] = {
      {"ahead", {0, 0, 100}, {}, frustum::kRetailSlope, true},
      {"on the horizontal plane", {75, 0, 100}, {}, frustum::kRetailSlope, false},
      {"just inside it", {74, 0, 100}, {}, frustum::kRetailSlope, true},
      {"on the vertical plane", {0, 33, 99}, {}, frustum::kRetailSlope, false},
      {"just inside it vertically", {0, 32, 99}, {}, frustum::kRetailSlope, true},
      {"left as right", {-74, 0, 100}, {}, frustum::kRetailSlope, true},
      {"margins widen the sphere", {70, 0, 100}, {5, 0, 0, 0}, frustum::kRetailSlope, false},
      {"depth margins", {0, 0, 100}, {0, 100, 0, 0}, frustum::kRetailSlope, false},
      {"vertical depth margin", {0, 30, 100}, {0, 0, 0, 10}, frustum::kRetailSlope, false},
      {"x of -2^31 is far away", {kMin, 0, 0x7FFFFFFF}, {}, frustum::kRetailSlope, false},
      {"y of -2^31 is far away", {0, kMin, 0x7FFFFFFF}, {}, frustum::kRetailSlope, false},
      {"a wider picture takes in the retail edge", {75, 0, 100}, {}, {1280, 1278}, true},
      {"on its own edge", {639, 0, 640}, {}, {1280, 1278}, false},
      {"just inside its edge", {638, 0, 640}, {}, {1280, 1278}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(frustum::insideFrustum(c.point, c.margins, c.slope), c.inside);
  }
}

TEST(BorrowedRegisters, SpillFillsTwelveWordsFromS0ToRa) {
  Machine m;
  constexpr std::uint32_t kArea = 0x8006A9EC;
  // Each register holds 0x1000 plus its number, so the spilled words show which register went
  // where.
  for (unsigned r = 0; r < 32; ++r) m.core.gpr[r] = 0x1000 + r;
  // Guard words on either side of the 48-byte area must stay untouched.
  test_support::poke32(m.core, kArea - 4, 0xDEADBEEF);
  test_support::poke32(m.core, kArea + 48, 0xDEADBEEF);
  // Twelve words are written: s0 to s7 (registers 16 to 23), then gp, sp, fp and ra (28 to 31).
  // Registers 24 to 27 are skipped.
  zolte::guest_render_globals::spillBorrowedRegisters(m.core, kArea);
  EXPECT_EQ(test_support::peekWords(m.core, kArea - 4, 14),
            (std::vector<std::uint32_t>{0xDEADBEEF, 0x1010, 0x1011, 0x1012, 0x1013, 0x1014, 0x1015, 0x1016, 0x1017,
                                        0x101C, 0x101D, 0x101E, 0x101F, 0xDEADBEEF}));
}

}  // namespace
