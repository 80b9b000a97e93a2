/*
 * Records VRAM fills, copies, uploads, crop seeds and read-back captures as record operations.
 * Each transfer marks its written VRAM rects through emitTransferRects and emitCropTransferRects,
 * adds its source rects to reads_, appends an operation and commits it, ordered when it checks the
 * mask. Copies that overlap themselves are split into 128-halfword pieces per row, and copies with
 * sub-pixel positions are placed at the scale when they fit. uploadRun counts how many leading
 * entries addUploads may merge, and addUploads falls back to addUpload when gathering fails.
 * addReadBack closes the current batch and stores the capture that redirectOf later samples.
 */
#include <algorithm>
#include <cmath>
#include <variant>

#include "runtime/psx/gpu/record_plan_builder.h"
#include "runtime/psx/gpu/vram_size.h"

// VRAM transfers (fills, copies, uploads) and read-back textures: which
// planes and canvas parts each reaches, how it wraps at the VRAM's edges,
// and the console's order inside overlapping copies.
namespace psx::gpu {

namespace {

// The piece size in halfwords that each row of an overlapping copy is split into.
constexpr std::int32_t kCopyPiece = 128;

std::uint32_t transferFlags(RecordOpKind kind, bool maskSet, bool maskCheck) {
  return static_cast<std::uint32_t>(kind) | (maskSet ? kOpMaskSet : 0) | (maskCheck ? kOpMaskCheck : 0);
}

// floor(scale * fraction), for the fractions of a copy placed by a native
// renderer; anything that is not such a fraction places nothing.
std::int32_t scaledFraction(float fraction, std::int32_t scale) {
  // A fraction of 0 also yields 0 here. Example: 0.75 at scale 4 gives 3.
  if (scale < 2 || !(std::fabs(fraction) < 2)) return 0;
  return static_cast<std::int32_t>(std::floor(static_cast<float>(scale) * fraction));
}

}  // namespace

void RecordPlanner::Builder::addFill(const psx::present::VramFill& fill) {
  // The fill's rect is split by wrappedRects and shared by both emit calls and the margin loop.
  const WrappedRects rects = wrappedRects({fill.x, fill.y, fill.width, fill.height});
  emitTransferRects(rects);
  // Fills pass false as the second argument, unlike smaller uploads.
  emitCropTransferRects(rects, false);
  // A fill across a wide canvas's whole picture clears its margins too.
  for (std::uint32_t k = 1; k <= canvasCount(); ++k) {
    if (!isMarginCanvas(k)) continue;
    const RecordCanvas& c = canvas(k);
    target(k);
    for (const RecordRect& rect : rects) {
      // Only a fill covering the canvas's full picture width clears that canvas's margins.
      if (rect.left > c.rect.left || rect.right < c.rect.right) continue;
      const std::int32_t top = std::max(rect.top, c.rect.top), bottom = std::min(rect.bottom, c.rect.bottom);
      if (top >= bottom) continue;
      // Both margins, left and right, are cleared over the rows the fill shares with the picture.
      placeArea(scaled({c.rect.left - c.left, top, c.rect.left, bottom}), 0, Area::kWritten);
      placeArea(scaled({c.rect.right, top, c.rect.right + c.right, bottom}), 0, Area::kWritten);
    }
  }
  target(0);
  RecordOp& op = appendOp();
  op[0] = static_cast<std::uint32_t>(RecordOpKind::kFill);
  // A fill may skip rows of one parity, as primitives do.
  if (fill.skipParity >= 0) op[0] |= kOpRowParity | ((fill.skipParity & 1) != 0 ? kOpOddRows : 0);
  op[kOpColour] = fill.colour;
  // Fills are never ordered.
  commit(false);
}

void RecordPlanner::Builder::addCopy(const psx::present::VramCopy& entry) {
  // Positions wrap; a loaded record may hold any.
  psx::present::VramCopy copy = entry;
  // Every position is wrapped into VRAM before overlap is tested.
  copy.sourceX = modulo(copy.sourceX, kVramWidth);
  copy.sourceY = modulo(copy.sourceY, kVramHeight);
  copy.destinationX = modulo(copy.destinationX, kVramWidth);
  copy.destinationY = modulo(copy.destinationY, kVramHeight);
  RecordOp op{};
  op[0] = transferFlags(RecordOpKind::kCopy, copy.maskSet, copy.maskCheck);
  const bool ordered = copy.maskCheck;
  // Width and height are clamped to 0..VRAM size, so a negative size copies nothing.
  const std::int32_t width = std::clamp(copy.width, 0, kVramWidth);
  const std::int32_t height = std::clamp(copy.height, 0, kVramHeight);
  // Overlap is tested on the ring, so runs that meet across the wrap also count.
  const bool columnsMeet = RingRun{copy.sourceX, width}.overlaps({copy.destinationX, width}, kVramWidth);
  const bool rowsMeet = RingRun{copy.sourceY, height}.overlaps({copy.destinationY, height}, kVramHeight);
  // Example: width 300 gives pieces of 128, 128 and 44 in each row, each its own operation.
  if (columnsMeet && rowsMeet) {
    // The console copies row by row, reading 128 halfwords before writing
    // them: each piece must see what the pieces before it wrote.
    for (std::int32_t row = 0; row < height; ++row) {
      for (std::int32_t done = 0; done < width; done += kCopyPiece) {
        const std::int32_t n = std::min(kCopyPiece, width - done);
        addPlainCopy(op, ordered, {copy.sourceX + done, copy.sourceY + row, n, 1},
                     {copy.destinationX + done, copy.destinationY + row, n, 1});
      }
    }
    return;
  }
  // Any sub-pixel value makes the copy a placed copy.
  const bool placed = copy.sourceSubPixelX != 0 || copy.sourceSubPixelY != 0 || copy.destinationSubPixelX != 0 ||
                      copy.destinationSubPixelY != 0 || copy.sizeSubPixelX != 0 || copy.sizeSubPixelY != 0;
  // When addPlacedCopy declines, it has appended nothing, so the plain copy is the only result.
  if (placed && addPlacedCopy(op, ordered, copy)) return;
  addPlainCopy(op, ordered, {copy.sourceX, copy.sourceY, width, height},
               {copy.destinationX, copy.destinationY, width, height});
}

// The operation is taken by value, so each piece starts from the same flags.
void RecordPlanner::Builder::addPlainCopy(RecordOp op, bool ordered, const VramRect& source,
                                          const VramRect& destination) {
  const WrappedRects written = wrappedRects(destination);
  emitTransferRects(written);
  emitCropTransferRects(written, false);
  // Every wrapped source piece is recorded as a read.
  for (const RecordRect& rect : wrappedRects(source)) reads_.push_back(rect);
  RecordOp& piece = appendOp();
  piece = op;
  // Destination and source positions are wrapped again, because a piece may start past the edge.
  piece[kOpPosition] = static_cast<std::uint32_t>(modulo(destination.x, kVramWidth));
  piece[kOpPosition + 1] = static_cast<std::uint32_t>(modulo(destination.y, kVramHeight));
  piece[kOpTexelStart] = static_cast<std::uint32_t>(modulo(source.x, kVramWidth));
  piece[kOpTexelStart + 1] = static_cast<std::uint32_t>(modulo(source.y, kVramHeight));
  commit(ordered);
}

// A native renderer's copy between sub-pixel positions keeps them at the
// scale. False when either end would wrap: then it is a plain copy.
bool RecordPlanner::Builder::addPlacedCopy(RecordOp op, bool ordered, const psx::present::VramCopy& copy) {
  const std::int32_t s = plan.scale;
  const std::int32_t width = std::clamp(copy.width, 0, kVramWidth);
  const std::int32_t height = std::clamp(copy.height, 0, kVramHeight);
  const std::int32_t shiftX = scaledFraction(copy.destinationSubPixelX, s);
  const std::int32_t shiftY = scaledFraction(copy.destinationSubPixelY, s);
  // Destination in scaled pixels; the right and bottom edges include the size fraction. Example: s
  // 4, x 10, fraction 0.5, width 8 gives 42..74.
  const RecordRect destination{
      copy.destinationX * s + shiftX, copy.destinationY * s + shiftY,
      (copy.destinationX + width) * s + scaledFraction(copy.destinationSubPixelX + copy.sizeSubPixelX, s),
      (copy.destinationY + height) * s + scaledFraction(copy.destinationSubPixelY + copy.sizeSubPixelY, s)};
  const std::int32_t sourceShiftX = scaledFraction(copy.sourceSubPixelX, s);
  const std::int32_t sourceShiftY = scaledFraction(copy.sourceSubPixelY, s);
  const std::int32_t sourceX = copy.sourceX * s + sourceShiftX, sourceY = copy.sourceY * s + sourceShiftY;
  // The source is the same scaled size as the destination.
  const RecordRect source{sourceX, sourceY, sourceX + destination.right - destination.left,
                          sourceY + destination.bottom - destination.top};
  // texels gives the native rect covering a scaled rect: floor for the start edges, ceiling for
  // the end edges.
  const auto texels = [s](const RecordRect& r) {
    return RecordRect{static_cast<std::int32_t>(floorDiv(r.left, s)), static_cast<std::int32_t>(floorDiv(r.top, s)),
                      static_cast<std::int32_t>(ceilDiv(r.right, s)), static_cast<std::int32_t>(ceilDiv(r.bottom, s))};
  };
  const RecordRect destinationTexels = texels(destination), sourceTexels = texels(source);
  for (const RecordRect& r : {destinationTexels, sourceTexels}) {
    // Either end reaching outside VRAM declines before any area is placed or any operation is
    // appended.
    if (r.left < 0 || r.top < 0 || r.right > kVramWidth || r.bottom > kVramHeight) return false;
  }
  target(0);
  placeArea(destination, 0, Area::kWritten);
  for (std::uint32_t k = 1; k <= canvasCount(); ++k) {
    if (!isMarginCanvas(k)) continue;
    target(k);
    // Each margin canvas gets only the part of the destination inside its picture.
    const RecordRect clip = intersection(destinationTexels, canvas(k).rect);
    if (clip.empty()) continue;
    placeArea(intersection(destination, scaled(clip)), 0, Area::kWritten);
  }
  target(0);
  const WrappedRects written = wrappedRects({copy.destinationX, copy.destinationY, width, height});
  // Crop parts get the unplaced native destination.
  emitCropTransferRects(written, false);
  reads_.push_back(sourceTexels);
  RecordOp& placed = appendOp();
  placed = op;
  placed[kOpPosition] = static_cast<std::uint32_t>(copy.destinationX);
  placed[kOpPosition + 1] = static_cast<std::uint32_t>(copy.destinationY);
  placed[kOpTexelStart] = static_cast<std::uint32_t>(copy.sourceX);
  placed[kOpTexelStart + 1] = static_cast<std::uint32_t>(copy.sourceY);
  // The shift words hold destination minus source scaled offsets.
  placed[kOpShift] = static_cast<std::uint32_t>(shiftX - sourceShiftX);
  placed[kOpShift + 1] = static_cast<std::uint32_t>(shiftY - sourceShiftY);
  commit(ordered);
  return true;
}

void RecordPlanner::Builder::addUpload(const psx::present::VramUpload& upload) {
  // poolUploads_ is set for every single upload.
  poolUploads_ = true;
  const WrappedRects rects = wrappedRects({upload.x, upload.y, upload.width, upload.height});
  emitTransferRects(rects);
  // A whole-VRAM upload resets the canvases' pictures; a smaller one is a
  // picture the game shows as it is, so it goes to the crop parts.
  const bool whole = upload.width >= kVramWidth && upload.height >= kVramHeight;
  emitCropTransferRects(rects, !whole);
  RecordOp& op = appendOp();
  op[0] = transferFlags(RecordOpKind::kUpload, upload.maskSet, upload.maskCheck);
  op[kOpPosition] = static_cast<std::uint32_t>(modulo(upload.x, kVramWidth));
  op[kOpPosition + 1] = static_cast<std::uint32_t>(modulo(upload.y, kVramHeight));
  // Here the texel-start words hold the upload's width and height.
  op[kOpTexelStart] = static_cast<std::uint32_t>(upload.width);
  op[kOpTexelStart + 1] = static_cast<std::uint32_t>(upload.height);
  // The pixels are read from the record's pool at this offset.
  op[kOpPixels] = upload.poolOffset;
  commit(upload.maskCheck);
}

// Counts leading entries that are uploads without a mask check, between 1 and VRAM size on each
// axis, not exactly whole-VRAM, and with all width·height pixels inside pool_. The count stops at
// the first entry that fails.
std::size_t RecordPlanner::Builder::uploadRun(std::span<const psx::present::RecordEntry> entries) const {
  std::size_t run = 0;
  for (const psx::present::RecordEntry& entry : entries) {
    const auto* upload = std::get_if<psx::present::VramUpload>(&entry);
    // The offset is compared with the pool size before it is subtracted, so the subtraction cannot
    // wrap. Example: pool 1000 and offset 900 allow 10×10 but not 10×11.
    if (!upload || upload->maskCheck || upload->width < 1 || upload->width > kVramWidth || upload->height < 1 ||
        upload->height > kVramHeight || (upload->width == kVramWidth && upload->height == kVramHeight) ||
        upload->poolOffset > pool_.size() ||
        static_cast<std::size_t>(upload->width) * static_cast<std::size_t>(upload->height) >
            pool_.size() - upload->poolOffset) {
      break;
    }
    ++run;
  }
  return run;
}

// A run that leaves the mask test alone writes each pixel the last of its
// uploads gives it, with that upload's mask bit, whatever the pixel held:
// what the run leaves can be sent as it is, in any order.
void RecordPlanner::Builder::addUploads(std::span<const psx::present::RecordEntry> run) {
  // gatherUploads_ is reused across calls, so it must be cleared first.
  gatherUploads_.clear();
  for (const psx::present::RecordEntry& entry : run) {
    const auto& upload = std::get<psx::present::VramUpload>(entry);
    // Positions are wrapped into VRAM; the pixels are views into pool_, not copies.
    gatherUploads_.push_back({modulo(upload.x, kVramWidth), modulo(upload.y, kVramHeight), upload.width, upload.height,
                              upload.maskSet,
                              pool_.subspan(upload.poolOffset, static_cast<std::size_t>(upload.width) *
                                                                   static_cast<std::size_t>(upload.height))});
  }
  // When gathering fails, every upload of the run is recorded separately, in its order.
  if (!gather_.gather(gatherUploads_)) {
    for (const psx::present::RecordEntry& entry : run) addUpload(std::get<psx::present::VramUpload>(entry));
    return;
  }
  for (const RecordRect& rect : gather_.rects()) {
    // Each gathered rect's pixels start at the end of gathered_.
    const auto offset = static_cast<std::uint32_t>(gathered_.size());
    gather_.appendPixels(rect, gathered_);
    emitTransferRects({&rect, 1});
    emitCropTransferRects({&rect, 1}, true);
    // gatheredOps_ holds the index of the operation that reads gathered pixels.
    gatheredOps_.push_back(static_cast<std::uint32_t>(plan.ops.size()));
    RecordOp& op = appendOp();
    op[0] = static_cast<std::uint32_t>(RecordOpKind::kUpload);
    op[kOpPosition] = static_cast<std::uint32_t>(rect.left);
    op[kOpPosition + 1] = static_cast<std::uint32_t>(rect.top);
    op[kOpTexelStart] = static_cast<std::uint32_t>(rect.right - rect.left);
    op[kOpTexelStart + 1] = static_cast<std::uint32_t>(rect.bottom - rect.top);
    op[kOpPixels] = offset;
    // Gathered uploads are never ordered.
    commit(false);
  }
}

void RecordPlanner::Builder::addCropSeed() {
  // Each crop canvas gets a copy whose source and destination are its own rect.
  for (std::uint32_t k = 1; k <= canvasCount(); ++k) {
    const RecordCanvas& c = canvas(k);
    if (!c.isCrop()) continue;
    const RecordRect rect = c.rect;
    emitCropTransferRects({&rect, 1}, false);
    RecordOp& op = appendOp();
    op[0] = static_cast<std::uint32_t>(RecordOpKind::kCopy);
    op[kOpPosition] = op[kOpTexelStart] = static_cast<std::uint32_t>(rect.left);
    op[kOpPosition + 1] = op[kOpTexelStart + 1] = static_cast<std::uint32_t>(rect.top);
    commit(false);
  }
}

// The game samples what it drew: capture the high-resolution drawing so
// that later frames can sample that instead of the console's texels.
void RecordPlanner::Builder::addReadBack(const psx::present::ReadBackTexture& texture) {
  // Read-backs are only captured when enabled, and only for texture modes 0 to 2 with a positive
  // source size.
  if (!captureReadBacks_ || texture.textureMode < 0 || texture.textureMode > 2) return;
  if (texture.sourceWidth <= 0 || texture.sourceHeight <= 0) return;
  // Areas of VRAM, or of a canvas beside it; a loaded record may hold any.
  for (const std::int32_t value : {texture.sourceX, texture.sourceY, texture.sourceWidth, texture.sourceHeight,
                                   texture.targetX, texture.targetY, texture.targetWidth, texture.targetHeight}) {
    // Any value outside -VRAM width to twice the VRAM width drops the read-back.
    if (value < -kVramWidth || value > 2 * kVramWidth) return;
  }
  const RecordRect drawn{texture.sourceX, texture.sourceY, texture.sourceX + texture.sourceWidth,
                         texture.sourceY + texture.sourceHeight};
  std::uint32_t found = 0;
  // The first margin canvas whose picture wholly contains the drawn area is chosen.
  for (std::uint32_t k = 1; k <= canvasCount() && found == 0; ++k) {
    if (isMarginCanvas(k) && intersection(drawn, canvas(k).rect) == drawn) found = k;
  }
  if (found == 0) return;
  const RecordCanvas& c = canvas(found);
  // The batch is closed before the capture is placed, so the capture's batch index is the count of
  // batches so far.
  closeBatch();
  carried_.reset();
  RecordRect capture = drawn;
  // A drawing that touches the picture's edge also captures that side's margin.
  if (drawn.left == c.rect.left) capture.left -= c.left;
  if (drawn.right == c.rect.right) capture.right += c.right;
  plan.capture = RecordCapture{static_cast<std::uint32_t>(plan.batches.size()), found, capture};
  const std::int32_t shift = 2 - texture.textureMode;
  RecordReadBack& readBack = found_.emplace();
  // The target is converted from halfwords to texels. Example: mode 1 has shift 1, so targetX 320
  // with width 64 gives texels 640..768.
  readBack.texels = {texture.targetX << shift, texture.targetY, (texture.targetX + texture.targetWidth) << shift,
                     texture.targetY + texture.targetHeight};
  readBack.halfwords = {texture.targetX, texture.targetY, texture.targetX + texture.targetWidth,
                        texture.targetY + texture.targetHeight};
  readBack.depth = texture.textureMode;
  readBack.source = drawn;
  readBack.capture = capture;
  // The index weights pass through unchanged; primitiveOp packs them into the read-back word
  // through Redirect.
  readBack.indexWeights = texture.conversion;
}

}  // namespace psx::gpu
