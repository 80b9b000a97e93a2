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

}  // namespace

// GetTexel's arithmetic eight columns at a time. A texel lies in the cache
// line of its 4-halfword block and V; a column that shares both with the
// column before it shares its line, which nothing can have replaced in
// between, so only the columns that start a new run ask the cache. The lane
// work ends in an index per column into its run's line: the 4-bit texels
// of a line are first spread one to a byte. The columns then read their
// texels one by one through memory, which keeps them off the vector
// shuffle unit. flat rows keep one v, so their V is worked out once.
template <int depth>
template <bool flat>
void TexelRows<depth>::fetchRow(GPU_State& gpu, std::uint32_t u, std::uint32_t v, std::int32_t count,
                                std::uint16_t* texels) const {
  static_assert(depth >= 0 && depth <= 2);
  constexpr int kBlockShift = depth == 0 ? 4 : depth == 1 ? 3 : 2;
  // A texel's place in its line: nibble U & 15, byte U & 7, halfword U & 3.
  constexpr std::uint16_t kPlaceMask = depth == 0 ? 15 : depth == 1 ? 7 : 3;
  const auto previous = [](GroupPixels lanes, GroupPixels before) {
    const __m128i shifted = _mm_slli_si128(reinterpret_cast<__m128i>(lanes), 2);
    return reinterpret_cast<GroupPixels>(_mm_or_si128(shifted, _mm_srli_si128(reinterpret_cast<__m128i>(before), 14)));
  };
  const GroupPixels flatV = ((GroupPixels{} + static_cast<std::uint16_t>(v >> 24)) & yAnd_) + yAdd_;
  const GroupPixels flatLine = depth == 0 ? (flatV & 63) << 2 : (flatV & 31) << 3;
  const std::uint32_t flatTag = static_cast<std::uint32_t>(flatV[0]) << 10;
  // Neither V nor a block reaches 0xFFFF, so the first column starts a run.
  GroupPixels lastV = GroupPixels{} + 0xFFFF, lastBlock = lastV;
  alignas(16) std::uint8_t spread[16];
  const std::uint8_t* run = nullptr;
  for (std::int32_t x = 0; x < count; x += kGroup) {
    const GroupPixels U = (groupBytes(u, du_) & xAnd_) + xAdd_;
    u += du_.eight;
    const GroupPixels block = (U >> kBlockShift) & 0xFF;
    const GroupPixels tagLow = block << 2;
    alignas(16) std::uint16_t place[kGroup];
    groupStore(place, U & kPlaceMask);
    GroupPixels V, line;
    GroupSigned same;
    if constexpr (flat) {
      V = flatV;
      line = (block & static_cast<std::uint16_t>(depth == 0 ? 3 : 7)) | flatLine;
      same = block == previous(block, lastBlock);
    } else {
      V = (groupBytes(v, dv_) & yAnd_) + yAdd_;
      v += dv_.eight;
      line = depth == 0 ? (block & 3) | ((V & 63) << 2) : (block & 7) | ((V & 31) << 3);
      same = (V == previous(V, lastV)) & (block == previous(block, lastBlock));
      lastV = V;
    }
    lastBlock = block;
    // One mask bit a lane (the even one of two), none past the row.
    const std::int32_t lanes = count - x < kGroup ? count - x : kGroup;
    const std::uint32_t starts = ~static_cast<std::uint32_t>(_mm_movemask_epi8(reinterpret_cast<__m128i>(same))) &
                                 ((1u << (2 * lanes)) - 1) & 0x5555u;
#pragma GCC unroll 8
    for (int k = 0; k < kGroup; ++k) {
      if (starts & (1u << (2 * k))) {
        const std::uint32_t tag = (flat ? flatTag : static_cast<std::uint32_t>(V[k]) << 10) | tagLow[k];
        const TexCacheEntry& entry = cacheLine(gpu, line[k], tag);
        if constexpr (depth == 0) {
          const __m128i packed = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(entry.Data));
          const __m128i low = _mm_and_si128(packed, _mm_set1_epi8(0x0F));
          const __m128i high = _mm_and_si128(_mm_srli_epi16(packed, 4), _mm_set1_epi8(0x0F));
          _mm_store_si128(reinterpret_cast<__m128i*>(spread), _mm_unpacklo_epi8(low, high));
          run = spread;
        } else {
          run = reinterpret_cast<const std::uint8_t*>(entry.Data);
        }
      }
      if constexpr (depth == 2) {
        std::memcpy(&texels[x + k], run + 2 * place[k], sizeof(std::uint16_t));
      } else {
        texels[x + k] = gpu.CLUT_Cache[run[place[k]]];
      }
    }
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
