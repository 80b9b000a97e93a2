// A selector panel's logo on the GPU test program's shared device.
#include "runtime/psx/host/panel_logo.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "runtime/psx/render/render_device.h"
#include "tests/runtime/psx/render/gpu_environment.h"
#include "tests/runtime/psx/render/gpu_scene.h"

namespace {

using psx::host::LogoImage;
using psx::host::LogoSize;
using psx::host::PanelLogo;

TEST(PanelLogoGpu, MakesItsTextureOnceFromItsPixels) {
  psx::render::RenderDevice& device = render_test::sharedDevice();
  LogoImage image{3, 2, {}};
  for (std::uint8_t i = 0; i < 3 * 2 * 4; ++i) image.pixels.push_back(static_cast<std::uint8_t>(17 * i + 5));
  PanelLogo logo(image);
  EXPECT_EQ(logo.size(), (LogoSize{3, 2}));
  SDL_GPUTexture* texture = logo.texture(device);
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(logo.texture(device), texture) << "made on first use only";
  const render_test::Picture picture = render_test::readBack(device, texture, {3, 2});
  EXPECT_EQ(picture.rgba, image.pixels) << "rows top to bottom, RGBA";
  EXPECT_FALSE(device.faultLatched());
}

TEST(PanelLogoGpu, AnEmptyLogoHasNoTexture) {
  psx::render::RenderDevice& device = render_test::sharedDevice();
  for (const LogoSize& size : {LogoSize{0, 0}, LogoSize{4, 0}, LogoSize{0, 4}, LogoSize{-2, 3}}) {
    SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
    PanelLogo logo(LogoImage{size.width, size.height, {}});
    EXPECT_EQ(logo.texture(device), nullptr);
  }
  EXPECT_FALSE(device.faultLatched());
}

// The selector's panels and a title's full window are different devices:
// the logo follows the device that draws it, each time made afresh there
// from its own pixels, the one made before released through its own maker.
TEST(PanelLogoGpu, MovesItsTextureToTheDeviceThatAsks) {
  psx::render::RenderDevice& first = render_test::sharedDevice();
  psx::render::RenderDevice second;
  second.bringUp();
  ASSERT_TRUE(second.enabled());
  LogoImage image{2, 2, {}};
  for (std::uint8_t i = 0; i < 2 * 2 * 4; ++i) image.pixels.push_back(static_cast<std::uint8_t>(31 * i + 7));
  {
    PanelLogo logo(image);
    psx::render::RenderDevice* const devices[] = {&first, &second, &first, &second};
    for (psx::render::RenderDevice* device : devices) {
      SCOPED_TRACE(device == &first ? "first" : "second");
      SDL_GPUTexture* texture = logo.texture(*device);
      ASSERT_NE(texture, nullptr);
      EXPECT_EQ(render_test::readBack(*device, texture, {2, 2}).rgba, image.pixels);
      EXPECT_EQ(logo.texture(*device), texture) << "kept while the same device asks";
    }
  }
  EXPECT_FALSE(first.faultLatched());
  EXPECT_FALSE(second.faultLatched());
}

}  // namespace
