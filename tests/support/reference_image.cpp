/*
 * Checks a rendered picture against a stored reference and writes packed pixel arrays out as PNG,
 * both through SDL_image. Both pictures are loaded into one four-byte pixel layout, and each
 * pixel's first three bytes are compared against a per-channel shade limit; the fourth byte is
 * never looked at. A failed check copies the picture beside the working directory so it can be
 * inspected or promoted to the reference.
 */
#include "tests/support/reference_image.h"

#include <SDL3/SDL.h>
#include <SDL3_image/SDL_image.h>
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace test_support {
namespace {

struct SurfaceDeleter {
  void operator()(SDL_Surface* surface) const { SDL_DestroySurface(surface); }
};
using Surface = std::unique_ptr<SDL_Surface, SurfaceDeleter>;

// A failed load yields a null Surface; otherwise the decoded surface is freed here, once its
// converted ABGR8888 copy exists.
Surface load(const std::string& path) {
  const Surface loaded(IMG_Load(path.c_str()));
  return Surface(loaded ? SDL_ConvertSurface(loaded.get(), SDL_PIXELFORMAT_ABGR8888) : nullptr);
}

}  // namespace

std::string differenceFromReference(const std::string& picture, const std::string& reference,
                                    PictureTolerance tolerance) {
  const Surface got = load(picture);
  if (!got) return fmt::format("no picture at {}: {}", picture, SDL_GetError());
  const Surface want = load(reference);
  // Relative, so it lands in the working directory: a reference "tests/x/selector.png" gives
  // "selector.actual.png".
  const std::string actual = std::filesystem::path(reference).stem().string() + ".actual.png";
  // Copy errors are ignored so the reason is still returned even when the picture cannot be kept.
  const auto keep = [&](std::string why) {
    std::error_code ignored;
    std::filesystem::copy_file(picture, actual, std::filesystem::copy_options::overwrite_existing, ignored);
    return fmt::format("{}; the picture is in {}", why, actual);
  };
  // A missing reference is treated like a size mismatch, so a first run still leaves a picture to
  // take as the reference.
  if (!want || want->w != got->w || want->h != got->h) {
    return keep(fmt::format("{} is missing or of another size", reference));
  }
  int differing = 0;
  for (int y = 0; y < got->h; ++y) {
    // Rows are found by pitch, not width, since a surface's rows may carry padding.
    const auto* a = static_cast<const std::uint8_t*>(got->pixels) + y * got->pitch;
    const auto* b = static_cast<const std::uint8_t*>(want->pixels) + y * want->pitch;
    // x counts bytes, four per pixel.
    for (int x = 0; x < got->w * 4; x += 4) {
      for (int channel = 0; channel < 3; ++channel) {
        if (std::abs(a[x + channel] - b[x + channel]) > tolerance.shade) {
          ++differing;
          // A pixel is counted once however many channels stray.
          break;
        }
      }
    }
  }
  // Integer division rounds down: 320x240 at one per thousand allows 76, and a picture under 1000
  // pixels allows none.
  const int allowed = got->w * got->h * tolerance.perThousand / 1000;
  if (differing <= allowed) return {};
  return keep(fmt::format("{} pixels differ from {} (at most {} may)", differing, reference, allowed));
}

bool writePng(const std::string& path, const std::vector<std::uint32_t>& pixels, int width, int height,
              std::string& error) {
  if (width <= 0 || height <= 0 || pixels.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
    error = fmt::format("{} pixels are no {}x{} picture", pixels.size(), width, height);
    return false;
  }
  // The surface borrows the vector's memory with a pitch of width*4 (no row gaps); it is destroyed
  // before returning, so the vector outlives it.
  const Surface surface(SDL_CreateSurfaceFrom(width, height, SDL_PIXELFORMAT_ARGB8888,
                                              const_cast<std::uint32_t*>(pixels.data()), width * 4));
  if (!surface || !IMG_SavePNG(surface.get(), path.c_str())) {
    error = SDL_GetError();
    return false;
  }
  return true;
}

}  // namespace test_support
