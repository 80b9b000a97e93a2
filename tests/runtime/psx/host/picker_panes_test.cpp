#include "runtime/psx/host/picker_panes.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <array>
#include <vector>

#include "runtime/psx/host/panel_logo.h"
#include "runtime/psx/host/picker_layout.h"
#include "runtime/psx/render/render_device.h"

namespace {

using psx::host::LogoImage;
using psx::host::PanelLogo;
using psx::host::PanelSource;
using psx::host::PickerLayout;
using psx::host::PickerPanes;
using psx::render::Pane;

// Never drawn: the panes only carry it.
SDL_GPUTexture* const kPicture = reinterpret_cast<SDL_GPUTexture*>(std::uintptr_t{0x1000});

psx::render::PresentedPicture picture(std::int32_t width, std::int32_t height) {
  return {kPicture, {width, height}, {0, 0, width, height}};
}

LogoImage logo(std::int32_t width, std::int32_t height) {
  return {width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width * height * 4), 0xFF)};
}

void expectPane(const Pane& pane, const Pane& expected) {
  EXPECT_EQ(pane.texture, expected.texture);
  EXPECT_EQ(pane.white, expected.white);
  EXPECT_FLOAT_EQ(pane.x, expected.x);
  EXPECT_FLOAT_EQ(pane.y, expected.y);
  EXPECT_FLOAT_EQ(pane.width, expected.width);
  EXPECT_FLOAT_EQ(pane.height, expected.height);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ(pane.seam[i], expected.seam[i]) << "seam " << i;
    EXPECT_FLOAT_EQ(pane.tint[i], expected.tint[i]) << "tint " << i;
  }
}

constexpr std::array<float, 4> kFocused{1.0f, 1.0f, 1.0f, 0.0f};
constexpr std::array<float, 4> kResting{0.78f, 0.78f, 0.78f, 1.0f};
constexpr std::array<float, 4> kGold{0.76f, 0.64f, 0.18f, 0.0f};

// Pictures and logos in panel order, then a divider along each inner seam so
// the dividers lie over the pictures; a device that is not up gives a logo
// no texture, and the rest of the selector's picture still comes.
TEST(PickerPanes, DrawsPicturesAndLogosThenDividers) {
  psx::render::RenderDevice device;
  PickerLayout layout(3, {0.6f, 0.1f, 0.25f});
  layout.setSurface(1000, 600);
  PanelLogo small(logo(50, 25));
  PanelLogo large(logo(100, 50));
  const std::vector<PanelSource> sources = {
      {picture(600, 600), nullptr},
      {{nullptr, {300, 600}, {0, 0, 300, 600}}, &large},  // no texture: no picture pane
      {{kPicture, {250, 600}, {0, 0, 0, 600}}, &small},   // nothing built: no picture pane
  };
  PickerPanes panes;
  const std::span<const Pane> drawn = panes.build(layout, sources, 1, device);
  ASSERT_EQ(panes.panes().size(), 3u);
  ASSERT_EQ(panes.dividers().size(), 2u);
  ASSERT_EQ(drawn.size(), 5u);
  // Panel 1's edges run 550 -> 650 and 750 -> 850; in each panel the largest
  // logo sets the scale.
  const psx::host::PanelRect largeRect = layout.panel(1).logoRect({100, 50}, {100, 50});
  const psx::host::PanelRect smallRect = layout.panel(2).logoRect({50, 25}, {100, 50});
  EXPECT_EQ(largeRect, (psx::host::PanelRect{620, 95, 100, 50}));
  EXPECT_EQ(smallRect, (psx::host::PanelRect{838, 95, 100, 50})) << "scale 2 of the largest fits panel 2";
  const Pane expected[] = {
      {kPicture, false, 25, 0, 600, 600, {0, 0, 550, 650}, kResting},
      {nullptr, false, static_cast<float>(largeRect.x), static_cast<float>(largeRect.y),
       static_cast<float>(largeRect.width), static_cast<float>(largeRect.height), {550, 650, 750, 850}, kFocused},
      {nullptr, false, static_cast<float>(smallRect.x), static_cast<float>(smallRect.y),
       static_cast<float>(smallRect.width), static_cast<float>(smallRect.height), {750, 850, 1000, 1000}, kResting},
      // Three pixels thick (half of one percent of 600), centred on the edge.
      {nullptr, true, 548.5f, 0, 103, 600, {548.5f, 648.5f, 551.5f, 651.5f}, kGold},
      {nullptr, true, 748.5f, 0, 103, 600, {748.5f, 848.5f, 751.5f, 851.5f}, kGold},
  };
  for (std::size_t i = 0; i < drawn.size(); ++i) {
    SCOPED_TRACE(fmt::format("pane {}", i));
    expectPane(drawn[i], expected[i]);
  }
  EXPECT_FALSE(device.faultLatched());
}

TEST(PickerPanes, DividerIsOnePixelOnALowSurface) {
  psx::render::RenderDevice device;
  struct Case {
    std::int32_t height;
    float width;  // of the divider band, with a seam of 0
  };
  for (const Case c : {Case{600, 3}, Case{399, 1}, Case{200, 1}, Case{0, 1}}) {
    SCOPED_TRACE(c.height);
    PickerLayout layout(2, {0.5f, 0.0f, 0.25f});
    layout.setSurface(c.height == 0 ? 0 : 800, c.height);
    PickerPanes panes;
    const std::vector<PanelSource> sources(2);
    panes.build(layout, sources, 0, device);
    ASSERT_EQ(panes.dividers().size(), 1u);
    EXPECT_FLOAT_EQ(panes.dividers()[0].width, c.width);
    EXPECT_TRUE(panes.panes().empty());
  }
}

TEST(PickerPanes, OnePanelOrNoneHasNoDivider) {
  psx::render::RenderDevice device;
  PickerLayout layout(1, {0.6f, 0.1f, 0.25f});
  layout.setSurface(640, 480);
  PickerPanes panes;
  const std::vector<PanelSource> one = {{picture(640, 480), nullptr}};
  ASSERT_EQ(panes.build(layout, one, 0, device).size(), 1u);
  expectPane(panes.panes()[0], {kPicture, false, 0, 0, 640, 480, {0, 0, 640, 640}, kFocused});
  EXPECT_TRUE(panes.build(layout, {}, 0, device).empty());
}

// A picture shorter or narrower than the cover of its panel (a letterboxed
// game, a panel still widening) sits in the middle of it both ways.
TEST(PickerPanes, CentresAPictureSmallerThanItsPanel) {
  psx::render::RenderDevice device;
  PickerLayout layout(2, {0.6f, 0.1f, 0.25f});
  layout.setSurface(1000, 600);
  struct Case {
    const char* name;
    std::int32_t panel;
    psx::render::PresentedPicture picture;
    float x;
    float y;
  };
  // Panel 0 covers 0..650, panel 1 550..1000, both 600 high.
  const Case cases[] = {
      {"letterboxed in panel 0", 0, picture(650, 366), 0, 117},
      {"letterboxed in panel 1", 1, picture(450, 254), 550, 173},
      {"smaller both ways", 1, picture(400, 300), 575, 150},
      {"narrower", 0, picture(480, 600), 85, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<PanelSource> sources(2);
    sources[static_cast<std::size_t>(c.panel)].picture = c.picture;
    PickerPanes panes;
    panes.build(layout, sources, 0, device);
    ASSERT_EQ(panes.panes().size(), 1u);
    EXPECT_FLOAT_EQ(panes.panes()[0].x, c.x);
    EXPECT_FLOAT_EQ(panes.panes()[0].y, c.y);
    EXPECT_FLOAT_EQ(panes.panes()[0].width, static_cast<float>(c.picture.size.width));
    EXPECT_FLOAT_EQ(panes.panes()[0].height, static_cast<float>(c.picture.size.height));
  }
}

// A panel whose game could not run says so in the band below its logo, in
// place of the picture it last presented; the panels beside it are drawn as
// ever.
TEST(PickerPanes, AFailedPanelShowsItsWordsInPlaceOfItsPicture) {
  psx::render::RenderDevice device;
  PickerLayout layout(2, {0.6f, 0.1f, 0.25f});
  layout.setSurface(1000, 600);
  PanelLogo mark(logo(100, 50));
  PanelLogo words(logo(500, 100));
  const std::vector<PanelSource> sources = {{picture(600, 600), &mark, &words}, {picture(400, 600), nullptr, nullptr}};
  PickerPanes panes;
  panes.build(layout, sources, 0, device);
  ASSERT_EQ(panes.panes().size(), 3u);
  const psx::host::PanelRect markRect = layout.panel(0).logoRect({100, 50}, {100, 50});
  // The band: rows 270..510 from 18 to 577, the words centred in it.
  const Pane expected[] = {
      {nullptr, false, static_cast<float>(markRect.x), static_cast<float>(markRect.y),
       static_cast<float>(markRect.width), static_cast<float>(markRect.height), {0, 0, 550, 650}, kFocused},
      {nullptr, false, 47, 340, 500, 100, {0, 0, 550, 650}, kFocused},
      {kPicture, false, 575, 0, 400, 600, {550, 650, 1000, 1000}, kResting},
  };
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(fmt::format("pane {}", i));
    expectPane(panes.panes()[i], expected[i]);
  }
}

}  // namespace
