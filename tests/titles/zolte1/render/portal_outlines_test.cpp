/*
 * Checks the outline stage of the zolte1 portal renderer: rejecting edges that cannot reach the
 * 320 by 240 view, writing edge lines, publishing the clamped window, classifying coverage,
 * fitting a plane of inverse depth, and widening, fading or refusing a near outline. Each test
 * builds a fresh Scene, which primes the guest words the Portals methods read. It then writes
 * outline points, calls one Portals method and reads guest words or the returned values back.
 * Outline points reach both the guest outline table and `portals.corners`, so the integer and
 * float paths can both be checked.
 */
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <cmath>
#include <optional>
#include <vector>

#include "runtime/psx/cpu/vertex_places.h"
#include "tests/support/native_harness.h"
#include "tests/titles/zolte1/render/portal_scene.h"
#include "titles/zolte1/render/portal_words.h"

namespace {

namespace portals = zolte1::portals;
using namespace portal_test;
using test_support::peek32;
using test_support::poke32;
using Words = std::vector<std::uint32_t>;
using Box = portals::Portals::Box;

// An edge is dropped only when both ends lie beyond the same side of the view; x 0 and 320 and y 0
// and 240 count as beyond when the other end is further out.
TEST(PortalOutline, AppendsOnlyEdgesThatCanTouchTheView) {
  struct Case {
    const char* name;
    OutlinePoint a, b;
    bool appended;
  };
  const Case cases[] = {
      {"both right of the view", {320, 10}, {400, 200}, false},
      {"both left of the view", {0, 10}, {-40, 200}, false},
      {"both below the view", {10, 240}, {300, 260}, false},
      {"both above the view", {10, 0}, {300, -20}, false},
      {"one end inside", {-40, 100}, {30, 120}, true},
      {"spanning the view", {-40, -10}, {400, 300}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s;
    s.outline({c.a, c.b});
    std::uint32_t count = 0;
    // The count rises only when the edge is appended, so it must match the presence of the
    // returned widths.
    const auto widths = s.portals.appendEdge(0, 1, count);
    EXPECT_EQ(widths.has_value(), c.appended);
    EXPECT_EQ(count, c.appended ? 1u : 0u);
  }
}

TEST(PortalOutline, WritesTheEdgeLineWithItsCornerPlaces) {
  Scene s;
  // A negative x borrows from the packed word's y half, as the game's sum does.
  s.outline({{-5, 10}, {60, 130}});
  std::uint32_t count = 0;
  // The edge runs from point 1, (60, 130), to point 0, (-5, 10), so its widths are the absolute
  // differences 65 and 120.
  const auto widths = s.portals.appendEdge(1, 0, count);
  ASSERT_TRUE(widths);
  EXPECT_EQ(widths->dx, 65u);
  EXPECT_EQ(widths->dy, 120u);
  const std::int32_t dy = 130 - 10;
  const std::int32_t dx = -5 - 60;
  // The line dy*x + dx*y + c is zero at both ends: 120*60 - 65*130 + 1250 = 0 and 120*(-5) - 65*10
  // + 1250 = 0.
  const std::int32_t c = -(dy * 60 + dx * 130);
  EXPECT_EQ(s.words(portals::kEdgeTable, 6),
            (Words{1, packed(60, 130), 0x0009FFFB, static_cast<std::uint32_t>(dy), static_cast<std::uint32_t>(dx),
                   static_cast<std::uint32_t>(c)}));
  // The tracked place for the first corner word keeps its float x, the 60 that Scene::outline
  // stores plus 0.25.
  const auto a = s.core.vertexPlaces().at(portals::kEdgeTable + 4, packed(60, 130));
  ASSERT_TRUE(a);
  EXPECT_FLOAT_EQ(a->x, 60.25f);
  EXPECT_FLOAT_EQ(a->depth, 100.0f);
  // The borrowed word 0x0009FFFB still maps to its corner's float x, -5 + 0.25.
  const auto b = s.core.vertexPlaces().at(portals::kEdgeTable + 8, 0x0009FFFB);
  ASSERT_TRUE(b);
  EXPECT_FLOAT_EQ(b->x, -4.75f);
}

TEST(PortalOutline, PublishesTheWindowClampedToTheViewAndEndsTheEdges) {
  struct Case {
    Box box;
    Words window;
  };
  // Window words are min y, max y, max x and min x, each shifted into the high half and clamped to
  // 0..320 by 0..240.
  const Case cases[] = {
      {{-10, 400, -5, 300}, {0, 240u << 16, 320u << 16, 0}},
      {{30, 200, 20, 100}, {20u << 16, 100u << 16, 200u << 16, 30u << 16}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("box x {}..{} y {}..{}", c.box.minX, c.box.maxX, c.box.minY, c.box.maxY));
    Scene s;
    // A nonzero word at edge entry 2 shows that publishWindow writes the terminating zero at the
    // index it is given.
    poke32(s.core, portals::kEdgeTable + 2 * portals::kEdgeBytes, 1);
    s.portals.publishWindow(c.box, 2);
    EXPECT_EQ(s.words(portals::kWindow, 4), c.window);
    EXPECT_EQ(peek32(s.core, portals::kEdgeTable + 2 * portals::kEdgeBytes), 0u);
  }
}

TEST(PortalOutline, ClassifiesCoverage) {
  struct Case {
    const char* name;
    Box box;
    std::uint32_t edges;
    std::uint32_t anyVisible;
    std::uint32_t depth;
    std::uint32_t coverage;
  };
  // A partly visible box yields 2, or 3 when a point lies inside; a box around the view yields 2
  // even without edges; a depth of 0 or a box off the view yields 0.
  const Case cases[] = {
      {"partly on screen, no point inside", {-50, 100, 20, 100}, 2, 0, 40, 2},
      {"partly on screen, a point inside", {-50, 100, 20, 100}, 2, 1, 40, 3},
      {"partly on screen without edges", {10, 100, 20, 100}, 0, 0, 40, 0},
      {"surrounding the view without edges", {-10, 330, -10, 250}, 0, 0, 40, 2},
      {"surrounding the view at depth 0", {-10, 330, -10, 250}, 4, 0, 0, 0},
      {"right of the view", {320, 400, 20, 100}, 2, 0, 40, 0},
      {"above the view", {10, 100, -40, 0}, 2, 0, 40, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s;
    // Coverage reads the portal depth from guest memory, so it must be set before the call.
    poke32(s.core, portals::kPortalDepth, c.depth);
    EXPECT_EQ(s.portals.coverage(c.box, c.edges, c.anyVisible), c.coverage);
  }
}

// Inverse depth a x + b y + c over the screen.
constexpr float kA = 0.0004f;
constexpr float kB = 0.0010f;
constexpr float kC = 0.002f;
// For example, at (150.5, 100.25) the inverse is 0.0602 + 0.10025 + 0.002 = 0.16245, a depth of
// about 6.156.
float depthOnPlane(float x, float y) { return 1.0f / (kA * x + kB * y + kC); }

TEST(PortalOutline, FitsThePlaneOfInverseDepthThroughTheCorners) {
  Scene s;
  const float xs[] = {20, 300, 250, 40};
  const float ys[] = {30, 20, 200, 180};
  // The four corners lie exactly on the plane, so the fit can recover it.
  for (int i = 0; i < 4; ++i) s.portals.corners[i] = {xs[i], ys[i], depthOnPlane(xs[i], ys[i]), 0, 0};
  // A corner behind the camera takes no part, however large its triangle.
  s.portals.corners[4] = {-900, 900, 0, 0, 0};
  s.portals.fitOutlinePlane(5);
  ASSERT_TRUE(s.portals.plane);

  psx::gte::ProjectedVertex v{packed(150, 100), 150.5f, 100.25f, 7, 3, 0x55};
  // Only the depth is taken from the plane at the vertex's float position; the step is cleared and
  // the screen word, x and tag pass through.
  const psx::gte::ProjectedVertex on = s.portals.onOutlinePlane(v);
  EXPECT_NEAR(on.depth, depthOnPlane(150.5f, 100.25f), 0.01f);
  EXPECT_EQ(on.step, 0.0f);
  EXPECT_EQ(on.screen, v.screen);
  EXPECT_EQ(on.x, v.x);
  EXPECT_EQ(on.tag, v.tag);
}

TEST(PortalOutline, LeavesThePlaneAbsentForCornersInALine) {
  Scene s;
  // All three corners lie on y = 2x, which fixes no plane.
  for (int i = 0; i < 3; ++i) {
    const float x = 10.0f + 50.0f * i;
    s.portals.corners[i] = {x, 2 * x, depthOnPlane(x, 2 * x), 0, 0};
  }
  s.portals.fitOutlinePlane(3);
  EXPECT_FALSE(s.portals.plane);
  // Without a plane, onOutlinePlane gives depth 0.
  EXPECT_EQ(s.portals.onOutlinePlane({packed(5, 5), 5, 5, 9, 1, 0}).depth, 0.0f);
}

// The mean is (160, 120), the middle of the view, and the record is the one Scene::record fills.
portals::Approach nearApproach(std::uint32_t distance) {
  portals::Approach a;
  a.record = kRecord;
  a.distance = distance;
  a.colour = 0x00102030;
  a.side = 1;
  a.meanX = 160;
  a.meanY = 120;
  return a;
}

TEST(PortalOutline, WidensANearOutlineAwayFromItsMean) {
  Scene s;
  s.record(4);
  // The last point sits on the mean x and is not moved across.
  s.outline({{100, 50}, {220, 60}, {230, 190}, {160, 200}});
  const auto near = s.portals.outlineNear(nearApproach(0x2000));
  ASSERT_TRUE(near);
  EXPECT_EQ(near->skyRecord, kSkyRecord);
  EXPECT_FALSE(near->fade);

  const Words expected = {98, 48, 222, 58, 232, 192, 160, 202};
  for (std::uint32_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(fmt::format("point {}", i));
    const std::uint32_t entry = portals::kOutlineTable + portals::kOutlineBytes * i;
    EXPECT_EQ(peek32(s.core, entry), expected[2 * i]);
    EXPECT_EQ(peek32(s.core, entry + 4), expected[2 * i + 1]);
    EXPECT_FLOAT_EQ(s.portals.corners[i].x, static_cast<float>(expected[2 * i]) + 0.25f);
    EXPECT_FLOAT_EQ(s.portals.corners[i].y, static_cast<float>(expected[2 * i + 1]));
  }
  // The window spans the widened points: y 48 to 202 and x 98 to 232.
  EXPECT_EQ(s.words(portals::kWindow, 4), (Words{48u << 16, 202u << 16, 232u << 16, 98u << 16}));
  EXPECT_EQ(s.words(portals::kEdgeTable, 3), (Words{1, packed(98, 48), packed(222, 58)}));
  // All four edges are appended and the fifth entry ends the table; the pending top is left where
  // the Scene put it.
  EXPECT_EQ(peek32(s.core, portals::kEdgeTable + 4 * portals::kEdgeBytes), 0u);
  EXPECT_EQ(peek32(s.core, portals::kPendingTop), portals::kPendingArea);
}

TEST(PortalOutline, FadesANearSkyBeyondTheUnblendedDistance) {
  constexpr std::uint32_t kUnwritten = 0xDEADBEEF;
  struct Case {
    std::uint32_t distance;
    bool fade;
    std::uint32_t blendFactor;
  };
  // At 0x3000 nothing fades; past it the blend factor is distance minus 0x3000, so 0x3100 gives
  // 0x100.
  const Case cases[] = {{0x3000, false, kUnwritten}, {0x3001, true, 1}, {0x3100, true, 0x100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("distance {:#x}", c.distance));
    Scene s;
    s.record(4);
    s.outline(kSquare);
    // The marker shows whether the blend factor word was written at all.
    poke32(s.core, portals::kBlendFactor, kUnwritten);
    const auto near = s.portals.outlineNear(nearApproach(c.distance));
    ASSERT_TRUE(near);
    EXPECT_EQ(near->fade, c.fade);
    EXPECT_EQ(peek32(s.core, portals::kBlendFactor), c.blendFactor);
  }
}

TEST(PortalOutline, OpensAnOutlineSurroundingTheViewOnlyWhenItFacesTheCamera) {
  struct Case {
    std::int32_t centroidX;
    bool opened;
  };
  // With the camera angles at 0 the camera looks along world +x.
  for (const Case c : {Case{500, true}, Case{-500, false}}) {
    SCOPED_TRACE(fmt::format("centroid x {}", c.centroidX));
    Scene s;
    s.record(4);
    // The points surround the whole view, so it opens only when the centroid lies ahead of the
    // camera.
    s.outline({{-100, -100}, {420, -100}, {420, 340}, {-100, 340}});
    portals::Approach a = nearApproach(0x800);
    a.centroid = {static_cast<std::uint32_t>(c.centroidX), 0, 0};
    EXPECT_EQ(s.portals.outlineNear(a).has_value(), c.opened);
    if (c.opened) {
      // The window is clamped to the full view.
      EXPECT_EQ(s.words(portals::kWindow, 4), (Words{0, 240u << 16, 320u << 16, 0}));
    }
  }
}

TEST(PortalOutline, OpensNoWindowForAnOutlineOffTheView) {
  struct Case {
    const char* name;
    std::uint32_t count;
    std::vector<OutlinePoint> points;
  };
  const Case cases[] = {
      {"wholly right of the view", 3, {{400, 50}, {500, 60}, {450, 190}}},
      {"more points than the outline holds", 17, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s;
    // A count of 17 is one more than the outline table holds, so no points are needed.
    s.record(c.count);
    s.outline(c.points);
    // The marker proves that a refused outline leaves the window word untouched.
    poke32(s.core, portals::kWindow, 0xAAAA);
    EXPECT_FALSE(s.portals.outlineNear(nearApproach(0x800)));
    EXPECT_EQ(peek32(s.core, portals::kWindow), 0xAAAAu);
  }
}

}  // namespace
