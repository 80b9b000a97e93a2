/*
 * Keeps a sorted vector of disjoint host-side byte ranges at normalised guest addresses, each with
 * a lazily made per-word vector of GTE places. Provide and zero go through merge, which fuses the
 * new span with every range it overlaps or touches into one freshly taken buffer; old buffers
 * return to two spare pools for reuse. Find bisects on start behind a one-entry cache that merge
 * and clear reset. A read that misses returns false so the caller can fall through to core memory,
 * while a write that misses is fatal.
 */
#include "runtime/psx/present/host_memory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/gte.h"

namespace psx::present {
namespace {

template <typename... Args>
[[noreturn]] void fatal(fmt::format_string<Args...> format, Args&&... args) {
  quorin::error("emit-memory", "FATAL: {}", fmt::format(format, std::forward<Args>(args)...));
  std::abort();
}

std::uint32_t wordBase(std::uint32_t address) { return address & ~3u; }

// The words a range's places cover: from its start's word to its end
// rounded up to a word.
std::size_t placeWords(const HostMemory::Held& range) {
  // A 7-byte range at 0x80000002 ends at 0x80000009, which rounds up to 0x8000000C; measured from
  // the base 0x80000000, that is 3 words.
  return static_cast<std::size_t>(((range.end() + 3) & ~std::uint64_t{3}) - wordBase(range.start)) / 4;
}

std::size_t placeIndex(const HostMemory::Held& range, std::uint64_t address) {
  // The index counts from the start's word: in that range, 0x80000009 lies in word 2.
  return static_cast<std::size_t>(((address & ~std::uint64_t{3}) - wordBase(range.start)) / 4);
}

}  // namespace

// Any bit of 0x1F800000 marks a non-RAM address, which only loses its segment bits, so 0xBF801000
// becomes 0x1F801000. A RAM address keeps its low 21 bits with KSEG0 set, which folds mirrors and
// segments together, so 0xA0200010 becomes 0x80000010.
std::uint32_t HostMemory::normalise(std::uint32_t address) {
  if ((address & 0x1F800000u) != 0) return address & 0x1FFFFFFFu;
  return (address & 0x1FFFFFu) | 0x80000000u;
}

// Picks the best fit from the pool: the smallest spare whose capacity suffices, or else the
// largest, which assign then grows. Either way the result is exactly size zero bytes.
std::vector<std::uint8_t> HostMemory::takeBytes(std::size_t size) {
  std::vector<std::uint8_t> bytes;
  if (!spareBytes_.empty()) {
    auto pick = spareBytes_.end();
    for (auto it = spareBytes_.begin(); it != spareBytes_.end(); ++it) {
      if (it->capacity() >= size && (pick == spareBytes_.end() || it->capacity() < pick->capacity())) pick = it;
    }
    if (pick == spareBytes_.end()) {
      pick = std::max_element(spareBytes_.begin(), spareBytes_.end(),
                              [](const auto& a, const auto& b) { return a.capacity() < b.capacity(); });
    }
    bytes = std::move(*pick);
    spareBytes_.erase(pick);
  }
  bytes.assign(size, 0);
  return bytes;
}

// Returns the last spare, emptied; an empty pool gives a new vector, and callers size it
// themselves.
std::vector<std::optional<psx::cpu::GtePlace>> HostMemory::takePlaces() {
  if (sparePlaces_.empty()) return {};
  std::vector<std::optional<psx::cpu::GtePlace>> places = std::move(sparePlaces_.back());
  sparePlaces_.pop_back();
  places.clear();
  return places;
}

void HostMemory::giveBack(Held& range) {
  if (range.bytes.capacity() > 0) {
    range.bytes.clear();
    spareBytes_.push_back(std::move(range.bytes));
  }
  if (range.places.capacity() > 0) {
    range.places.clear();
    sparePlaces_.push_back(std::move(range.places));
  }
}

// lo is the first range ending at or after start, and hi stops at the first range starting past
// end, so touching ranges join. With [0x100, 0x110) and [0x120, 0x130), merge(0x110, 0x10) reaches
// 0x120 and fuses all three into [0x100, 0x130). Returns the index of the range holding the span.
std::size_t HostMemory::merge(std::uint32_t start, std::uint32_t size) {
  const std::uint64_t end = std::uint64_t{start} + size;
  const auto lo = static_cast<std::size_t>(
      std::partition_point(ranges_.begin(), ranges_.end(), [&](const Held& r) { return r.end() < start; }) -
      ranges_.begin());
  std::size_t hi = lo;
  while (hi < ranges_.size() && ranges_[hi].start <= end) ++hi;
  // When one range already covers the span, it is returned untouched, keeping its buffers and the
  // cache.
  if (hi - lo == 1 && ranges_[lo].start <= start && ranges_[lo].end() >= end) return lo;

  Held merged;
  // With nothing overlapping, lo equals hi and the span alone is inserted at lo, which keeps the
  // order.
  merged.start = lo < hi ? std::min(start, ranges_[lo].start) : start;
  const std::uint64_t mergedEnd = lo < hi ? std::max(end, ranges_[hi - 1].end()) : end;
  merged.bytes = takeBytes(static_cast<std::size_t>(mergedEnd - merged.start));
  const bool anyPlaces = std::any_of(ranges_.begin() + static_cast<std::ptrdiff_t>(lo),
                                     ranges_.begin() + static_cast<std::ptrdiff_t>(hi),
                                     [](const Held& r) { return !r.places.empty(); });
  if (anyPlaces) {
    merged.places = takePlaces();
    merged.places.resize(placeWords(merged));
  }
  for (std::size_t i = lo; i < hi; ++i) {
    Held& range = ranges_[i];
    // Old bytes land at their offsets; the rest stays zero for the caller to fill.
    std::copy(range.bytes.begin(), range.bytes.end(), merged.bytes.begin() + (range.start - merged.start));
    const std::size_t first = placeIndex(merged, range.start);
    for (std::size_t w = 0; w < range.places.size(); ++w) {
      if (range.places[w]) merged.places[first + w] = range.places[w];
    }
    giveBack(range);
  }
  ranges_.erase(ranges_.begin() + static_cast<std::ptrdiff_t>(lo), ranges_.begin() + static_cast<std::ptrdiff_t>(hi));
  ranges_.insert(ranges_.begin() + static_cast<std::ptrdiff_t>(lo), std::move(merged));
  // Indices after lo have shifted, so the cached index may be stale.
  cached_.reset();
  return lo;
}

// Clears every word from the one holding the first byte to the one holding the last, so a partial
// write drops its words' places too; offset 2 and size 4 from a word-aligned start clear words 0
// and 1.
void HostMemory::forgetPlaces(Held& range, std::uint32_t offset, std::uint32_t size) {
  if (range.places.empty() || size == 0) return;
  const std::uint64_t first = std::uint64_t{range.start} + offset;
  const std::size_t from = placeIndex(range, first);
  const std::size_t to = placeIndex(range, first + size - 1);
  std::fill(range.places.begin() + static_cast<std::ptrdiff_t>(from),
            range.places.begin() + static_cast<std::ptrdiff_t>(to) + 1, std::nullopt);
}

void HostMemory::provide(std::uint32_t address, std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  const std::uint32_t start = normalise(address);
  const auto size = static_cast<std::uint32_t>(bytes.size());
  Held& range = ranges_[merge(start, size)];
  // The offset is taken after merging, since the merged range may start earlier.
  const std::uint32_t offset = start - range.start;
  std::copy(bytes.begin(), bytes.end(), range.bytes.begin() + offset);
  forgetPlaces(range, offset, size);
}

void HostMemory::zero(std::uint32_t address, std::uint32_t size) {
  if (size == 0) return;
  const std::uint32_t start = normalise(address);
  Held& range = ranges_[merge(start, size)];
  const std::uint32_t offset = start - range.start;
  std::fill_n(range.bytes.begin() + offset, size, std::uint8_t{0});
  forgetPlaces(range, offset, size);
}

void HostMemory::clear() {
  for (Held& range : ranges_) giveBack(range);
  ranges_.clear();
  cached_.reset();
}

// Ranges are sorted and disjoint, so only the last one starting at or below the address can hold
// it, and upper_bound finds the one after that. The cache is tried first and is updated only on a
// hit.
std::optional<HostMemory::Found> HostMemory::lookup(std::uint32_t normalised) {
  const auto holds = [normalised](const Held& range) {
    return range.start <= normalised && normalised < range.end();
  };
  if (cached_ && holds(ranges_[*cached_])) {
    return Found{&ranges_[*cached_], normalised - ranges_[*cached_].start};
  }
  const auto after = std::upper_bound(ranges_.begin(), ranges_.end(), normalised,
                                      [](std::uint32_t a, const Held& r) { return a < r.start; });
  if (after == ranges_.begin() || !holds(*std::prev(after))) return std::nullopt;
  cached_ = static_cast<std::size_t>(std::prev(after) - ranges_.begin());
  return Found{&ranges_[*cached_], normalised - ranges_[*cached_].start};
}

std::optional<HostMemory::Found> HostMemory::find(std::uint32_t address) { return lookup(normalise(address)); }

bool HostMemory::read(std::uint32_t address, void* destination, std::uint32_t size) {
  const std::optional<Found> found = find(address);
  if (!found) return false;
  if (std::uint64_t{found->offset} + size > found->range->bytes.size()) {
    fatal("a {}-byte read at 0x{:08X} runs past its host range", size, address);
  }
  std::memcpy(destination, found->range->bytes.data() + found->offset, size);
  return true;
}

// Sizes 1 and 2 read that width. Any other size reads a word and copies its first min(size, 4)
// bytes in host order, so 3 copies three bytes and 0 copies none.
void HostMemory::fallThrough(Core& core, std::uint32_t address, void* destination, std::uint32_t size) {
  if (size == 1) {
    const std::uint8_t value = core.mem_r8(address);
    std::memcpy(destination, &value, 1);
  } else if (size == 2) {
    const std::uint16_t value = core.mem_r16(address);
    std::memcpy(destination, &value, 2);
  } else {
    const std::uint32_t value = core.mem_r32(address);
    std::memcpy(destination, &value, std::min<std::uint32_t>(size, 4));
  }
}

// Every slot starts empty, and slots past the range's last place word stay empty.
void HostMemory::readPlaces(std::uint32_t address, std::span<std::optional<psx::cpu::GtePlace>> places) {
  std::fill(places.begin(), places.end(), std::nullopt);
  const std::optional<Found> found = find(address);
  if (!found || found->range->places.empty()) return;
  const Held& range = *found->range;
  const std::size_t first = placeIndex(range, std::uint64_t{range.start} + found->offset);
  for (std::size_t i = 0; i < places.size() && first + i < range.places.size(); ++i) {
    places[i] = range.places[first + i];
  }
}

void HostMemory::write(std::uint32_t address, const void* source, std::uint32_t size) {
  const std::optional<Found> found = find(address);
  if (!found) fatal("a render wrote {} bytes to 0x{:08X}, outside its host ranges", size, address);
  if (std::uint64_t{found->offset} + size > found->range->bytes.size()) {
    fatal("a {}-byte write at 0x{:08X} runs past its host range", size, address);
  }
  std::memcpy(found->range->bytes.data() + found->offset, source, size);
  forgetPlaces(*found->range, found->offset, size);
}

// Write is fatal when no range holds the address, so the find that follows always succeeds. The
// place vector is made at the range's first vertex, and write has just cleared the word's old
// place.
void HostMemory::writeVertex(std::uint32_t address, const psx::gte::ProjectedVertex& vertex) {
  write(address, &vertex.screen, 4);
  Held& range = *find(address)->range;
  if (range.places.empty()) {
    range.places = takePlaces();
    range.places.resize(placeWords(range));
  }
  range.places[placeIndex(range, normalise(address))] =
      psx::cpu::GtePlace{vertex.x, vertex.y, vertex.depth, vertex.step, vertex.tag};
}

// The span points into the range's buffer; a later provide, zero or clear can move that buffer
// into a pool, so the span should not be kept across those calls.
std::span<const std::uint8_t> HostMemory::view(std::uint32_t address, std::uint32_t size) {
  const std::optional<Found> found = find(address);
  if (!found || std::uint64_t{found->offset} + size > found->range->bytes.size()) {
    fatal("no host range holds {} bytes at 0x{:08X}", size, address);
  }
  return std::span<const std::uint8_t>(found->range->bytes).subspan(found->offset, size);
}

}  // namespace psx::present
