#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "runtime/psx/gpu/record_geometry.h"

namespace psx::present {
class FrameRecord;
}

// The diagnostic comparison of the redrawn picture with the console's own
// VRAM at scale 1. The record path does not dither, so they agree pixel for
// pixel only where the console drew without dithering; where its draw mode
// dithers, a pixel it dithered once lies within one step of each 5-bit
// channel of the redrawn one (the pattern adds -4 to +3 to 8-bit levels
// before they are cut to five bits). Dithered pixels blended over again or
// read back as texels can move further; those still count as mismatches.
namespace psx::render {

class RecordRasterizer;
struct RecordPicture;

struct RecordMismatch {
  // Pixels that differ beyond what holds.
  std::size_t count = 0;
  // Pixels that differ only within the dither step, while dithering.
  std::size_t dithered = 0;
  // The first mismatch in row order, -1 for none.
  std::int32_t x = -1;
  std::int32_t y = -1;
  std::uint16_t record = 0;
  std::uint16_t device = 0;
};

// The same mask bit, and each colour channel at most one step apart.
bool withinDitherStep(std::uint16_t redrawn, std::uint16_t console);

// Compares each console pixel of rect with the top-left pixel of its block
// in picture, which holds rect read back at the scale, rows top to bottom.
// With `dithering`, pixels within the dither step count apart.
RecordMismatch compareWithVram(std::span<const std::uint16_t> picture, std::int32_t scale,
                               const psx::gpu::RecordRect& rect, std::span<const std::uint16_t> vram, bool dithering);

// Reads the picture back over the display rectangle (clamped to VRAM),
// compares it with the console's VRAM and logs the result for the field on
// channel "recordcheck" at debug level. A failed read logs nothing.
void checkRecord(RecordRasterizer& rasterizer, const RecordPicture& picture, const psx::present::FrameRecord& record,
                 bool composed, bool ahead, std::int32_t scale, const psx::gpu::RecordRect& display,
                 std::span<const std::uint16_t> vram, bool dithering);

}  // namespace psx::render
