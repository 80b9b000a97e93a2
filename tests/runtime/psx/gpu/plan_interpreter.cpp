/*
 * Redraws a record raster plan on the CPU. execute walks the plan's batches, and for each plane it
 * draws every quad in the batch's range by asking a Fragment for each pixel of the quad's clipped
 * rectangle. A Fragment reads its operation's words, the sampled copies of the plane and VRAM, and
 * the read-back picture, then returns a halfword or nothing. Draws write each Picture's target
 * while reads come from sampled, and a batch's written rectangles are copied across only after all
 * its quads are drawn, so quads in one batch never see one another. An optional capture copies a
 * canvas into readBack_ before the batch it names.
 */
#include "tests/runtime/psx/gpu/plan_interpreter.h"

#include <algorithm>
#include <optional>

#include "runtime/psx/gpu/vram_size.h"

namespace plan_interpreter {

namespace {

using psx::gpu::kVramHeight;
using psx::gpu::kVramWidth;
using psx::gpu::RecordOp;

// Division that rounds toward negative infinity, where C++ truncates toward zero: floorDiv(-1, 3)
// is 0 - 1 = -1, not 0. This keeps pixels left of or above the origin on the correct console
// pixel.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }
// Remainder in [0, range) for a positive range: wrap(-1, 1024) is -1 - (-1 * 1024) = 1023, so
// coordinates past one VRAM edge come back in from the other.
std::int64_t wrap(std::int64_t value, std::int64_t range) { return value - floorDiv(value, range) * range; }

// Keeps the top five bits of each 8-bit channel and always sets bit 15: pack(255, 128, 0) is
// 0x8000 | 31 | 16 << 5.
std::uint16_t pack(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  return static_cast<std::uint16_t>(0x8000 | (r >> 3) | ((g >> 3) << 5) | ((b >> 3) << 10));
}

// Scales each 5-bit texel channel by an 8-bit colour in which 128 is unity, clamps at 31, and
// keeps the texel's bit 15. For example, channel 20 with colour 128 stays 20, and with colour 255
// becomes min(39, 31) = 31.
std::uint16_t modulate(std::uint16_t t, std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  const auto channel = [](std::uint32_t c, std::uint32_t colour) { return std::min((c * colour) >> 7, 31u); };
  return static_cast<std::uint16_t>((t & 0x8000) | channel(t & 31, r) | channel((t >> 5) & 31, g) << 5 |
                                    channel((t >> 10) & 31, b) << 10);
}

// Mixes foreground f with background b on all three channels at once inside one word, masking low
// bits so no channel's carry or borrow spills into the next. Mode 0 averages, 1 adds, 2 subtracts
// f from b, and any other mode adds a quarter of f; sums clamp at 31 and differences at 0 per
// channel.
std::uint16_t blend(std::uint32_t f, std::uint32_t b, std::uint32_t mode) {
  // Saturating add: carry marks each channel whose sum overflowed, and carry - (carry >> 5) turns
  // each mark into a full channel of ones, so that channel reads 31.
  const auto add = [](std::uint32_t f, std::uint32_t b) {
    b &= 0x7FFF;
    const std::uint32_t sum = f + b;
    const std::uint32_t carry = (sum - ((f ^ b) & 0x8421)) & 0x8420;
    return (sum - carry) | (carry - (carry >> 5));
  };
  switch (mode) {
    // Halves f + b after removing the low bit of each channel where f and b differ, so halving one
    // channel takes no bit from the channel above.
    case 0: b |= 0x8000; return static_cast<std::uint16_t>(((f + b) - ((f ^ b) & 0x0421)) >> 1);
    case 1: return static_cast<std::uint16_t>(add(f, b));
    case 2: {
      b |= 0x8000;
      f &= 0x7FFF;
      // Each channel gets a bit above it to borrow from. borrow records which of those bits
      // survived, and borrow - (borrow >> 5) keeps only the channels that did not go below zero,
      // clearing the rest to 0.
      const std::uint32_t diff = b - f + 0x108420;
      const std::uint32_t borrow = (diff - ((b ^ f) & 0x108420)) & 0x108420;
      return static_cast<std::uint16_t>((diff - borrow) & (borrow - (borrow >> 5)));
    }
    // The shift and mask keep a quarter of each channel with no bits carried down from the channel
    // above.
    default: return static_cast<std::uint16_t>(add(((f >> 2) & 0x1CE7) | 0x8000, b));
  }
}

// Reads two 64-bit fixed-point values from the op, each stored as a low word then a high word: an
// edge start and a per-row step. The result is the high 32 bits of start + step * yi with unsigned
// wraparound, and the arithmetic shift floors it. For example, start 5.5 (5 << 32 | 0x80000000)
// and step 0.25 (0x40000000) at yi 2 give 6.
std::int32_t edgeX(const RecordOp& op, std::size_t edge, std::size_t step, std::int64_t yi) {
  const auto wide = [&op](std::size_t at) {
    return static_cast<std::int64_t>(std::uint64_t{op[at]} | std::uint64_t{op[at + 1]} << 32);
  };
  const std::uint64_t sum =
      static_cast<std::uint64_t>(wide(edge)) + static_cast<std::uint64_t>(wide(step)) * static_cast<std::uint64_t>(yi);
  return static_cast<std::int32_t>(static_cast<std::int64_t>(sum) >> 32);
}

// One fragment of one quad: the new halfword, or none when discarded.
class Fragment {
 public:
  // Holds only references, and op_ is the plan operation that quad.info[0] indexes, so the plan,
  // pictures and quad must outlive the Fragment; drawQuad makes one per quad on its stack.
  Fragment(const psx::gpu::RecordRasterPlan& plan, const Picture& vram, const Picture& readBack, const Picture& plane,
           const psx::gpu::RecordQuad& quad)
      : plan_(plan), vram_(vram), readBack_(readBack), plane_(plane), quad_(quad), op_(plan.ops[quad.info[0]]) {}

  // Returns the halfword for plane pixel (tx, ty), or nothing when the pixel is skipped, masked,
  // outside a polygon's span or a transparent texel.
  std::optional<std::uint16_t> at(std::int32_t tx, std::int32_t ty) const;

 private:
  std::uint32_t word(std::size_t i) const { return op_[i]; }
  // An index past the table gives 0, which at then discards as a transparent texel.
  std::uint16_t clut(std::uint32_t i) const { return i < plan_.cluts.size() ? plan_.cluts[i] : 0; }
  // Reads VRAM as it stood before the current batch; x and y are in the VRAM plane's scaled pixels
  // and are not bounds checked.
  std::uint16_t fetch(std::int64_t x, std::int64_t y) const { return vram_.sampled[vram_.index(x, y)]; }
  std::uint16_t texel(std::uint32_t u, std::uint32_t v, std::uint32_t fu, std::uint32_t fv) const;
  std::uint16_t readBackTexel(std::int64_t px, std::int64_t py, std::int32_t scale) const;

  const psx::gpu::RecordRasterPlan& plan_;
  const Picture& vram_;
  const Picture& readBack_;
  const Picture& plane_;
  const psx::gpu::RecordQuad& quad_;
  const RecordOp& op_;
};

// Word 0 gives the texture depth, and k is log2 of the texels per halfword: 2 at depth 0, 1 at
// depth 1, 0 at depth 2. Words 2 to 5 apply the texture window as a mask then an offset, fx and fy
// pick the halfword, and sx, sy place the sample inside it at the VRAM plane's scale. At scale 1,
// sx is 0 because its numerator is below 1 << (8 + k). For example, at depth 0, ue 6 reads
// halfword column 1 and its nibble at bits 8 to 11.
std::uint16_t Fragment::texel(std::uint32_t u, std::uint32_t v, std::uint32_t fu, std::uint32_t fv) const {
  const std::uint32_t depth = (word(0) >> psx::gpu::kOpDepthShift) & 3;
  const std::uint32_t k = 2 - depth;
  const std::uint32_t ue = (u & word(2)) + word(3);
  const std::uint32_t ve = (v & word(4)) + word(5);
  const std::int64_t sv = vram_.scale;
  const std::int64_t fx = (ue >> k) & 1023, fy = ve & 511;
  const std::int64_t sx = ((std::int64_t{((ue & ((1u << k) - 1)) << 8) | fu}) * sv) >> (8 + k);
  const std::int64_t sy = (std::int64_t{fv} * sv) >> 8;
  const std::uint16_t t = fetch(fx * sv + sx, fy * sv + sy);
  if (depth == 0) return clut(word(6) + ((t >> ((ue & 3) * 4)) & 15));
  if (depth == 1) return clut(word(6) + ((t >> ((ue & 1) * 8)) & 255));
  return t;
}

// Samples the captured picture instead of VRAM. The plane pixel is shifted by the signed offsets
// in words 10 and 11 times scale, and pixels outside the capture read as 0. Word 15 holds three
// 8-bit channel weights and, in its top byte, a right shift; the weighted sum of the 5-bit
// channels, cut to 8 bits, indexes the CLUT at word 6.
std::uint16_t Fragment::readBackTexel(std::int64_t px, std::int64_t py, std::int32_t scale) const {
  const std::int64_t x = px + static_cast<std::int32_t>(word(10)) * std::int64_t{scale};
  const std::int64_t y = py + static_cast<std::int32_t>(word(11)) * std::int64_t{scale};
  std::uint32_t c = 0;
  if (x >= 0 && y >= 0 && x < readBack_.width && y < readBack_.height) {
    c = readBack_.at(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y));
  }
  const std::uint32_t w = word(15);
  const std::uint32_t index =
      ((c & 31) * (w & 255) + ((c >> 5) & 31) * ((w >> 8) & 255) + ((c >> 10) & 31) * ((w >> 16) & 255)) >> (w >> 24);
  return clut(word(6) + (index & 255));
}

// Works in the plane's scaled pixels (px, py), measured from VRAM's origin. A quad with info[2] 2
// uses its canvas's crop scale and origin, while others use the picture origin times scale; nx and
// ny are the console pixel under the point. Kinds 3 to 5 return early, and the rest find a colour,
// may blend it with dst, then apply the mask bits.
std::optional<std::uint16_t> Fragment::at(std::int32_t tx, std::int32_t ty) const {
  const bool ui = quad_.info[2] == 2;
  const std::int64_t s = ui ? plane_.canvas.cropScale : plane_.scale;
  const std::int64_t sv = vram_.scale;
  const std::int64_t px = tx + (ui ? plane_.canvas.cropOriginX : plane_.originX * s);
  const std::int64_t py = ty + (ui ? plane_.canvas.cropOriginY : plane_.originY * s);
  const std::int64_t nx = floorDiv(px, s), ny = floorDiv(py, s);
  const std::uint32_t flags = word(0);
  const std::uint32_t kind = flags & psx::gpu::kOpKindMask;
  // Row skipping applies only to quads with info[2] 0: a row is skipped when its console row
  // parity equals bit 21 of word 0.
  if ((flags & psx::gpu::kOpRowParity) != 0 && quad_.info[2] == 0 &&
      static_cast<std::uint32_t>(ny & 1) == ((flags >> 21) & 1)) {
    return std::nullopt;
  }
  // dst comes from sampled, so blending and the mask test see the plane as it was before this
  // batch, not quads drawn earlier in it.
  const std::uint16_t dst = plane_.sampled[plane_.index(tx, ty)];
  const bool maskCheck = (flags & psx::gpu::kOpMaskCheck) != 0;
  const std::uint16_t maskSet = (flags & psx::gpu::kOpMaskSet) != 0 ? 0x8000 : 0;
  const bool masked = maskCheck && (dst & 0x8000) != 0;
  // VRAM's size in this plane's pixels, the period for wrapping.
  const std::int64_t W = 1024 * s, H = 512 * s;

  switch (kind) {
    // Kind 3 writes word 1 as it is, with no mask test and no blending.
    case 3: return static_cast<std::uint16_t>(word(1));
    case 4: {
      // Kind 4: rx and ry are the offset from the corner in words 22 and 23, wrapped around VRAM.
      // The source position in words 24 and 25 is reached at the VRAM plane's scale, and quads
      // with info[2] 0 also add the signed shifts in words 12 and 13.
      const std::int64_t rx = wrap(px - std::int64_t{word(22)} * s, W), ry = wrap(py - std::int64_t{word(23)} * s, H);
      const bool plain = quad_.info[2] == 0;
      const std::int64_t shiftX = plain ? static_cast<std::int32_t>(word(12)) : 0;
      const std::int64_t shiftY = plain ? static_cast<std::int32_t>(word(13)) : 0;
      const std::int64_t sx = wrap(std::int64_t{word(24)} * sv + rx * sv / s + shiftX, 1024 * sv);
      const std::int64_t sy = wrap(std::int64_t{word(25)} * sv + ry * sv / s + shiftY, 512 * sv);
      if (masked) return std::nullopt;
      return static_cast<std::uint16_t>(fetch(sx, sy) | maskSet);
    }
    case 5: {
      // Kind 5: console pixel offsets from words 22 and 23 index plan.pixels as rows of word 24
      // entries starting at word 26. An index past the pool gives 0.
      const std::int64_t rx = wrap(nx - word(22), 1024), ry = wrap(ny - word(23), 512);
      if (masked) return std::nullopt;
      const std::uint64_t i = word(26) + static_cast<std::uint64_t>(ry) * word(24) + static_cast<std::uint64_t>(rx);
      return static_cast<std::uint16_t>((i < plan_.pixels.size() ? plan_.pixels[i] : 0) | maskSet);
    }
    default: break;
  }

  const bool textured = (flags & psx::gpu::kOpTextured) != 0;
  std::uint32_t r = word(1) & 255, g = (word(1) >> 8) & 255, b = (word(1) >> 16) & 255;
  std::uint32_t u = 0, v = 0, fu = 0, fv = 0;
  std::uint16_t fore;
  // Kind 2 takes a flat colour from quad info[1], with no interpolation or texturing.
  if (kind == 2) {
    fore = pack(quad_.info[1] & 255, (quad_.info[1] >> 8) & 255, (quad_.info[1] >> 16) & 255);
  } else {
    if (kind == 0) {
      // Polygon parts are 9 words each, starting at word 22: a start row, then the left and right
      // edges as start and step pairs for edgeX. For px inside the plane, x0 moves the left edge
      // into [-W, W), so a span that wrapped still covers px while keeping its width right - left.
      // xi is px moved back by the same wrap.
      const std::size_t part = 22 + 9 * quad_.info[1];
      const std::int64_t yi = py - static_cast<std::int32_t>(word(part));
      const std::int64_t left = edgeX(op_, part + 1, part + 5, yi);
      const std::int64_t right = edgeX(op_, part + 3, part + 7, yi);
      const std::int64_t x0 = px < 0 || px >= W ? left : wrap(left + W, 2 * W) - W;
      if (!(x0 <= px && px < x0 + (right - left))) return std::nullopt;
      const std::int64_t xi = px + (left - x0);
      // r, g, b, u and v are each start + x step * xi + y step * yi in wrapping 32-bit arithmetic.
      // The top byte is the whole value, and for u and v the next byte is the fraction within the
      // texel.
      std::uint32_t value[5];
      for (std::size_t c = 0; c < 5; ++c) {
        value[c] =
            word(7 + c) + word(12 + c) * static_cast<std::uint32_t>(xi) + word(17 + c) * static_cast<std::uint32_t>(yi);
      }
      r = value[0] >> 24;
      g = value[1] >> 24;
      b = value[2] >> 24;
      u = value[3] >> 24;
      v = value[4] >> 24;
      fu = (value[3] >> 16) & 255;
      fv = (value[4] >> 16) & 255;
    } else {
      // Other kinds step one texel per console pixel from the texel in words 24 and 25, backwards
      // when flipped, wrapping at 256. fu and fv sample the centre of this pixel's share of the
      // texel, mirrored when flipped: at scale 3, inside values 0, 1 and 2 give 42, 128 and 213.
      const std::int64_t du = (flags & psx::gpu::kOpFlipX) != 0 ? -1 : 1;
      const std::int64_t dv = (flags & psx::gpu::kOpFlipY) != 0 ? -1 : 1;
      const std::int64_t shiftX = static_cast<std::int32_t>(word(12)), shiftY = static_cast<std::int32_t>(word(13));
      const std::int64_t mx = floorDiv(px - shiftX, s), my = floorDiv(py - shiftY, s);
      u = static_cast<std::uint32_t>(word(24) + (mx - static_cast<std::int32_t>(word(22))) * du) & 255;
      v = static_cast<std::uint32_t>(word(25) + (my - static_cast<std::int32_t>(word(23))) * dv) & 255;
      std::int64_t insideX = px - shiftX - mx * s, insideY = py - shiftY - my * s;
      if (du < 0) insideX = s - 1 - insideX;
      if (dv < 0) insideY = s - 1 - insideY;
      fu = static_cast<std::uint32_t>((insideX * 256 + 128) / s);
      fv = static_cast<std::uint32_t>((insideY * 256 + 128) / s);
    }
    if (textured) {
      fore = (flags & psx::gpu::kOpReadBack) != 0 ? readBackTexel(px, py, static_cast<std::int32_t>(s))
                                                  : texel(u, v, fu, fv);
      // A texel of 0 is transparent and leaves the pixel untouched.
      if (fore == 0) return std::nullopt;
      if ((flags & psx::gpu::kOpModulated) != 0) fore = modulate(fore, r, g, b);
    } else {
      fore = pack(r, g, b);
    }
  }
  // pack always sets bit 15, so untextured colours always blend when semi-transparent, while
  // textured ones blend only when the texel's bit 15 is set.
  if ((flags & psx::gpu::kOpSemiTransparent) != 0 && (fore & 0x8000) != 0) {
    fore = blend(fore, dst, (flags >> psx::gpu::kOpBlendShift) & 3);
  }
  // The mask test comes after blending, so a masked pixel keeps dst. Untextured output drops bit
  // 15 and takes only the mask-set bit, while textured output keeps the texel's bit 15.
  if (masked) return std::nullopt;
  return textured ? static_cast<std::uint16_t>(fore | maskSet) : static_cast<std::uint16_t>((fore & 0x7FFF) | maskSet);
}

// Enlarges a width-by-height console region starting at (originX, originY) by scale, so each
// console pixel becomes a scale-by-scale block; pixels outside VRAM are 0. sampled starts equal to
// target.
Picture pictureOf(std::span<const std::uint16_t> vram, std::int32_t width, std::int32_t height, std::int32_t scale,
                  std::int32_t originX, std::int32_t originY) {
  Picture picture{width * scale, height * scale, scale, originX, originY};
  picture.target.resize(static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height));
  for (std::int32_t y = 0; y < picture.height; ++y) {
    for (std::int32_t x = 0; x < picture.width; ++x) {
      const std::int32_t vx = originX + x / scale, vy = originY + y / scale;
      const bool inside = vx >= 0 && vy >= 0 && vx < kVramWidth && vy < kVramHeight;
      picture.target[picture.index(x, y)] =
          inside ? vram[static_cast<std::size_t>(vy) * kVramWidth + static_cast<std::size_t>(vx)] : 0;
    }
  }
  picture.sampled = picture.target;
  return picture;
}

// The pixels of a texel rectangle on a picture, clipped to it.
psx::gpu::RecordRect pixelsOf(const Picture& picture, const psx::gpu::RecordRect& texels) {
  // Each texel edge is multiplied by scale and clamped to the picture, so an area wholly off the
  // picture comes out empty.
  const std::int32_t s = picture.scale;
  return {std::clamp(texels.left * s, 0, picture.width), std::clamp(texels.top * s, 0, picture.height),
          std::clamp(texels.right * s, 0, picture.width), std::clamp(texels.bottom * s, 0, picture.height)};
}

}  // namespace

// Plane 0 is all of VRAM at scale, and only the first two canvases become planes 1 and 2. A crop
// canvas uses its own scale; any other canvas is drawn at the interpreter's scale and widened by
// margin console pixels on each side, with its origin moved left to match.
PlanInterpreter::PlanInterpreter(std::span<const std::uint16_t> vram, std::int32_t scale,
                                 std::span<const psx::gpu::RecordCanvas> canvases) {
  planes_.push_back(pictureOf(vram, kVramWidth, kVramHeight, scale, 0, 0));
  for (const psx::gpu::RecordCanvas& canvas : canvases.first(std::min<std::size_t>(canvases.size(), 2))) {
    const psx::gpu::RecordRect& r = canvas.rect;
    Picture picture = canvas.isCrop() ? pictureOf(vram, r.right - r.left, r.bottom - r.top, canvas.scale, r.left, r.top)
                                      : pictureOf(vram, r.right - r.left + 2 * canvas.margin, r.bottom - r.top, scale,
                                                  r.left - canvas.margin, r.top);
    picture.crop = canvas.isCrop();
    picture.canvas = canvas;
    planes_.push_back(std::move(picture));
  }
}

void PlanInterpreter::drawQuad(const psx::gpu::RecordRasterPlan& plan, Picture& plane,
                               const psx::gpu::RecordQuad& quad) {
  // Every Fragment samples planes_[0] as VRAM, even when drawing a canvas. The quad's rect is in
  // this plane's pixels and is clipped to the plane.
  const Fragment fragment(plan, planes_[0], readBack_, plane, quad);
  const std::int32_t top = std::max(quad.rect.top, 0), bottom = std::min(quad.rect.bottom, plane.height);
  const std::int32_t left = std::max(quad.rect.left, 0), right = std::min(quad.rect.right, plane.width);
  for (std::int32_t y = top; y < bottom; ++y) {
    for (std::int32_t x = left; x < right; ++x) {
      if (const std::optional<std::uint16_t> value = fragment.at(x, y)) {
        plane.target[plane.index(x, y)] = *value;
      }
    }
  }
}

void PlanInterpreter::capture(const psx::gpu::RecordCapture& capture) {
  // Plane 0 is never captured, and a plane index past the end does nothing, leaving readBack_ as
  // it was.
  if (capture.plane == 0 || capture.plane >= planes_.size()) return;
  const Picture& plane = planes_[capture.plane];
  const psx::gpu::RecordRect& r = capture.rect;
  // The capture covers the rect's console pixels at the plane's scale and is filled from the
  // plane's target, which already includes this batch's draws; pixels off the plane stay 0.
  readBack_ = Picture{(r.right - r.left) * plane.scale, (r.bottom - r.top) * plane.scale, plane.scale, r.left, r.top};
  readBack_.target.assign(static_cast<std::size_t>(readBack_.width) * static_cast<std::size_t>(readBack_.height), 0);
  for (std::int32_t y = 0; y < readBack_.height; ++y) {
    for (std::int32_t x = 0; x < readBack_.width; ++x) {
      const std::int32_t sx = (r.left - plane.originX) * plane.scale + x;
      const std::int32_t sy = (r.top - plane.originY) * plane.scale + y;
      if (sx < 0 || sy < 0 || sx >= plane.width || sy >= plane.height) continue;
      readBack_.target[readBack_.index(x, y)] = plane.at(sx, sy);
    }
  }
}

// A capture whose batch is b is taken before b's quads are drawn, and one whose batch equals the
// batch count is taken after the last batch. Within a batch, every plane is drawn before any
// sampled copy is updated.
void PlanInterpreter::execute(const psx::gpu::RecordRasterPlan& plan) {
  for (std::size_t b = 0; b < plan.batches.size(); ++b) {
    if (plan.capture && plan.capture->batch == b) capture(*plan.capture);
    const psx::gpu::RecordBatch& batch = plan.batches[b];
    for (std::size_t p = 0; p < planes_.size(); ++p) {
      for (std::uint32_t q = batch.planes[p].begin; q < batch.planes[p].end; ++q) {
        drawQuad(plan, planes_[p], plan.quads[p][q]);
      }
    }
    // What later batches read: only the written rectangles are copied.
    for (std::size_t p = 0; p < planes_.size(); ++p) {
      Picture& plane = planes_[p];
      const psx::gpu::RecordRect area = pixelsOf(plane, batch.planes[p].written);
      for (std::int32_t y = area.top; y < area.bottom; ++y) {
        const auto from = static_cast<std::ptrdiff_t>(plane.index(area.left, y));
        const auto to = static_cast<std::ptrdiff_t>(plane.index(area.right, y));
        std::copy(plane.target.begin() + from, plane.target.begin() + to, plane.sampled.begin() + from);
      }
    }
  }
  if (plan.capture && plan.capture->batch == plan.batches.size()) capture(*plan.capture);
}

std::vector<std::uint16_t> PlanInterpreter::vram() const {
  const Picture& image = planes_[0];
  std::vector<std::uint16_t> out(static_cast<std::size_t>(kVramWidth) * kVramHeight);
  for (std::int32_t y = 0; y < kVramHeight; ++y) {
    for (std::int32_t x = 0; x < kVramWidth; ++x) {
      out[static_cast<std::size_t>(y) * kVramWidth + static_cast<std::size_t>(x)] =
          image.at(x * image.scale, y * image.scale);
    }
  }
  return out;
}

}  // namespace plan_interpreter
