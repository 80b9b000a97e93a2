/*
 * Turns each recorded triangle, quad, sprite or line into one record operation for the shaders,
 * and marks the scaled pixels it covers in every plane and the VRAM it samples. addPrimitive may
 * first run a crop pass at a crop canvas's scale. It then runs the main pass, which can redirect
 * texture reads to a captured high-resolution drawing. workingScale_, cropPass_, cropPart_ and
 * redirect_ are set by addPrimitive and read by every setup method below, so those methods are
 * only meaningful inside it. Each setup clips against planeClips, calls target and placeArea per
 * plane, records sampled halfwords through textureReads, fills words via primitiveOp and ends with
 * commit.
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "runtime/psx/gpu/record_plan_builder.h"
#include "runtime/psx/gpu/record_triangle.h"
#include "runtime/psx/gpu/vram_size.h"
#include "runtime/psx/present/depth_test.h"

// Primitive setup: which scaled pixels of each plane a triangle, sprite or
// line covers, what it writes and samples, and the words the record shaders
// shade it from.
namespace psx::gpu {

namespace {

using psx::present::DrawPrimitive;
using psx::present::PrimitiveKind;
using psx::present::RecordDrawState;
using psx::present::RecordVertex;

// Recorded positions are 11-bit values plus an 11-bit offset; a loaded
// record may hold anything, and what lies farther out is not drawn.
constexpr std::int32_t kReach = 1 << 14;
constexpr std::uint32_t kHalf = 1u << 23;  // 0.5 in 8.24

// True only when every vertex lies within ±kReach on both axes; addPrimitive drops the whole
// primitive otherwise. Sprite width and height are not checked here.
bool withinReach(const DrawPrimitive& p) {
  for (std::int32_t i = 0; i < p.vertexCount; ++i) {
    const RecordVertex& v = p.vertices[i];
    if (v.x < -kReach || v.x > kReach || v.y < -kReach || v.y > kReach) return false;
  }
  return true;
}

// floor(fraction * scale), 0 at scale 1 and for anything not a fraction of
// under two pixels.
std::int32_t subPixel(float fraction, std::int32_t scale) {
  // The negated comparison also rejects NaN, because any comparison with NaN is false. Example:
  // fraction 0.5 at scale 3 gives floor(1.5) = 1; fraction -0.25 at scale 4 gives -1.
  if (scale < 2 || fraction == 0 || !(std::fabs(fraction) < 2)) return 0;
  return static_cast<std::int32_t>(std::floor(fraction * static_cast<float>(scale)));
}

// Packs red into bits 0–7, green into 8–15 and blue into 16–23; the components are ORed in without
// masking.
std::uint32_t rgb(std::uint32_t r, std::uint32_t g, std::uint32_t b) { return r | g << 8 | b << 16; }
std::uint32_t rgb(const RecordVertex& v) { return rgb(v.r, v.g, v.b); }

// Copies the float's bit pattern unchanged into a word, for operation words the shader reads as
// floats.
std::uint32_t floatWord(float value) {
  std::uint32_t word;
  std::memcpy(&word, &value, sizeof word);
  return word;
}

// Clamped to 0..2 because callers shift by 2 - depth: depth 0 turns a halfword column into four
// texel columns, depth 1 into two and depth 2 into one.
std::int32_t textureDepth(const RecordDrawState& state) { return std::clamp(state.textureMode, 0, 2); }

// Entries that read the pixels they write over.
bool ordered(const DrawPrimitive& p) { return p.semiTransparent || p.state.maskCheck; }

// Texel coordinates a to b in either order as 8-bit texels: a run that
// crosses a multiple of 256 wraps through all of them.
[[gnu::always_inline]] inline void includeSpan(TexelRange& range, std::int64_t a, std::int64_t b) {
  // Taking the minimum and maximum lets flipped sprites pass their ends in descending order.
  const std::int64_t lo = std::min(a, b), hi = std::max(a, b);
  // Example: 250..260 lies in two 256-blocks, so the whole 0..255 is included. -3..2 also
  // straddles a block edge (floorDiv gives -1 and 0). 300..310 stays in one block and includes
  // 44..54.
  if (floorDiv(lo, 256) != floorDiv(hi, 256)) return range.include(0, 255);
  range.include(static_cast<std::int32_t>(lo & 255), static_cast<std::int32_t>(hi & 255));
}

// The result lies in [0, ring) for a positive ring even when value is negative, e.g. floorMod(-1,
// 1024) = 1023.
constexpr std::int64_t floorMod(std::int64_t value, std::int64_t ring) { return value - floorDiv(value, ring) * ring; }

// Treats the low 11 bits as a signed number: 1023 stays 1023, 1024 becomes -1024 and 2047 becomes
// -1.
std::int32_t signExtend11(std::int64_t value) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value) << 21) >> 21;
}

// Stores the low 32 bits at at and the high 32 bits at at + 1, as two's complement.
void putWide(RecordOp& op, std::size_t at, std::int64_t value) {
  op[at] = static_cast<std::uint32_t>(value);
  op[at + 1] = static_cast<std::uint32_t>(static_cast<std::uint64_t>(value) >> 32);
}

}  // namespace

void RecordPlanner::Builder::addPrimitive(const DrawPrimitive& p) {
  if (!withinReach(p)) return;
  // The crop pass draws the primitive once more into the crop canvases at their own scale, before
  // the main pass at plan.scale.
  if (anyCrop_) {
    cropPass_ = true;
    cropPart_ = p.uiLayer;
    // When several canvases are crops, the last one found sets the scale. UI-layer primitives use
    // its cropScale.
    for (std::uint32_t k = 1; k <= canvasCount(); ++k) {
      if (canvas(k).isCrop()) workingScale_ = cropPart_ ? canvas(k).cropScale : canvas(k).scale;
    }
    drawPrimitive(p);
    cropPass_ = false;
    cropPart_ = false;
    // Restores the main scale so that the main pass and later primitives do not inherit the crop
    // canvas's scale.
    workingScale_ = plan.scale;
  }
  // redirect_ is cleared at the end of every call, so it is empty during the crop pass and is only
  // set for the main pass.
  redirect_ = redirectOf(p);
  drawPrimitive(p);
  addCanvasMargins(p);
  redirect_.reset();
  // Leaves plane 0 selected for whatever is recorded next.
  target(0);
}

void RecordPlanner::Builder::drawPrimitive(const DrawPrimitive& p) {
  // Polygons with fewer than 3 vertices and lines with fewer than 2 are dropped without an
  // operation. A sprite uses only vertex 0 plus its width and height.
  switch (p.kind) {
    case PrimitiveKind::kPolygon:
      if (p.vertexCount >= 3) addPolygon(p);
      return;
    case PrimitiveKind::kLine:
      if (p.vertexCount >= 2) addLine(p);
      return;
    case PrimitiveKind::kSprite: addSprite(p); return;
  }
}

// Appends an operation and fills the words every primitive kind shares: the flag word, flat
// colour, texture window, CLUT and read-back redirect. Callers add their own kind-specific words
// afterwards.
RecordOp& RecordPlanner::Builder::primitiveOp(const DrawPrimitive& p, RecordOpKind kind) {
  const RecordDrawState& state = p.state;
  const std::int32_t depth = textureDepth(state);
  RecordOp& op = appendOp();
  std::uint32_t flags = static_cast<std::uint32_t>(kind);
  // The modulated flag is only set for textured primitives.
  if (p.textured) flags |= kOpTextured | (p.modulated ? kOpModulated : 0);
  if (p.gouraud) flags |= kOpGouraud;
  if (p.semiTransparent) flags |= kOpSemiTransparent;
  if (state.maskCheck) flags |= kOpMaskCheck;
  if (state.maskSet) flags |= kOpMaskSet;
  flags |= static_cast<std::uint32_t>(state.blendMode & 3) << kOpBlendShift;
  flags |= static_cast<std::uint32_t>(depth) << kOpDepthShift;
  // Row skipping is left out of the crop pass, and lines apply the same rule on their own (see
  // addLine).
  if (!cropPass_ && state.skipParity >= 0) flags |= kOpRowParity | ((state.skipParity & 1) != 0 ? kOpOddRows : 0);
  if (kind == RecordOpKind::kRectangle && p.kind == PrimitiveKind::kSprite) {
    flags |= (p.flipX ? kOpFlipX : 0) | (p.flipY ? kOpFlipY : 0);
  }
  // The outline flag and font bits are only set at a working scale of 2 or more.
  if (p.glyphFont && workingScale_ >= 2) {
    flags |= kOpOutline | static_cast<std::uint32_t>(*p.glyphFont & 3) << kOpOutlineFontShift;
  }
  op[0] = flags;
  op[kOpColour] = rgb(p.vertices[0]);
  const auto maskX = static_cast<std::uint32_t>(state.windowMaskX),
             maskY = static_cast<std::uint32_t>(state.windowMaskY);
  // The U window word is an AND mask that clears the masked bits times 8; the next word adds the
  // window offset and the page column in texels. Example: maskX 1 gives ~8, and pageX 64 at depth
  // 0 adds 256.
  op[kOpWindowU] = ~(maskX * 8);
  op[kOpWindowU + 1] = (maskX & static_cast<std::uint32_t>(state.windowOffsetX)) * 8 +
                       (static_cast<std::uint32_t>(state.pageX) << (2 - depth));
  op[kOpWindowV] = ~(maskY * 8);
  op[kOpWindowV + 1] =
      (maskY & static_cast<std::uint32_t>(state.windowOffsetY)) * 8 + static_cast<std::uint32_t>(state.pageY);
  // kNoClut is written as 0.
  op[kOpClut] = p.clutOffset == psx::present::kNoClut ? 0 : p.clutOffset;
  // A redirected primitive reads the capture instead of its texture page. The shader gets the
  // capture-relative offset and the packed index weights.
  if (redirect_) {
    op[0] |= kOpReadBack;
    op[kOpReadBackOffset] = static_cast<std::uint32_t>(redirect_->offsetX);
    op[kOpReadBackOffset + 1] = static_cast<std::uint32_t>(redirect_->offsetY);
    op[kOpReadBackWeights] = redirect_->weights;
  }
  return op;
}

// A primitive that samples a texture the game drew earlier, one texel per
// screen pixel, reads the high-resolution capture of that drawing instead.
std::optional<RecordPlanner::Builder::Redirect> RecordPlanner::Builder::redirectOf(const DrawPrimitive& p) const {
  // Only textured triangles, quads and sprites can be redirected, and only while a read-back is
  // being carried.
  if (!carried_ || !p.textured || p.kind == PrimitiveKind::kLine) return std::nullopt;
  const RecordReadBack& rb = *carried_;
  const RecordDrawState& state = p.state;
  const std::int32_t depth = textureDepth(state);
  // The texture depth must match the captured one, and no texture window may be active, since a
  // window would fold the one-to-one mapping.
  if (depth != rb.depth || state.windowMaskX != 0 || state.windowMaskY != 0) return std::nullopt;
  const RecordVertex& first = p.vertices[0];
  // du and dv are the texel-minus-screen offsets of vertex 0. One texel per screen pixel means
  // every vertex must share them.
  const std::int32_t du = first.u - first.x, dv = first.v - first.y;
  RecordRect box;
  if (p.kind == PrimitiveKind::kSprite) {
    if (p.flipX || p.flipY) return std::nullopt;
    // Flipped sprites walk texels backwards and are never redirected.
    box = {first.x, first.y, first.x + p.width, first.y + p.height};
  } else {
    box = {first.x, first.y, first.x, first.y};
    for (std::int32_t i = 0; i < p.vertexCount; ++i) {
      const RecordVertex& v = p.vertices[i];
      // A sub-pixel offset or a different texel offset on any vertex breaks the one-to-one
      // mapping.
      if (v.subPixelX != 0 || v.subPixelY != 0 || v.u - v.x != du || v.v - v.y != dv) return std::nullopt;
      box = {std::min(box.left, v.x), std::min(box.top, v.y), std::max(box.right, v.x), std::max(box.bottom, v.y)};
    }
  }
  // Screen box shifted into texture space must fit in the 256×256 page. Example: x 10..50 with du
  // = 20 gives texels 30..70.
  if (box.empty() || box.left + du < 0 || box.top + dv < 0 || box.right + du > 256 || box.bottom + dv > 256) {
    return std::nullopt;
  }
  // Within VRAM's reach: a loaded record's page may lie anywhere.
  if (state.pageX < 0 || state.pageX >= kVramWidth || state.pageY < 0 || state.pageY >= kVramHeight) {
    return std::nullopt;
  }
  // px is the page's first texel column, e.g. pageX 64 at depth 1 gives 128.
  const std::int32_t px = state.pageX << (2 - depth), py = state.pageY;
  // The texels the box samples must lie inside the read-back's target texels.
  if (box.left + du + px < rb.texels.left || box.right + du + px > rb.texels.right ||
      box.top + dv + py < rb.texels.top || box.bottom + dv + py > rb.texels.bottom) {
    return std::nullopt;
  }
  // ax maps a screen x to the position in the drawn source: it adds du and px to reach the texel
  // column, then moves from the target texels into the source area. Example: du 0, px 256,
  // texels.left 256, source.left 0 gives ax 0.
  const std::int32_t ax = du + px + rb.source.left - rb.texels.left;
  const std::int32_t ay = dv + py + rb.source.top - rb.texels.top;
  // The sampled source must also lie inside the captured area, which may include canvas margins.
  if (box.left + ax < rb.capture.left || box.right + ax > rb.capture.right || box.top + ay < rb.capture.top ||
      box.bottom + ay > rb.capture.bottom) {
    return std::nullopt;
  }
  const auto& w = rb.indexWeights;
  // Offsets are taken relative to the capture's origin. Weight 3 goes into the top byte. The
  // screen rect is the capture moved back into screen space, and addCanvasMargins uses it to bound
  // margins.
  return Redirect{ax - rb.capture.left,
                  ay - rb.capture.top,
                  rgb(w[0], w[1], w[2]) | std::uint32_t{w[3]} << 24,
                  {rb.capture.left - ax, rb.capture.top - ay, rb.capture.right - ax, rb.capture.bottom - ay}};
}

void RecordPlanner::Builder::addPolygon(const DrawPrimitive& p) {
  addTriangle(p, 0);
  // A quad becomes triangles (0,1,2) and (1,2,3): addTriangle picks its third vertex as index | 2.
  if (p.vertexCount == 4) addTriangle(p, 1);
}

void RecordPlanner::Builder::addTriangle(const DrawPrimitive& p, std::int32_t index) {
  // Scaled pixel positions are native positions times s plus the scaled sub-pixel offset. Example:
  // s 4, x 10, subPixelX 0.5 gives 42.
  const std::int32_t s = workingScale_;
  const RecordVertex* vertices[3] = {&p.vertices[index], &p.vertices[index + 1], &p.vertices[index | 2]};
  Triangle scaledTriangle;
  for (int j = 0; j < 3; ++j) {
    const RecordVertex& v = *vertices[j];
    scaledTriangle[j] = {
        s * v.x + subPixel(v.subPixelX, s), s * v.y + subPixel(v.subPixelY, s), v.u, v.v, v.r, v.g, v.b};
  }
  // The flags returned by adjustUv later decide which texel axes get the backwards start at step
  // 253.
  const UvOffsets offsets = p.textured ? adjustUv(scaledTriangle, s) : UvOffsets{};
  const std::optional<TriangleWalk> walk = walkTriangle(scaledTriangle, s);
  // An empty or rejected scaled walk appends no operation at all.
  if (!walk) return;
  // At scale 1 the scaled walk is the native one; otherwise a triangle may
  // cover scaled pixels but no native pixel, and then only reaches texels.
  std::optional<TriangleWalk> nativeWalk;
  if (s > 1) {
    Triangle raw;
    for (int j = 0; j < 3; ++j) {
      const RecordVertex& v = *vertices[j];
      raw[j] = {v.x, v.y, v.u, v.v, v.r, v.g, v.b};
    }
    // A native triangle that is too large is dropped entirely, even when its scaled walk exists.
    if (triangleTooLarge(raw, 1)) return;
    nativeWalk = walkTriangle(raw, 1);
  }
  // rawWalk is null when the native walk found nothing. Scaled pixels are then placed as kReached
  // and no written native rows are noted.
  const TriangleWalk* rawWalk = s == 1 ? &*walk : nativeWalk ? &*nativeWalk : nullptr;

  RecordOp& op = primitiveOp(p, RecordOpKind::kTriangle);
  const Triangle& sorted = walk->sorted;
  const TriVertex& anchor = sorted[walk->anchor];
  // Under a redirect, texel gradients are skipped and no texture reads are recorded, since the
  // capture supplies the pixels.
  const bool uv = p.textured && !redirect_;
  // Attribute c's start (8.24, before the anchor's position is taken off)
  // and gradient; the texel coordinates start half a native texel in.
  std::array<std::int64_t, 5> starts{};
  std::array<Gradient, 5> gradients{};
  const auto values = [&sorted](std::int32_t TriVertex::*field) {
    return std::array<std::int32_t, 3>{sorted[0].*field, sorted[1].*field, sorted[2].*field};
  };
  const std::array<std::int32_t, 3> attributes[5] = {values(&TriVertex::r), values(&TriVertex::g),
                                                     values(&TriVertex::b), values(&TriVertex::u),
                                                     values(&TriVertex::v)};
  for (std::size_t c = 0; c < 5; ++c) {
    const bool texel = c >= 3;
    if (texel && !uv) continue;
    // Flat colours keep zero gradients, so their base equals their start.
    if (texel || p.gouraud) gradients[c] = attributeGradient(sorted, attributes[c]);
    std::int64_t start = std::int64_t{attributes[c][static_cast<std::size_t>(walk->anchor)]} << 24;
    if (!texel) {
      // Colours start half a unit in, so truncation rounds to nearest.
      start += kHalf;
    } else {
      // In 8.24 this is (2048 / s) / 4096 of a texel, using integer division. At s 1 it is 0.5; at
      // s 4 it is 0.125.
      start += std::int64_t{2048 / s} * 4096;
      const bool backwards = c == 3 ? offsets.u : offsets.v;
      // Backwards axes above scale 1 also add 1 - (4096 / s) / 4096 texel. At s 4 that is 0.75,
      // for a total start of 0.875.
      if (s > 1 && backwards) start += (std::int64_t{1} << 24) - std::int64_t{4096 / s} * 4096;
    }
    starts[c] = start;
    // base is the attribute's value at pixel (0,0), so the shader evaluates base + x·dx + y·dy.
    // Only the low 32 bits are stored.
    const std::int64_t base =
        start - std::int64_t{anchor.x} * gradients[c].dx - std::int64_t{anchor.y} * gradients[c].dy;
    op[kOpBases + c] = static_cast<std::uint32_t>(base);
    op[kOpDx + c] = static_cast<std::uint32_t>(gradients[c].dx);
    op[kOpDy + c] = static_cast<std::uint32_t>(gradients[c].dy);
  }
  // Each of the two triangle parts takes kOpPartWords words: a correction word, then left, right,
  // leftStep and rightStep as 64-bit pairs.
  for (std::size_t i = 0; i < 2; ++i) {
    const TrianglePart& part = walk->parts[i];
    const std::size_t at = kOpParts + i * kOpPartWords;
    op[at] = static_cast<std::uint32_t>(part.correction);
    putWide(op, at + 1, part.left);
    putWide(op, at + 3, part.right);
    putWide(op, at + 5, part.leftStep);
    putWide(op, at + 7, part.rightStep);
  }

  for (const PlaneClip& clip : planeClips(p.state)) {
    target(clip.plane, cropPart_);
    const bool bothWays = isMarginCanvas(clip.plane);
    const RecordRect area = scaled(clip.rect);
    for (std::uint32_t i = 0; i < 2; ++i) {
      const TrianglePart& part = walk->parts[i];
      // Rows are clipped both to this part's rows and to the plane's scaled clip.
      const std::int32_t top = std::max(part.first, area.top), bottom = std::min(part.end, area.bottom);
      if (top >= bottom) continue;
      const ColumnSpan columns = coveredColumns(part, top, bottom - 1, {area.left, area.right}, bothWays);
      if (columns.from >= columns.to) continue;
      // The part index is passed as placeArea's second argument.
      placeArea({columns.from, top, columns.to, bottom}, i, rawWalk ? Area::kNone : Area::kReached);
      if (!rawWalk) continue;
      const TrianglePart& native = rawWalk->parts[i];
      // Native rows are clipped with the unscaled clip rectangle, because the native walk is in
      // console pixels.
      noteWrittenRows(native, std::max(native.first, clip.rect.top), std::min(native.end, clip.rect.bottom),
                      clip.rect, bothWays);
    }
  }

  // Must run before commit. It may add depth flags to op, and its operation has to follow op
  // directly in plan.ops.
  const std::optional<RecordOp> companion = depthCompanion(p, index, op);
  if (uv) {
    // The shader's coordinates at the vertices, widened by a pixel's step:
    // a covered pixel lies at most a pixel outside the exact triangle.
    TexelRange ranges[2];
    for (std::size_t c = 3; c < 5; ++c) {
      const Gradient& g = gradients[c];
      std::int64_t lo = INT64_MAX, hi = INT64_MIN;
      for (const TriVertex& v : sorted) {
        const std::int64_t value =
            starts[c] + (std::int64_t{v.x} - anchor.x) * g.dx + (std::int64_t{v.y} - anchor.y) * g.dy;
        lo = std::min(lo, value);
        hi = std::max(hi, value);
      }
      // Widens by one pixel's step on each axis plus one unit, because a covered pixel centre can
      // lie up to a pixel outside the exact triangle.
      const std::int64_t widen = std::abs(g.dx) + std::abs(g.dy) + 1;
      // Dividing by 2^24 gives whole texels. includeSpan then wraps them into 0..255.
      includeSpan(ranges[c - 3], floorDiv(lo - widen, std::int64_t{1} << 24),
                  floorDiv(hi + widen, std::int64_t{1} << 24));
    }
    textureReads(p.state, ranges[0], ranges[1]);
  }
  if (companion) plan.ops.push_back(*companion);
  // The commit covers two operations when the depth plane was pushed after the triangle.
  commit(ordered(p), companion ? 2 : 1);
}

void RecordPlanner::Builder::noteWrittenRows(const TrianglePart& part, std::int32_t first, std::int32_t end,
                                             const RecordRect& clip, bool bothWays) {
  // Planes in mode 2 note every written row at once. Other planes queue the whole part as a row
  // run, with the plane's index and origin.
  if (first >= end) return;
  if (plane_.mode == 2) {
    for (std::int32_t row = first; row < end; ++row) {
      const ColumnSpan written = rowColumns(part, row, {clip.left, clip.right}, bothWays);
      noteWritten({written.from, row, written.to, row + 1});
    }
    return;
  }
  rowRuns_.push_back(
      {plane_.index, {part, first, end, {clip.left, clip.right}, bothWays, plane_.originX, plane_.originY}});
}

// Marked triangles are drawn with a depth test; the plane of inverse depth
// travels in the operation right after the triangle's.
std::optional<RecordOp> RecordPlanner::Builder::depthCompanion(const DrawPrimitive& p, std::int32_t index,
                                                               RecordOp& op) {
  // Only opaque polygons from the main pass that have a placing site and a depth-test mark get a
  // depth plane.
  if (!depthTest_ || p.kind != PrimitiveKind::kPolygon || p.semiTransparent || cropPart_ || p.placingSite == 0) {
    return std::nullopt;
  }
  const psx::present::DepthTest::Mark* mark = depthTest_->find(p.placingSite);
  if (!mark) return std::nullopt;
  const std::uint32_t model = p.vertices[0].tag;
  for (std::int32_t i = 0; i < p.vertexCount; ++i) {
    // Every vertex needs a positive depth. The negated test also rejects NaN.
    if (!(p.vertices[i].depth > 0)) return std::nullopt;
    // Mark kind 2 also needs a nonzero model tag shared by all vertices.
    if (mark->kind == 2 && (model == 0 || p.vertices[i].tag != model)) return std::nullopt;
  }
  op[0] |= kOpDepthTested | (mark->kind == 1 ? kOpDepthMode1 : 0) | (mark->kind == 2 ? kOpStencilled : 0);

  // Chooses the same three vertices as addTriangle for this index.
  const RecordVertex* v[3] = {&p.vertices[index], &p.vertices[index + 1], &p.vertices[index | 2]};
  float x[3], y[3], w[3];
  float extent = 0;
  for (int j = 0; j < 3; ++j) {
    x[j] = static_cast<float>(v[j]->x) + v[j]->subPixelX;
    y[j] = static_cast<float>(v[j]->y) + v[j]->subPixelY;
    // Inverse depth is affine in screen space, so it can be stored as a plane.
    w[j] = 1.0f / v[j]->depth;
    extent = std::max(extent, v[j]->step);
  }
  // det is twice the signed area. Example: (0,0), (1,0), (0,1) with w 1, 2, 3 gives det 1, dwdx 1
  // and dwdy 2.
  const float det = (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]);
  float dwdx = 0, dwdy = 0;
  // A degenerate triangle keeps zero gradients, which makes a flat plane at w[0].
  if (std::fabs(det) > 1e-9f) {
    dwdx = ((w[1] - w[0]) * (y[2] - y[0]) - (w[2] - w[0]) * (y[1] - y[0])) / det;
    dwdy = ((w[2] - w[0]) * (x[1] - x[0]) - (w[1] - w[0]) * (x[2] - x[0])) / det;
  }
  RecordOp plane{};
  plane[0] = static_cast<std::uint32_t>(RecordOpKind::kDepthPlane);
  plane[1] = floatWord(w[0]);
  plane[2] = floatWord(dwdx);
  plane[3] = floatWord(dwdy);
  plane[4] = floatWord(x[0]);
  plane[5] = floatWord(y[0]);
  // The word holds the largest vertex step plus the mark's value.
  plane[6] = floatWord(extent + mark->value);
  if (mark->kind == 2) plane[kOpDepthModel] = modelId(model);
  return plane;
}

void RecordPlanner::Builder::addSprite(const DrawPrimitive& p) {
  const std::int32_t s = workingScale_;
  const RecordVertex& v = p.vertices[0];
  // Width and height are clamped into the VRAM's size, and a negative size becomes 0.
  const std::int64_t width = std::clamp(p.width, 0, kVramWidth), height = std::clamp(p.height, 0, kVramHeight);
  const std::int32_t offsetX = subPixel(v.subPixelX, s), offsetY = subPixel(v.subPixelY, s);
  // A flipped sprite starts at the odd texel of its pair and walks down. Example: u 4 starts at 5,
  // then reads 4, 3 and so on.
  const std::int32_t startU = p.flipX ? (v.u | 1) : v.u;
  const std::int32_t stepU = p.flipX ? -1 : 1, stepV = p.flipY ? -1 : 1;
  TexelRange us, vs;
  for (const PlaneClip& clip : planeClips(p.state)) {
    target(clip.plane, cropPart_);
    std::int64_t x = v.x;
    // Positions wrap at 11 bits: what lies past the right edge of VRAM is
    // left of it on the console, and in a wide canvas's margin on the host.
    if (isMarginCanvas(clip.plane) && clip.rect.right - 1 >= x + 2048) x += 2048;
    const RecordRect area = intersection(
        {static_cast<std::int32_t>(x * s + offsetX), v.y * s + offsetY,
         static_cast<std::int32_t>((x + width) * s + offsetX), static_cast<std::int32_t>((v.y + height) * s + offsetY)},
        scaled(clip.rect));
    if (area.empty()) continue;
    placeArea(area, 0, Area::kWritten);
    if (!p.textured) continue;
    // Turns scaled area edges back into native columns counted from the sprite's left. Example: s
    // 2, offsetX 1, x 10, area.left 21 gives floorDiv(20, 2) - 10 = 0.
    const std::int64_t firstColumn = floorDiv(area.left - offsetX, s) - x;
    const std::int64_t lastColumn = floorDiv(area.right - 1 - offsetX, s) - x;
    includeSpan(us, startU + firstColumn * stepU, startU + lastColumn * stepU);
    const std::int64_t firstRow = floorDiv(area.top - offsetY, s) - v.y;
    const std::int64_t lastRow = floorDiv(area.bottom - 1 - offsetY, s) - v.y;
    includeSpan(vs, v.v + firstRow * stepV, v.v + lastRow * stepV);
  }
  // Reads are recorded only when some plane received area and the texture is not redirected.
  if (p.textured && !redirect_ && !us.empty()) textureReads(p.state, us, vs);
  // The position words hold native coordinates. The shift words hold the scaled sub-pixel offsets
  // used for the areas above.
  RecordOp& op = primitiveOp(p, RecordOpKind::kRectangle);
  op[kOpShift] = static_cast<std::uint32_t>(offsetX);
  op[kOpShift + 1] = static_cast<std::uint32_t>(offsetY);
  op[kOpPosition] = static_cast<std::uint32_t>(v.x);
  op[kOpPosition + 1] = static_cast<std::uint32_t>(v.y);
  op[kOpTexelStart] = static_cast<std::uint32_t>(startU);
  op[kOpTexelStart + 1] = v.v;
  commit(ordered(p));
}

void RecordPlanner::Builder::addLine(const DrawPrimitive& p) {
  RecordVertex a = p.vertices[0], b = p.vertices[1];
  // Lines spanning more than 1023 columns or 511 rows are dropped without an operation. lines_
  // only counts the rest.
  if (std::abs(std::int64_t{b.x} - a.x) > 1023 || std::abs(std::int64_t{b.y} - a.y) > 511) return;
  ++lines_;
  // k is the longer axis's length, and the loop draws k + 1 pixels.
  const std::int32_t k = std::max(std::abs(b.x - a.x), std::abs(b.y - a.y));
  // Lines always run left to right; vertical and one-pixel lines keep their order.
  if (k != 0 && b.x < a.x) std::swap(a, b);
  const std::int64_t stepX = k == 0 ? 0 : edgeStep(b.x - a.x, k);
  const std::int64_t stepY = k == 0 ? 0 : edgeStep(b.y - a.y, k);
  // Half a pixel in, a hair less where the axis runs towards lower values,
  // so the last pixel lands exactly on the second end.
  constexpr std::int64_t kStart = (std::int64_t{1} << 31) - 1024;
  // Positions are 32.32 fixed point.
  std::int64_t x = std::int64_t{a.x} * (std::int64_t{1} << 32) + kStart;
  // A downward or level y adds the 1024 back, giving exactly half a pixel.
  std::int64_t y = std::int64_t{a.y} * (std::int64_t{1} << 32) + kStart + (stepY >= 0 ? 1024 : 0);
  // Colours have 12 fraction bits and start half a unit in.
  std::uint32_t colour[3] = {std::uint32_t{a.r} << 12 | 2048, std::uint32_t{a.g} << 12 | 2048,
                             std::uint32_t{a.b} << 12 | 2048};
  std::int32_t colourStep[3] = {};
  if (p.gouraud && k != 0) {
    // The colour step per pixel is truncated toward zero. Example: 0 to 255 over k 4 gives
    // 255·4096/4 = 261120.
    colourStep[0] = (b.r - a.r) * 4096 / k;
    colourStep[1] = (b.g - a.g) * 4096 / k;
    colourStep[2] = (b.b - a.b) * 4096 / k;
  }
  const std::int32_t s = workingScale_;
  const PlaneClips clips = planeClips(p.state);
  const RecordDrawState& state = p.state;
  const bool skipRows = !cropPass_ && state.skipParity >= 0;
  for (std::int32_t i = 0; i <= k; ++i) {
    const std::int64_t whole = x >> 32;
    // Console positions wrap at 11 bits.
    const std::int32_t px = static_cast<std::int32_t>(whole & 2047);
    const std::int32_t py = static_cast<std::int32_t>((y >> 32) & 2047);
    if (!skipRows || (py & 1) != (state.skipParity & 1)) {
      const std::uint32_t pixel =
          p.gouraud ? rgb((colour[0] >> 12) & 255, (colour[1] >> 12) & 255, (colour[2] >> 12) & 255) : rgb(a);
      // t interpolates the vertices' sub-pixel offsets along the line for each pixel.
      const float t = k == 0 ? 0.0f : static_cast<float>(i) / static_cast<float>(k);
      const std::int32_t offsetX = subPixel(a.subPixelX + (b.subPixelX - a.subPixelX) * t, s);
      const std::int32_t offsetY = subPixel(a.subPixelY + (b.subPixelY - a.subPixelY) * t, s);
      for (const PlaneClip& clip : clips) {
        const bool unwrapped = isMarginCanvas(clip.plane);
        // A margin canvas uses the unwrapped x and the sign-extended y, so pixels past VRAM's
        // edges land in its margins.
        const std::int64_t cx = unwrapped ? whole : px;
        const std::int64_t cy = unwrapped ? signExtend11(py) : py;
        if (cx < clip.rect.left || cx >= clip.rect.right || cy < clip.rect.top || cy >= clip.rect.bottom) continue;
        target(clip.plane, cropPart_);
        const auto X = static_cast<std::int32_t>(cx), Y = static_cast<std::int32_t>(cy);
        // The pixel's colour is passed as placeArea's second argument. The clip keeps the scaled
        // square within the plane.
        placeArea(intersection({X * s + offsetX, Y * s + offsetY, (X + 1) * s + offsetX, (Y + 1) * s + offsetY},
                               scaled(clip.rect)),
                  pixel, Area::kNone);
        noteWritten({X, Y, X + 1, Y + 1});
      }
    }
    x += stepX;
    y += stepY;
    for (int c = 0; c < 3; ++c) colour[c] += static_cast<std::uint32_t>(colourStep[c]);
  }
  // Only the shared words are filled, because the pixels themselves were placed one by one above.
  primitiveOp(p, RecordOpKind::kLine);
  commit(ordered(p));
}

// A flat rectangle that spans a wide canvas's whole picture (a backdrop, a
// fade) is carried on through the margins.
void RecordPlanner::Builder::addCanvasMargins(const DrawPrimitive& p) {
  // Gouraud rectangles and unredirected textured ones are never carried into the margins.
  if (p.gouraud || (p.textured && !redirect_)) return;
  std::optional<AxisRect> rect = axisRectangle(p);
  // Only rectangles with whole-pixel left and right edges qualify.
  if (!rect || rect->leftOffset != 0 || rect->rightOffset != 0) return;
  // A loaded record's sprite may be of any size; what lies out of reach
  // lies outside every clip.
  for (std::int32_t* edge : {&rect->left, &rect->top, &rect->right, &rect->bottom}) {
    *edge = std::clamp(*edge, -kReach, kReach);
  }
  // Margins are built at plan.scale, not at the working scale of a crop pass.
  const std::int32_t s = plan.scale;
  const std::int32_t top = rect->top * s + subPixel(rect->topOffset, s);
  const std::int32_t bottom = rect->bottom * s + subPixel(rect->bottomOffset, s);
  for (const PlaneClip& clip : planeClips(p.state)) {
    if (!isMarginCanvas(clip.plane)) continue;
    const RecordCanvas& c = canvas(clip.plane);
    const std::int32_t rowsTop = std::max(top, clip.rect.top * s);
    const std::int32_t rowsBottom = std::min(bottom, clip.rect.bottom * s);
    if (rowsTop >= rowsBottom) continue;
    // Each side counts when the rectangle reaches the canvas's picture edge on that side.
    const bool reachesLeft = rect->left <= c.rect.left, reachesRight = rect->right >= c.rect.right;
    const bool both = reachesLeft && reachesRight;
    // The left part runs from the canvas's left margin to the picture's left edge; the right part
    // runs from the picture's right edge across the right margin. Both are limited by the clip.
    RecordRect parts[2] = {
        {std::max(clip.rect.left, c.rect.left - c.left), 0, std::min(rect->left, c.rect.left), 0},
        {std::max(rect->right, c.rect.right), 0, std::min(clip.rect.right, c.rect.right + c.right), 0}};
    // Without a redirect, both margins are drawn only when the rectangle spans the whole picture.
    // With one, each side is judged on its own and bounded by the redirect's screen rect.
    const bool drawn[2] = {redirect_ ? reachesLeft : both, redirect_ ? reachesRight : both};
    target(clip.plane);
    for (int side = 0; side < 2; ++side) {
      RecordRect part = parts[side];
      if (!drawn[side]) continue;
      if (redirect_) {
        part.left = std::max(part.left, redirect_->screen.left);
        part.right = std::min(part.right, redirect_->screen.right);
      }
      RecordRect area{part.left * s, rowsTop, part.right * s, rowsBottom};
      if (redirect_) area = intersection(area, scaled(redirect_->screen));
      placeArea(area, 0, Area::kWritten);
    }
  }
  // An operation is appended for every qualifying rectangle, even if no margin area was placed.
  primitiveOp(p, RecordOpKind::kRectangle);
  commit(ordered(p));
}

// The VRAM halfwords texel coordinates in these ranges read; CLUTs come
// from the record's pool and are not VRAM reads.
void RecordPlanner::Builder::textureReads(const RecordDrawState& state, const TexelRange& u, const TexelRange& v) {
  // An empty range on either axis records nothing.
  if (u.empty() || v.empty()) return;
  const std::int32_t shift = 2 - textureDepth(state);
  const std::int32_t maskX = state.windowMaskX & 0x1F, maskY = state.windowMaskY & 0x1F;
  // Pages of a loaded record may lie anywhere; VRAM wraps them.
  const std::int64_t base = (maskX & state.windowOffsetX) * 8 + (std::int64_t{state.pageX} << shift);
  // A texture window may reach anywhere from 0 to the masked top. Example: maskX 1 gives uTo 0xF7
  // = 247.
  const std::int32_t uFrom = maskX != 0 ? 0 : u.min;
  const std::int32_t uTo = maskX != 0 ? (~(maskX * 8) & 0xFF) : u.max;
  // Texel columns become halfword columns. Example: depth 0 has shift 2, pageX 64 gives base 256,
  // and u 0..255 gives columns 64..127.
  const std::int64_t columnFrom = (uFrom + base) >> shift, columnTo = (uTo + base) >> shift;
  const std::int64_t rowFrom = std::int64_t{state.pageY} + (maskY != 0 ? 0 : v.min) + (maskY & state.windowOffsetY) * 8;
  // Rows are a count, not an end: a window gives the masked top plus one.
  const std::int32_t rows = maskY != 0 ? (~(maskY * 8) & 0xFF) + 1 : v.max - v.min + 1;
  // The start is wrapped into VRAM, the size is capped at VRAM's size, and every piece
  // wrappedRects returns is added to reads_.
  for (const RecordRect& rect :
       wrappedRects({static_cast<std::int32_t>(floorMod(columnFrom, kVramWidth)),
                     static_cast<std::int32_t>(floorMod(rowFrom, kVramHeight)),
                     static_cast<std::int32_t>(std::min<std::int64_t>(columnTo - columnFrom + 1, kVramWidth)),
                     std::min(rows, kVramHeight)})) {
    reads_.push_back(rect);
  }
}

}  // namespace psx::gpu
