#include "runtime/psx/gpu/upload_gather.h"

#include <algorithm>
#include <bit>

#include "runtime/psx/gpu/record_raster_plan.h"
#include "runtime/psx/gpu/vram_size.h"

namespace psx::gpu {

namespace {

constexpr std::int32_t kWordColumns = 64;

}  // namespace

bool UploadGather::gather(std::span<const GatherUpload> uploads) {
  if (uploads.size() < 2) return false;
  edges_.clear();
  pieces_.clear();
  for (std::size_t u = 0; u < uploads.size(); ++u) {
    const GatherUpload& upload = uploads[u];
    for (const RecordRect& rect : wrappedRects({upload.x, upload.y, upload.width, upload.height})) {
      edges_.push_back({rect.top, rect.left, rect.right, 1});
      edges_.push_back({rect.bottom, rect.left, rect.right, -1});
      pieces_.push_back({u, rect});
    }
  }
  if (!cut(uploads.size() - 1)) return false;
  if (canvas_.empty()) canvas_.resize(static_cast<std::size_t>(kVramWidth) * kVramHeight);
  for (const Piece& piece : pieces_) paint(uploads[piece.upload], piece.rect);
  return true;
}

// Band by band down the edges' rows; gives up once it holds most + 1
// rectangles.
bool UploadGather::cut(std::size_t most) {
  rects_.clear();
  open_.clear();
  std::sort(edges_.begin(), edges_.end(), [](const Edge& a, const Edge& b) { return a.row < b.row; });
  bool fits = true;
  for (std::size_t e = 0; e < edges_.size();) {
    const std::int32_t row = edges_[e].row;
    for (; e < edges_.size() && edges_[e].row == row; ++e) count(edges_[e]);
    coveredRuns();
    // The open rectangles and the band's runs, both by their left column:
    // a run that matches an open rectangle carries it on, the others end
    // it or start one.
    next_.clear();
    std::size_t i = 0, j = 0;
    while (i < open_.size() || j < runs_.size()) {
      if (j == runs_.size() || (i < open_.size() && open_[i].left < runs_[j].from)) {
        rects_.push_back({open_[i].left, open_[i].top, open_[i].right, row});
        ++i;
      } else if (i == open_.size() || runs_[j].from < open_[i].left) {
        next_.push_back({runs_[j].from, runs_[j].to, row});
        ++j;
      } else {
        if (open_[i].right == runs_[j].to) {
          next_.push_back(open_[i]);
        } else {
          rects_.push_back({open_[i].left, open_[i].top, open_[i].right, row});
          next_.push_back({runs_[j].from, runs_[j].to, row});
        }
        ++i;
        ++j;
      }
    }
    open_.swap(next_);
    if (rects_.size() + open_.size() > most) {
      fits = false;
      break;
    }
  }
  if (fits) return true;
  // The counts go back to zero for the next run.
  counts_.fill(0);
  covered_.fill(0);
  return false;
}

void UploadGather::count(const Edge& edge) {
  for (std::int32_t x = edge.left; x < edge.right; ++x) {
    std::int32_t& n = counts_[static_cast<std::size_t>(x)];
    const bool was = n != 0;
    n += edge.change;
    if (was != (n != 0)) covered_[static_cast<std::size_t>(x / kWordColumns)] ^= std::uint64_t{1} << (x % kWordColumns);
  }
}

void UploadGather::coveredRuns() {
  runs_.clear();
  // The first set bit at or after column x, else kVramWidth; likewise the
  // first clear one.
  const auto next = [this](std::int32_t x, bool set) {
    while (x < kVramWidth) {
      const std::uint64_t word = covered_[static_cast<std::size_t>(x / kWordColumns)];
      const std::uint64_t bits = (set ? word : ~word) >> (x % kWordColumns);
      if (bits != 0) return std::min(x + std::countr_zero(bits), kVramWidth);
      x = (x / kWordColumns + 1) * kWordColumns;
    }
    return kVramWidth;
  };
  for (std::int32_t x = next(0, true); x < kVramWidth;) {
    const std::int32_t end = next(x, false);
    runs_.push_back({x, end});
    x = next(end, true);
  }
}

void UploadGather::paint(const GatherUpload& upload, const RecordRect& piece) {
  const std::uint16_t mask = upload.maskSet ? 0x8000 : 0;
  // The piece's first pixel in the upload's own rows and columns; VRAM's
  // sizes are powers of two, so a mask wraps a piece that lies before the
  // upload's start.
  static_assert((kVramWidth & (kVramWidth - 1)) == 0 && (kVramHeight & (kVramHeight - 1)) == 0);
  const std::int32_t column = (piece.left - upload.x) & (kVramWidth - 1);
  const std::int32_t row = (piece.top - upload.y) & (kVramHeight - 1);
  for (std::int32_t y = piece.top; y < piece.bottom; ++y) {
    const std::uint16_t* from =
        upload.pixels.data() + static_cast<std::size_t>(row + y - piece.top) * upload.width + column;
    std::uint16_t* to = canvas_.data() + static_cast<std::size_t>(y) * kVramWidth;
    for (std::int32_t x = piece.left; x < piece.right; ++x) to[x] = *from++ | mask;
  }
}

void UploadGather::appendPixels(const RecordRect& rect, std::vector<std::uint16_t>& out) const {
  for (std::int32_t y = rect.top; y < rect.bottom; ++y) {
    const std::uint16_t* row = canvas_.data() + static_cast<std::size_t>(y) * kVramWidth;
    out.insert(out.end(), row + rect.left, row + rect.right);
  }
}

}  // namespace psx::gpu
