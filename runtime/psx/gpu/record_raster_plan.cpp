/*
 * Supplies geometry helpers for the record raster plans: the layout of a crop canvas, whether a
 * canvas can be kept, whether a draw area covers a buffer, and splitting VRAM rectangles and ring
 * runs where they wrap. piecesOf does the wrapping for both wrappedRects and RingRun::overlaps.
 */
#include "runtime/psx/gpu/record_raster_plan.h"

#include <algorithm>

#include "runtime/psx/gpu/vram_size.h"

namespace psx::gpu {

namespace {

// A run modulo the ring as up to two half-open intervals.
struct RingPieces {
  std::array<std::pair<std::int32_t, std::int32_t>, 2> pieces{};
  int count = 0;
};

// The length is expected to be at most the ring: on a ring of 1024, start 1000 with length 50
// gives [1000, 1024) and [0, 26).
RingPieces piecesOf(const RingRun& run, std::int32_t ring) {
  const std::int32_t start = modulo(run.start, ring);
  const std::int32_t end = start + run.length;
  if (end <= ring) return {{{{start, end}}}, 1};
  return {{{{start, ring}, {0, end - ring}}}, 2};
}

}  // namespace

RecordCanvas cropCanvas(const RecordRect& rect, std::int32_t share, std::int32_t whole, std::int32_t scale) {
  const std::int32_t height = rect.bottom - rect.top;
  // The band is the centred share/whole of the rows: with height 240, share 2 and whole 3 it is
  // 160 rows starting 40 rows down.
  const std::int32_t band = height * share / whole;
  RecordCanvas canvas;
  canvas.rect.left = rect.left;
  canvas.rect.right = rect.right;
  canvas.rect.top = rect.top + (height - band) / 2;
  canvas.rect.bottom = canvas.rect.top + band;
  // Both parts come out the same height: 160 band rows at 3 times the scale match 240 rows at 2
  // times the scale.
  canvas.scale = whole * scale;
  canvas.cropScale = share * scale;
  canvas.cropRect = rect;
  // The whole picture sits centred across the band's width, from row 0.
  canvas.cropOriginX = canvas.cropScale * rect.left - (rect.right - rect.left) * (canvas.scale - canvas.cropScale) / 2;
  canvas.cropOriginY = canvas.cropScale * rect.top;
  return canvas;
}

bool canvasSurvives(const RecordCanvas& canvas, std::int32_t width, std::int32_t margin) {
  // A margin of 0 never survives, even when the widths match.
  return margin > 0 && margin == canvas.margin && canvas.rect.right - canvas.rect.left == width;
}

bool drawAreaSpansBuffer(const psx::present::RecordDrawState& state, const RecordRect& rect) {
  // The area's right and bottom are inclusive; bottom is capped at the last VRAM row before the
  // row overlap test.
  return !rect.empty() && state.areaLeft == rect.left && state.areaRight + 1 == rect.right &&
         state.areaTop < rect.bottom && std::min(state.areaBottom, kVramHeight - 1) >= rect.top;
}

WrappedRects wrappedRects(const VramRect& rect) {
  WrappedRects out;
  if (rect.width < 1 || rect.height < 1) return out;
  // Most rectangles lie inside VRAM; sums in 64 bits, a loaded record's may
  // hold anything.
  if (rect.x >= 0 && rect.y >= 0 && std::int64_t{rect.x} + rect.width <= kVramWidth &&
      std::int64_t{rect.y} + rect.height <= kVramHeight) {
    out.rects[0] = {rect.x, rect.y, rect.x + rect.width, rect.y + rect.height};
    out.count = 1;
    return out;
  }
  // In the wrapping path, x 1000 with width 50 splits into columns 1000..1024 and 0..26.
  const std::int32_t x = modulo(rect.x, kVramWidth);
  const std::int32_t y = modulo(rect.y, kVramHeight);
  const RingPieces columns = piecesOf({x, std::min(rect.width, kVramWidth)}, kVramWidth);
  const RingPieces rows = piecesOf({y, std::min(rect.height, kVramHeight)}, kVramHeight);
  for (int r = 0; r < rows.count; ++r) {
    for (int c = 0; c < columns.count; ++c) {
      // Every row piece is paired with every column piece, giving at most four rects.
      out.rects[out.count++] = {columns.pieces[c].first, rows.pieces[r].first, columns.pieces[c].second,
                                rows.pieces[r].second};
    }
  }
  return out;
}

bool RingRun::overlaps(const RingRun& other, std::int32_t ring) const {
  if (length <= 0 || other.length <= 0) return false;
  // A run as long as the ring covers every position, so it overlaps any non-empty run.
  if (length >= ring || other.length >= ring) return true;
  const RingPieces a = piecesOf(*this, ring);
  const RingPieces b = piecesOf(other, ring);
  for (int i = 0; i < a.count; ++i) {
    for (int j = 0; j < b.count; ++j) {
      // The pieces are half open, so pieces that only touch at an end do not overlap.
      if (a.pieces[i].first < b.pieces[j].second && b.pieces[j].first < a.pieces[i].second) return true;
    }
  }
  return false;
}

}  // namespace psx::gpu
