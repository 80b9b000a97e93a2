/*
 * Tests drawnLogo, which searches a frame record for textured primitives that sample a known logo
 * texture and renders only those into an RGBA image the size of their screen bounding box. Each
 * scene is a 1024 × 512 VRAM of grey with the 4 × 4 logo texels at page x 640 in rows 0 to 3.
 * Every primitive carries a draw state covering the whole VRAM, and rgba() gives the expected
 * colour of one 15-bit texel, so tests can compare whole pixels.
 */
#include "runtime/psx/present/drawn_logo.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <vector>

#include "runtime/psx/present/frame_record.h"

namespace {

using psx::present::DrawPrimitive;
using psx::present::LogoTexture;
using psx::present::PrimitiveKind;

// This is the logo's texture page x; primitives meant not to match use 704 instead.
constexpr std::int32_t kPageX = 640;
constexpr std::uint16_t kBackground = 0x4210;  // mid grey
// The logo's 4 x 4 texels, 15-bit direct; 0 is transparent on the console.
constexpr std::array<std::uint16_t, 16> kTexels{
    0x001F, 0x03E0, 0x7C00, 0x0000,  //
    0x7FFF, 0x0421, 0x0010, 0x0200,  //
    0x4000, 0x1234, 0x2345, 0x3456,  //
    0x0001, 0x0020, 0x0400, 0x7FFE,  //
};

std::vector<std::uint16_t> sceneVram() {
  // Rows are 1024 halfwords wide, so texel (u, v) sits at v * 1024 + 640 + u.
  std::vector<std::uint16_t> vram(1024 * 512, kBackground);
  for (std::size_t v = 0; v < 4; ++v) {
    for (std::size_t u = 0; u < 4; ++u) vram[v * 1024 + kPageX + u] = kTexels[v * 4 + u];
  }
  return vram;
}

psx::present::RecordDrawState fullArea() {
  // The draw area spans all of VRAM so nothing is clipped, and texture mode 2 reads texels as
  // 15-bit direct, matching kTexels.
  return {.areaRight = 1023, .areaBottom = 511, .pageX = kPageX, .textureMode = 2};
}

// A raw 4 x 4 sprite of the logo texels at (x, y).
DrawPrimitive logoSprite(std::int32_t x, std::int32_t y) {
  // With u and v left at 0 and a size of 4 × 4, the sprite samples exactly the logo's texels.
  DrawPrimitive sprite{.kind = PrimitiveKind::kSprite, .vertexCount = 1, .textured = true, .width = 4, .height = 4};
  sprite.vertices[0] = {.x = x, .y = y};
  sprite.state = fullArea();
  return sprite;
}

// The same texels as a raw textured quad.
DrawPrimitive logoQuad(std::int32_t x, std::int32_t y) {
  DrawPrimitive quad{.kind = PrimitiveKind::kPolygon, .vertexCount = 4, .textured = true};
  // The corners map texels to pixels one to one, covering the same 4 × 4 block the sprite draws.
  quad.vertices[0] = {.x = x, .y = y, .u = 0, .v = 0};
  quad.vertices[1] = {.x = x + 4, .y = y, .u = 4, .v = 0};
  quad.vertices[2] = {.x = x, .y = y + 4, .u = 0, .v = 4};
  quad.vertices[3] = {.x = x + 4, .y = y + 4, .u = 4, .v = 4};
  quad.state = fullArea();
  return quad;
}

psx::present::FrameRecord recordOf(const std::vector<DrawPrimitive>& primitives) {
  psx::present::FrameRecord record;
  record.reset(1, true);
  for (const DrawPrimitive& primitive : primitives) record.append(primitive);
  return record;
}

std::array<std::uint8_t, 4> rgba(std::uint16_t pixel) {
  // Widens 5 bits to 8 by repeating the top bits: 31 becomes 255, and 16 becomes 128 | 4 = 132.
  auto expand = [](std::uint32_t c) { return static_cast<std::uint8_t>(c << 3 | c >> 2); };
  // A zero texel is transparent, so its expected pixel is zero in every channel, including alpha.
  if (pixel == 0) return {0, 0, 0, 0};
  return {expand(pixel & 31), expand((pixel >> 5) & 31), expand((pixel >> 10) & 31), 255};
}

std::array<std::uint8_t, 4> pixelAt(const psx::host::LogoImage& image, std::int32_t x, std::int32_t y) {
  // The image is row-major with 4 bytes per pixel.
  const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) + x) * 4;
  return {image.pixels[at], image.pixels[at + 1], image.pixels[at + 2], image.pixels[at + 3]};
}

// A single logo texture, matched by page x alone and without a CLUT.
const std::array<LogoTexture, 1> kLogo{LogoTexture{.pageX = kPageX}};

TEST(DrawnLogo, CutsTheLogoOutOfTheSceneWithATransparentBackground) {
  // A sprite at (100, 50) and a quad at (100, 60), with a scene sprite of
  // another page between them that is not redrawn.
  DrawPrimitive scene = logoSprite(100, 55);
  // Moving this sprite to page 704 means it does not sample the logo.
  scene.state.pageX = 704;
  const psx::present::FrameRecord record = recordOf({logoSprite(100, 50), scene, logoQuad(100, 60)});
  const std::vector<std::uint16_t> vram = sceneVram();
  const std::optional<psx::host::LogoImage> logo = psx::present::drawnLogo(record, vram, kLogo);
  ASSERT_TRUE(logo.has_value());
  ASSERT_EQ(logo->width, 4);
  // The image spans rows 50 to 63: the sprite fills rows 50 to 53 and the quad fills rows 60 to
  // 63. Rows 54 to 59, where the other page's sprite drew, stay transparent.
  ASSERT_EQ(logo->height, 14);
  ASSERT_EQ(logo->pixels.size(), 4u * 14u * 4u);
  for (std::int32_t y = 0; y < 14; ++y) {
    for (std::int32_t x = 0; x < 4; ++x) {
      SCOPED_TRACE(testing::Message() << "pixel " << x << "," << y);
      const bool drawn = y < 4 || y >= 10;
      // y % 10 maps image rows 10 to 13 back to texel rows 0 to 3.
      const std::uint16_t texel = drawn ? kTexels[static_cast<std::size_t>((y % 10) * 4 + x)] : 0;
      EXPECT_EQ(pixelAt(*logo, x, y), rgba(texel));
    }
  }
}

TEST(DrawnLogo, BlendsASemiTransparentLogoAgainstTheClearedBox) {
  DrawPrimitive sprite = logoSprite(100, 50);
  sprite.semiTransparent = true;  // blend mode 0: half the background, half the texel
  std::vector<std::uint16_t> vram = sceneVram();
  // Bit 15 marks this texel. Blending it with the cleared black box instead of the grey scene
  // halves red 31 to 15, giving 0x000F.
  vram[kPageX] = 0x801F;  // red, marked semi-transparent
  const std::optional<psx::host::LogoImage> logo = psx::present::drawnLogo(recordOf({sprite}), vram, kLogo);
  ASSERT_TRUE(logo.has_value());
  EXPECT_EQ(pixelAt(*logo, 0, 0), rgba(0x000F)) << "blended with black, not with the grey scene";
  EXPECT_EQ(pixelAt(*logo, 1, 0), rgba(0x03E0)) << "texels without the mark stay opaque";
}

TEST(DrawnLogo, FindsNoLogoWhereNoPrimitiveSamplesItsTextures) {
  struct Case {
    const char* name;
    std::function<void(DrawPrimitive&)> change;
  };
  // Each case breaks one condition for a match. A draw area with left and right both at 600
  // excludes a sprite at x 100 to 103.
  const Case cases[] = {
      {"another page x", [](DrawPrimitive& p) { p.state.pageX = 704; }},
      {"another page y", [](DrawPrimitive& p) { p.state.pageY = 256; }},
      {"untextured", [](DrawPrimitive& p) { p.textured = false; }},
      {"a line", [](DrawPrimitive& p) { p.kind = PrimitiveKind::kLine; }},
      {"outside its draw area", [](DrawPrimitive& p) { p.state.areaLeft = p.state.areaRight = 600; }},
  };
  const std::vector<std::uint16_t> vram = sceneVram();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DrawPrimitive primitive = logoSprite(100, 50);
    c.change(primitive);
    EXPECT_FALSE(psx::present::drawnLogo(recordOf({primitive}), vram, kLogo).has_value());
  }
  // An empty record and an empty list of logo textures both find nothing.
  EXPECT_FALSE(psx::present::drawnLogo(recordOf({}), vram, kLogo).has_value());
  EXPECT_FALSE(psx::present::drawnLogo(recordOf({logoSprite(100, 50)}), vram, {}).has_value());
  std::vector<std::uint16_t> transparent = vram;
  // Clearing all 16 texels to zero leaves every drawn pixel transparent.
  for (std::size_t v = 0; v < 4; ++v) std::fill_n(transparent.begin() + v * 1024 + kPageX, 4, 0);
  EXPECT_FALSE(psx::present::drawnLogo(recordOf({logoSprite(100, 50)}), transparent, kLogo).has_value())
      << "drew no pixel";
}

TEST(DrawnLogo, MatchesTheClutOfATextureThatUsesOne) {
  const std::array<LogoTexture, 1> clutLogo{LogoTexture{.pageX = kPageX, .clutX = 16, .clutY = 480, .usesClut = true}};
  const std::vector<std::uint16_t> vram = sceneVram();
  struct Case {
    std::uint16_t attribute;
    bool found;
  };
  // The attribute holds the CLUT row from bit 6 up and x / 16 in its low bits. 480 << 6 | 1
  // matches (16, 480); a low value of 2 means x 32, and 481 is the wrong row.
  const Case cases[] = {{480 << 6 | 1, true}, {480 << 6 | 2, false}, {481 << 6 | 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attribute);
    DrawPrimitive primitive = logoSprite(100, 50);
    primitive.clutAttribute = c.attribute;
    EXPECT_EQ(psx::present::drawnLogo(recordOf({primitive}), vram, clutLogo).has_value(), c.found);
  }
}

}  // namespace
