/*
 * Tests the software rasteriser without any engine around it. Every case draws through drawQuad,
 * which compiles one rectangle as two triangles, renders it once with an optional texture and
 * translation, then releases it. Results are read from the renderer's ARGB pixel buffer, either at
 * a single point or as a count of pixels with one exact colour. The cases cover which pixel
 * centres a quad covers, blending of premultiplied colour, texture times vertex colour, the
 * scissor, refusal of bad input with handles that are never reused, and PNG loading through
 * SDL_image.
 */
#include <SDL3/SDL.h>
#include <SDL3_image/SDL_image.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/temp_dir.h"
#include "veneer/box_geometry.h"
#include "veneer/software/software_renderer.h"

namespace {

using namespace veneer;
using veneer::software::SoftwareRenderer;

// One compiled quad, drawn once.
void drawQuad(SoftwareRenderer& renderer, const Rectanglef& area, ColourPremultiplied colour, TextureHandle texture = 0,
              Vector2f translation = {}) {
  Geometry geometry;
  // The texture coordinates run from (0,0) to (1,1), so a texture stretches over the whole quad.
  append_rectangle(geometry, area, colour, {{0, 0}, {1, 1}});
  const CompiledGeometryHandle handle = renderer.compileGeometry(geometry.vertices, geometry.indices);
  // ASSERT in a void helper returns only from the helper, not from the calling test.
  ASSERT_NE(handle, 0u);
  renderer.renderGeometry(handle, translation, texture);
  renderer.releaseGeometry(handle);
}

std::uint32_t at(const SoftwareRenderer& renderer, int x, int y) {
  // The buffer is row-major: pixel (x, y) sits at y times the width plus x.
  return renderer.pixels()[static_cast<std::size_t>(y * renderer.size().x + x)];
}

int count(const SoftwareRenderer& renderer, std::uint32_t colour) {
  return static_cast<int>(std::count(renderer.pixels().begin(), renderer.pixels().end(), colour));
}

TEST(SoftwareRenderer, FillsExactlyThePixelsWhoseCentresItCovers) {
  SoftwareRenderer renderer({32, 32});
  renderer.clear({0, 0, 0, 255});
  // Translated by (1,1), the 10x5 quad at (2,3) covers x 3 to 12 and y 4 to 8, which is 50 pixels.
  // Pixel 13 and row 9 are just outside it.
  drawQuad(renderer, {{2, 3}, {10, 5}}, {255, 255, 255, 255}, 0, {1, 1});
  EXPECT_EQ(count(renderer, 0xFFFFFFFF), 50);
  EXPECT_EQ(at(renderer, 3, 4), 0xFFFFFFFF);
  EXPECT_EQ(at(renderer, 12, 8), 0xFFFFFFFF);
  EXPECT_EQ(at(renderer, 13, 8), 0xFF000000);
  EXPECT_EQ(at(renderer, 3, 9), 0xFF000000);

  // Half a pixel off the grid, the quad still covers 50 centres.
  renderer.clear({0, 0, 0, 255});
  // Here pixel centres fall exactly on both the left and right edges (2.5 and 12.5) and on the top
  // and bottom edges. A count of 50 shows that only one edge of each pair takes them in.
  drawQuad(renderer, {{2.5f, 3.5f}, {10, 5}}, {255, 255, 255, 255});
  EXPECT_EQ(count(renderer, 0xFFFFFFFF), 50);
}

TEST(SoftwareRenderer, BlendsEveryPixelOnceAcrossSharedEdges) {
  SoftwareRenderer renderer({16, 16});
  renderer.clear({0, 0, 0, 255});
  // Two triangles meet on the diagonal; a translucent quad must come out even.
  drawQuad(renderer, {{0, 0}, {16, 16}}, {128, 0, 0, 128});
  // Red 128 at alpha 128 over black gives red 128 and alpha 255 in every one of the 256 pixels. No
  // pixel on the shared diagonal is blended twice.
  EXPECT_EQ(count(renderer, 0xFF800000), 256);
  // Premultiplied blending over white.
  renderer.clear({255, 255, 255, 255});
  drawQuad(renderer, {{0, 0}, {16, 16}}, {0, 0, 64, 128});
  // Over white, each channel becomes the source plus white times 127/255. Red and green come to
  // 0x7F, and blue to 64 + 127 = 0xBF.
  EXPECT_EQ(at(renderer, 8, 8), 0xFF7F7FBF);
}

TEST(SoftwareRenderer, SamplesTexturesTimesTheVertexColour) {
  SoftwareRenderer renderer({4, 2});
  renderer.clear({0, 0, 0, 255});
  // RGBA texels, row by row: red, green, then blue and a premultiplied half grey.
  const std::vector<std::uint8_t> texels = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 128, 128, 128, 128};
  const TextureHandle texture = renderer.generateTexture(texels, {2, 2});
  ASSERT_NE(texture, 0u);
  drawQuad(renderer, {{0, 0}, {2, 2}}, {255, 255, 255, 255}, texture);
  EXPECT_EQ(at(renderer, 0, 0), 0xFFFF0000);
  EXPECT_EQ(at(renderer, 1, 0), 0xFF00FF00);
  EXPECT_EQ(at(renderer, 0, 1), 0xFF0000FF);
  EXPECT_EQ(at(renderer, 1, 1), 0xFF808080);  // half-covered grey over black
  // The half-grey vertex colour scales the red texel to (128,0,0,128). Over black that comes out
  // as 0xFF800000.
  drawQuad(renderer, {{2, 0}, {2, 2}}, {128, 128, 128, 128}, texture);
  EXPECT_EQ(at(renderer, 2, 0), 0xFF800000);
  // A texture that is gone draws nothing textured: the vertex colour shows.
  renderer.releaseTexture(texture);
  drawQuad(renderer, {{0, 0}, {1, 1}}, {0, 0, 255, 255}, texture);
  EXPECT_EQ(at(renderer, 0, 0), 0xFF0000FF);
}

TEST(SoftwareRenderer, KeepsToTheScissorWhileItIsOn) {
  SoftwareRenderer renderer({20, 20});
  renderer.clear({0, 0, 0, 255});
  // The region runs from corner (5,5) to corner (10,8). It covers 5 columns by 3 rows, so 15
  // pixels.
  renderer.setScissorRegion({{5, 5}, {10, 8}});
  renderer.enableScissorRegion(true);
  drawQuad(renderer, {{0, 0}, {20, 20}}, {255, 255, 255, 255});
  EXPECT_EQ(count(renderer, 0xFFFFFFFF), 15);
  renderer.setScissorRegion({{10, 10}, {5, 5}});  // corners the wrong way round: nothing
  drawQuad(renderer, {{0, 0}, {20, 20}}, {255, 0, 0, 255});
  EXPECT_EQ(count(renderer, 0xFFFF0000), 0);
  renderer.enableScissorRegion(false);
  drawQuad(renderer, {{0, 0}, {20, 20}}, {255, 0, 0, 255});
  // With the scissor off, the full 20x20 grid, 400 pixels, is painted.
  EXPECT_EQ(count(renderer, 0xFFFF0000), 400);
}

TEST(SoftwareRenderer, RefusesBadGeometryAndTexturesAndNeverReusesHandles) {
  SoftwareRenderer renderer({4, 4});
  const Vertex vertices[3] = {};
  const int good[3] = {0, 1, 2};
  const int outside[3] = {0, 1, 3};
  // An empty index list and index 3 with only three vertices both give handle 0.
  EXPECT_EQ(renderer.compileGeometry(vertices, std::span<const int>{}), 0u);
  EXPECT_EQ(renderer.compileGeometry(vertices, outside), 0u);
  const CompiledGeometryHandle first = renderer.compileGeometry(vertices, good);
  // Releasing the same handle twice is tolerated. The next handle is still larger, and only one
  // geometry remains live.
  renderer.releaseGeometry(first);
  renderer.releaseGeometry(first);
  EXPECT_GT(renderer.compileGeometry(vertices, good), first);
  EXPECT_EQ(renderer.liveGeometries(), 1);

  const std::vector<std::uint8_t> short_(7);
  // Seven bytes are one short of the 8 that a 2x1 RGBA texture needs. A zero width is refused as
  // well.
  EXPECT_EQ(renderer.generateTexture(short_, {2, 1}), 0u);
  EXPECT_EQ(renderer.generateTexture(short_, {0, 1}), 0u);
  const std::vector<std::uint8_t> pixel(4, 255);
  const TextureHandle texture = renderer.generateTexture(pixel, {1, 1});
  renderer.releaseTexture(texture);
  EXPECT_GT(renderer.generateTexture(pixel, {1, 1}), texture);
  EXPECT_EQ(renderer.liveTextures(), 1);
}

TEST(SoftwareRenderer, LoadsImagesPremultiplied) {
  test_support::TempDir dir;
  SDL_Surface* surface = SDL_CreateSurface(2, 1, SDL_PIXELFORMAT_RGBA32);
  ASSERT_NE(surface, nullptr);
  // A straight-alpha RGBA image: red at alpha 128, then an opaque pixel.
  const std::uint8_t pixels[8] = {255, 0, 0, 128, 10, 200, 30, 255};
  std::copy(pixels, pixels + 8, static_cast<std::uint8_t*>(surface->pixels));
  ASSERT_TRUE(IMG_SavePNG(surface, dir.file("half.png").c_str()));
  SDL_DestroySurface(surface);

  SoftwareRenderer renderer({2, 1});
  // Clearing to fully transparent makes each result equal to the premultiplied texel itself.
  renderer.clear({0, 0, 0, 0});
  Vector2i size;
  const TextureHandle texture = renderer.loadTexture(size, dir.file("half.png"));
  ASSERT_NE(texture, 0u) << renderer.lastError();
  EXPECT_EQ(size, (Vector2i{2, 1}));
  drawQuad(renderer, {{0, 0}, {2, 1}}, {255, 255, 255, 255}, texture);
  // Red 255 at alpha 128 premultiplies to 128, giving 0x80800000. The opaque pixel (10,200,30)
  // comes through unchanged.
  EXPECT_EQ(at(renderer, 0, 0), 0x80800000u);
  EXPECT_EQ(at(renderer, 1, 0), 0xFF0AC81Eu);

  // A failed load resets the size to zero. The rfind at position 0 checks that the error message
  // starts with the expected text and path.
  EXPECT_EQ(renderer.loadTexture(size, dir.file("none.png")), 0u);
  EXPECT_EQ(size, (Vector2i{0, 0}));
  EXPECT_EQ(renderer.lastError().rfind("cannot load image " + dir.file("none.png"), 0), 0u) << renderer.lastError();
}

}  // namespace
