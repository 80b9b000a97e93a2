#include "devices/gpu/pixel_groups.h"

#include <immintrin.h>

#include <algorithm>
#include <cstddef>

// A texel lies in the cache line of its 4-halfword block and V; a column
// that shares both with the column before it shares its line, which nothing
// can have replaced in between, so only the columns that start a new run
// ask the cache, and asking again for the run of the column before is a
// hit that changes nothing. A row is fetched a chunk of up to 64 columns at
// a time in three passes: the columns' blocks, places and runs eight at a
// time; then the cache asked once a run, in column order, each run's line
// kept in a slot of its own; then every column reads its texel from its
// run's slot, one by one through memory, which keeps the reads off the
// vector shuffle unit. Rows that read consecutive texels (2D pictures and
// sprites) need no bookkeeping per column: their runs' lines are laid end
// to end and each column reads at a fixed distance from its own.

namespace {

constexpr std::int32_t kChunkColumns = TexelRows<0>::kRectColumns;

// A texel's place in its line: nibble U & 15, byte U & 7, halfword U & 3;
// and the shift from a column to its 4-halfword block.
template <int depth>
inline constexpr std::uint16_t kPlaceMask = depth == 0 ? 15 : depth == 1 ? 7 : 3;
template <int depth>
inline constexpr int kBlockShift = depth == 0 ? 4 : depth == 1 ? 3 : 2;

// The runs of one chunk: per column the byte its texel lies at in the
// slots (slot * 16 + place, places counting bytes), its block and, for rows
// whose v steps, its V; and a bit for every column that starts a run, the
// first always among them. Run n (from 1) is kept in slot n.
struct ChunkPlan {
  alignas(16) std::uint16_t offsets[kChunkColumns];
  alignas(16) std::uint16_t blocks[kChunkColumns];
  alignas(16) std::uint16_t rows[kChunkColumns];
  std::uint64_t starts;
};

// The lines of a chunk's runs as the columns read them: the sixteen 4-bit
// texels of a line spread one to a byte, or the line's own bytes.
struct RunSlots {
  alignas(16) std::uint8_t slots[kChunkColumns + 1][16];
  TexCacheEntry scratch;
};

// Lane k of lanes with lane k - 1 of lanes, lane 0 with lane 7 of before.
inline GroupPixels previousLanes(GroupPixels lanes, GroupPixels before) {
  const __m128i shifted = _mm_slli_si128(reinterpret_cast<__m128i>(lanes), 2);
  return reinterpret_cast<GroupPixels>(_mm_or_si128(shifted, _mm_srli_si128(reinterpret_cast<__m128i>(before), 14)));
}

// The first pass over columns (1 to kChunkColumns) from u and v: u and v
// are left at the column after the chunk. A flat chunk keeps one V, which
// the caller knows, and only its blocks tell runs apart.
template <int depth, bool flat>
[[gnu::always_inline]] inline void planChunk(const TexelWindow& window, const GroupSteps& du, const GroupSteps& dv,
                                             std::uint32_t& u, std::uint32_t& v, std::int32_t columns,
                                             ChunkPlan& plan) {
  constexpr GroupSigned kLane = {0, 1, 2, 3, 4, 5, 6, 7};
  // Neither V nor a block reaches 0xFFFF, so the first column starts a run.
  GroupPixels lastBlock = GroupPixels{} + 0xFFFF, lastV = lastBlock;
  __m128i before = _mm_setzero_si128();
  std::uint64_t starts = 0;
  for (std::int32_t g = 0; g * kGroup < columns; ++g) {
    const GroupPixels U = (groupBytes(u, du) & window.xAnd) + window.xAdd;
    u += du.eight;
    const GroupPixels block = (U >> kBlockShift<depth>) & 0xFF;
    GroupSigned same = block == previousLanes(block, lastBlock);
    lastBlock = block;
    if constexpr (!flat) {
      const GroupPixels V = (groupBytes(v, dv) & window.yAnd) + window.yAdd;
      v += dv.eight;
      same &= V == previousLanes(V, lastV);
      lastV = V;
      groupStore(plan.rows + g * kGroup, V);
    }
    // No column past the chunk starts a run: it must not ask the cache.
    const GroupSigned start = ~same & (kLane < static_cast<std::int16_t>(columns - g * kGroup));
    // The runs up to each lane: the starts summed across the lanes.
    __m128i runs = _mm_sub_epi16(_mm_setzero_si128(), reinterpret_cast<__m128i>(start));
    runs = _mm_add_epi16(runs, _mm_slli_si128(runs, 2));
    runs = _mm_add_epi16(runs, _mm_slli_si128(runs, 4));
    runs = _mm_add_epi16(runs, _mm_slli_si128(runs, 8));
    runs = _mm_add_epi16(runs, before);
    before = _mm_shuffle_epi32(_mm_shufflehi_epi16(runs, 0xFF), 0xFF);
    const GroupPixels place = (U & kPlaceMask<depth>) << (depth == 2 ? 1 : 0);
    groupStore(plan.offsets + g * kGroup, (reinterpret_cast<GroupPixels>(runs) << 4) + place);
    groupStore(plan.blocks + g * kGroup, block);
    const auto bits = static_cast<std::uint32_t>(
        _mm_movemask_epi8(_mm_packs_epi16(reinterpret_cast<__m128i>(start), _mm_setzero_si128())));
    starts |= std::uint64_t{bits} << (g * kGroup);
  }
  plan.starts = starts;
}

// A line's data as its columns read it from a slot: the sixteen 4-bit
// texels spread one to a byte, or the line's own bytes.
template <int depth>
[[gnu::always_inline]] inline void storeRun(std::uint64_t data, std::uint8_t* slot) {
  if constexpr (depth == 0) {
    const __m128i packed = _mm_cvtsi64_si128(static_cast<std::int64_t>(data));
    const __m128i low = _mm_and_si128(packed, _mm_set1_epi8(0x0F));
    const __m128i high = _mm_and_si128(_mm_srli_epi16(packed, 4), _mm_set1_epi8(0x0F));
    _mm_store_si128(reinterpret_cast<__m128i*>(slot), _mm_unpacklo_epi8(low, high));
  } else {
    std::memcpy(slot, &data, sizeof data);
  }
}

// The cache line of block of VRAM row V.
template <int depth>
[[gnu::always_inline]] inline TexCacheEntry& runLine(GPU_State& gpu, std::uint32_t block, std::uint32_t V) {
  return gpu.TexCache[depth == 0 ? (block & 3) | ((V & 63) << 2) : (block & 7) | ((V & 31) << 3)];
}
// V never passes 511, so the tag is the block's VRAM index.
[[gnu::always_inline]] inline std::uint32_t runTag(std::uint32_t block, std::uint32_t V) { return (V << 10) | (block << 2); }

// Asks the cache for the line of block of VRAM row V without a branch on
// the answer: a line holding another block is filled and charged, a hit
// writes only the scratch line. The line's data lands in slot.
template <int depth>
[[gnu::always_inline]] inline void resolveRun(GPU_State& gpu, std::uint32_t block, std::uint32_t V,
                                              std::uint8_t* slot, TexCacheEntry& scratch) {
  const std::uint32_t tag = runTag(block, V);
  TexCacheEntry& entry = runLine<depth>(gpu, block, V);
  const bool miss = entry.Tag != tag;
  const std::uint16_t* source = miss ? gpu.GPURAM + tag : entry.Data;
  std::uint64_t data;
  std::memcpy(&data, source, sizeof data);
  TexCacheEntry& target = miss ? entry : scratch;
  std::memcpy(target.Data, &data, sizeof data);
  target.Tag = tag;
  GPU_ChargeDrawTime(gpu, static_cast<std::uint32_t>(miss) << 2);
  storeRun<depth>(data, slot);
}

// The second pass: the cache asked for every run of the chunk in column
// order, V the flat chunk's own or each run's.
template <int depth, bool flat>
[[gnu::always_inline]] inline void resolveChunk(GPU_State& gpu, const ChunkPlan& plan, std::uint32_t flatV,
                                                RunSlots& runs) {
  std::uint8_t* slot = runs.slots[1];
  for (std::uint64_t pending = plan.starts; pending != 0; pending &= pending - 1, slot += sizeof runs.slots[0]) {
    const int k = __builtin_ctzll(pending);
    resolveRun<depth>(gpu, plan.blocks[k], flat ? flatV : plan.rows[k], slot, runs.scratch);
  }
}

// The third pass: the texels of the chunk's groups, through the palette for
// depths 0 and 1. Lanes past the chunk read a slot of the chunk, unused.
template <int depth>
[[gnu::always_inline]] inline void gatherChunk(const GPU_State& gpu, const ChunkPlan& plan, const RunSlots& runs,
                                               std::int32_t columns, std::uint16_t* texels) {
  const std::uint8_t* bytes = &runs.slots[0][0];
  for (std::int32_t x = 0; x < columns; x += kGroup) {
#pragma GCC unroll 8
    for (int k = 0; k < kGroup; ++k) {
      const std::uint16_t offset = plan.offsets[x + k];
      if constexpr (depth == 2) {
        std::memcpy(&texels[x + k], bytes + offset, sizeof(std::uint16_t));
      } else {
        texels[x + k] = gpu.CLUT_Cache[bytes[offset]];
      }
    }
  }
}

// The texels of one row, as TexelRows::fetch leaves them. A flat row keeps
// one v, so its V is worked out once.
template <int depth, bool flat>
[[gnu::always_inline]] inline void fetchRow(GPU_State& gpu, const TexelWindow& window, const GroupSteps& du,
                                            const GroupSteps& dv, std::uint32_t u, std::uint32_t v,
                                            std::int32_t count, std::uint16_t* texels) {
  static_assert(depth >= 0 && depth <= 2);
  const std::uint32_t flatV = ((v >> 24) & window.yAnd[0]) + window.yAdd[0];
  ChunkPlan plan;
  RunSlots runs;
  for (std::int32_t x = 0; x < count; x += kChunkColumns) {
    const std::int32_t columns = std::min(count - x, kChunkColumns);
    planChunk<depth, flat>(window, du, dv, u, v, columns, plan);
    resolveChunk<depth, flat>(gpu, plan, flatV, runs);
    gatherChunk<depth>(gpu, plan, runs, columns, texels + x);
  }
  groupStore(texels + count, GroupPixels{});
}

// The texels a cache line holds.
template <int depth>
inline constexpr std::int32_t kLineTexels = depth == 0 ? 16 : depth == 1 ? 8 : 4;

// The lines of a consecutive row's runs laid end to end as the columns read
// them, so that column k reads texel first + k, first being column 0's place
// in its line: the texture page starts on a line, and u wraps from 255 to 0
// at a line's end.
template <int depth>
struct RunStream {
  static constexpr std::int32_t kLineBytes = depth == 0 ? 16 : 8;
  alignas(16) std::uint8_t bytes[(kGpuVramWidth / kLineTexels<depth> + 2) * kLineBytes + kGroup];
  TexCacheEntry scratch;
};

// The cache lines a VRAM row's blocks share: 4 for 4-bit texels, 8 for the
// others.
template <int depth>
inline constexpr std::uint32_t kRowLines = depth == 0 ? 4 : 8;

// The column of VRAM row V where the line of texture column u starts.
template <int depth>
[[gnu::always_inline]] inline std::uint32_t streamBlock(std::uint32_t xAdd, std::uint32_t u) {
  return (((u & 0xFF) + xAdd) >> kBlockShift<depth>) & 0xFF;
}

// Runs n to lines - 1 (n at least kRowLines) of a stream from texture
// column u (run n's) on, each a sure miss: the runs kRowLines apart take
// the same cache line, none between them takes it, and their blocks differ
// (u moves 64 or 32 texels from one to the other, never a whole page).
// They are read straight from VRAM, and only the last kRowLines runs are
// left in the cache.
template <int depth>
[[gnu::noinline]] void missStream(GPU_State& gpu, std::uint32_t xAdd, std::uint32_t u, std::uint32_t V,
                                  std::uint32_t n, std::uint32_t lines, std::uint8_t* slot) {
  constexpr std::uint32_t kLine = kLineTexels<depth>, kLineBytes = RunStream<depth>::kLineBytes;
  GPU_ChargeDrawTime(gpu, (lines - n) << 2);
  // Runs from kept on are the last of their cache lines.
  const std::uint32_t kept = std::max(n, lines - kRowLines<depth>);
  const std::uint16_t* row = gpu.GPURAM + (V << 10);
  if constexpr (depth == 0) {
    for (; n < kept; ++n, u += kLine, slot += kLineBytes) {
      std::uint64_t data;
      std::memcpy(&data, row + (streamBlock<depth>(xAdd, u) << 2), sizeof data);
      storeRun<depth>(data, slot);
    }
  } else {
    // Lines keep their bytes, so a stretch of lines that lie end to end in
    // VRAM, up to where u wraps to 0 or the column to 0, is one copy.
    while (n < kept) {
      const std::uint32_t column = streamBlock<depth>(xAdd, u) << 2;
      const std::uint32_t stretch = std::min({kept - n, (256 - (u & 0xFF)) / kLine, (kGpuVramWidth - column) / 4});
      std::memcpy(slot, row + column, stretch * kLineBytes);
      n += stretch;
      u += stretch * kLine;
      slot += stretch * kLineBytes;
    }
  }
  for (; n < lines; ++n, u += kLine, slot += kLineBytes) {
    const std::uint32_t block = streamBlock<depth>(xAdd, u);
    TexCacheEntry& entry = runLine<depth>(gpu, block, V);
    std::uint64_t data;
    std::memcpy(&data, row + (block << 2), sizeof data);
    std::memcpy(entry.Data, &data, sizeof data);
    entry.Tag = runTag(block, V);
    storeRun<depth>(data, slot);
  }
}

// Asks the cache once for each run of count columns of line V (a VRAM row)
// from texture column u0 (0 to 255), in column order; past the first
// kRowLines runs, the rest as missStream models them.
template <int depth>
[[gnu::always_inline]] inline void resolveStream(GPU_State& gpu, std::uint32_t xAdd, std::uint32_t u0,
                                                 std::uint32_t V, std::int32_t count, RunStream<depth>& stream) {
  constexpr std::uint32_t kLine = kLineTexels<depth>;
  const std::uint32_t first = u0 & (kLine - 1);
  const std::uint32_t lines = (first + static_cast<std::uint32_t>(count) + kLine - 1) / kLine;
  const std::uint32_t asked = std::min(lines, kRowLines<depth>);
  std::uint8_t* slot = stream.bytes;
  std::uint32_t u = u0 - first;
  for (std::uint32_t n = 0; n < asked; ++n, u += kLine, slot += stream.kLineBytes) {
    resolveRun<depth>(gpu, streamBlock<depth>(xAdd, u), V, slot, stream.scratch);
  }
  if (lines > asked) {
    missStream<depth>(gpu, xAdd, u, V, asked, lines, slot);
    slot += (lines - asked) * stream.kLineBytes;
  }
  // The palette reads of the last group's lanes past the row land here.
  std::memset(slot, 0, kGroup);
}

// The sixteen palette entries of 4-bit texels as two byte tables, the low
// and the high bytes of each entry, for the lookups by shuffle. Made once
// for all the rows of one fetch: nothing a fetch does changes the palette.
struct NibblePalette {
  __m128i low, high;
};
inline NibblePalette nibblePalette(const std::uint16_t* clut) {
  const __m128i entriesLow = _mm_loadu_si128(reinterpret_cast<const __m128i*>(clut));
  const __m128i entriesHigh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(clut + 8));
  const __m128i byteMask = _mm_set1_epi16(0xFF);
  return {_mm_packus_epi16(_mm_and_si128(entriesLow, byteMask), _mm_and_si128(entriesHigh, byteMask)),
          _mm_packus_epi16(_mm_srli_epi16(entriesLow, 8), _mm_srli_epi16(entriesHigh, 8))};
}

// The palette entries of count 4-bit indices (0 to 15), looked up by the
// indices in one shuffle for each byte table, sixteen columns at a time
// while more than a group is left; the rest in one group of eight. Indices
// are read up to the end of the group of the last column, as the scalar
// lookups read them.
[[gnu::target("ssse3"), gnu::always_inline]] inline void shuffleNibbles(const NibblePalette& palette,
                                                                       const std::uint8_t* indices,
                                                                       std::int32_t count, std::uint16_t* texels) {
  std::int32_t x = 0;
  for (; count - x > kGroup; x += 2 * kGroup) {
    const __m128i index = _mm_loadu_si128(reinterpret_cast<const __m128i*>(indices + x));
    const __m128i low = _mm_shuffle_epi8(palette.low, index), high = _mm_shuffle_epi8(palette.high, index);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(texels + x), _mm_unpacklo_epi8(low, high));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(texels + x + kGroup), _mm_unpackhi_epi8(low, high));
  }
  if (x < count) {
    const __m128i index = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(indices + x));
    const __m128i low = _mm_shuffle_epi8(palette.low, index), high = _mm_shuffle_epi8(palette.high, index);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(texels + x), _mm_unpacklo_epi8(low, high));
  }
}

// The palette entries of eight indices (8-bit, or 4-bit spread one to a
// byte), each a plain read put into its word of the vector: a gather of
// eight costs the CPU more than eight such reads, and a store of each entry
// apart costs eight stores where one does.
[[gnu::always_inline]] inline __m128i lookUpEight(const std::uint16_t* clut, const std::uint8_t* indices) {
  std::uint64_t bytes;
  std::memcpy(&bytes, indices, sizeof bytes);
  __m128i entries = _mm_cvtsi32_si128(clut[bytes & 0xFF]);
  entries = _mm_insert_epi16(entries, clut[(bytes >> 8) & 0xFF], 1);
  entries = _mm_insert_epi16(entries, clut[(bytes >> 16) & 0xFF], 2);
  entries = _mm_insert_epi16(entries, clut[(bytes >> 24) & 0xFF], 3);
  entries = _mm_insert_epi16(entries, clut[(bytes >> 32) & 0xFF], 4);
  entries = _mm_insert_epi16(entries, clut[(bytes >> 40) & 0xFF], 5);
  entries = _mm_insert_epi16(entries, clut[(bytes >> 48) & 0xFF], 6);
  return _mm_insert_epi16(entries, clut[bytes >> 56], 7);
}

// The palette lookups of 8-bit texels by word permutes: the 256 entries in
// eight registers, read once for all the rows of one fetch (nothing a fetch
// does changes the palette), four permutes each picking from 64 entries and
// the index's top two bits choosing among them. The members are not forced
// inline: the row loops between them and the functions built for the
// permutes are built for every level, and are inlined into those functions
// first.
#define GPU_PERMUTES_TARGET "avx512f,avx512bw,avx512vl"
class BytePalette {
 public:
  [[gnu::target(GPU_PERMUTES_TARGET)]] explicit BytePalette(const std::uint16_t* clut) {
    for (int k = 0; k < 8; ++k) entries_[k] = _mm512_loadu_si512(clut + 32 * k);
  }

  // The entries of count indices (count at least 1), 32 at a time; no
  // index past count is read and no texel past count written.
  [[gnu::target(GPU_PERMUTES_TARGET)]] void operator()(const std::uint8_t* indices, std::int32_t count,
                                                       std::uint16_t* texels) const {
    for (std::int32_t x = 0; x < count; x += 32) {
      const std::int32_t left = count - x;
      const __mmask32 lanes = left >= 32 ? ~__mmask32{0} : (__mmask32{1} << left) - 1;
      const __m512i index = _mm512_cvtepu8_epi16(_mm256_maskz_loadu_epi8(lanes, indices + x));
      const __mmask32 secondHalf = _mm512_test_epi16_mask(index, _mm512_set1_epi16(64));
      const __mmask32 upperHalf = _mm512_test_epi16_mask(index, _mm512_set1_epi16(128));
      const __m512i low =
          _mm512_mask_blend_epi16(secondHalf, _mm512_permutex2var_epi16(entries_[0], index, entries_[1]),
                                  _mm512_permutex2var_epi16(entries_[2], index, entries_[3]));
      const __m512i high =
          _mm512_mask_blend_epi16(secondHalf, _mm512_permutex2var_epi16(entries_[4], index, entries_[5]),
                                  _mm512_permutex2var_epi16(entries_[6], index, entries_[7]));
      _mm512_mask_storeu_epi16(texels + x, lanes, _mm512_mask_blend_epi16(upperHalf, low, high));
    }
  }

 private:
  __m512i entries_[8];
};

// The palette lookups below the permutes, a group of eight at a time,
// reading indices up to the end of the group of the last column.
struct EntryPalette {
  const std::uint16_t* clut;

  [[gnu::always_inline]] void operator()(const std::uint8_t* indices, std::int32_t count, std::uint16_t* texels) const {
    for (std::int32_t x = 0; x < count; x += kGroup) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(texels + x), lookUpEight(clut, indices + x));
    }
  }
};

// Column k of count columns reads texel first + k of the stream, through
// the palette for depths 0 and 1; the group of the last column is ended
// with zeros. Palette reads may go a whole group at a time, those past the
// row reading the zeros after the stream's lines.
template <int depth, class Palette>
[[gnu::always_inline]] inline void gatherStream(const RunStream<depth>& stream, std::uint32_t first, std::int32_t count,
                                                std::uint16_t* texels, const Palette& palette) {
  if constexpr (depth == 2) {
    std::memcpy(texels, stream.bytes + 2 * first, static_cast<std::size_t>(count) * sizeof(std::uint16_t));
  } else {
    palette(stream.bytes + first, count, texels);
  }
  groupStore(texels + count, GroupPixels{});
}

// The consecutive rows of requests, their palette lookups by palette.
template <int depth, class Palette>
[[gnu::always_inline]] inline void consecutiveRows(GPU_State& gpu, const TexelWindow& window,
                                                   const TexelRowRequest* requests, std::int32_t rows,
                                                   std::uint16_t* texels, const Palette& palette) {
  RunStream<depth> stream;
  // Read once: the texels stored below could alias the window's lanes.
  const std::uint32_t xAdd = window.xAdd[0], yAnd = window.yAnd[0], yAdd = window.yAdd[0];
  for (const TexelRowRequest* request = requests; request != requests + rows; ++request) {
    const std::uint32_t u0 = request->u >> 24;
    resolveStream<depth>(gpu, xAdd, u0, ((request->v >> 24) & yAnd) + yAdd, request->count, stream);
    gatherStream<depth>(stream, u0 & (kLineTexels<depth> - 1), request->count, texels + request->at, palette);
  }
}

// fetchRect's consecutive rows, row r at texels + r * stride.
template <int depth, class Palette>
[[gnu::always_inline]] inline void consecutiveRect(GPU_State& gpu, const TexelWindow& window, std::uint32_t u,
                                                   std::uint32_t v, std::int32_t dvRow, std::int32_t count,
                                                   std::int32_t rows, std::int32_t stride, std::uint16_t* texels,
                                                   const Palette& palette) {
  RunStream<depth> stream;
  const std::uint32_t u0 = u >> 24, first = u0 & (kLineTexels<depth> - 1);
  const std::uint32_t xAdd = window.xAdd[0], yAnd = window.yAnd[0], yAdd = window.yAdd[0];
  for (std::int32_t r = 0; r < rows; ++r, v += static_cast<std::uint32_t>(dvRow)) {
    resolveStream<depth>(gpu, xAdd, u0, ((v >> 24) & yAnd) + yAdd, count, stream);
    gatherStream<depth>(stream, first, count, texels + r * stride, palette);
  }
}

template <int depth>
void fetchConsecutive(GPU_State& gpu, const TexelWindow& window, const TexelRowRequest* requests, std::int32_t rows,
                      std::uint16_t* texels) {
  consecutiveRows<depth>(gpu, window, requests, rows, texels, EntryPalette{gpu.CLUT_Cache});
}
[[gnu::target(GPU_PERMUTES_TARGET)]] void fetchConsecutivePermuted(GPU_State& gpu, const TexelWindow& window,
                                                                   const TexelRowRequest* requests, std::int32_t rows,
                                                                   std::uint16_t* texels) {
  consecutiveRows<1>(gpu, window, requests, rows, texels, BytePalette(gpu.CLUT_Cache));
}
[[gnu::target(GPU_PERMUTES_TARGET)]] void fetchRectPermuted(GPU_State& gpu, const TexelWindow& window, std::uint32_t u,
                                                            std::uint32_t v, std::int32_t dvRow, std::int32_t count,
                                                            std::int32_t rows, std::int32_t stride,
                                                            std::uint16_t* texels) {
  consecutiveRect<1>(gpu, window, u, v, dvRow, count, rows, stride, texels, BytePalette(gpu.CLUT_Cache));
}

// Where the sixteen columns of a short 4-bit row find their nibbles in the
// sixteen bytes of its two lines, for each place of column 0 in its line:
// the byte, and which of its nibbles each column keeps.
// Each place's picks take 64 bytes, so finding them is a shift.
struct alignas(64) NibblePicks {
  alignas(16) std::uint8_t bytes[16];
  alignas(16) std::uint8_t keepLow[16];
  alignas(16) std::uint8_t keepHigh[16];
};
inline constexpr auto kNibblePicks = [] {
  std::array<NibblePicks, kLineTexels<0>> table{};
  for (int first = 0; first < kLineTexels<0>; ++first) {
    for (int k = 0; k < 16; ++k) {
      const int nibble = first + k;
      table[first].bytes[k] = static_cast<std::uint8_t>(nibble >> 1);
      table[first].keepLow[k] = (nibble & 1) == 0 ? 0x0F : 0;
      table[first].keepHigh[k] = (nibble & 1) != 0 ? 0x0F : 0;
    }
  }
  return table;
}();

// Read sixteen bytes from 32 - count on: 0xFF in the lanes from count on;
// from 48 - count on: 0xFF in the lanes from count - 16 on.
alignas(64) inline constexpr auto kPastRow = [] {
  std::array<std::uint8_t, 64> table{};
  for (std::size_t k = 32; k < table.size(); ++k) table[k] = 0xFF;
  return table;
}();

// The texels of sixteen columns picked from the nibbles of data, two lines'
// bytes, by picks, through the palette; the lanes of past (sixteen bytes)
// with the top bit set look up 0.
[[gnu::target("ssse3"), gnu::always_inline]] inline void pickNibbles(const NibblePalette& palette, __m128i data,
                                                                    const NibblePicks& picks,
                                                                    const std::uint8_t* past, std::uint16_t* row) {
  const __m128i bytes = _mm_shuffle_epi8(data, _mm_load_si128(reinterpret_cast<const __m128i*>(picks.bytes)));
  const __m128i nibbles = _mm_or_si128(
      _mm_and_si128(bytes, _mm_load_si128(reinterpret_cast<const __m128i*>(picks.keepLow))),
      _mm_and_si128(_mm_srli_epi16(bytes, 4), _mm_load_si128(reinterpret_cast<const __m128i*>(picks.keepHigh))));
  const __m128i index = _mm_or_si128(nibbles, _mm_loadu_si128(reinterpret_cast<const __m128i*>(past)));
  const __m128i entryLow = _mm_shuffle_epi8(palette.low, index), entryHigh = _mm_shuffle_epi8(palette.high, index);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(row), _mm_unpacklo_epi8(entryLow, entryHigh));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(row + kGroup), _mm_unpackhi_epi8(entryLow, entryHigh));
}

// A consecutive 4-bit row of count columns (1 to 1024) of line V from
// texture column u0 (0 to 255) through its run stream, kept out of the
// loops over short rows.
[[gnu::target("ssse3"), gnu::noinline]] void longNibbleRow(GPU_State& gpu, const NibblePalette& palette,
                                                          std::uint32_t xAdd, std::uint32_t u0, std::uint32_t V,
                                                          std::int32_t count, std::uint16_t* texels) {
  RunStream<0> stream;
  resolveStream<0>(gpu, xAdd, u0, V, count, stream);
  shuffleNibbles(palette, stream.bytes + (u0 & (kLineTexels<0> - 1)), count, texels);
  groupStore(texels + count, GroupPixels{});
}

// What the consecutive 4-bit rows of one fetch share, read once (the texels
// stored could alias the window's lanes): the palette and the window.
class NibbleRows {
 public:
  [[gnu::target("ssse3"), gnu::always_inline]] NibbleRows(GPU_State& gpu, const TexelWindow& window)
      : palette_(nibblePalette(gpu.CLUT_Cache)),
        xAdd_(window.xAdd[0]),
        yAnd_(window.yAnd[0]),
        yAdd_(window.yAdd[0]) {}

  // The VRAM row of texture row v (8.24).
  [[gnu::always_inline]] std::uint32_t line(std::uint32_t v) const { return ((v >> 24) & yAnd_) + yAdd_; }

  // The texels of a row of count columns (1 to 1024) of line V from texture
  // column u0 (0 to 255), as fetchConsecutive leaves them. A row of at most
  // 32 columns lies in up to three lines, each block one past the one
  // before, or fifteen before it where u wraps from 255 to 0: either way in
  // the next of V's four cache lines, so asking each once gives the column
  // order's answers. Its texels are picked straight from the lines' data,
  // sixteen columns from two lines at a time, and its lanes past the row,
  // to the sixteenth or the 32nd, are 0.
  [[gnu::target("ssse3"), gnu::always_inline]] void row(GPU_State& gpu, std::uint32_t u0, std::uint32_t V,
                                                       std::int32_t count, std::uint16_t* texels) const {
    constexpr std::int32_t kShortRow = 16, kMediumRow = 32;
    const std::uint32_t first = u0 & (kLineTexels<0> - 1);
    if (count > kMediumRow) [[unlikely]] return longNibbleRow(gpu, palette_, xAdd_, u0, V, count, texels);
    TexCacheEntry* const lines = gpu.TexCache + ((V & 63) << 2);
    // In full width, as a tag indexes VRAM on a miss.
    const std::size_t rowTag = std::size_t{V} << 10;
    const std::uint32_t lineU = u0 - first, end = first + static_cast<std::uint32_t>(count);
    __m128i data = ask(gpu, lines, rowTag, lineU);
    if (end > kLineTexels<0>) data = _mm_unpacklo_epi64(data, ask(gpu, lines, rowTag, (lineU + 16) & 0xFF));
    const NibblePicks& picks = kNibblePicks[first];
    // From the table's middle back: one address to work out.
    const std::uint8_t* past = &kPastRow[2 * kShortRow] - count;
    pickNibbles(palette_, data, picks, past, texels);
    if (count > kShortRow) {
      __m128i next = _mm_srli_si128(data, 8);
      if (end > 2 * kLineTexels<0>) next = _mm_unpacklo_epi64(next, ask(gpu, lines, rowTag, (lineU + 32) & 0xFF));
      pickNibbles(palette_, next, picks, past + kShortRow, texels + kShortRow);
    }
  }

 private:
  // The data of the cache line of texture column u (a line's first, 0 to
  // 255) on the VRAM row whose four cache lines start at lines and whose
  // first word's VRAM index is rowTag, filled when it holds another block;
  // V never passes 511, so the tag is the block's VRAM index.
  [[gnu::target("ssse3"), gnu::always_inline]] __m128i ask(GPU_State& gpu, TexCacheEntry* lines,
                                                          std::size_t rowTag, std::uint32_t u) const {
    const std::uint32_t block = ((u + xAdd_) >> kBlockShift<0>) & 0xFF;
    const std::size_t tag = rowTag | (block << 2);
    TexCacheEntry& entry = lines[block & 3];
    if (entry.Tag != static_cast<std::uint32_t>(tag)) {
      std::memcpy(entry.Data, gpu.GPURAM + tag, sizeof entry.Data);
      entry.Tag = static_cast<std::uint32_t>(tag);
      GPU_ChargeDrawTime(gpu, 4);
    }
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(entry.Data));
  }

  NibblePalette palette_;
  std::uint32_t xAdd_, yAnd_, yAdd_;
};

// fetchConsecutive<0> with the lookups by shuffle: the palette stays in
// registers and the lookups of rows of up to 32 columns go without a call.
[[gnu::target("ssse3"), gnu::always_inline]] inline void fetchConsecutiveNibbles(GPU_State& gpu,
                                                                                const TexelWindow& window,
                                                                                const TexelRowRequest* requests,
                                                                                std::int32_t rows,
                                                                                std::uint16_t* texels) {
  const NibbleRows nibbles(gpu, window);
  for (std::int32_t r = 0; r < rows; ++r) {
    const TexelRowRequest& request = requests[r];
    nibbles.row(gpu, request.u >> 24, nibbles.line(request.v), request.count, texels + request.at);
  }
}
// Built for each level that has the shuffles; AVX2's three-operand forms
// spare register copies.
[[gnu::target("ssse3")]] void fetchConsecutiveShuffled(GPU_State& gpu, const TexelWindow& window,
                                                       const TexelRowRequest* requests, std::int32_t rows,
                                                       std::uint16_t* texels) {
  fetchConsecutiveNibbles(gpu, window, requests, rows, texels);
}
[[gnu::target("avx2")]] void fetchConsecutiveWide(GPU_State& gpu, const TexelWindow& window,
                                                  const TexelRowRequest* requests, std::int32_t rows,
                                                  std::uint16_t* texels) {
  fetchConsecutiveNibbles(gpu, window, requests, rows, texels);
}

// fetchRect's consecutive 4-bit rows with the lookups by shuffle, row r
// at texels + r * stride.
[[gnu::target("ssse3"), gnu::always_inline]] inline void fetchRectNibbles(GPU_State& gpu, const TexelWindow& window,
                                                                         std::uint32_t u, std::uint32_t v,
                                                                         std::int32_t dvRow, std::int32_t count,
                                                                         std::int32_t rows, std::int32_t stride,
                                                                         std::uint16_t* texels) {
  const NibbleRows nibbles(gpu, window);
  for (std::int32_t r = 0; r < rows; ++r, v += static_cast<std::uint32_t>(dvRow)) {
    nibbles.row(gpu, u >> 24, nibbles.line(v), count, texels + r * stride);
  }
}
[[gnu::target("ssse3")]] void fetchRectShuffled(GPU_State& gpu, const TexelWindow& window, std::uint32_t u,
                                                std::uint32_t v, std::int32_t dvRow, std::int32_t count,
                                                std::int32_t rows, std::int32_t stride, std::uint16_t* texels) {
  fetchRectNibbles(gpu, window, u, v, dvRow, count, rows, stride, texels);
}
[[gnu::target("avx2")]] void fetchRectWide(GPU_State& gpu, const TexelWindow& window, std::uint32_t u,
                                           std::uint32_t v, std::int32_t dvRow, std::int32_t count,
                                           std::int32_t rows, std::int32_t stride, std::uint16_t* texels) {
  fetchRectNibbles(gpu, window, u, v, dvRow, count, rows, stride, texels);
}

template <int depth, bool flat>
void fetchRequests(GPU_State& gpu, const TexelWindow& window, const GroupSteps& du, const GroupSteps& dv,
                   const TexelRowRequest* requests, std::int32_t rows, std::uint16_t* texels) {
  for (const TexelRowRequest* request = requests; request != requests + rows; ++request) {
    fetchRow<depth, flat>(gpu, window, du, dv, request->u, request->v, request->count, texels + request->at);
  }
}

}  // namespace

// Each row is a flat row of its own V; the columns' blocks, places and runs
// are the same in every row and are worked out once.
template <int depth>
void TexelRows<depth>::fetchRect(GPU_State& gpu, std::uint32_t u, std::uint32_t v, std::int32_t dvRow,
                                 std::int32_t count, std::int32_t rows, std::uint16_t* texels) const {
  const std::int32_t stride = groupRowStride(count);
  if (depth == 0 && consecutive_ && gpu_vector_level >= GPU_VectorLevel::wide) {
    fetchRectWide(gpu, window_, u, v, dvRow, count, rows, stride, texels);
    return;
  }
  if (depth == 0 && consecutive_ && gpu_vector_level == GPU_VectorLevel::shuffles) {
    fetchRectShuffled(gpu, window_, u, v, dvRow, count, rows, stride, texels);
    return;
  }
  if (depth == 1 && consecutive_ && gpu_vector_level >= GPU_VectorLevel::permutes) {
    fetchRectPermuted(gpu, window_, u, v, dvRow, count, rows, stride, texels);
    return;
  }
  if (consecutive_) {
    consecutiveRect<depth>(gpu, window_, u, v, dvRow, count, rows, stride, texels, EntryPalette{gpu.CLUT_Cache});
    return;
  }
  ChunkPlan plan;
  RunSlots runs;
  std::uint32_t unused = v;
  planChunk<depth, true>(window_, du_, dv_, u, unused, count, plan);
  for (std::int32_t r = 0; r < rows; ++r, v += static_cast<std::uint32_t>(dvRow)) {
    std::uint16_t* row = texels + r * stride;
    resolveChunk<depth, true>(gpu, plan, ((v >> 24) & window_.yAnd[0]) + window_.yAdd[0], runs);
    gatherChunk<depth>(gpu, plan, runs, count, row);
    groupStore(row + count, GroupPixels{});
  }
}

template <int depth>
void TexelRows<depth>::fetch(GPU_State& gpu, std::uint32_t u, std::uint32_t v, std::int32_t count,
                             std::uint16_t* texels) const {
  const TexelRowRequest request{u, v, count, 0};
  fetchRows(gpu, &request, 1, texels);
}

template <int depth>
void TexelRows<depth>::fetchRows(GPU_State& gpu, const TexelRowRequest* requests, std::int32_t rows,
                                 std::uint16_t* texels) const {
  if (depth == 0 && consecutive_ && gpu_vector_level >= GPU_VectorLevel::wide) {
    fetchConsecutiveWide(gpu, window_, requests, rows, texels);
  } else if (depth == 0 && consecutive_ && gpu_vector_level == GPU_VectorLevel::shuffles) {
    fetchConsecutiveShuffled(gpu, window_, requests, rows, texels);
  } else if (depth == 1 && consecutive_ && gpu_vector_level >= GPU_VectorLevel::permutes) {
    fetchConsecutivePermuted(gpu, window_, requests, rows, texels);
  } else if (consecutive_) {
    fetchConsecutive<depth>(gpu, window_, requests, rows, texels);
  } else if (flat_) {
    fetchRequests<depth, true>(gpu, window_, du_, dv_, requests, rows, texels);
  } else {
    fetchRequests<depth, false>(gpu, window_, du_, dv_, requests, rows, texels);
  }
}

namespace {

// Neither SSSE3, AVX2 nor AVX-512 is part of the x86-64 baseline.
GPU_VectorLevel cpuVectorLevel() {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512vl")) {
    return GPU_VectorLevel::permutes;
  }
  if (__builtin_cpu_supports("avx2")) return GPU_VectorLevel::wide;
  if (__builtin_cpu_supports("ssse3")) return GPU_VectorLevel::shuffles;
  return GPU_VectorLevel::baseline;
}

}  // namespace

GPU_VectorLevel gpu_vector_level = cpuVectorLevel();

GPU_VectorLevel GPU_LimitVectorLevel(GPU_VectorLevel wanted) {
  gpu_vector_level = std::min(wanted, cpuVectorLevel());
  return gpu_vector_level;
}

template class TexelRows<0>;
template class TexelRows<1>;
template class TexelRows<2>;
