#pragma once
#include <emmintrin.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "devices/gpu/gpu_common.h"
#include "devices/gpu/gpu_state.h"

// The group kit of the rasterizers: eight pixels of one row in 16-bit
// lanes, read, modulated, blended and written together, and the texel fetch
// of eight lanes through the texture cache. Every group leaves exactly what
// eight single pixels of the per-pixel kit leave. Included only by the
// translation units that instantiate rasterizer members, and their tests.

inline constexpr int kGroup = 8;
// Room for the texels of a row of every column of VRAM.
inline constexpr int kGroupRowTexels = kGpuVramWidth + kGroup;
// The texels of a row of count columns and the zeros after them.
inline constexpr std::int32_t groupRowStride(std::int32_t count) { return (count + 2 * kGroup - 1) & ~(kGroup - 1); }
typedef std::uint16_t GroupPixels __attribute__((vector_size(16)));
typedef std::int16_t GroupSigned __attribute__((vector_size(16)));

inline GroupPixels groupLoad(const std::uint16_t* source) {
  GroupPixels pixels;
  std::memcpy(&pixels, source, sizeof pixels);
  return pixels;
}
inline void groupStore(std::uint16_t* target, GroupPixels pixels) { std::memcpy(target, &pixels, sizeof pixels); }

// What an interpolant step adds across a group: lane * step for lanes 0 to 3
// and 4 to 7, and eight steps. Made once for all rows that share the step.
struct GroupSteps {
  explicit GroupSteps(std::int32_t step)
      : low(_mm_set_epi32(times(step, 3), times(step, 2), step, 0)),
        high(_mm_add_epi32(low, _mm_set1_epi32(times(step, 4)))),
        eightLanes(_mm_set1_epi32(times(step, kGroup))),
        eight(static_cast<std::uint32_t>(step) * kGroup) {}
  __m128i low, high, eightLanes;
  std::uint32_t eight;

 private:
  // n steps, wrapping like every interpolant sum.
  static std::int32_t times(std::int32_t step, std::uint32_t n) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(step) * n);
  }
};

// Bits 24 to 31 of an interpolant at eight consecutive columns: value + lane
// * step in 32 bits, wrapping like every interpolant sum.
inline GroupPixels groupBytes(std::uint32_t value, const GroupSteps& steps) {
  const __m128i base = _mm_set1_epi32(static_cast<std::int32_t>(value));
  const __m128i low = _mm_srli_epi32(_mm_add_epi32(base, steps.low), 24);
  const __m128i high = _mm_srli_epi32(_mm_add_epi32(base, steps.high), 24);
  return reinterpret_cast<GroupPixels>(_mm_packs_epi32(low, high));
}

// An interpolant at eight consecutive columns, moved on a group at a time.
class GroupRamp {
 public:
  GroupRamp(std::uint32_t value, const GroupSteps& steps) {
    const __m128i base = _mm_set1_epi32(static_cast<std::int32_t>(value));
    low_ = _mm_add_epi32(base, steps.low);
    high_ = _mm_add_epi32(base, steps.high);
    eight_ = steps.eightLanes;
  }
  // Bits 24 to 31 of each lane.
  GroupPixels bytes() const {
    return reinterpret_cast<GroupPixels>(_mm_packs_epi32(_mm_srli_epi32(low_, 24), _mm_srli_epi32(high_, 24)));
  }
  void advance() {
    low_ = _mm_add_epi32(low_, eight_);
    high_ = _mm_add_epi32(high_, eight_);
  }

 private:
  __m128i low_, high_, eight_;
};

// MaskSetOR in every lane, for the writes of many groups.
inline GroupPixels groupMaskSetOr(const GPU_State& gpu) {
  return GroupPixels{} + static_cast<std::uint16_t>(gpu.MaskSetOR);
}

// The dither offsets of the eight columns from x on line y; a group starts
// every 8 columns, so the pattern holds for every group of a row.
struct GroupDitherLanes {
  alignas(16) std::int16_t lanes[kGroup];
};
inline constexpr auto kGroupDither = [] {
  std::array<std::array<GroupDitherLanes, 4>, 4> table{};
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      for (int k = 0; k < kGroup; ++k) table[y][x].lanes[k] = kGpuDitherTable[y][(x + k) & 3];
    }
  }
  return table;
}();
inline GroupSigned groupDitherOffsets(std::int32_t y, std::int32_t x) {
  GroupSigned offsets;
  std::memcpy(&offsets, kGroupDither[y & 3][x & 3].lanes, sizeof offsets);
  return offsets;
}

// A level (0 to 494) cut to 5 bits: (level + offset) >> 3 clamped to 0..31
// when dithering, else level >> 3 clamped to 31: the DitherLUT entry. P and
// S are the unsigned and signed 16-bit lanes of one width.
template <bool dither, class P = GroupPixels, class S = GroupSigned>
[[gnu::always_inline]] inline P groupCutToFive(P levels, S offsets) {
  const S none{}, full = none + 31;
  S cut = __builtin_convertvector(levels, S);
  if constexpr (dither) cut += offsets;
  cut >>= 3;
  cut = cut < none ? none : cut;
  cut = cut > full ? full : cut;
  return __builtin_convertvector(cut, P);
}

// One 5-bit channel of texels scaled by its colour bytes.
template <bool dither, class P, class S>
[[gnu::always_inline]] inline P groupModulateChannel(P five, P level, S offsets) {
  const P scaled = five * level;
  if constexpr (dither) return groupCutToFive<true, P, S>(scaled >> 4, offsets);
  // Without an offset nothing falls below 0 and the two shifts are one.
  const S cut = reinterpret_cast<S>(scaled >> 7), full = S{} + 31;
  return reinterpret_cast<P>(cut > full ? full : cut);
}

// Texels scaled by their colour bytes (ModulateTexel lane by lane).
template <bool dither, class P = GroupPixels, class S = GroupSigned>
[[gnu::always_inline]] inline P groupModulate(P texels, P r, P g, P b, S offsets) {
  return (texels & 0x8000) | groupModulateChannel<dither>(texels & 0x1F, r, offsets) |
         (groupModulateChannel<dither>((texels >> 5) & 0x1F, g, offsets) << 5) |
         (groupModulateChannel<dither>((texels >> 10) & 0x1F, b, offsets) << 10);
}

// What pixels over B become (PlotPixel, lane by lane). Every blend keeps
// its low 15 bits exact in 16-bit lanes, and bit 15 is set from the rules,
// so a group writes exactly the words single pixels write. maskSetOr is the
// word, or lanes of it made once for many groups.
template <GPU_Blend bm, bool maskEval, bool textured, class P = GroupPixels, class M = std::uint16_t>
[[gnu::always_inline]] inline P groupResult(P B, P F, M maskSetOr) {
  P W = F;
  if constexpr (bm != GPU_Blend::opaque) {
    const P blended = PlotPixelBlendPacked<bm>(B, F | 0x8000) & 0x7FFF;
    if constexpr (textured) {
      W = (F & 0x8000) != 0 ? blended | 0x8000 : F;
    } else {
      W = blended;
    }
  }
  W |= maskSetOr;
  if constexpr (maskEval) W = (B & 0x8000) != 0 ? B : W;
  return W;
}

// Writes the textured result of eight lanes at column x of the VRAM row
// pixels; a transparent texel's lane keeps the word that was there. A row
// that ends inside the group is written through a copy of its last words.
// maskSetOr holds MaskSetOR in every lane.
template <GPU_Blend bm, bool maskEval>
[[gnu::always_inline]] inline void groupWriteTextured(std::uint16_t* pixels, std::int32_t x, GroupPixels texels,
                                                      GroupPixels modulated, GroupPixels maskSetOr) {
  if (x + kGroup > kGpuVramWidth) [[unlikely]] {
    alignas(16) std::uint16_t words[kGroup] = {};
    const auto bytes = static_cast<std::size_t>(kGpuVramWidth - x) * sizeof(std::uint16_t);
    std::memcpy(words, pixels + x, bytes);
    groupWriteTextured<bm, maskEval>(words, 0, texels, modulated, maskSetOr);
    std::memcpy(pixels + x, words, bytes);
    return;
  }
  const GroupPixels B = groupLoad(pixels + x);
  const GroupPixels W = groupResult<bm, maskEval, true>(B, modulated, maskSetOr);
  groupStore(pixels + x, texels == 0 ? B : W);
}

// The VRAM words a texture-cache miss can read under the texture page and
// window: rows rowLow to rowHigh (V never passes 511) and columns low to
// high, which continue from column 0 when high passes 1023. A group fetches
// its texels before it writes its pixels, which is the console's order only
// when no fetch can see those writes.
class TexelFootprint {
 public:
  TexelFootprint(const GPU_State& gpu, int depth) {
    const std::uint32_t shift = depth == 0 ? 2 : depth == 1 ? 1 : 0;
    const std::uint32_t first = (gpu.TexWindowXAdd >> shift) & ~3u;
    const std::uint32_t count = (((gpu.TexWindowXAdd + 255) >> shift) | 3u) - first + 1;
    rowLow_ = gpu.TexWindowYAdd;
    rowHigh_ = gpu.TexWindowYAdd + 255;
    low_ = first & 1023;
    high_ = low_ + count - 1;
  }
  // Whether columns x to x + w - 1 (within 0 to 1023) of line y lie in it.
  [[gnu::always_inline]] bool meets(std::int32_t y, std::int32_t x, std::int32_t w) const {
    const std::uint32_t row = static_cast<std::uint32_t>(y) & 511;
    if (row < rowLow_ || row > rowHigh_) return false;
    return meetsColumns(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(x + w - 1));
  }
  // Whether any of lines first to last (first <= last) meets it in columns
  // x to x + w - 1: meets for one of them.
  bool meetsLines(std::int32_t first, std::int32_t last, std::int32_t x, std::int32_t w) const {
    if (!meetsColumns(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(x + w - 1))) return false;
    if (last - first >= 511) return true;
    const std::uint32_t low = static_cast<std::uint32_t>(first) & 511;
    const std::uint32_t high = low + static_cast<std::uint32_t>(last - first);
    return (low <= rowHigh_ && rowLow_ <= high) || (high >= 512 && rowLow_ <= high - 512);
  }
  // Whether any row of the drawing area could meet it: false means no row
  // drawn inside the area does (its lines are the area's rows, 11-bit
  // signed, and its columns lie within the area's).
  bool meetsDrawingArea(const GPU_State& gpu) const {
    if (gpu.ClipX1 < gpu.ClipX0 || gpu.ClipY1 < gpu.ClipY0) return false;
    return meetsLines(gpu.ClipY0, gpu.ClipY1, gpu.ClipX0, gpu.ClipX1 - gpu.ClipX0 + 1);
  }

 private:
  bool meetsColumns(std::uint32_t x0, std::uint32_t x1) const {
    return (low_ <= x1 && x0 <= high_) || (high_ >= 1024 && x0 <= high_ - 1024);
  }

  std::uint32_t rowLow_, rowHigh_, low_, high_;
};

// The texture window in lanes: a texel column is (u & xAnd) + xAdd, a
// texel row (v & yAnd) + yAdd.
struct TexelWindow {
  explicit TexelWindow(const GPU_State& gpu)
      : xAnd(GroupPixels{} + static_cast<std::uint16_t>(gpu.TexWindowXAnd)),
        xAdd(GroupPixels{} + static_cast<std::uint16_t>(gpu.TexWindowXAdd)),
        yAnd(GroupPixels{} + static_cast<std::uint16_t>(gpu.TexWindowYAnd)),
        yAdd(GroupPixels{} + static_cast<std::uint16_t>(gpu.TexWindowYAdd)) {}
  GroupPixels xAnd, xAdd, yAnd, yAdd;
};

// One row of a batch of rows fetched together: count columns from u and v
// as TexelRows::fetch takes them, the texels stored at texels + at.
struct TexelRowRequest {
  std::uint32_t u, v;
  std::int32_t count, at;
};

// What the texel fetches of the rows of one primitive share: the texture
// window, the steps of u and v along a row (8.24 fixed point) and the VRAM
// a miss can read.
template <int depth>
class TexelRows {
 public:
  TexelRows(const GPU_State& gpu, std::int32_t du, std::int32_t dv)
      : window_(gpu),
        du_(du),
        dv_(dv),
        flat_(dv == 0),
        consecutive_(dv == 0 && du == 1 << 24 && static_cast<std::uint8_t>(gpu.TexWindowXAnd) == 0xFF),
        footprint_(gpu, depth) {}

  // Whether a fetch for columns x to x + w - 1 of line y could read a word
  // those columns are given; such a row is drawn pixel by pixel.
  [[gnu::always_inline]] bool meetsOwnRow(std::int32_t y, std::int32_t x, std::int32_t w) const {
    return footprint_.meets(y, x, w);
  }
  // meetsOwnRow for any of lines first to last (first <= last).
  bool meetsLines(std::int32_t first, std::int32_t last, std::int32_t x, std::int32_t w) const {
    return footprint_.meetsLines(first, last, x, w);
  }
  // False when no row drawn inside the drawing area meets its own row.
  bool meetsDrawingArea(const GPU_State& gpu) const { return footprint_.meetsDrawingArea(gpu); }

  // The texels of count columns (1 to 1024) of a row: column k at bits 24
  // to 31 of u + k * du and of v + k * dv (sums wrapping at 32 bits),
  // fetched in column order exactly as count calls of GetTexel<depth> would
  // fetch them, filling the same texture-cache lines and charging the same
  // misses. The group of eight holding the last column is written whole,
  // its lanes past the row with 0 (transparent); nothing from
  // groupRowStride(count) lanes on is written.
  void fetch(GPU_State& gpu, std::uint32_t u, std::uint32_t v, std::int32_t count, std::uint16_t* texels) const;

  // The rows of requests (rows of them) one after another, each as fetch
  // fetches it.
  void fetchRows(GPU_State& gpu, const TexelRowRequest* requests, std::int32_t rows, std::uint16_t* texels) const;

  // The texels of rows (1 or more) of count columns (1 to kRectColumns) of
  // one primitive whose rows keep one v (dv 0) and step it by dvRow from
  // row to row: row r as fetch would fetch it at v + r * dvRow, fetched row
  // after row. Row r lies at texels + r * groupRowStride(count).
  void fetchRect(GPU_State& gpu, std::uint32_t u, std::uint32_t v, std::int32_t dvRow, std::int32_t count,
                 std::int32_t rows, std::uint16_t* texels) const;
  static constexpr std::int32_t kRectGroups = 8;
  static constexpr std::int32_t kRectColumns = kRectGroups * kGroup;

 private:
  TexelWindow window_;
  GroupSteps du_, dv_;
  bool flat_;
  // Rows keep one v and step u by one texel a column with no window
  // across it, so the columns of a run are consecutive texels of its line.
  bool consecutive_;
  TexelFootprint footprint_;
};

// The vector instructions the group kit uses beyond the x86-64 baseline:
// byte shuffles for 4-bit palettes (SSSE3), then also textured rows written
// sixteen pixels at a time (AVX2), then also word permutes for 8-bit
// palettes in place of their plain reads (AVX-512 with its byte and word
// forms). Every level leaves the same pixels.
enum class GPU_VectorLevel : std::uint8_t { baseline, shuffles, wide, permutes };
// The level in force: the highest the CPU has (it is asked once), unless
// GPU_LimitVectorLevel lowered it.
extern GPU_VectorLevel gpu_vector_level;
// Uses at most wanted, as far as the CPU has it; answers the level now in
// force. Tests draw at every level to compare them.
GPU_VectorLevel GPU_LimitVectorLevel(GPU_VectorLevel wanted);

extern template class TexelRows<0>;
extern template class TexelRows<1>;
extern template class TexelRows<2>;
