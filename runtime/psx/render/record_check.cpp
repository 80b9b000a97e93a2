/*
 * Checks the record rasterizer's redrawn picture against the console's VRAM and logs the outcome.
 * checkRecord reads the picture back over the clamped display rectangle and copies the halfwords
 * out of the mapping. It passes them to compareWithVram, which counts the differing pixels and
 * counts apart those that withinDitherStep allows.
 */
#include "runtime/psx/render/record_check.h"

#include <algorithm>
#include <vector>

#include "quorin/log.h"
#include "runtime/psx/gpu/vram_size.h"
#include "runtime/psx/present/frame_record.h"
#include "runtime/psx/render/record_rasterizer.h"

namespace psx::render {

bool withinDitherStep(std::uint16_t redrawn, std::uint16_t console) {
  // Bit 15 is the mask bit, and it must match exactly.
  if ((redrawn ^ console) & 0x8000) return false;
  // Checks the three 5-bit fields at bits 0, 5 and 10. For example, 0x0421 against 0x0000 differs
  // by one in each field and passes, while 0x0002 against 0x0000 differs by two and fails.
  for (unsigned shift = 0; shift < 15; shift += 5) {
    const int a = (redrawn >> shift) & 0x1F;
    const int b = (console >> shift) & 0x1F;
    if (a - b > 1 || b - a > 1) return false;
  }
  return true;
}

RecordMismatch compareWithVram(std::span<const std::uint16_t> picture, std::int32_t scale,
                               const psx::gpu::RecordRect& rect, std::span<const std::uint16_t> vram, bool dithering) {
  RecordMismatch result;
  const std::int32_t s = std::max(scale, 1);
  // The row length of picture in halfwords; for a rect 320 wide at scale 2 it is 640.
  const std::int64_t width = static_cast<std::int64_t>(rect.right - rect.left) * s;
  for (std::int32_t y = rect.top; y < rect.bottom; ++y) {
    for (std::int32_t x = rect.left; x < rect.right; ++x) {
      // The top-left of the pixel's block: at scale 2 and width 640, x - left = 3 and y - top = 1
      // give 1 x 2 x 640 + 3 x 2 = 1286.
      const auto at = static_cast<std::size_t>(static_cast<std::int64_t>(y - rect.top) * s * width +
                                               static_cast<std::int64_t>(x - rect.left) * s);
      const auto console = static_cast<std::size_t>(y) * psx::gpu::kVramWidth + static_cast<std::size_t>(x);
      // Pixels outside either buffer are skipped rather than counted.
      if (at >= picture.size() || console >= vram.size() || picture[at] == vram[console]) continue;
      if (dithering && withinDitherStep(picture[at], vram[console])) {
        ++result.dithered;
        continue;
      }
      // The first mismatch kept is the first in row order, because rows run in the outer loop and
      // columns in the inner one.
      if (result.count++ == 0) {
        result.x = x;
        result.y = y;
        result.record = picture[at];
        result.device = vram[console];
      }
    }
  }
  return result;
}

void checkRecord(RecordRasterizer& rasterizer, const RecordPicture& picture, const psx::present::FrameRecord& record,
                 bool composed, bool ahead, std::int32_t scale, const psx::gpu::RecordRect& display,
                 std::span<const std::uint16_t> vram, bool dithering) {
  static const quorin::Channel kChannel{"recordcheck"};
  // The display edges are turned into x, y, width and height for the clamp.
  const psx::gpu::RecordRect rect = psx::gpu::clampedVramRect(
      {display.left, display.top, display.right - display.left, display.bottom - display.top});
  RecordPicture area = picture;
  area.rect = rect;
  area.scale = scale;
  std::vector<std::uint16_t> halfwords;
  {
    const MappedTransfer mapped = rasterizer.download(area);
    if (!mapped.data()) return;
    const auto* data = static_cast<const std::uint16_t*>(mapped.data());
    // Scaled width times scaled height halfwords, the layout that compareWithVram reads.
    const std::size_t count = static_cast<std::size_t>(rect.right - rect.left) * static_cast<std::size_t>(scale) *
                              static_cast<std::size_t>(rect.bottom - rect.top) * static_cast<std::size_t>(scale);
    halfwords.assign(data, data + count);
  }
  const RecordMismatch m = compareWithVram(halfwords, scale, rect, vram, dithering);
  // An undrawn row parity the record lacks logs as -1.
  quorin::debug(kChannel,
                "seq={} composed={} complete={} entries={} ahead={} replayed={} resynced={} scale={} undrawn={} "
                "display {}x{}@{},{} dithering={} mismatched={} within-dither={} first=({},{}) record={:#06x} "
                "device={:#06x}",
                record.sequence(), composed, record.complete(), record.entries().size(), ahead,
                rasterizer.incrementalApplies(), rasterizer.advances(), scale, record.undrawnRowParity().value_or(-1),
                rect.right - rect.left, rect.bottom - rect.top, rect.left, rect.top, dithering, m.count, m.dithered,
                m.x, m.y, m.record, m.device);
}

}  // namespace psx::render
