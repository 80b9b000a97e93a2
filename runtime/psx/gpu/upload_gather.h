#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "runtime/psx/gpu/record_geometry.h"

namespace psx::gpu {

// One upload of a run: a rectangle of VRAM by position (0-1023, 0-511) and
// size (1-1024, 1-512, wrapping at VRAM's edges), its width x height pixels
// row by row, and whether it sets the mask bit.
struct GatherUpload {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool maskSet = false;
  std::span<const std::uint16_t> pixels;
};

// Gathers a run of uploads that follow one another in a record into few
// rectangles of VRAM with the pixels the run leaves there, so that a field
// that sends a picture in many small pieces costs the host GPU a few
// copies instead of one for every piece. What the run covers is cut into
// rectangles band by band: a band of rows over which no upload starts or
// ends covers the same columns, and a rectangle carries on into the next
// band while the band covers its columns. The work is bounded by the
// pixels uploaded and VRAM's size. Emulation thread only.
class UploadGather {
 public:
  // Cuts what the uploads cover into rectangles and paints them in order;
  // false, with nothing kept, when that would not make fewer rectangles
  // than uploads (pieces at scattered places).
  bool gather(std::span<const GatherUpload> uploads);
  // Disjoint, covering exactly what the uploads cover, within VRAM.
  std::span<const RecordRect> rects() const { return rects_; }
  // The pixels the run leaves in a rectangle of rects(), row by row,
  // appended to out.
  void appendPixels(const RecordRect& rect, std::vector<std::uint16_t>& out) const;

 private:
  // A rectangle still growing downwards: columns [left, right) from top.
  struct Open {
    std::int32_t left = 0;
    std::int32_t right = 0;
    std::int32_t top = 0;
  };
  // Columns [left, right) of one rectangle's rows start (+1) or end (-1).
  struct Edge {
    std::int32_t row = 0;
    std::int32_t left = 0;
    std::int32_t right = 0;
    std::int32_t change = 0;
  };
  // The part of an upload that lies in one rectangle of VRAM, split where
  // it wraps at VRAM's edges.
  struct Piece {
    std::size_t upload = 0;
    RecordRect rect;
  };

  bool cut(std::size_t most);
  // Adds change to the columns' counts, keeping the covered bits.
  void count(const Edge& edge);
  // The covered columns' runs into runs_.
  void coveredRuns();
  // Paints the piece of upload into the canvas.
  void paint(const GatherUpload& upload, const RecordRect& piece);

  std::vector<RecordRect> rects_;
  std::vector<Edge> edges_;
  std::vector<Piece> pieces_;  // the uploads' pieces, in upload order
  std::vector<Open> open_, next_;
  std::vector<ColumnSpan> runs_;
  std::array<std::int32_t, 1024> counts_{};  // uploads covering each column of the band
  std::array<std::uint64_t, 16> covered_{};  // columns whose count is above 0
  std::vector<std::uint16_t> canvas_;        // VRAM as the run leaves it, where it writes
};

}  // namespace psx::gpu
