#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "runtime/psx/gpu/record_geometry.h"
#include "runtime/psx/present/record_draw_state.h"

// A sealed frame record planned for redrawing at an integer scale: 40-word
// operations that the record shaders read, screen-aligned quads that point
// at them, and batches that say which quads may be drawn in one pass. The
// quads only bound; the fragment shader decides every pixel from its
// operation with the console rasterizer's own fixed-point rules, so that
// scale 1 is the console pixel for pixel, except that nothing is dithered:
// where the console dithers, each channel may lie one step off.
namespace psx::gpu {

enum class RecordOpKind : std::uint32_t {
  kTriangle = 0,
  kRectangle = 1,  // a sprite or a canvas margin
  kLine = 2,
  kFill = 3,
  kCopy = 4,
  kUpload = 5,
  kDepthPlane = 6,
};

// Word 0: the kind in bits 0-7, then these flags.
inline constexpr std::uint32_t kOpKindMask = 0xFF;
inline constexpr std::uint32_t kOpTextured = 1u << 8;
inline constexpr std::uint32_t kOpModulated = 1u << 9;
inline constexpr std::uint32_t kOpGouraud = 1u << 10;
inline constexpr std::uint32_t kOpSemiTransparent = 1u << 12;
inline constexpr std::uint32_t kOpMaskCheck = 1u << 13;
inline constexpr std::uint32_t kOpMaskSet = 1u << 14;
inline constexpr int kOpBlendShift = 16;                 // 2 bits
inline constexpr int kOpDepthShift = 18;                 // 2 bits: 0 4-bit, 1 8-bit, 2 15-bit texels
inline constexpr std::uint32_t kOpRowParity = 1u << 20;  // rows of one parity are skipped
inline constexpr std::uint32_t kOpOddRows = 1u << 21;    // with kOpRowParity: the odd ones
inline constexpr std::uint32_t kOpFlipX = 1u << 22;
inline constexpr std::uint32_t kOpFlipY = 1u << 23;
inline constexpr std::uint32_t kOpReadBack = 1u << 24;  // texels from the captured picture
inline constexpr std::uint32_t kOpDepthTested = 1u << 25;
inline constexpr std::uint32_t kOpDepthMode1 = 1u << 26;
inline constexpr std::uint32_t kOpDepthParity = 1u << 27;  // toggled at each new depth group
inline constexpr std::uint32_t kOpStencilled = 1u << 28;   // the next operation names the model
inline constexpr std::uint32_t kOpOutline = 1u << 29;
inline constexpr int kOpOutlineFontShift = 30;  // 2 bits

// Word indices. Primitives (triangles, rectangles, lines) share 1 to 6; the
// shader's texel address is ((u & ~maskU) + addU, (v & ~maskV) + addV).
inline constexpr std::size_t kOpColour = 1;            // RGB888, red in bits 0-7; a fill's 16-bit colour
inline constexpr std::size_t kOpWindowU = 2;           // ~(window mask x * 8), then the add
inline constexpr std::size_t kOpWindowV = 4;           // ~(window mask y * 8), then the add
inline constexpr std::size_t kOpClut = 6;              // CLUT pool offset, 0 for none
inline constexpr std::size_t kOpBases = 7;             // triangle red, green, blue, u, v in 8.24 at (0, 0)
inline constexpr std::size_t kOpDx = 12;               // their d/dx per scaled pixel
inline constexpr std::size_t kOpDy = 17;               // their d/dy
inline constexpr std::size_t kOpParts = 22;            // triangle upper part, then the lower at 31
inline constexpr std::size_t kOpPartWords = 9;         // correction, left x, right x, left step, right step
inline constexpr std::size_t kOpShift = 12;            // rectangle and copy: scaled sub-pixel x, y
inline constexpr std::size_t kOpPosition = 22;         // rectangle x, y; copy and upload destination
inline constexpr std::size_t kOpTexelStart = 24;       // rectangle u, v; copy source x, y; upload width, height
inline constexpr std::size_t kOpPixels = 26;           // upload: offset in the upload pool
inline constexpr std::size_t kOpReadBackOffset = 10;   // screen to capture picture x, y
inline constexpr std::size_t kOpReadBackWeights = 15;  // the read-back's index weights
// A depth-plane operation (floats): inverse depth, its d/dx and d/dy, the
// first vertex's precise x and y, the bias, and the model id (an integer).
inline constexpr std::size_t kOpDepthModel = 7;

inline constexpr std::size_t kRecordOpWords = 40;
using RecordOp = std::array<std::uint32_t, kRecordOpWords>;

// The number of planes: the VRAM plane, then up to two canvases.
inline constexpr std::size_t kRecordPlanes = 3;

// 32 bytes; the record vertex shader reads it as `Quad`.
struct RecordQuad {
  RecordRect rect;  // scaled pixels of the quad's plane, from the plane origin
  // [0] operation index, [1] triangle part or a line pixel's RGB888 colour,
  // [2] plane mode (0 plain, 1 crop canvas main band, 2 crop part), [3] 0.
  std::array<std::uint32_t, 4> info{};

  bool operator==(const RecordQuad&) const = default;
};

// 72 bytes.
struct RecordBatch {
  struct Plane {
    std::uint32_t begin = 0;  // quad range, half open
    std::uint32_t end = 0;
    RecordRect written;  // plane texels written during the batch, all zero for none

    bool operator==(const Plane&) const = default;
  };
  std::array<Plane, kRecordPlanes> planes{};

  bool operator==(const RecordBatch&) const = default;
};

// 24 bytes: a canvas area captured before a batch (at the batch count:
// after the last one), in VRAM coordinates.
struct RecordCapture {
  std::uint32_t batch = 0;
  std::uint32_t plane = 0;  // 1-based canvas index
  RecordRect rect;

  bool operator==(const RecordCapture&) const = default;
};

// 72 bytes: a VRAM area the game drew and then samples as a texture, with
// where its high-resolution picture was captured.
struct RecordReadBack {
  RecordRect texels;     // the texture area in texels of its depth
  RecordRect halfwords;  // the same in halfwords
  std::int32_t depth = 0;
  RecordRect source;   // the drawn area
  RecordRect capture;  // the source widened into canvas margins at the canvas edges
  // A captured colour's CLUT index: (r * w0 + g * w1 + b * w2) >> w3.
  std::array<std::uint8_t, 4> indexWeights{};

  bool operator==(const RecordReadBack&) const = default;
};

// 60 bytes: a displayed VRAM rectangle redrawn into its own target, either
// with horizontal margins (cropScale 0 or less) or as a crop canvas that
// redraws a band of it at a higher scale.
struct RecordCanvas {
  RecordRect rect;
  std::int32_t margin = 0;  // capacity in texels; the plane starts at rect.left - margin
  std::int32_t left = 0;    // margins in use, 0 to margin
  std::int32_t right = 0;
  std::int32_t scale = 1;
  std::int32_t cropScale = 0;
  RecordRect cropRect;
  std::int32_t cropOriginX = 0;  // scaled pixels
  std::int32_t cropOriginY = 0;

  bool isCrop() const { return cropScale > 0; }
  bool operator==(const RecordCanvas&) const = default;
};

struct RecordRasterPlan {
  std::int32_t scale = 1;
  std::vector<RecordOp> ops;
  std::array<std::vector<RecordQuad>, kRecordPlanes> quads;
  std::vector<RecordBatch> batches;
  std::span<const std::uint16_t> cluts;   // the record's CLUT pool
  std::span<const std::uint16_t> pixels;  // the record's upload pool, or the caller's VRAM copy
  std::optional<RecordCapture> capture;
  std::optional<RecordReadBack> readBack;
};

// A crop canvas redrawing the middle share/whole of rect's rows at whole *
// scale, and the whole rect beside it at share * scale.
RecordCanvas cropCanvas(const RecordRect& rect, std::int32_t share, std::int32_t whole, std::int32_t scale);
// Whether a canvas can be kept for a new frame of this width and margin.
bool canvasSurvives(const RecordCanvas& canvas, std::int32_t width, std::int32_t margin);
// Whether the draw area covers rect's whole width and reaches its rows.
bool drawAreaSpansBuffer(const psx::present::RecordDrawState& state, const RecordRect& rect);

// Up to four rectangles.
struct WrappedRects {
  std::array<RecordRect, 4> rects{};
  std::size_t count = 0;

  const RecordRect* begin() const { return rects.data(); }
  const RecordRect* end() const { return rects.data() + count; }
};
// A VRAM rectangle by position and size split where it wraps at x 1024 and
// y 512; the size is capped at the VRAM's, and a size below 1 gives none.
WrappedRects wrappedRects(const VramRect& rect);

// A run of positions on a ring.
struct RingRun {
  std::int32_t start = 0;
  std::int32_t length = 0;

  // Whether the runs share a position modulo the ring; a run as long as the
  // ring covers it, an empty one nothing.
  bool overlaps(const RingRun& other, std::int32_t ring) const;
};

}  // namespace psx::gpu
