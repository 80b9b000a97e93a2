#pragma once
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "runtime/psx/gpu/record_planner.h"
#include "runtime/psx/gpu/record_raster_plan.h"
#include "runtime/psx/gpu/record_triangle.h"
#include "runtime/psx/gpu/upload_gather.h"
#include "runtime/psx/gpu/written_map.h"
#include "runtime/psx/present/record_entry.h"

namespace psx::present {
struct DepthTest;
}

// The planner's builder, shared by the files that plan planes and batches,
// primitives, and transfers. Not for other areas.
namespace psx::gpu {

constexpr std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }
constexpr std::int64_t ceilDiv(std::int64_t a, std::int64_t b) { return -floorDiv(-a, b); }

inline RecordRect intersection(const RecordRect& a, const RecordRect& b) {
  return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}

// A minimum and maximum texel coordinate; empty while max < min.
struct TexelRange {
  std::int32_t min = 256;
  std::int32_t max = -1;

  bool empty() const { return max < min; }
  void include(std::int32_t from, std::int32_t to) {
    min = std::min(min, from);
    max = std::max(max, to);
  }
};

class RecordPlanner::Builder {
 public:
  Builder();

  void reset(std::int32_t scale, std::span<const RecordCanvas> canvases, std::span<const std::uint16_t> cluts,
             std::span<const std::uint16_t> pixels, const std::optional<RecordReadBack>& carried, bool captureReadBacks,
             const psx::present::DepthTest* depthTest);
  void addEntry(const psx::present::RecordEntry& entry);
  // Closes the last batch and settles the read-back.
  void finish();
  void log(std::uint64_t sequence) const;

  void addUpload(const psx::present::VramUpload& upload);
  // How many entries from the first on are uploads a run may gather: each
  // leaves the mask test alone, is no whole-VRAM upload and has its pixels.
  std::size_t uploadRun(std::span<const psx::present::RecordEntry> entries) const;
  // Uploads that follow one another, as few upload operations of what they
  // leave, else one each.
  void addUploads(std::span<const psx::present::RecordEntry> run);
  void addCropSeed();

  // First, so that a planner hands out the plan it owns.
  RecordRasterPlan plan;

 private:
  struct PlaneQuad {
    std::uint32_t plane = 0;
    RecordQuad quad;
  };
  struct PlaneRect {
    std::uint32_t plane = 0;
    RecordRect rect;  // plane texels
  };
  // The rows a triangle part writes on one plane.
  struct PlaneRows {
    std::uint32_t plane = 0;
    PartRows rows;
  };
  // Half open, in VRAM coordinates.
  struct PlaneClip {
    std::uint32_t plane = 0;
    RecordRect rect;
  };
  struct PlaneClips {
    std::array<PlaneClip, kRecordPlanes> clips{};
    std::size_t count = 0;
    const PlaneClip* begin() const { return clips.data(); }
    const PlaneClip* end() const { return clips.data() + count; }
  };
  // Where a primitive reads a captured picture instead of VRAM.
  struct Redirect {
    std::int32_t offsetX = 0;  // screen to capture picture
    std::int32_t offsetY = 0;
    std::uint32_t weights = 0;
    RecordRect screen;  // the capture rect in the primitive's screen coordinates
  };
  enum class Area : std::uint8_t { kWritten, kReached, kNone };

  // Planes (record_planner.cpp).
  const RecordCanvas& canvas(std::uint32_t plane) const { return canvases_[plane - 1]; }
  bool isMarginCanvas(std::uint32_t plane) const { return plane != 0 && !canvas(plane).isCrop(); }
  std::uint32_t canvasCount() const { return static_cast<std::uint32_t>(canvases_.size()); }
  void target(std::uint32_t plane, bool cropPart = false);
  RecordRect texelsOfScaled(const RecordRect& scaled) const;
  RecordRect texelsOfVram(const RecordRect& vram) const {
    if (plane_.mode == 2) return texelsOfScaled(scaled(vram));
    return {vram.left - plane_.originX, vram.top - plane_.originY, vram.right - plane_.originX,
            vram.bottom - plane_.originY};
  }
  RecordRect scaled(const RecordRect& vram) const;
  // A quad of the current plane over absolute scaled pixels of the working
  // scale, and what it writes or reaches.
  void placeArea(const RecordRect& scaled, std::uint32_t info1, Area area);
  void noteWritten(const RecordRect& vram) { written_.push_back({plane_.index, texelsOfVram(vram)}); }
  // The rows [first, end) a triangle part writes on the current plane,
  // within the clip's columns.
  void noteWrittenRows(const TrianglePart& part, std::int32_t first, std::int32_t end, const RecordRect& clip,
                       bool bothWays);
  void emitTransferRects(std::span<const RecordRect> rects);
  void emitCropTransferRects(std::span<const RecordRect> rects, bool cropPart);
  PlaneClips planeClips(const psx::present::RecordDrawState& state) const;

  // Batches and depth groups (record_planner.cpp).
  // An entry's operation, appended to the plan zeroed; its commit keeps it
  // or takes it back.
  RecordOp& appendOp() { return plan.ops.emplace_back(); }
  // Commits the last `ops` operations appended (the entry's own, then its
  // companion): they are kept only when the entry placed anything.
  void commit(bool ordered, std::size_t ops = 1);
  void clearPending();
  // The rows' spans, worked out into room that the next call reuses.
  std::span<const ColumnSpan> spansOf(const PartRows& rows);
  // Whether any written rectangle or row hits the maps of its plane.
  bool writtenHits(std::array<WrittenMap, kRecordPlanes>& maps, bool reachedToo);
  bool overwritesCarried();
  RecordRect quadTexels(std::uint32_t plane, const RecordRect& quad) const;
  void closeBatch();
  std::uint32_t depthGroup();
  void closeDepthGroup();
  std::uint32_t modelId(std::uint32_t key);

  // Primitives (record_raster_setup.cpp).
  void addPrimitive(const psx::present::DrawPrimitive& primitive);
  void drawPrimitive(const psx::present::DrawPrimitive& primitive);
  // Appends the primitive's operation.
  RecordOp& primitiveOp(const psx::present::DrawPrimitive& primitive, RecordOpKind kind);
  std::optional<Redirect> redirectOf(const psx::present::DrawPrimitive& primitive) const;
  void addPolygon(const psx::present::DrawPrimitive& primitive);
  void addTriangle(const psx::present::DrawPrimitive& primitive, std::int32_t index);
  std::optional<RecordOp> depthCompanion(const psx::present::DrawPrimitive& primitive, std::int32_t index,
                                         RecordOp& op);
  void addSprite(const psx::present::DrawPrimitive& primitive);
  void addLine(const psx::present::DrawPrimitive& primitive);
  void addCanvasMargins(const psx::present::DrawPrimitive& primitive);
  void textureReads(const psx::present::RecordDrawState& state, const TexelRange& u, const TexelRange& v);

  // Transfers (record_transfers.cpp).
  void addFill(const psx::present::VramFill& fill);
  void addCopy(const psx::present::VramCopy& copy);
  void addPlainCopy(RecordOp op, bool ordered, const VramRect& source, const VramRect& destination);
  bool addPlacedCopy(RecordOp op, bool ordered, const psx::present::VramCopy& copy);
  void addReadBack(const psx::present::ReadBackTexture& texture);

  std::span<const RecordCanvas> canvases_;
  bool anyCrop_ = false;
  bool cropPass_ = false;
  bool cropPart_ = false;
  std::int32_t workingScale_ = 1;
  struct Plane {
    std::uint32_t index = 0;
    std::int32_t originX = 0;  // texels
    std::int32_t originY = 0;
    std::int32_t scaledX = 0;  // scaled pixels
    std::int32_t scaledY = 0;
    std::uint32_t mode = 0;  // 0 plain, 1 crop canvas main band, 2 crop part
  } plane_;

  std::array<WrittenMap, kRecordPlanes> batchMaps_;
  std::array<WrittenMap, kRecordPlanes> depthMaps_;
  std::uint32_t depthParity_ = 0;  // kept from plan to plan
  bool depthOpen_ = false;
  std::uint32_t depthGroups_ = 0;
  std::vector<std::uint32_t> models_;

  // What the entry being planned placed, until its commit.
  std::vector<PlaneQuad> quads_;
  std::vector<PlaneRect> written_;
  std::vector<PlaneRows> rowRuns_;
  std::vector<ColumnSpan> rowSpans_;  // room for spansOf
  std::vector<PlaneRect> reached_;
  std::vector<RecordRect> reads_;  // VRAM halfwords sampled
  bool pending_ = false;

  std::array<std::uint32_t, kRecordPlanes> closedQuads_{};
  std::uint32_t lines_ = 0;
  std::optional<RecordReadBack> carried_;
  std::optional<RecordReadBack> found_;
  bool captureReadBacks_ = false;
  const psx::present::DepthTest* depthTest_ = nullptr;
  std::optional<Redirect> redirect_;

  // Upload runs gathered: their pixels come after the record's pool when an
  // upload refers to the pool, else alone.
  std::span<const std::uint16_t> pool_;
  bool poolUploads_ = false;
  UploadGather gather_;
  std::vector<GatherUpload> gatherUploads_;
  std::vector<std::uint16_t> gathered_;
  std::vector<std::uint32_t> gatheredOps_;
  std::vector<std::uint16_t> pixels_;
};

}  // namespace psx::gpu
