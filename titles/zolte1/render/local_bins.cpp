#include "titles/zolte1/render/local_bins.h"

#include <algorithm>

#include "game/render/depth_bins.h"
#include "game/render/guest_memory.h"
#include "quorin/log.h"
#include "runtime/psx/present/emit_memory.h"

namespace zolte1::actors {
namespace {

std::int32_t s32(std::uint32_t value) { return static_cast<std::int32_t>(value); }

// A bin index is computed from guest depths; one past the table would link
// over the vertex depth table that follows it.
std::uint32_t heldPair(std::uint32_t pair) {
  const std::uint32_t last = LocalBins::kTableEnd - 8;
  if (pair >= LocalBins::kTable && pair <= last) return pair;
  static bool reported = false;
  if (!reported) {
    reported = true;
    quorin::warn("render", "local bins: pair 0x{:08X} lies outside the 288 bins; it is brought to the nearest end "
                 "(reported once)", pair);
  }
  return s32(pair - LocalBins::kTable) < 0 ? LocalBins::kTable : last;
}

void reportShift(std::uint32_t shift) {
  static bool reported = false;
  if (reported) return;
  reported = true;
  quorin::warn("render", "local bins: a merge shift of {} makes groups smaller than one bin; the model is not "
               "drawn (reported once)", shift);
}

}  // namespace

void LocalBins::begin(const Start& start) {
  cursor = start.cursor;
  // Pairs are held in the table, so the used range starts there too: a
  // first pair past it would start the merge's walk past every pair.
  const std::uint32_t first = heldPair(start.first);
  lowest = first + 8 * kPairs;
  highest = first;
}

std::uint32_t LocalBins::take() {
  const std::uint32_t packet = cursor;
  cursor += 4 * (emit.mem_r32(packet) >> 24) + 4;
  return packet;
}

std::uint32_t LocalBins::link(std::uint32_t pair) {
  pair = heldPair(pair);
  const std::uint32_t packet = take();
  const std::uint32_t old = zolte::depth_bins::linkIntoBin(emit, pair, packet, packet);
  if (old != 0) return old;
  if (s32(lowest - pair) > 0) lowest = pair;
  const std::uint32_t r = highest - pair;
  if (s32(r) < 0) highest = pair;
  return r;
}

bool LocalBins::empty() const { return s32(highest - lowest) < 0; }

bool LocalBins::merge(const Target& target) {
  const std::uint32_t s = target.shift & 31u;
  if (s > kMaxMergeShift) {
    reportShift(s);
    for (std::uint32_t q = highest; !empty() && s32(q - lowest) >= 0; q -= 8) {
      emit.mem_w32(q, 0);
      emit.mem_w32(q + 4, 0);
    }
    return false;
  }
  const std::uint32_t e = 256u >> s;
  const std::uint32_t u = kMergeReference - highest;
  const std::uint32_t adj = s32(u) < 0 ? 0 : ((u << s) >> 5) & ~7u;
  std::uint32_t off = (32u << s) + 8u * static_cast<std::uint32_t>(target.depth) - adj - 8;
  if (s32(off) <= 0) off = 0;
  std::uint32_t a = target.table + off;
  std::uint32_t n = highest;
  const std::uint32_t stop = lowest - 8;
  // Each group ends at least one pair lower, and the used pairs lie in the
  // table, so the walk ends within the table's pairs.
  for (;;) {
    std::uint32_t h = emit.mem_r32(a);
    const std::uint32_t groupEnd = static_cast<std::uint32_t>(std::max(s32(n - e), s32(stop)));
    if (h == 0) {
      std::uint32_t found = 0;
      for (std::uint32_t q = n; s32(q - groupEnd) > 0; q -= 8) {
        if (emit.mem_r32(q + 4) != 0) {
          found = q;
          break;
        }
      }
      if (found == 0) {
        n = groupEnd;
      } else {
        h = emit.mem_r32(found);
        emit.mem_w32(a + 4, emit.mem_r32(found + 4));
        emit.mem_w32(found, 0);
        emit.mem_w32(found + 4, 0);
        n = found - 8;
      }
    }
    for (std::uint32_t q = n; s32(q - (groupEnd + 8)) >= 0; q -= 8) {
      const std::uint32_t first = emit.mem_r32(q + 4);
      if (first == 0) continue;
      zolte::guest_memory::linkAfter(emit, h, first);
      h = emit.mem_r32(q);
      emit.mem_w32(q, 0);
      emit.mem_w32(q + 4, 0);
    }
    emit.mem_w32(a, h);
    n = groupEnd;
    if (groupEnd == stop) break;
    if (a != target.table) a -= 8;
  }
  return true;
}

}  // namespace zolte1::actors
