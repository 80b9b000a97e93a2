// The BIOS allocator. Its bookkeeping is a table on the host side, so a
// guest that overruns a block cannot corrupt it; only calloc and realloc
// touch the bytes of blocks.
#include <algorithm>
#include <bit>

#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/executable_write.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/hle/guest_registers.h"
#include "runtime/psx/hle/hle.h"
#include "runtime/psx/hle/libc_leaf.h"

using psx::hle::kA0;
using psx::hle::kA1;
using psx::hle::kV0;

namespace {

// The span must be main RAM as the guest addresses it (KUSEG, KSEG0 or
// KSEG1), so that every block address is one the guest can use.
bool inMainRam(GuestSpan span) {
  // The top three bits select the segment. Only 0 (from 0x00000000), 4 (from 0x80000000) and 5
  // (from 0xA0000000) are accepted.
  const std::uint32_t segment = span.address >> 29;
  if (segment != 0 && segment != 4 && segment != 5) return false;
  const std::uint32_t offset = span.address & 0x1FFFFFFFu;
  // The end is summed in 64 bits, so base 0x80010000 with size 0xFFFFFFFF cannot wrap around and
  // pass.
  return offset < Core::kRamBytes && std::uint64_t{offset} + span.size <= Core::kRamBytes;
}

}  // namespace

void Hle::heapInit(GuestSpan span) {
  // Resetting first means a refused InitHeap leaves no heap at all, and every block from an
  // earlier heap is forgotten.
  heapBlockCount = 0;
  heapInitialised = 0;
  if (!inMainRam(span)) {
    quorin::error("hle",
                  "InitHeap(base=0x{:08X}, size=0x{:X}) REFUSED: the span is not main RAM; every malloc will be "
                  "refused until a valid InitHeap",
                  span.address, span.size);
    heapBase = 0;
    heapSize = 0;
    return;
  }
  heapBase = span.address;
  heapSize = span.size;
  // A new heap is one free block spanning the whole span.
  heapBlocks[0] = HeapBlock{span.address, span.size, 0};
  heapBlockCount = 1;
  heapInitialised = 1;
}

std::uint32_t Hle::heapAlloc(std::uint32_t size) {
  if (size == 0 || heapInitialised == 0) return 0;
  // The size is rounded up to a multiple of 8 in 64 bits: 13 becomes 16. 0xFFFFFFFD becomes
  // 0x100000000, which no block can hold, so it is refused.
  const std::uint64_t rounded = (std::uint64_t{size} + 7) & ~std::uint64_t{7};
  const auto end = heapBlocks.begin() + heapBlockCount;
  // The first free block large enough wins, scanning in address order.
  const auto fit = std::find_if(heapBlocks.begin(), end,
                                [&](const HeapBlock& block) { return block.used == 0 && block.size >= rounded; });
  if (fit == end) {
    ++heapRefusals;
    if (std::has_single_bit(heapRefusals)) {
      quorin::warn("hle",
                   "malloc({}) REFUSED — heap base=0x{:08X} size=0x{:X} ({} block(s)); refusal #{}. A size of 0 here "
                   "means InitHeap was called with a wrong a1.",
                   rounded, heapBase, heapSize, heapBlockCount, heapRefusals);
    }
    return 0;
  }
  const auto request = static_cast<std::uint32_t>(rounded);
  // A block is split only when it is larger than needed and the table has a free slot. Otherwise
  // the whole block is handed out, and heapBlockSize reports its full size. For example, a free
  // block of 0x100 bytes at A with a request of 0x20 becomes used {A, 0x20} followed by free {A +
  // 0x20, 0xE0}.
  if (fit->size > request && heapBlockCount < kHeapBlocks) {
    // The blocks after fit move up one slot, keeping the table in address order. end + 1 is in
    // range because heapBlockCount < kHeapBlocks.
    std::copy_backward(fit + 1, end, end + 1);
    *(fit + 1) = HeapBlock{fit->address + request, fit->size - request, 0};
    fit->size = request;
    ++heapBlockCount;
  }
  fit->used = 1;
  return fit->address;
}

void Hle::heapFree(std::uint32_t address) {
  // Freeing 0 does nothing. An address that is not a used block's start is also ignored, so a
  // second free of the same block changes nothing.
  if (address == 0) return;
  const auto end = heapBlocks.begin() + heapBlockCount;
  const auto found = std::find_if(heapBlocks.begin(), end, [&](const HeapBlock& block) {
    return block.used != 0 && block.address == address;
  });
  if (found == end) return;
  found->used = 0;
  heapCoalesce();
}

// Only used blocks are found; any other address reports 0.
std::uint32_t Hle::heapBlockSize(std::uint32_t address) const {
  for (std::int32_t i = 0; i < heapBlockCount; ++i) {
    if (heapBlocks[i].used != 0 && heapBlocks[i].address == address) return heapBlocks[i].size;
  }
  return 0;
}

void Hle::heapCoalesce() {
  std::int32_t i = 0;
  // i is not advanced after a merge, so three free neighbours in a row merge into one block. This
  // relies on the table staying in address order with no gaps between blocks.
  while (i + 1 < heapBlockCount) {
    if (heapBlocks[i].used != 0 || heapBlocks[i + 1].used != 0) {
      ++i;
      continue;
    }
    heapBlocks[i].size += heapBlocks[i + 1].size;
    std::copy(heapBlocks.begin() + i + 2, heapBlocks.begin() + heapBlockCount, heapBlocks.begin() + i + 1);
    --heapBlockCount;
  }
}

void Hle::dispatchHeapCall(std::uint32_t number) {
  Core& c = core();
  const std::uint32_t a0 = c.gpr[kA0];
  const std::uint32_t a1 = c.gpr[kA1];
  std::uint32_t& v0 = c.gpr[kV0];
  switch (number) {
    case 0x33:
      v0 = heapAlloc(a0);
      break;
    case 0x34:
      heapFree(a0);
      v0 = 0;
      break;
    case 0x37: {
      // The product is taken in 64 bits: 0x10000 * 0x10000 gives 0x100000000, which is refused.
      const std::uint64_t bytes = std::uint64_t{a0} * a1;
      if (bytes > 0xFFFFFFFFu) {
        quorin::warn("hle", "calloc({}, {}) REFUSED: {} bytes do not fit 32 bits", a0, a1, bytes);
        v0 = 0;
        break;
      }
      const auto count = static_cast<std::uint32_t>(bytes);
      const std::uint32_t block = heapAlloc(count);
      if (block != 0) {
        // Only the requested count is zeroed, not the padding added by rounding.
        for (std::uint32_t i = 0; i < count; ++i) c.mem_w8(block + i, 0, psx::cpu::ExecutableWriteSource::kNative);
      }
      v0 = block;
      break;
    }
    case 0x38: {
      // A null block makes this a plain allocation. A size of 0 frees the block and returns 0.
      if (a0 == 0) {
        v0 = heapAlloc(a1);
        break;
      }
      if (a1 == 0) {
        heapFree(a0);
        v0 = 0;
        break;
      }
      // The new block comes first. If it fails, the old block stays and 0 is returned. The copy
      // length is the smaller of the old block's size and the new size, and is 0 when a0 is not a
      // used block.
      const std::uint32_t moved = heapAlloc(a1);
      if (moved != 0) {
        psx::hle::guestCopy(c, moved, a0, std::min(heapBlockSize(a0), a1), psx::hle::CopyOrder::kForward);
        heapFree(a0);
      }
      v0 = moved;
      break;
    }
    // Only 0x39 reaches this case from dispatchKernelA0. It takes a0 as the base and a1 as the
    // size.
    default:
      quorin::info("hle", "InitHeap(base=0x{:08X}, size=0x{:X} = {} bytes) from guest a0/a1", a0, a1, a1);
      heapInit(GuestSpan{a0, a1});
      v0 = 0;
      break;
  }
}
