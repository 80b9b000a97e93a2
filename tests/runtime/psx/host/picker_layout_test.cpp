#include "runtime/psx/host/picker_layout.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string_view>
#include <vector>

namespace {

using psx::host::LogoSize;
using psx::host::PanelLayout;
using psx::host::PanelRect;
using psx::host::PickerLayout;

std::vector<float> shares(std::span<const float> span) { return {span.begin(), span.end()}; }

void expectShares(std::span<const float> actual, const std::vector<float>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(actual[i], expected[i], 1e-6) << "panel " << i;
}

TEST(PickerLayout, GivesTheFocusedPanelItsShareAndClamps) {
  struct Case {
    std::int32_t panels;
    float share;
    std::vector<float> expected;
  };
  const Case cases[] = {
      {0, 0.6f, {}},
      {1, 0.6f, {1.0f}},
      {3, 0.6f, {0.6f, 0.2f, 0.2f}},
      {2, 1.5f, {1.0f, 0.0f}},
      {3, -1.0f, {0.0f, 0.5f, 0.5f}},
      {12, 0.3f, {0.3f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} panels share {}", c.panels, c.share));
    const PickerLayout layout(c.panels, {c.share, 0.1f, 0.25f});
    expectShares(layout.targetShares(), c.expected);
    expectShares(layout.currentShares(), c.expected);
  }
}

// A new focus moves only the targets; a panel past either end is the
// nearest one.
TEST(PickerLayout, AimsTheWidthsAtANewFocus) {
  struct Case {
    const char* how;
    std::int32_t panels;
    std::int32_t focus;
    std::vector<float> expected;
  };
  const Case cases[] = {
      {"setSelection", 3, 2, {0.2f, 0.2f, 0.6f}},
      {"retarget", 3, 1, {0.2f, 0.6f, 0.2f}},
      {"setSelection", 3, 7, {0.2f, 0.2f, 0.6f}},
      {"retarget", 3, -4, {0.6f, 0.2f, 0.2f}},
      {"setSelection", 1, 3, {1.0f}},
      {"retarget", 0, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {} of {}", c.how, c.focus, c.panels));
    PickerLayout layout(c.panels, {0.6f, 0.1f, 0.25f});
    const std::vector<float> before = shares(layout.currentShares());
    if (std::string_view(c.how) == "retarget") {
      layout.retarget(c.focus);
    } else {
      layout.setSelection(c.focus);
    }
    expectShares(layout.targetShares(), c.expected);
    EXPECT_EQ(shares(layout.currentShares()), before);
  }
}

TEST(PickerLayout, EasesTheWidthsTowardsANewFocus) {
  PickerLayout layout(3, {0.6f, 0.1f, 0.25f});
  layout.setSelection(2);
  expectShares(layout.targetShares(), {0.2f, 0.2f, 0.6f});
  expectShares(layout.currentShares(), {0.6f, 0.2f, 0.2f});
  EXPECT_TRUE(layout.advance());
  expectShares(layout.currentShares(), {0.5f, 0.2f, 0.3f});
  int steps = 1;
  while (layout.advance()) ASSERT_LT(++steps, 100) << "the motion never settles";
  // 0.4 * 0.75^n <= 0.0005 from n = 24 on; the step that snaps moves nothing.
  EXPECT_EQ(steps, 24);
  expectShares(layout.currentShares(), {0.2f, 0.2f, 0.6f});
  EXPECT_EQ(shares(layout.currentShares()), shares(layout.targetShares())) << "snapped exactly";

  // The response is clamped: 0 would never move, 5 would overshoot.
  for (const float response : {0.0f, 5.0f}) {
    PickerLayout clamped(2, {0.6f, 0.1f, response});
    clamped.setSelection(1);
    clamped.advance();
    expectShares(clamped.currentShares(), response == 0.0f ? std::vector<float>{0.598f, 0.402f}
                                                           : std::vector<float>{0.4f, 0.6f});
  }
  PickerLayout none(0, {});
  EXPECT_FALSE(none.advance());
}

TEST(PickerLayout, CutsPanelsAlongSlantedSeams) {
  PickerLayout layout(3, {0.6f, 0.1f, 0.25f});
  layout.setSurface(1000, 600);
  struct Case {
    std::int32_t panel;
    PanelLayout expected;
  };
  // seam 100, half 50: an edge runs from boundary - 50 at the top to
  // boundary + 50 at the bottom; the outer edges are the surface's.
  const Case cases[] = {
      {0, {0, 0, 600, 600, 0, 550, 0, 650, 0, 0, 650, 600, 100}},
      {1, {600, 0, 200, 600, 550, 750, 650, 850, 550, 0, 300, 600, 100}},
      {2, {800, 0, 200, 600, 750, 1000, 850, 1000, 750, 0, 250, 600, 100}},
      {3, {}},
      {-1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("panel {}", c.panel));
    EXPECT_EQ(layout.panel(c.panel), c.expected);
  }
  // An odd seam puts the extra pixel above the boundary.
  PickerLayout odd(2, {0.5f, 0.101f, 0.25f});
  odd.setSurface(1000, 100);
  const PanelLayout left = odd.panel(0);
  EXPECT_EQ(left.seam, 101);
  EXPECT_EQ(left.rightTop, 500 - 51);
  EXPECT_EQ(left.rightBottom, 500 + 50);
}

TEST(PickerLayout, OnePanelHasNoInnerSeam) {
  PickerLayout layout(1, {0.6f, 0.1f, 0.25f});
  layout.setSurface(640, 480);
  EXPECT_EQ(layout.panel(0), (PanelLayout{0, 0, 640, 480, 0, 640, 0, 640, 0, 0, 640, 480, 64}));
}

TEST(PickerLayout, AnEmptySurfaceLaysOutNothing) {
  PickerLayout layout(3, {0.6f, 0.1f, 0.25f});
  layout.setSurface(-20, 300);
  EXPECT_EQ(layout.surfaceWidth(), 0);
  for (std::int32_t panel = 0; panel < 3; ++panel) EXPECT_EQ(layout.panel(panel), PanelLayout{});
  EXPECT_EQ(layout.panel(0).logoRect({10, 10}, {10, 10}), PanelRect{});
}

// Each panel draws its picture at the size it will settle at, not the size
// it has while the widths move.
TEST(PickerLayout, SizesImagesAtTheSettledShares) {
  PickerLayout layout(3, {0.6f, 0.0f, 0.25f});
  layout.setSurface(1000, 600);
  layout.setSelection(2);
  EXPECT_EQ(layout.panel(2).imageWidth, 200);
  EXPECT_EQ(layout.imageSize(2), (psx::present::PixelSize{600, 600}));
  EXPECT_EQ(layout.imageSize(0), (psx::present::PixelSize{200, 600}));
}

TEST(PanelLayout, FitsLogosAtTheLargestLogosScale) {
  PickerLayout upright(1, {1.0f, 0.0f, 0.25f});
  upright.setSurface(1000, 600);
  const PanelLayout full = upright.panel(0);
  PickerLayout slanted(3, {0.6f, 0.1f, 0.25f});
  slanted.setSurface(1000, 600);
  // Edges 550 -> 650 and 750 -> 850: 200 wide on every row, less over a
  // band of rows.
  const PanelLayout middle = slanted.panel(1);
  struct Case {
    const char* name;
    const PanelLayout& panel;
    LogoSize logo;
    LogoSize largest;
    PanelRect expected;
  };
  const Case cases[] = {
      // Whole scales down from 10: at 4 the top is 120 - 100 = 20, at 5 it
      // would be above the surface.
      {"whole scale", full, {100, 50}, {100, 50}, {300, 20, 400, 200}},
      {"a smaller logo follows the largest's scale", full, {50, 25}, {100, 50}, {400, 70, 200, 100}},
      // Scale 1: rows 95..145, free from 574.2 to 765.8.
      {"between slanted edges", middle, {100, 50}, {100, 50}, {620, 95, 100, 50}},
      // Too wide at scale 1: bisected to about 0.498.
      {"below scale 1", middle, {400, 10}, {400, 10}, {571, 118, 199, 5}},
      // A logo taller than 40% of the panel never fits at scale 1.
      {"too tall", full, {10, 300}, {10, 300}, {496, 0, 8, 240}},
      {"no logo", middle, {0, 10}, {100, 50}, {550, 0, 0, 0}},
      {"no largest", middle, {10, 10}, {10, 0}, {550, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.panel.logoRect(c.logo, c.largest), c.expected);
  }
}

// The words of a failed panel keep clear of a logo of any fitting size
// (above 40% of the height) and of the edges over all their rows.
TEST(PanelLayout, PutsTheWordsBetweenTheEdgesBelowTheLogo) {
  PickerLayout slanted(3, {0.6f, 0.1f, 0.25f});
  slanted.setSurface(1000, 600);
  PickerLayout crowded(8, {0.6f, 0.1f, 0.25f});
  crowded.setSurface(200, 600);
  struct Case {
    const char* name;
    PanelLayout panel;
    PanelRect expected;
  };
  // Rows 270..510; the margin is 18.
  const Case cases[] = {
      // The left edge is the surface's; the right runs 550 -> 650: 595 at the band's top.
      {"first panel", slanted.panel(0), {18, 270, 559, 240}},
      // Edges 550 -> 650 and 750 -> 850: from 635 at the bottom to 795 at the top.
      {"middle panel", slanted.panel(1), {653, 270, 124, 240}},
      {"last panel", slanted.panel(2), {853, 270, 129, 240}},
      {"no room between the edges", crowded.panel(1), {110, 0, 0, 0}},
      {"an empty surface", PanelLayout{}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.panel.noticeRect(), c.expected);
  }
}

}  // namespace
