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
// between, so only the columns that start a new run ask the cache. Each
// column then reads the byte pair holding its texel out of its run's line
// (the pair may reach into the tag, which the masks drop), a 4-bit texel's
// nibble is picked in lanes, then the palette entries are read. flat rows
// keep one v, so their V is worked out once.
template <int depth>
template <bool flat>
void TexelRows<depth>::fetchRow(GPU_State& gpu, std::uint32_t u, std::uint32_t v, std::int32_t count,
                                std::uint16_t* texels) const {
  static_assert(depth >= 0 && depth <= 2);
  static_assert(sizeof(TexCacheEntry) == 12 && offsetof(TexCacheEntry, Data) == 0);
  constexpr int kBlockShift = depth == 0 ? 4 : depth == 1 ? 3 : 2;
  // The byte of a texel within its line: U & 15 halves at 4 bits, U & 7 at
  // 8 bits, U & 3 doubled at 15 bits.
  constexpr std::uint16_t kByteMask = depth == 2 ? 3 : 7;
  constexpr int kByteShift = depth == 0 ? 1 : 0;
  const auto previous = [](GroupPixels lanes, GroupPixels before) {
    const __m128i shifted = _mm_slli_si128(reinterpret_cast<__m128i>(lanes), 2);
    return reinterpret_cast<GroupPixels>(_mm_or_si128(shifted, _mm_srli_si128(reinterpret_cast<__m128i>(before), 14)));
  };
  const GroupPixels flatV = ((GroupPixels{} + static_cast<std::uint16_t>(v >> 24)) & yAnd_) + yAdd_;
  const GroupPixels flatLine = depth == 0 ? (flatV & 63) << 2 : (flatV & 31) << 3;
  const std::uint32_t flatTag = static_cast<std::uint32_t>(flatV[0]) << 10;
  // Neither V nor a block reaches 0xFFFF, so the first column starts a run.
  GroupPixels lastV = GroupPixels{} + 0xFFFF, lastBlock = lastV;
  const std::uint8_t* run = nullptr;
  for (std::int32_t x = 0; x < count; x += kGroup) {
    const GroupPixels U = (groupBytes(u, du_) & xAnd_) + xAdd_;
    u += du_.eight;
    const GroupPixels block = (U >> kBlockShift) & 0xFF;
    const GroupPixels tagLow = block << 2;
    GroupPixels byte = (U >> kByteShift) & kByteMask;
    if constexpr (depth == 2) byte <<= 1;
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
    GroupPixels pair;
#pragma GCC unroll 8
    for (int k = 0; k < kGroup; ++k) {
      if (starts & (1u << (2 * k))) {
        const std::uint32_t tag = (flat ? flatTag : static_cast<std::uint32_t>(V[k]) << 10) | tagLow[k];
        run = reinterpret_cast<const std::uint8_t*>(cacheLine(gpu, line[k], tag).Data);
      }
      std::memcpy(&pair[k], run + byte[k], sizeof pair[k]);
    }
    if constexpr (depth == 2) {
      groupStore(texels + x, pair);
      continue;
    }
    GroupPixels index;
    if constexpr (depth == 0) {
      const GroupPixels odd = GroupPixels{} - (U & 1);
      index = (pair ^ ((pair ^ (pair >> 4)) & odd)) & 0xF;
    } else {
      index = pair & 0xFF;
    }
    GroupPixels fetched;
#pragma GCC unroll 8
    for (int k = 0; k < kGroup; ++k) fetched[k] = gpu.CLUT_Cache[index[k]];
    groupStore(texels + x, fetched);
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
}

template class TexelRows<0>;
template class TexelRows<1>;
template class TexelRows<2>;
