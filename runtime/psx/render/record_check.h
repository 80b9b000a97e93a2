#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "runtime/psx/gpu/record_geometry.h"

namespace psx::present {
class FrameRecord;
}

// The diagnostic comparison of the redrawn picture with the console's own
// VRAM: at scale 1 they must agree pixel for pixel.
namespace psx::render {

class RecordRasterizer;
struct RecordPicture;

struct RecordMismatch {
  std::size_t count = 0;
  // The first difference in row order, -1 for none.
  std::int32_t x = -1;
  std::int32_t y = -1;
  std::uint16_t record = 0;
  std::uint16_t device = 0;
};

// Compares each console pixel of rect with the top-left pixel of its block
// in picture, which holds rect read back at the scale, rows top to bottom.
RecordMismatch compareWithVram(std::span<const std::uint16_t> picture, std::int32_t scale,
                               const psx::gpu::RecordRect& rect, std::span<const std::uint16_t> vram);

// Reads the picture back over the display rectangle (clamped to VRAM),
// compares it with the console's VRAM and logs the result for the field on
// channel "recordcheck" at debug level. A failed read logs nothing.
void checkRecord(RecordRasterizer& rasterizer, const RecordPicture& picture, const psx::present::FrameRecord& record,
                 bool composed, bool ahead, std::int32_t scale, const psx::gpu::RecordRect& display,
                 std::span<const std::uint16_t> vram);

}  // namespace psx::render
