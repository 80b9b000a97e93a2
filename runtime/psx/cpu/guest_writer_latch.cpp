#include "runtime/psx/cpu/guest_writer_latch.h"

namespace psx::cpu {
namespace {

bool isCallTo(std::uint32_t word, std::uint32_t pc, std::uint32_t ra, const std::uint32_t* registers) {
  if (word >> 26 == 3) {
    const std::uint32_t target = ((ra - 8 + 0x20000000u) & 0x10000000u) + (word & 0x3FFFFFFu) * 4;
    return target == (pc & 0x1FFFFFFFu);
  }
  return (word & 0xFC00003Fu) == 9 && registers[(word >> 21) & 31] == pc;
}

}  // namespace

void GuestWriterLatch::enterBlock(std::uint32_t pc, std::uint32_t ra, const std::uint32_t* registers,
                                  std::uint32_t callWord) {
  currentBlock_ = pc;
  if (depth_ > 0 && pc == frame(depth_ - 1).returnAddress) {
    --depth_;
    return;
  }
  if (pc == ra) {
    // A jump straight to an outer return address unwinds every frame inside;
    // the ring holds the 63 frames below the innermost one.
    const std::uint64_t lowest = depth_ > kFrames ? depth_ - kFrames : 0;
    for (std::uint64_t i = depth_ > 0 ? depth_ - 1 : 0; i-- > lowest;) {
      if (frame(i).returnAddress == pc) {
        depth_ = i;
        break;
      }
    }
    return;
  }
  if (ra == cachedReturnAddress_) {
    callWord = cachedCallWord_;
  } else {
    cachedReturnAddress_ = ra;
    cachedCallWord_ = callWord;
  }
  if (!isCallTo(callWord, pc, ra, registers)) return;
  if (depth_ > 0 && frame(depth_ - 1) == Frame{pc, ra}) return;
  push(pc, ra);
}

void GuestWriterLatch::push(std::uint32_t entry, std::uint32_t returnAddress) {
  frames_[depth_ % kFrames] = {entry, returnAddress};
  ++depth_;
}

}  // namespace psx::cpu
