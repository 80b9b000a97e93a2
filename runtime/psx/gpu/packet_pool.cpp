/*
 * Turns a title's layout of its packet buffers into at most two KSEG0 address windows and answers
 * two questions of a guest span: whether it shares a byte with a window, and whether it reads a
 * word the bounds came from. For word-bound layouts, extent reads the bounds from guest RAM when
 * it is called, so the result is a value of that moment and must be rebuilt after the guest moves
 * its pool.
 */
#include "runtime/psx/gpu/packet_pool.h"

#include "runtime/psx/core/core.h"

namespace psx::gpu {
namespace {

constexpr std::uint32_t kRamEnd = 0x80200000u;

// Drops the segment bits and sets KSEG0, so every alias of a RAM address compares alike:
// 0xA0010000 and 0x00010000 both give 0x80010000.
constexpr std::uint32_t kseg0(std::uint32_t address) { return (address & 0x1FFFFFFFu) | 0x80000000u; }

// A window past the end of RAM or turned inside out is a guest pointer that
// does not describe a pool (yet): left out rather than trusted.
void addWindow(PacketPoolExtent& extent, std::uint32_t begin, std::uint32_t end) {
  // A window that ends past RAM is dropped whole, not cut; a third window is ignored.
  if (begin >= end || end > kRamEnd || extent.windows == 2) return;
  extent.begin[extent.windows] = begin;
  extent.end[extent.windows] = end;
  ++extent.windows;
}

bool spansMeet(std::uint32_t begin, std::uint32_t end, GuestSpan span) {
  // The span's end is summed in 64 bits, so a span reaching the top of the address space cannot
  // wrap.
  const std::uint64_t spanEnd = std::uint64_t{span.address} + span.size;
  return begin < spanEnd && end > span.address;
}

}  // namespace

bool PacketPoolExtent::overlaps(GuestSpan span) const {
  for (std::uint32_t i = 0; i < windows; ++i) {
    if (spansMeet(begin[i], end[i], span)) return true;
  }
  return false;
}

bool PacketPoolExtent::readFrom(GuestSpan span) const {
  const GuestSpan seen{kseg0(span.address), span.size};
  for (const std::uint32_t word : sourceWords) {
    if (word == 0) continue;
    const std::uint32_t address = kseg0(word);
    if (spansMeet(address, address + 4, seen)) return true;
  }
  return false;
}

PacketPoolExtent GuestPacketPoolWindows::extent(Core& core) const {
  PacketPoolExtent extent;
  switch (kind) {
    case kFixedPair:
      addWindow(extent, kseg0(base), kseg0(base) + 2 * size);
      break;
    case kFixedBounds:
      addWindow(extent, base, end);
      break;
    case kWordBounds:
      for (unsigned pair = 0; pair < 2; ++pair) {
        const std::uint32_t beginWord = words[pair];
        const std::uint32_t endWord = words[pair + 2];
        // Source words are recorded even when the values read are zero; only the window needs both
        // values to be nonzero.
        if (beginWord == 0 || endWord == 0) continue;
        extent.sourceWords[2 * pair] = beginWord;
        extent.sourceWords[2 * pair + 1] = endWord;
        const std::uint32_t begin = core.mem_r32(beginWord);
        const std::uint32_t end = core.mem_r32(endWord);
        if (begin != 0 && end != 0) addWindow(extent, kseg0(begin), kseg0(end));
      }
      break;
    default:
      break;
  }
  return extent;
}

}  // namespace psx::gpu
