#pragma once
#include <cstdint>
#include <vector>

namespace psx::host {

// A title's logo as the selector's panel shows it: four bytes per pixel
// (red, green, blue, alpha), rows top to bottom.
struct LogoImage {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

// A logo's sides in pixels, as the panel layout scales and places it.
struct LogoSize {
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const LogoSize&) const = default;
};

}  // namespace psx::host
