/*
 * Lets the GPU tests read results back in a form they can compare. presentShows turns each
 * present-sequence log line into a short string of five fields. rightmostInRow downloads a whole
 * picture of the rasterizer's image plane and finds the rightmost pixel of a colour in one row.
 */
#include "tests/game/core/in_between_probe.h"

#include <fmt/format.h>

#include <cstring>

#include "runtime/psx/render/record_rasterizer.h"
#include "tests/support/log_capture.h"

namespace game_test {
namespace {

// Finds " key=" and returns the text up to the next space, or to the end of the body when there is
// none. For "... fence=4 shown=2" and the key "fence" it gives "4". A missing key gives "".
std::string valueOf(const std::string& body, const std::string& key) {
  const std::size_t at = body.find(" " + key + "=");
  if (at == std::string::npos) return "";
  // Adding 2 skips the leading space and the '='.
  const std::size_t from = at + key.size() + 2;
  return body.substr(from, body.find(' ', from) - from);
}

}  // namespace

std::vector<std::string> presentShows(const test_support::LogCapture& log) {
  std::vector<std::string> out;
  for (const std::string& body : log.bodies()) {
    // Only present-sequence lines count. A key missing from such a line leaves its field empty in
    // the output.
    if (!body.starts_with("[presentseq] at=")) continue;
    out.push_back(fmt::format("{} {} {} {} {}", valueOf(body, "fence"), valueOf(body, "shown"), valueOf(body, "t"),
                              valueOf(body, "composed"), valueOf(body, "fields")));
  }
  return out;
}

std::int32_t rightmostInRow(psx::render::RecordRasterizer& rasterizer, SDL_GPUTexture* texture, std::int32_t row,
                            std::uint16_t colour) {
  const psx::render::RecordRasterizer::Plane& image = rasterizer.image();
  // A row outside the plane returns -1 before any download is made.
  if (row < image.originY || row >= image.originY + image.height) return -1;
  const psx::render::RecordPicture whole{texture, {0, 0, image.width, image.height}, 0, image.width, 1};
  std::vector<std::uint16_t> pixels(static_cast<std::size_t>(image.width) * image.height);
  {
    const psx::render::MappedTransfer mapped = rasterizer.download(whole);
    if (mapped.data() == nullptr) return -1;
    std::memcpy(pixels.data(), mapped.data(), pixels.size() * sizeof(std::uint16_t));
  }
  const std::size_t line = static_cast<std::size_t>(row - image.originY) * image.width;
  // Scanning from the right edge leftward makes the first match the rightmost. The result is a
  // VRAM x, with the origin added back.
  for (std::int32_t x = image.originX + image.width - 1; x >= image.originX; --x) {
    if (pixels[line + static_cast<std::size_t>(x - image.originX)] == colour) return x;
  }
  return -1;
}

}  // namespace game_test
