#include "devices/gpu/pixel_groups.h"

#include <cstddef>

namespace {

// The runs a group reads its texels from, each kept as the columns read it:
// the sixteen 4-bit texels of its line spread one to a byte, or the line's
// own bytes. Slot 0 holds the run carried in from the group before, slots
// 1 and 2 the runs a group starts; line and tag name the carried run.
template <int depth>
struct GroupRuns {
  alignas(16) std::uint8_t slots[3][16];
  std::uint32_t line = 0, tag = 0;
  TexCacheEntry scratch;

  // Asks the cache for the line of tag ((V << 10) | (block << 2): the block
  // of VRAM row V from column block * 4) without a branch on the answer: a
  // line holding another block is filled and charged, a hit writes only the
  // scratch line. The line's data lands in slot. A tag with V below 512 is
  // the block's VRAM index.
  [[gnu::always_inline]] void resolve(GPU_State& gpu, std::uint32_t line, std::uint32_t tag, int slot) {
    TexCacheEntry& entry = gpu.TexCache[line];
    const bool miss = entry.Tag != tag;
    const std::uint16_t* source = miss ? gpu.GPURAM + (tag & 0x7FFFF) : entry.Data;
    std::uint64_t data;
    std::memcpy(&data, source, sizeof data);
    TexCacheEntry& target = miss ? entry : scratch;
    std::memcpy(target.Data, &data, sizeof data);
    target.Tag = tag;
    GPU_ChargeDrawTime(gpu, static_cast<std::uint32_t>(miss) << 2);
    if constexpr (depth == 0) {
      const __m128i packed = _mm_cvtsi64_si128(static_cast<std::int64_t>(data));
      const __m128i low = _mm_and_si128(packed, _mm_set1_epi8(0x0F));
      const __m128i high = _mm_and_si128(_mm_srli_epi16(packed, 4), _mm_set1_epi8(0x0F));
      _mm_store_si128(reinterpret_cast<__m128i*>(slots[slot]), _mm_unpacklo_epi8(low, high));
    } else {
      std::memcpy(slots[slot], &data, sizeof data);
    }
  }
};

// The texels of one group: the lanes set in starts (one mask bit a lane,
// the even one of two) begin runs, asking the cache for lineOf(k) under
// tagOf(k) in lane order; every lane then reads its texel at its place in
// its run's line: nibble, byte or halfword (place counts bytes for depth
// 2), through the palette for depths 0 and 1. A group of at most two runs
// asks twice whatever its starts, a missing start asking again for the run
// before it (a hit, which changes nothing), so that no branch waits on
// where its runs begin; more runs go lane by lane.
template <int depth, class LineOf, class TagOf>
[[gnu::always_inline]] inline void groupTexels(GPU_State& gpu, std::uint32_t starts, const LineOf& lineOf,
                                               const TagOf& tagOf, GroupPixels place, GroupRuns<depth>& runs,
                                               std::uint16_t* texels) {
  const auto read = [&](int k, std::uint32_t offset) {
    if constexpr (depth == 2) {
      std::memcpy(&texels[k], &runs.slots[0][0] + offset, sizeof(std::uint16_t));
    } else {
      texels[k] = gpu.CLUT_Cache[(&runs.slots[0][0])[offset]];
    }
  };
  // At most two starts: clearing the lowest set bit twice leaves nothing.
  // (A population count is a library call on the baseline instruction set.)
  const std::uint32_t rest = starts & (starts - 1);
  if ((rest & (rest - 1)) == 0) [[likely]] {
    const int a = __builtin_ctz(starts | 0x10000u) >> 1;
    const int b = __builtin_ctz((starts & (starts - 1)) | 0x10000u) >> 1;
    const std::uint32_t lineA = a < kGroup ? lineOf(a & 7) : runs.line;
    const std::uint32_t tagA = a < kGroup ? tagOf(a & 7) : runs.tag;
    runs.resolve(gpu, lineA, tagA, 1);
    runs.line = b < kGroup ? lineOf(b & 7) : lineA;
    runs.tag = b < kGroup ? tagOf(b & 7) : tagA;
    runs.resolve(gpu, runs.line, runs.tag, 2);
    constexpr GroupSigned kLane = {0, 1, 2, 3, 4, 5, 6, 7};
    const auto first = static_cast<std::int16_t>(a), second = static_cast<std::int16_t>(b);
    const GroupSigned run = -((kLane >= GroupSigned{first, first, first, first, first, first, first, first}) +
                              (kLane >= GroupSigned{second, second, second, second, second, second, second, second}));
    const GroupPixels offset = (reinterpret_cast<GroupPixels>(run) << 4) + place;
#pragma GCC unroll 8
    for (int k = 0; k < kGroup; ++k) read(k, offset[k]);
  } else {
    std::uint32_t slot = 0;
#pragma GCC unroll 8
    for (int k = 0; k < kGroup; ++k) {
      if (starts & (1u << (2 * k))) {
        runs.line = lineOf(k);
        runs.tag = tagOf(k);
        runs.resolve(gpu, runs.line, runs.tag, 2);
        slot = 2;
      }
      read(k, slot * 16 + place[k]);
    }
  }
  std::memcpy(runs.slots[0], runs.slots[2], sizeof runs.slots[0]);
}

// A texel's place in its line: nibble U & 15, byte U & 7, halfword U & 3;
// and the shift from a column to its 4-halfword block.
template <int depth>
inline constexpr std::uint16_t kPlaceMask = depth == 0 ? 15 : depth == 1 ? 7 : 3;
template <int depth>
inline constexpr int kBlockShift = depth == 0 ? 4 : depth == 1 ? 3 : 2;

// Lane k of lanes with lane k - 1 of lanes, lane 0 with lane 7 of before.
inline GroupPixels previousLanes(GroupPixels lanes, GroupPixels before) {
  const __m128i shifted = _mm_slli_si128(reinterpret_cast<__m128i>(lanes), 2);
  return reinterpret_cast<GroupPixels>(_mm_or_si128(shifted, _mm_srli_si128(reinterpret_cast<__m128i>(before), 14)));
}

// The starts of a group from its lanes that match the lane before, none
// past lane count - 1.
inline std::uint32_t groupStarts(GroupSigned same, std::int32_t count) {
  const std::int32_t lanes = count < kGroup ? count : kGroup;
  return ~static_cast<std::uint32_t>(_mm_movemask_epi8(reinterpret_cast<__m128i>(same))) &
         ((1u << (2 * lanes)) - 1) & 0x5555u;
}

}  // namespace

// GetTexel's arithmetic eight columns at a time. A texel lies in the cache
// line of its 4-halfword block and V; a column that shares both with the
// column before it shares its line, which nothing can have replaced in
// between, so only the columns that start a new run ask the cache. The
// columns then read their texels one by one through memory, which keeps
// them off the vector shuffle unit. flat rows keep one v, so their V is
// worked out once.
template <int depth>
template <bool flat>
void TexelRows<depth>::fetchRow(GPU_State& gpu, std::uint32_t u, std::uint32_t v, std::int32_t count,
                                std::uint16_t* texels) const {
  static_assert(depth >= 0 && depth <= 2);
  const GroupPixels flatV = ((GroupPixels{} + static_cast<std::uint16_t>(v >> 24)) & yAnd_) + yAdd_;
  const GroupPixels flatLine = depth == 0 ? (flatV & 63) << 2 : (flatV & 31) << 3;
  const std::uint32_t flatTag = static_cast<std::uint32_t>(flatV[0]) << 10;
  // Neither V nor a block reaches 0xFFFF, so the first column starts a run.
  GroupPixels lastV = GroupPixels{} + 0xFFFF, lastBlock = lastV;
  GroupRuns<depth> runs;
  for (std::int32_t x = 0; x < count; x += kGroup) {
    const GroupPixels U = (groupBytes(u, du_) & xAnd_) + xAdd_;
    u += du_.eight;
    const GroupPixels block = (U >> kBlockShift<depth>) & 0xFF;
    const GroupPixels tagLow = block << 2;
    const GroupPixels place = (U & kPlaceMask<depth>) << (depth == 2 ? 1 : 0);
    GroupPixels V, line;
    GroupSigned same;
    if constexpr (flat) {
      V = flatV;
      line = (block & static_cast<std::uint16_t>(depth == 0 ? 3 : 7)) | flatLine;
      same = block == previousLanes(block, lastBlock);
    } else {
      V = (groupBytes(v, dv_) & yAnd_) + yAdd_;
      v += dv_.eight;
      line = depth == 0 ? (block & 3) | ((V & 63) << 2) : (block & 7) | ((V & 31) << 3);
      same = (V == previousLanes(V, lastV)) & (block == previousLanes(block, lastBlock));
      lastV = V;
    }
    lastBlock = block;
    groupTexels<depth>(
        gpu, groupStarts(same, count - x), [&](int k) { return line[k]; },
        [&](int k) { return (flat ? flatTag : static_cast<std::uint32_t>(V[k]) << 10) | tagLow[k]; }, place, runs,
        texels + x);
  }
}

// Each row is a flat row of its own V; the columns' blocks, places and runs
// are the same in every row and are worked out once.
template <int depth>
void TexelRows<depth>::fetchRect(GPU_State& gpu, std::uint32_t u, std::uint32_t v, std::int32_t dvRow,
                                 std::int32_t count, std::int32_t rows, std::uint16_t* texels) const {
  struct Group {
    GroupPixels place, tagLow, lineLow;
    std::uint32_t starts;
  };
  Group groups[kRectGroups];
  const std::int32_t stride = groupRowStride(count);
  GroupPixels lastBlock = GroupPixels{} + 0xFFFF;
  for (std::int32_t x = 0; x < count; x += kGroup) {
    Group& group = groups[x / kGroup];
    const GroupPixels U = (groupBytes(u, du_) & xAnd_) + xAdd_;
    u += du_.eight;
    const GroupPixels block = (U >> kBlockShift<depth>) & 0xFF;
    group.place = (U & kPlaceMask<depth>) << (depth == 2 ? 1 : 0);
    group.tagLow = block << 2;
    group.lineLow = block & static_cast<std::uint16_t>(depth == 0 ? 3 : 7);
    group.starts = groupStarts(block == previousLanes(block, lastBlock), count - x);
    lastBlock = block;
  }
  GroupRuns<depth> runs;
  for (std::int32_t r = 0; r < rows; ++r, v += static_cast<std::uint32_t>(dvRow)) {
    const std::uint32_t V = ((v >> 24) & yAnd_[0]) + yAdd_[0];
    const std::uint32_t lineHigh = depth == 0 ? (V & 63) << 2 : (V & 31) << 3;
    const std::uint32_t tagHigh = V << 10;
    std::uint16_t* row = texels + r * stride;
    for (std::int32_t x = 0; x < count; x += kGroup) {
      const Group& group = groups[x / kGroup];
      // Every row starts a run of its own V.
      groupTexels<depth>(
          gpu, group.starts | (x == 0 ? 1u : 0u), [&](int k) { return group.lineLow[k] | lineHigh; },
          [&](int k) { return tagHigh | group.tagLow[k]; }, group.place, runs, row + x);
    }
    groupStore(row + count, GroupPixels{});
  }
}

template <int depth>
void TexelRows<depth>::fetch(GPU_State& gpu, std::uint32_t u, std::uint32_t v, std::int32_t count,
                             std::uint16_t* texels) const {
  if (flat_) {
    fetchRow<true>(gpu, u, v, count, texels);
  } else {
    fetchRow<false>(gpu, u, v, count, texels);
  }
  groupStore(texels + count, GroupPixels{});
}

template class TexelRows<0>;
template class TexelRows<1>;
template class TexelRows<2>;
