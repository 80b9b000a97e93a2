#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct SDL_GPUTexture;

namespace psx::render {
class RecordRasterizer;
}
namespace test_support {
class LogCapture;
}

// What the in-between GPU tests read back: the present-sequence log and a
// row of the record rasterizer's pictures.
namespace game_test {

// Each show of the present-sequence log as "fence shown t composed fields":
// the record shown, the blend fraction, whether an in-between record was
// drawn, and the fields the picture's cadence splits into parts.
std::vector<std::string> presentShows(const test_support::LogCapture& log);

// The rightmost pixel of the colour in one VRAM row of a picture of the
// rasterizer's image plane; -1 when there is none or the read failed.
std::int32_t rightmostInRow(psx::render::RecordRasterizer& rasterizer, SDL_GPUTexture* texture, std::int32_t row,
                            std::uint16_t colour);

}  // namespace game_test
