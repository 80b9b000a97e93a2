#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Pictures a player looks at (the selector, the setup screen) against the
// reference made and checked by eye once, kept small as PNG beside the test.
namespace test_support {

// How far a picture may stray from its reference: each pixel by `shade` in
// any channel (the rounding of edges and glyphs), and at most `perThousand`
// pixels in a thousand by more.
struct PictureTolerance {
  int shade = 24;
  int perThousand = 1;
};

// Empty when the PNG at `picture` matches the PNG at `reference`; otherwise
// why, and the picture is copied to "<name>.actual.png" in the working
// directory (name: the reference's file name without ".png") to look at or
// to take as the new reference.
std::string differenceFromReference(const std::string& picture, const std::string& reference,
                                    PictureTolerance tolerance = {});

// Writes packed 0xAARRGGBB pixels, rows without gaps, as a PNG; false with
// SDL's reason in `error`.
bool writePng(const std::string& path, const std::vector<std::uint32_t>& pixels, int width, int height,
              std::string& error);

}  // namespace test_support
