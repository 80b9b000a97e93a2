/*
 * Moves the shadow call stack on each block entry: reaching the innermost return pops, a jump to
 * an outer return address unwinds, and a recognised call pushes a frame into the ring.
 */
#include "runtime/psx/cpu/guest_writer_latch.h"

namespace psx::cpu {

void GuestWriterLatch::enterBlock(std::uint32_t pc, std::uint32_t ra, const std::uint32_t* registers,
                                  std::uint32_t callWord) {
  currentBlock_ = pc;
  // Reaching the innermost frame's return address pops exactly one frame.
  if (pc == innermostReturn_) {
    setDepth(depth_ - 1);
    return;
  }
  if (pc == ra) {
    // A jump straight to an outer return address unwinds every frame inside;
    // the ring holds the 63 frames below the innermost one.
    const std::uint64_t lowest = depth_ > kFrames ? depth_ - kFrames : 0;
    // The search starts below the innermost frame: at depth 70 it checks frames 68 down to 6, the
    // 63 still in the ring. A match at i cuts the depth to i, dropping that frame as well.
    for (std::uint64_t i = depth_ > 0 ? depth_ - 1 : 0; i-- > lowest;) {
      if (frame(i).returnAddress == pc) {
        setDepth(i);
        break;
      }
    }
    return;
  }
  if (ra != cachedReturnAddress_) cacheCall(ra, callWord);
  if (!callsPc(pc, registers)) return;
  if (depth_ > 0 && frame(depth_ - 1) == Frame{pc, ra}) return;
  push(pc, ra);
}

void GuestWriterLatch::cacheCall(std::uint32_t ra, std::uint32_t word) {
  cachedReturnAddress_ = ra;
  // A JAL word (opcode 3) gives a target from its 26-bit index times four plus bit 28 of the
  // shifted call address; a JALR word (funct 9) records its rs register instead.
  callTarget_ = word >> 26 == 3 ? ((ra - 8 + 0x20000000u) & 0x10000000u) + (word & 0x3FFFFFFu) * 4 : kNoTarget;
  callRegister_ = (word & 0xFC00003Fu) == 9 ? (word >> 21) & 31 : kNoRegister;
}

void GuestWriterLatch::push(std::uint32_t entry, std::uint32_t returnAddress) {
  // The slot is depth modulo kFrames, so past 64 frames the oldest slot is overwritten.
  frames_[depth_ % kFrames] = {entry, returnAddress};
  setDepth(depth_ + 1);
}

}  // namespace psx::cpu
