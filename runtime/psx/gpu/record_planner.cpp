/*
 * Turns a frame record's entries, or one whole-VRAM upload, or a crop seed, into a raster plan of
 * operations, per-plane quads and batches. Each public call runs the same order on the one reused
 * Builder: reset, the add calls, finish, then log. Each added entry builds up pending quads and
 * texel areas for the current plane. commit then moves them into the plan, tracking what the open
 * batch and depth group have written, and closes the batch before an entry that would read or
 * overwrite that. finish closes the last batch and puts the gathered upload pixels behind the
 * pool.
 */
#include "runtime/psx/gpu/record_planner.h"

#include <algorithm>
#include <variant>

#include "quorin/log.h"
#include "runtime/psx/gpu/record_plan_builder.h"
#include "runtime/psx/gpu/vram_size.h"
#include "runtime/psx/present/frame_record.h"

namespace psx::gpu {

namespace {

quorin::Channel planLog{"record_plan"};

// Canvases beyond this count are dropped in reset; canvas k draws into plane k, so three planes
// leave room for two.
constexpr std::size_t kUsedCanvases = kRecordPlanes - 1;

}  // namespace

// The planner owns a single Builder for its lifetime, so the vectors reserved in its constructor
// keep their capacity from plan to plan.
RecordPlanner::RecordPlanner() : builder_(std::make_unique<Builder>()) {}
RecordPlanner::~RecordPlanner() = default;

const RecordRasterPlan& RecordPlanner::plan(const psx::present::FrameRecord& record, std::int32_t scale,
                                            std::span<const RecordCanvas> canvases,
                                            const std::optional<RecordReadBack>& carriedReadBack, bool captureReadBacks,
                                            const psx::present::DepthTest* depthTest) {
  Builder& builder = *builder_;
  // The record's CLUT and upload pools are only viewed, so the returned plan must not outlive the
  // record.
  builder.reset(scale, canvases, record.clutPool(), record.uploadPool(), carriedReadBack, captureReadBacks, depthTest);
  const std::span<const psx::present::RecordEntry> entries = record.entries();
  for (std::size_t i = 0; i < entries.size();) {
    // A run of two or more consecutive entries accepted by uploadRun goes to addUploads as one
    // span; anything else goes through addEntry one entry at a time.
    const std::size_t run = builder.uploadRun(entries.subspan(i));
    if (run >= 2) {
      builder.addUploads(entries.subspan(i, run));
      i += run;
    } else {
      builder.addEntry(entries[i]);
      ++i;
    }
  }
  builder.finish();
  builder.log(record.sequence());
  // The reference is the builder's own plan, overwritten by the next call on this planner.
  return builder.plan;
}

const RecordRasterPlan& RecordPlanner::planVramUpload(std::span<const std::uint16_t> vram, std::int32_t scale,
                                                      std::span<const RecordCanvas> canvases) {
  Builder& builder = *builder_;
  builder.reset(scale, canvases, {}, vram, std::nullopt, false, nullptr);
  // The pixels here are the caller's VRAM span, which reset made the pool, so the upload covers
  // the whole 1024 x 512 area from the origin.
  builder.addUpload({0, 0, kVramWidth, kVramHeight, false, false, 0, 0});
  builder.finish();
  builder.log(0);
  return builder.plan;
}

const RecordRasterPlan& RecordPlanner::planCropSeed(std::int32_t scale, std::span<const RecordCanvas> canvases) {
  Builder& builder = *builder_;
  builder.reset(scale, canvases, {}, {}, std::nullopt, false, nullptr);
  builder.addCropSeed();
  builder.finish();
  builder.log(0);
  return builder.plan;
}

RecordPlanner::Builder::Builder() {
  // Entries come one at a time; what they place rarely outgrows this.
  quads_.reserve(1024);
  written_.reserve(1024);
  reached_.reserve(64);
  reads_.reserve(16);
}

// The maps are empty and the depth group closed here: the last plan's final
// batch close left them so.
void RecordPlanner::Builder::reset(std::int32_t scale, std::span<const RecordCanvas> canvases,
                                   std::span<const std::uint16_t> cluts, std::span<const std::uint16_t> pixels,
                                   const std::optional<RecordReadBack>& carried, bool captureReadBacks,
                                   const psx::present::DepthTest* depthTest) {
  // A scale of 0 or below becomes 1; workingScale_ starts equal and only crop transfers change it,
  // restoring it before they return.
  plan.scale = std::max(scale, 1);
  workingScale_ = plan.scale;
  plan.ops.clear();
  for (auto& quads : plan.quads) quads.clear();
  plan.batches.clear();
  plan.cluts = cluts;
  plan.pixels = pixels;
  pool_ = pixels;
  poolUploads_ = false;
  gathered_.clear();
  gatheredOps_.clear();
  plan.capture.reset();
  plan.readBack.reset();
  canvases_ = canvases.first(std::min(canvases.size(), kUsedCanvases));
  // anyCrop_ is fixed for the whole plan, since canvases_ does not change until the next reset.
  anyCrop_ = std::any_of(canvases_.begin(), canvases_.end(), [](const RecordCanvas& c) { return c.isCrop(); });
  cropPass_ = false;
  cropPart_ = false;
  carried_ = carried;
  found_.reset();
  captureReadBacks_ = captureReadBacks;
  depthTest_ = depthTest;
  depthGroups_ = 0;
  lines_ = 0;
  closedQuads_.fill(0);
  models_.clear();
  redirect_.reset();
  clearPending();
  // Leaves the VRAM plane current, with a zero origin and mode 0, for the first entry.
  target(0);
}

void RecordPlanner::Builder::addEntry(const psx::present::RecordEntry& entry) {
  std::visit(
      [this](const auto& e) {
        using Entry = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<Entry, psx::present::DrawPrimitive>) {
          addPrimitive(e);
        } else if constexpr (std::is_same_v<Entry, psx::present::VramFill>) {
          addFill(e);
        } else if constexpr (std::is_same_v<Entry, psx::present::VramCopy>) {
          addCopy(e);
        } else if constexpr (std::is_same_v<Entry, psx::present::VramUpload>) {
          addUpload(e);
        } else {
          // Anything not matched by the four checks above lands here and is handled as a
          // read-back.
          addReadBack(e);
        }
      },
      entry);
}

void RecordPlanner::Builder::finish() {
  closeBatch();
  // A read-back found in this record wins; the carried one is handed out only if commit never
  // reset it.
  plan.readBack = found_ ? found_ : carried_;
  if (gatheredOps_.empty()) return;
  if (!poolUploads_) {
    // Without pool uploads, the gathered pixels replace the pool outright, and the gathered
    // operations' offsets already index them directly.
    plan.pixels = gathered_;
    return;
  }
  // The pool comes first and the gathered pixels after it, so each gathered operation's offset
  // grows by the pool size: a 4096-halfword pool turns offset 10 into 4106.
  pixels_.assign(pool_.begin(), pool_.end());
  pixels_.insert(pixels_.end(), gathered_.begin(), gathered_.end());
  for (const std::uint32_t op : gatheredOps_) plan.ops[op][kOpPixels] += static_cast<std::uint32_t>(pool_.size());
  plan.pixels = pixels_;
}

void RecordPlanner::Builder::log(std::uint64_t sequence) const {
  if (!planLog.enabled()) return;
  const std::size_t quads = plan.quads[0].size() + plan.quads[1].size() + plan.quads[2].size();
  quorin::debug(planLog, "record {} scale {}: {} ops, {} quads, {} batches, {} depth groups, {} lines", sequence,
                plan.scale, plan.ops.size(), quads, plan.batches.size(), depthGroups_, lines_);
}

void RecordPlanner::Builder::target(std::uint32_t index, bool cropPart) {
  // The plane state is reset on each call, so the VRAM plane (index 0) keeps a zero origin and
  // mode 0.
  plane_ = {};
  plane_.index = index;
  if (index == 0) return;
  const RecordCanvas& c = canvas(index);
  // The plane begins margin texels left of the canvas rect: left 0 with margin 32 at scale 2 gives
  // origin -32 and scaled -64.
  plane_.originX = c.rect.left - c.margin;
  plane_.originY = c.rect.top;
  plane_.scaledX = plane_.originX * workingScale_;
  plane_.scaledY = plane_.originY * workingScale_;
  if (!c.isCrop()) return;
  plane_.mode = cropPart ? 2 : 1;
  if (cropPart) {
    // A crop part takes its scaled origin from the canvas's crop origin rather than from the texel
    // origin times the scale.
    plane_.scaledX = c.cropOriginX;
    plane_.scaledY = c.cropOriginY;
  }
}

RecordRect RecordPlanner::Builder::scaled(const RecordRect& vram) const {
  const std::int32_t s = workingScale_;
  return {vram.left * s, vram.top * s, vram.right * s, vram.bottom * s};
}

// A crop part's pixels are counted in the main band's texels.
RecordRect RecordPlanner::Builder::texelsOfScaled(const RecordRect& r) const {
  if (plane_.mode == 2) {
    // A crop part's texels are measured from its crop origin at the canvas's main scale, not the
    // working scale.
    const std::int32_t s = canvas(plane_.index).scale;
    return {static_cast<std::int32_t>(floorDiv(r.left - plane_.scaledX, s)),
            static_cast<std::int32_t>(floorDiv(r.top - plane_.scaledY, s)),
            static_cast<std::int32_t>(ceilDiv(r.right - plane_.scaledX, s)),
            static_cast<std::int32_t>(ceilDiv(r.bottom - plane_.scaledY, s))};
  }
  // Left and top round down and right and bottom round up, so a partly covered texel counts:
  // scaled 5..9 at scale 2 gives texels 2..5 before the origin is taken off.
  const std::int32_t s = workingScale_;
  return {static_cast<std::int32_t>(floorDiv(r.left, s)) - plane_.originX,
          static_cast<std::int32_t>(floorDiv(r.top, s)) - plane_.originY,
          static_cast<std::int32_t>(ceilDiv(r.right, s)) - plane_.originX,
          static_cast<std::int32_t>(ceilDiv(r.bottom, s)) - plane_.originY};
}

void RecordPlanner::Builder::placeArea(const RecordRect& area, std::uint32_t info1, Area kind) {
  if (area.empty()) return;
  RecordQuad quad;
  // Quads are stored relative to the plane's scaled origin; info[0] is filled in by commit once
  // the operation index is known.
  quad.rect = {area.left - plane_.scaledX, area.top - plane_.scaledY, area.right - plane_.scaledX,
               area.bottom - plane_.scaledY};
  quad.info = {0, info1, plane_.mode, 0};
  quads_.push_back({plane_.index, quad});
  pending_ = true;
  // Only written and reached areas feed the hazard and depth maps; any other kind places just the
  // quad.
  if (kind == Area::kWritten) written_.push_back({plane_.index, texelsOfScaled(area)});
  if (kind == Area::kReached) reached_.push_back({plane_.index, texelsOfScaled(area)});
}

void RecordPlanner::Builder::emitTransferRects(std::span<const RecordRect> rects) {
  target(0);
  // The VRAM plane gets every rectangle whole.
  for (const RecordRect& rect : rects) placeArea(scaled(rect), 0, Area::kWritten);
  for (std::uint32_t k = 1; k <= canvasCount(); ++k) {
    if (!isMarginCanvas(k)) continue;
    target(k);
    // Margin canvases get only the part of each rectangle inside their rect; placeArea drops empty
    // intersections.
    for (const RecordRect& rect : rects) placeArea(scaled(intersection(rect, canvas(k).rect)), 0, Area::kWritten);
  }
  target(0);
}

void RecordPlanner::Builder::emitCropTransferRects(std::span<const RecordRect> rects, bool cropPart) {
  for (std::uint32_t k = 1; k <= canvasCount(); ++k) {
    const RecordCanvas& c = canvas(k);
    if (!c.isCrop()) continue;
    // scaled() and target() both read workingScale_, so it is switched before targeting each crop
    // canvas.
    workingScale_ = cropPart ? c.cropScale : c.scale;
    target(k, cropPart);
    for (const RecordRect& rect : rects) {
      placeArea(scaled(intersection(rect, cropPart ? c.cropRect : c.rect)), 0, Area::kWritten);
    }
  }
  workingScale_ = plan.scale;
  target(0);
}

RecordPlanner::Builder::PlaneClips RecordPlanner::Builder::planeClips(
    const psx::present::RecordDrawState& state) const {
  // The registers hold 10 bits; a loaded record may hold anything.
  const RecordRect area{std::clamp(state.areaLeft, 0, kVramWidth), std::clamp(state.areaTop, 0, kVramHeight),
                        std::clamp(state.areaRight, -1, kVramWidth - 1) + 1,
                        std::clamp(state.areaBottom, -1, kVramHeight - 1) + 1};
  PlaneClips clips;
  const auto add = [&clips](std::uint32_t plane, const RecordRect& rect) {
    if (!rect.empty()) clips.clips[clips.count++] = {plane, rect};
  };
  // In a crop pass only crop canvases get clips, against the crop rect for a crop part or the band
  // rect otherwise; the VRAM plane gets none.
  if (cropPass_) {
    for (std::uint32_t k = 1; k <= canvasCount(); ++k) {
      const RecordCanvas& c = canvas(k);
      if (c.isCrop()) add(k, intersection(area, cropPart_ ? c.cropRect : c.rect));
    }
    return clips;
  }
  add(0, area);
  for (std::uint32_t k = 1; k <= canvasCount(); ++k) {
    if (!isMarginCanvas(k)) continue;
    const RecordCanvas& c = canvas(k);
    RecordRect clip = intersection(area, c.rect);
    // A draw area that is the canvas's whole width draws into its margins.
    if (area.left == c.rect.left && area.right == c.rect.right) {
      // left and right are the margins in use, so the clip widens only into those margins.
      clip.left -= c.left;
      clip.right += c.right;
    }
    add(k, clip);
  }
  return clips;
}

void RecordPlanner::Builder::clearPending() {
  quads_.clear();
  written_.clear();
  rowRuns_.clear();
  reached_.clear();
  reads_.clear();
  pending_ = false;
}

RecordRect RecordPlanner::Builder::quadTexels(std::uint32_t index, const RecordRect& quad) const {
  // Crop canvases are counted at their own scale. Left and top divide down and right and bottom
  // round up, so a quad of 3..7 at scale 2 covers texels 1..4.
  const std::int32_t s = index != 0 && canvas(index).isCrop() ? canvas(index).scale : plan.scale;
  return {quad.left / s, quad.top / s, (quad.right + s - 1) / s, (quad.bottom + s - 1) / s};
}

void RecordPlanner::Builder::commit(bool ordered, std::size_t ops) {
  if (!pending_) {
    // ops is the count of operations the entry appended; if it placed no quads they are removed
    // again.
    plan.ops.resize(plan.ops.size() - ops);
    return clearPending();
  }
  // The host draws a batch without ordering its reads against its writes:
  // an entry that samples what the batch wrote, or that reads the pixels it
  // writes over where the batch already wrote, waits for the next batch.
  bool hazard = std::any_of(reads_.begin(), reads_.end(), [this](const RecordRect& r) { return batchMaps_[0].any(r); });
  // closeBatch records the current quad ends, so closing here puts this entry's quads at the start
  // of the next batch.
  if (hazard || (ordered && writtenHits(batchMaps_, false))) closeBatch();

  // The entry's first operation, which all of its quads point at.
  const auto index = static_cast<std::uint32_t>(plan.ops.size() - ops);
  RecordOp& op = plan.ops[index];
  // Only depth-tested operations that are neither mode 1 nor stencilled get a group parity.
  if ((op[0] & kOpDepthTested) != 0 && (op[0] & (kOpDepthMode1 | kOpStencilled)) == 0) op[0] |= depthGroup();
  for (PlaneQuad& q : quads_) {
    q.quad.info[0] = index;
    plan.quads[q.plane].push_back(q.quad);
    // The batch maps grow by each quad's whole texel box, while the written areas and row runs
    // below are marked as drawn.
    batchMaps_[q.plane].grow(quadTexels(q.plane, q.quad.rect));
  }
  for (const PlaneRect& w : written_) batchMaps_[w.plane].mark(w.rect);
  for (const PlaneRows& run : rowRuns_) batchMaps_[run.plane].markRows(run.rows);
  // Once this entry writes over the carried read-back's source on the VRAM plane, finish no longer
  // hands that read-back out.
  if (carried_ && overwritesCarried()) carried_.reset();
  clearPending();
}

bool RecordPlanner::Builder::overwritesCarried() {
  const RecordRect& source = carried_->source;
  // Only VRAM-plane areas can overwrite the carried source.
  const auto hits = [&source](const PlaneRect& r) { return r.plane == 0 && rectsOverlap(r.rect, source); };
  if (std::any_of(written_.begin(), written_.end(), hits) || std::any_of(reached_.begin(), reached_.end(), hits)) {
    return true;
  }
  for (const PlaneRows& run : rowRuns_) {
    // The run's bounding box is tested first, and single rows only when it meets the source.
    if (run.plane != 0 || !rectsOverlap(run.rows.box(), source)) continue;
    const std::span<const ColumnSpan> spans = spansOf(run.rows);
    const std::int32_t top = run.rows.top();
    for (std::size_t i = 0; i < spans.size(); ++i) {
      const std::int32_t row = top + static_cast<std::int32_t>(i);
      if (rectsOverlap({spans[i].from, row, spans[i].to, row + 1}, source)) return true;
    }
  }
  return false;
}

// The maps are passed in, so the same test serves the batch maps in commit and the depth maps in
// depthGroup.
bool RecordPlanner::Builder::writtenHits(std::array<WrittenMap, kRecordPlanes>& maps, bool reachedToo) {
  const auto hits = [&maps](const PlaneRect& r) { return maps[r.plane].any(r.rect); };
  if (std::any_of(written_.begin(), written_.end(), hits)) return true;
  if (reachedToo && std::any_of(reached_.begin(), reached_.end(), hits)) return true;
  // Rows are worked out only where their box meets what the map holds.
  return std::any_of(rowRuns_.begin(), rowRuns_.end(), [&](const PlaneRows& run) {
    WrittenMap& map = maps[run.plane];
    return map.reaches(run.rows.box()) && map.anyRows(run.rows.top(), spansOf(run.rows));
  });
}

// Every run's spans live in the shared rowSpans_ buffer.
std::span<const ColumnSpan> RecordPlanner::Builder::spansOf(const PartRows& rows) { return rows.spans(rowSpans_); }

void RecordPlanner::Builder::closeBatch() {
  // The depth group is closed first, so no group spans two batches.
  closeDepthGroup();
  RecordBatch batch;
  bool any = false;
  for (std::uint32_t p = 0; p < kRecordPlanes; ++p) {
    const auto end = static_cast<std::uint32_t>(plan.quads[p].size());
    RecordBatch::Plane& plane = batch.planes[p];
    // closedQuads_ holds where the previous batch ended on each plane: if plane 0 went from 10 to
    // 25 quads, this batch covers 10..25.
    plane.begin = closedQuads_[p];
    plane.end = end;
    // A plane with nothing mapped keeps an all-zero written rect.
    if (!batchMaps_[p].empty()) plane.written = batchMaps_[p].bounds();
    batchMaps_[p].clear();
    any = any || plane.begin != plane.end;
    closedQuads_[p] = end;
  }
  // A batch with no quads on any plane is not kept, though its maps are still cleared.
  if (any) plan.batches.push_back(batch);
}

// Depth-tested triangles that overlap something drawn earlier in their
// group start a new one, so the rasterizer never tests a triangle against
// depth its own model wrote out of order.
std::uint32_t RecordPlanner::Builder::depthGroup() {
  if (depthOpen_) {
    // Reached areas count here as well, unlike the ordered check in commit.
    if (writtenHits(depthMaps_, true)) {
      for (WrittenMap& map : depthMaps_) map.clear();
      depthParity_ ^= kOpDepthParity;
      ++depthGroups_;
    }
  } else {
    depthOpen_ = true;
    ++depthGroups_;
  }
  // The entry is marked only after the test, so it is never tested against itself.
  for (const PlaneRect& r : written_) depthMaps_[r.plane].mark(r.rect);
  for (const PlaneRect& r : reached_) depthMaps_[r.plane].mark(r.rect);
  for (const PlaneRows& run : rowRuns_) depthMaps_[run.plane].markRows(run.rows);
  return depthParity_;
}

void RecordPlanner::Builder::closeDepthGroup() {
  if (!depthOpen_) return;
  for (WrittenMap& map : depthMaps_) map.clear();
  // Toggling on close gives the next group a parity different from the one just closed.
  depthParity_ ^= kOpDepthParity;
  depthOpen_ = false;
}

std::uint32_t RecordPlanner::Builder::modelId(std::uint32_t key) {
  auto at = std::find(models_.begin(), models_.end(), key);
  if (at == models_.end()) at = models_.insert(models_.end(), key);
  // Ids follow first-seen order within the plan (models_ is cleared in reset) and run from 1 to
  // 127, so the 128th distinct key gets 1 again.
  return static_cast<std::uint32_t>(at - models_.begin()) % 127 + 1;
}

}  // namespace psx::gpu
