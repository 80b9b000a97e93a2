#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "veneer/types.h"

namespace veneer::sdl {

// An image as render interfaces take it: RGBA bytes, red first, rows packed
// without gaps, colours premultiplied by alpha.
struct Image {
  std::vector<std::uint8_t> rgba;
  Vector2i dimensions;
};

// Reads an image file of any format SDL_image knows. Each colour becomes
// c * a / 255, rounded down. A failure is one whole sentence naming the
// file, the step (load, or conversion to RGBA) and SDL's reason.
std::optional<Image> load_image(const std::string& path, std::string& error);

}  // namespace veneer::sdl
