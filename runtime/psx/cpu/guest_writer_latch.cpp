#include "runtime/psx/cpu/guest_writer_latch.h"

namespace psx::cpu {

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
