/*
 * Supplies the fixture used by the rendering tests and the reference picture checks. Scene reads
 * DejaVu Sans from fixed system paths and loads it into a FreeType font engine under two family
 * names. It then builds the harness around a software renderer and exposes frame() and
 * single-pixel reads. matchesReference loads a stored PNG, compares it with the renderer's buffer
 * with a small per-channel tolerance and a count budget, and writes the actual render beside the
 * run on failure. writeTestPicture makes deterministic PNGs that documents can load as images.
 */
#include "tests/veneer/scene.h"

#include <SDL3/SDL.h>
#include <SDL3_image/SDL_image.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace veneer_test {
namespace {

// The engine is loaded and returned in one expression so the harness receives it already loaded
// inside the Scene member initializers. A face that fails to load is recorded with ADD_FAILURE and
// the rest are still tried.
veneer::FontEngineInterface& withFaces(veneer::font::FreeTypeFontEngine& fonts, const std::vector<std::byte>& regular,
                                       const std::vector<std::byte>& bold) {
  struct Face {
    const char* family;
    const std::vector<std::byte>* bytes;
    veneer::FontWeight weight;
    bool fallback;
  };
  // The same two byte buffers serve both families, and only the regular "setup" face is marked as
  // the fallback. Pointers are stored, so regular and bold must outlive this call.
  const Face faces[] = {{"setup", &regular, veneer::FontWeight::Normal, true},
                        {"setup", &bold, veneer::FontWeight::Bold, false},
                        {"Fira Sans", &regular, veneer::FontWeight::Normal, false},
                        {"Fira Sans", &bold, veneer::FontWeight::Bold, false}};
  for (const Face& face : faces) {
    std::string error;
    if (!fonts.loadFontFace(*face.bytes, 0, face.family, veneer::FontStyle::Normal, face.weight, face.fallback, error)) {
      ADD_FAILURE() << error;
    }
  }
  return fonts;
}

}  // namespace

std::string dejavuPath(bool bold) {
  return bold ? "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf" : "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
}

// A missing file gives an empty vector and a non-fatal failure, so the Scene is still built and
// the font load then reports its own error.
std::vector<std::byte> readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read " << path << " (fonts-dejavu-core is part of the bootstrap)";
    return {};
  }
  // The whole stream is read as chars and then converted to std::byte, since istreambuf_iterator
  // cannot yield std::byte directly.
  std::vector<char> chars((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::byte> bytes(chars.size());
  std::transform(chars.begin(), chars.end(), bytes.begin(), [](char c) { return static_cast<std::byte>(c); });
  return bytes;
}

Scene::Scene(veneer::Vector2i size, float dpRatio)
    : regular(readBytes(dejavuPath(false))),
      bold(readBytes(dejavuPath(true))),
      renderer(size),
      harness(size, {.system = &system, .fontEngine = &withFaces(fonts, regular, bold), .render = &renderer}),
      context(harness.context) {
  // The ratio is set after the harness has been built from the context, so it applies from the
  // first frame on.
  context.setDensityIndependentPixelRatio(dpRatio);
}

void Scene::frame() {
  context.update();
  // The clear colour is opaque black, 0xFF000000 in ARGB, so undrawn pixels compare equal to
  // kBlack in the tests.
  renderer.clear({0, 0, 0, 255});
  context.render();
}

std::uint32_t Scene::pixel(int x, int y) const {
  // The buffer is row-major with one 32-bit ARGB value per pixel, so (x, y) is at y * width + x. x
  // and y must lie inside the renderer's size.
  return renderer.pixels()[static_cast<std::size_t>(y) * static_cast<std::size_t>(renderer.size().x) + static_cast<std::size_t>(x)];
}

bool savePng(const veneer::software::SoftwareRenderer& renderer, const std::string& path) {
  const veneer::Vector2i size = renderer.size();
  // SDL_CreateSurfaceFrom wraps the renderer's buffer without copying it. The pitch is width * 4
  // bytes for 32-bit pixels, and the const_cast is needed only because SDL takes a non-const
  // pointer.
  SDL_Surface* surface = SDL_CreateSurfaceFrom(size.x, size.y, SDL_PIXELFORMAT_ARGB8888,
                                               const_cast<std::uint32_t*>(renderer.pixels().data()), size.x * 4);
  if (!surface) return false;
  const bool saved = IMG_SavePNG(surface, path.c_str());
  SDL_DestroySurface(surface);
  return saved;
}

testing::AssertionResult matchesReference(const veneer::software::SoftwareRenderer& renderer, std::string_view name) {
  const std::string path = fmt::format("{}/{}.png", VENEER_REFERENCES, name);
  const std::string actual = fmt::format("{}.actual.png", name);
  SDL_Surface* loaded = IMG_Load(path.c_str());
  // The reference is converted to ARGB8888 so its rows use the same channel layout as the
  // renderer's buffer. The loaded surface is freed whether or not conversion succeeds.
  SDL_Surface* reference = loaded ? SDL_ConvertSurface(loaded, SDL_PIXELFORMAT_ARGB8888) : nullptr;
  if (loaded) SDL_DestroySurface(loaded);
  const veneer::Vector2i size = renderer.size();
  if (!reference || reference->w != size.x || reference->h != size.y) {
    if (reference) SDL_DestroySurface(reference);
    savePng(renderer, actual);
    return testing::AssertionFailure() << path << " is missing or of another size; the render is in " << actual;
  }
  // Anti-aliased edges may move by a shade; shapes and text may not move.
  constexpr int kShade = 40;
  int differing = 0;
  for (int y = 0; y < size.y; ++y) {
    // Rows are reached through the surface pitch, which may exceed width * 4, while the renderer's
    // buffer is tightly packed.
    const auto* row = reinterpret_cast<const std::uint32_t*>(static_cast<const std::uint8_t*>(reference->pixels) + y * reference->pitch);
    for (int x = 0; x < size.x; ++x) {
      const std::uint32_t a = row[x];
      const std::uint32_t b = renderer.pixels()[static_cast<std::size_t>(y * size.x + x)];
      // All four channels, alpha included, are checked. One channel differing by more than kShade
      // marks the pixel, and the pixel is counted once.
      for (int shift = 0; shift < 32; shift += 8) {
        if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > kShade) {
          ++differing;
          break;
        }
      }
    }
  }
  SDL_DestroySurface(reference);
  // At most one pixel in a thousand may differ; a 960 x 540 render allows 518 of 518400.
  const int allowed = size.x * size.y / 1000;
  if (differing <= allowed) return testing::AssertionSuccess();
  savePng(renderer, actual);
  return testing::AssertionFailure() << differing << " pixels differ from " << path << " (at most " << allowed
                                     << " may); the render is in " << actual;
}

void writeTestPicture(const std::string& path, veneer::Vector2i size) {
  SDL_Surface* surface = SDL_CreateSurface(size.x, size.y, SDL_PIXELFORMAT_ARGB8888);
  ASSERT_NE(surface, nullptr) << SDL_GetError();
  for (int y = 0; y < size.y; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(surface->pixels) + y * surface->pitch);
    for (int x = 0; x < size.x; ++x) {
      // The picture gets a 2-pixel light frame, a reddish top-left quarter and elsewhere a
      // gradient with green rising left to right and blue rising top to bottom.
      const bool frame = x < 2 || y < 2 || x >= size.x - 2 || y >= size.y - 2;
      const bool corner = x < size.x / 2 && y < size.y / 2;
      // std::max(1, ...) keeps a 1-pixel-wide or 1-pixel-high picture from dividing by zero. At
      // width 320 the last column gets 255 * 319 / 319 = 255.
      const std::uint32_t green = static_cast<std::uint32_t>(255 * x / std::max(1, size.x - 1));
      const std::uint32_t blue = static_cast<std::uint32_t>(255 * y / std::max(1, size.y - 1));
      row[x] = frame ? 0xFFE0E0E0u : corner ? 0xFFC03030u : (0xFF000000u | (green << 8) | blue);
    }
  }
  ASSERT_TRUE(IMG_SavePNG(surface, path.c_str())) << SDL_GetError();
  SDL_DestroySurface(surface);
}

}  // namespace veneer_test
