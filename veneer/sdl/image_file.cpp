/*
 * Loads an image file through SDL_image and returns its pixels as packed, premultiplied RGBA
 * bytes, the layout RenderInterface::generateTexture takes. The loaded surface is converted to
 * RGBA32 and freed, then the converted one is copied row by row and freed. On failure, error holds
 * SDL's message.
 */
#include "veneer/sdl/image_file.h"

#include <SDL3/SDL.h>
#include <SDL3_image/SDL_image.h>
#include <fmt/format.h>

#include <cstring>

namespace veneer::sdl {

std::optional<Image> load_image(const std::string& path, std::string& error) {
  SDL_Surface* loaded = IMG_Load(path.c_str());
  if (!loaded) {
    error = fmt::format("cannot load image {}: {}", path, SDL_GetError());
    return std::nullopt;
  }
  SDL_Surface* converted = SDL_ConvertSurface(loaded, SDL_PIXELFORMAT_RGBA32);
  // The loaded surface is freed whether or not conversion succeeded.
  SDL_DestroySurface(loaded);
  if (!converted) {
    error = fmt::format("cannot convert image {} to RGBA: {}", path, SDL_GetError());
    return std::nullopt;
  }
  Image image;
  image.dimensions = {converted->w, converted->h};
  const std::size_t rowBytes = static_cast<std::size_t>(converted->w) * 4;
  image.rgba.resize(rowBytes * static_cast<std::size_t>(converted->h));
  for (int y = 0; y < converted->h; ++y) {
    // Rows are stepped by pitch, which may exceed the width times four; the output packs them
    // without that padding.
    const auto* in = static_cast<const std::uint8_t*>(converted->pixels) + static_cast<std::ptrdiff_t>(y) * converted->pitch;
    std::uint8_t* out = image.rgba.data() + static_cast<std::size_t>(y) * rowBytes;
    for (std::size_t x = 0; x < rowBytes; x += 4) {
      const unsigned alpha = in[x + 3];
      // Integer division rounds down: red 200 at alpha 128 becomes 200 * 128 / 255 = 100.
      for (std::size_t c = 0; c < 3; ++c) out[x + c] = static_cast<std::uint8_t>(in[x + c] * alpha / 255);
      out[x + 3] = static_cast<std::uint8_t>(alpha);
    }
  }
  SDL_DestroySurface(converted);
  return image;
}

}  // namespace veneer::sdl
