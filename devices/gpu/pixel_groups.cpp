#include "devices/gpu/pixel_groups.h"

#include <cstddef>

namespace {

// The texture-cache line for tag ((V << 10) | (block << 2): the block of
// VRAM row V from column block * 4), filled and charged when it holds
// another block. A tag with V below 512 is the block's VRAM index.
inline const TexCacheEntry& cacheLine(GPU_State& gpu, std::uint32_t line, std::uint32_t tag) {
  TexCacheEntry& entry = gpu.TexCache[line];
  if (entry.Tag != tag) [[unlikely]] {
    GPU_ChargeDrawTime(gpu, 4);
    std::memcpy(entry.Data, gpu.GPURAM + (tag & 0x7FFFF), sizeof entry.Data);
    entry.Tag = tag;
  }
  return entry;
}

// The line of the run in progress, as the columns read it: the sixteen
// 4-bit texels spread one to a byte, or the line's own bytes.
template <int depth>
struct RunLine {
  alignas(16) std::uint8_t spread[16];
  const std::uint8_t* bytes = nullptr;

  void take(const TexCacheEntry& entry) {
    if constexpr (depth == 0) {
      const __m128i packed = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(entry.Data));
      const __m128i low = _mm_and_si128(packed, _mm_set1_epi8(0x0F));
      const __m128i high = _mm_and_si128(_mm_srli_epi16(packed, 4), _mm_set1_epi8(0x0F));
      _mm_store_si128(reinterpret_cast<__m128i*>(spread), _mm_unpacklo_epi8(low, high));
      bytes = spread;
    } else {
      bytes = reinterpret_cast<const std::uint8_t*>(entry.Data);
    }
  }
};

// The texels of one group: the lanes set in starts (one mask bit a lane,
// the even one of two) ask the cache for lineOf(k) under tagOf(k); every
// lane then reads its texel at its place in the run's line: nibble, byte or
// halfword, through the palette for depths 0 and 1.
template <int depth, class LineOf, class TagOf>
[[gnu::always_inline]] inline void groupTexels(GPU_State& gpu, std::uint32_t starts, const LineOf& lineOf,
                                               const TagOf& tagOf, const std::uint16_t (&place)[kGroup],
                                               RunLine<depth>& run, std::uint16_t* texels) {
#pragma GCC unroll 8
  for (int k = 0; k < kGroup; ++k) {
    if (starts & (1u << (2 * k))) run.take(cacheLine(gpu, lineOf(k), tagOf(k)));
    if constexpr (depth == 2) {
      std::memcpy(&texels[k], run.bytes + 2 * place[k], sizeof(std::uint16_t));
    } else {
      texels[k] = gpu.CLUT_Cache[run.bytes[place[k]]];
    }
  }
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
  RunLine<depth> run;
  for (std::int32_t x = 0; x < count; x += kGroup) {
    const GroupPixels U = (groupBytes(u, du_) & xAnd_) + xAdd_;
    u += du_.eight;
    const GroupPixels block = (U >> kBlockShift<depth>) & 0xFF;
    const GroupPixels tagLow = block << 2;
    alignas(16) std::uint16_t place[kGroup];
    groupStore(place, U & kPlaceMask<depth>);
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
        [&](int k) { return (flat ? flatTag : static_cast<std::uint32_t>(V[k]) << 10) | tagLow[k]; }, place, run,
        texels + x);
  }
}

// Each row is a flat row of its own V; the columns' blocks, places and runs
// are the same in every row and are worked out once.
template <int depth>
void TexelRows<depth>::fetchRect(GPU_State& gpu, std::uint32_t u, std::uint32_t v, std::int32_t dvRow,
                                 std::int32_t count, std::int32_t rows, std::uint16_t* texels) const {
  struct Group {
    alignas(16) std::uint16_t place[kGroup];
    GroupPixels tagLow, lineLow;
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
    groupStore(group.place, U & kPlaceMask<depth>);
    group.tagLow = block << 2;
    group.lineLow = block & static_cast<std::uint16_t>(depth == 0 ? 3 : 7);
    group.starts = groupStarts(block == previousLanes(block, lastBlock), count - x);
    lastBlock = block;
  }
  RunLine<depth> run;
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
          [&](int k) { return tagHigh | group.tagLow[k]; }, group.place, run, row + x);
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
