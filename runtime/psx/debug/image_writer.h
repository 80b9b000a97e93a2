#pragma once
#include <cstdint>
#include <span>

// Pictures of the diagnostic tools and bug reports. Each file appears whole
// or not at all (written beside the target and renamed over it); missing
// parent directories are made. Every failure is logged on "image_write" and
// answers false.
namespace psx::debug {

// `rgb`: width x height pixels of red, green, blue bytes, top row first, no
// padding. A path ending in ".ppm" gets a binary PPM, any other a PNG.
bool writeImageRgb24(const char* path, const std::uint8_t* rgb, int width, int height);

// An animated PNG that plays once: `rgba` holds delays.size() frames of
// width x height red, green, blue, alpha bytes (alpha is not stored); each
// frame shows for its delay in milliseconds.
bool writeAnimationRgba(const char* path, std::span<const std::uint8_t> rgba, int width, int height,
                        std::span<const std::uint16_t> delays);

}  // namespace psx::debug
