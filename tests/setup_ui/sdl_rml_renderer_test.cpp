/*
 * Tests SdlRmlRenderer by drawing onto a software renderer over a 40 by 20 ARGB surface and
 * reading pixels back. Each test makes a Canvas cleared to opaque blue and compiles rectangles
 * through compileGeometry. It uploads textures, then renders with a translation and a texture
 * handle, where 0 means untextured. Expected colours follow premultiplied blending over the blue.
 * The file also checks that create_texture starts in the renderer's default scale mode.
 */
#include "setup_ui/sdl_rml_renderer.h"

#include <SDL3/SDL.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <ostream>
#include <optional>
#include <vector>

#include "setup_ui/texture_defaults.h"

namespace {

using setup_ui::SdlRmlRenderer;
using veneer::ColourPremultiplied;

constexpr int kWidth = 40;
constexpr int kHeight = 20;

struct Rgb {
  int r, g, b;
  friend bool operator==(const Rgb&, const Rgb&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Rgb& c) { return out << fmt::format("{},{},{}", c.r, c.g, c.b); }
};

// Equal but for a step of rounding in any channel.
testing::AssertionResult near(const Rgb& seen, const Rgb& wanted) {
  // Blending rounds, so each channel may differ by one.
  if (std::abs(seen.r - wanted.r) <= 1 && std::abs(seen.g - wanted.g) <= 1 && std::abs(seen.b - wanted.b) <= 1) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure() << "saw " << seen << ", wanted " << wanted;
}

// A software renderer over a surface, cleared to opaque blue.
class Canvas {
 public:
  // surface_ is declared before renderer_, so it already exists when the renderer is made over it.
  // EXPECT rather than ASSERT is used because this is a constructor.
  Canvas() : surface_(SDL_CreateSurface(kWidth, kHeight, SDL_PIXELFORMAT_ARGB8888)),
             renderer_(surface_ ? SDL_CreateSoftwareRenderer(surface_) : nullptr) {
    EXPECT_NE(renderer_, nullptr) << SDL_GetError();
    clear();
  }
  ~Canvas() {
    if (renderer_) SDL_DestroyRenderer(renderer_);
    if (surface_) SDL_DestroySurface(surface_);
  }
  SDL_Renderer* renderer() const { return renderer_; }
  void clear() {
    SDL_SetRenderDrawColor(renderer_, 0, 0, 255, 255);
    SDL_RenderClear(renderer_);
  }
  Rgb at(int x, int y) const {
    // Flushing runs queued draw commands, so the surface holds them before it is read.
    SDL_FlushRenderer(renderer_);
    Uint8 r = 0, g = 0, b = 0, a = 0;
    SDL_ReadSurfacePixel(surface_, x, y, &r, &g, &b, &a);
    return {r, g, b};
  }

 private:
  SDL_Surface* surface_;
  SDL_Renderer* renderer_;
};

// A rectangle of two triangles, its texture coordinates spanning 0..1.
veneer::CompiledGeometryHandle rectangle(SdlRmlRenderer& render, float x0, float y0, float x1, float y1,
                                         ColourPremultiplied colour) {
  const std::array<veneer::Vertex, 4> vertices = {{{{x0, y0}, colour, {0, 0}},
                                                   {{x1, y0}, colour, {1, 0}},
                                                   {{x1, y1}, colour, {1, 1}},
                                                   {{x0, y1}, colour, {0, 1}}}};
  // Two triangles, 0-1-2 and 0-2-3, cover the quad whose corners run clockwise from the top left.
  const std::array<int, 6> indices = {0, 1, 2, 0, 2, 3};
  return render.compileGeometry(vertices, indices);
}

// A glyph page as the font engine makes it: white, premultiplied by each
// pixel's coverage. Three bands of ten pixels: none, half, full.
veneer::TextureHandle coverageBands(SdlRmlRenderer& render) {
  std::vector<std::uint8_t> rgba;
  for (const std::uint8_t coverage : {0, 128, 255}) {
    // Each coverage value goes into all four bytes, which is white premultiplied by that coverage.
    for (int i = 0; i < 10; ++i) rgba.insert(rgba.end(), {coverage, coverage, coverage, coverage});
  }
  return render.generateTexture(rgba, {30, 1});
}

TEST(SdlRmlRenderer, DrawsAGlyphInItsVertexColourAtItsCoverage) {
  struct Case {
    ColourPremultiplied colour;
    std::array<Rgb, 3> bands;  // over the blue background
  };
  // For opaque red at coverage 128, red becomes 255×128/255 = 128 and alpha becomes 128, so the
  // blue left is 255 − 128 = 127. Red already at half, {128,0,0,128}, gives 64 red and 191 blue in
  // the half band.
  const Case cases[] = {
      {{255, 0, 0, 255}, {{{0, 0, 255}, {128, 0, 127}, {255, 0, 0}}}},
      {{128, 0, 0, 128}, {{{0, 0, 255}, {64, 0, 191}, {128, 0, 127}}}},  // half-transparent red
      {{0, 255, 0, 255}, {{{0, 0, 255}, {0, 128, 127}, {0, 255, 0}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{},{},{},{}", c.colour.r, c.colour.g, c.colour.b, c.colour.a));
    Canvas canvas;
    SdlRmlRenderer render(canvas.renderer());
    const veneer::TextureHandle page = coverageBands(render);
    ASSERT_EQ(page, 1u);
    // Translated by (5,5), the rectangle spans x 5 to 35 and y 5 to 15. Samples at x = 10, 20 and
    // 30 fall in the middle of each band.
    render.renderGeometry(rectangle(render, 0, 0, 30, 10, c.colour), {5, 5}, page);
    for (int band = 0; band < 3; ++band) {
      EXPECT_TRUE(near(canvas.at(5 + 10 * band + 5, 10), c.bands[static_cast<std::size_t>(band)])) << "band " << band;
    }
  }
}

TEST(SdlRmlRenderer, UploadsBytesRedFirst) {
  Canvas canvas;
  SdlRmlRenderer render(canvas.renderer());
  // Opaque red, green and blue texels, ten of each.
  std::vector<std::uint8_t> rgba;
  for (const std::array<std::uint8_t, 4> texel : {std::array<std::uint8_t, 4>{255, 0, 0, 255}, {0, 255, 0, 255},
                                                  {0, 0, 255, 255}}) {
    for (int i = 0; i < 10; ++i) rgba.insert(rgba.end(), texel.begin(), texel.end());
  }
  const veneer::TextureHandle texture = render.generateTexture(rgba, {30, 1});
  render.renderGeometry(rectangle(render, 0, 0, 30, 10, {255, 255, 255, 255}), {0, 0}, texture);
  // Bytes are read as R, G, B, A; another order would swap red and blue here.
  EXPECT_EQ(canvas.at(5, 5), (Rgb{255, 0, 0}));
  EXPECT_EQ(canvas.at(15, 5), (Rgb{0, 255, 0}));
  EXPECT_EQ(canvas.at(25, 5), (Rgb{0, 0, 255}));
}

TEST(SdlRmlRenderer, FillsUntexturedTrianglesWithPremultipliedColours) {
  Canvas canvas;
  SdlRmlRenderer render(canvas.renderer());
  render.renderGeometry(rectangle(render, 0, 0, 10, 10, {128, 0, 0, 128}), {0, 0}, 0);
  // Fully transparent geometry leaves the background as it is.
  render.renderGeometry(rectangle(render, 10, 0, 20, 10, {0, 0, 0, 0}), {0, 0}, 0);
  EXPECT_TRUE(near(canvas.at(5, 5), {128, 0, 127}));
  EXPECT_EQ(canvas.at(15, 5), (Rgb{0, 0, 255}));
}

TEST(SdlRmlRenderer, NeverReusesATextureHandle) {
  Canvas canvas;
  SdlRmlRenderer render(canvas.renderer());
  const veneer::TextureHandle first = coverageBands(render);
  EXPECT_EQ(first, 1u);
  render.releaseTexture(first);
  // Handles keep counting up, as the next upload gets 2. Releasing twice, or releasing an unknown
  // handle, does nothing.
  render.releaseTexture(first);  // twice is harmless
  render.releaseTexture(99);
  const veneer::TextureHandle second = coverageBands(render);
  EXPECT_EQ(second, 2u);
  // A draw naming the released texture is drawn untextured.
  render.renderGeometry(rectangle(render, 0, 0, 30, 10, {255, 0, 0, 255}), {0, 0}, first);
  EXPECT_EQ(canvas.at(5, 5), (Rgb{255, 0, 0}));
  // Sizes that make no texture.
  EXPECT_EQ(render.generateTexture({}, {0, 4}), 0u);
  EXPECT_EQ(render.generateTexture(std::vector<std::uint8_t>(4), {2, 2}), 0u);  // too few bytes
  veneer::Vector2i size{7, 7};
  EXPECT_EQ(render.loadTexture(size, "picture.png"), 0u);
  // A failed load returns 0 and sets the size to zero.
  EXPECT_EQ(size, (veneer::Vector2i{0, 0}));
}

TEST(SdlRmlRenderer, ClipsToTheScissorWhileEnabled) {
  Canvas canvas;
  SdlRmlRenderer render(canvas.renderer());
  const veneer::CompiledGeometryHandle fill = rectangle(render, 0, 0, kWidth, kHeight, {255, 0, 0, 255});
  render.setScissorRegion({{10, 5}, {20, 15}});
  render.enableScissorRegion(true);
  render.renderGeometry(fill, {0, 0}, 0);
  // The samples show the region spans corners (10,5) to (20,15): y = 16 falls outside.
  EXPECT_EQ(canvas.at(12, 7), (Rgb{255, 0, 0}));
  EXPECT_EQ(canvas.at(5, 7), (Rgb{0, 0, 255}));
  EXPECT_EQ(canvas.at(12, 16), (Rgb{0, 0, 255}));
  // A new region while enabled applies at once.
  canvas.clear();
  render.setScissorRegion({{0, 0}, {4, 4}});
  // No second enable call is needed.
  render.renderGeometry(fill, {0, 0}, 0);
  EXPECT_EQ(canvas.at(2, 2), (Rgb{255, 0, 0}));
  EXPECT_EQ(canvas.at(12, 7), (Rgb{0, 0, 255}));
  render.enableScissorRegion(false);
  render.renderGeometry(fill, {0, 0}, 0);
  // Disabled, the fill reaches the far corner again.
  EXPECT_EQ(canvas.at(30, 15), (Rgb{255, 0, 0}));
}

TEST(SetupTextures, StartInTheRenderersDefaultScaleMode) {
  struct Case {
    std::optional<SDL_ScaleMode> rendererDefault;
    SDL_ScaleMode wanted;
  };
  const Case cases[] = {
      {std::nullopt, SDL_SCALEMODE_LINEAR},  // SDL's own start
      {SDL_SCALEMODE_NEAREST, SDL_SCALEMODE_NEAREST},
      {SDL_SCALEMODE_LINEAR, SDL_SCALEMODE_LINEAR},
  };
  for (const Case& c : cases) {
    // -1 marks the case with no renderer default.
    SCOPED_TRACE(c.rendererDefault ? static_cast<int>(*c.rendererDefault) : -1);
    Canvas canvas;
    if (c.rendererDefault) setup_ui::set_default_texture_scale_mode(canvas.renderer(), *c.rendererDefault);
    SDL_Texture* texture = setup_ui::create_texture(canvas.renderer(), 2, 2);
    ASSERT_NE(texture, nullptr) << SDL_GetError();
    SDL_ScaleMode mode = SDL_SCALEMODE_INVALID;
    EXPECT_TRUE(SDL_GetTextureScaleMode(texture, &mode));
    EXPECT_EQ(mode, c.wanted);
    SDL_DestroyTexture(texture);
  }
}

TEST(SdlRmlRenderer, IgnoresWhatNamesNothing) {
  Canvas canvas;
  SdlRmlRenderer render(canvas.renderer());
  const veneer::CompiledGeometryHandle empty = render.compileGeometry({}, {});
  render.renderGeometry(empty, {0, 0}, 0);
  // Drawing the empty geometry, or a handle nobody issued, draws nothing.
  render.renderGeometry(empty + 100, {0, 0}, 0);
  const veneer::CompiledGeometryHandle fill = rectangle(render, 0, 0, 10, 10, {255, 0, 0, 255});
  EXPECT_NE(fill, empty);
  render.releaseGeometry(fill);
  render.releaseGeometry(fill);
  // A released handle draws nothing, so the canvas stays blue.
  render.renderGeometry(fill, {0, 0}, 0);
  EXPECT_EQ(canvas.at(5, 5), (Rgb{0, 0, 255}));

  // Over no SDL renderer, an upload returns 0, and these draw and scissor calls are made with
  // nothing to check beyond returning.
  SdlRmlRenderer detached(nullptr);
  EXPECT_EQ(coverageBands(detached), 0u);
  detached.renderGeometry(rectangle(detached, 0, 0, 10, 10, {255, 0, 0, 255}), {0, 0}, 0);
  detached.enableScissorRegion(true);
}

}  // namespace
