#pragma once
#include <cstdint>

#include "recompiler/mrec.h"

namespace psx::cpu {

// A shadow call stack of the guest, kept from block entries: the innermost
// frame names the guest function whose code is running now. A ring of 64
// frames; the depth counts on past 64. Its state is the recompiler's call
// track, which compiled code keeps itself at the entries it makes without
// the executor.
class GuestWriterLatch {
 public:
  static constexpr std::size_t kFrames = kMrecCallFrames;

  using Frame = mrec_call_frame;

  GuestWriterLatch() { mrec_track_clear(&track_); }

  // `callWord` is the word at ra - 8 when ra changed since the last entry
  // and lies in RAM, else 0.
  void enterBlock(std::uint32_t pc, std::uint32_t ra, const std::uint32_t* registers, std::uint32_t callWord) {
    mrec_track_enter(&track_, pc, ra, registers, callWord);
  }
  // The entry of nearly every block, which changes no frame and needs no
  // word: made, and true, only when it is one, so the caller's quick path
  // leaves the rest to enterBlock.
  bool enterQuietly(std::uint32_t pc, std::uint32_t ra, const std::uint32_t* registers) {
    return mrec_track_enter_quietly(&track_, pc, ra, registers);
  }
  void push(std::uint32_t entry, std::uint32_t returnAddress) { mrec_track_push(&track_, entry, returnAddress); }
  void restoreDepth(std::uint64_t depth) { mrec_track_set_depth(&track_, depth); }
  // Empties the call ring and forgets the current block and the cached call.
  void clear() { mrec_track_clear(&track_); }

  std::uint64_t depth() const { return track_.depth; }
  // Frame i of the stack, i below depth; 0 is the outermost.
  const Frame& frame(std::uint64_t i) const { return track_.frames[i % kFrames]; }
  // The innermost frame's entry, 0 when the stack is empty.
  std::uint32_t function() const { return track_.function; }
  std::uint32_t currentBlock() const { return track_.current_block; }
  std::uint32_t cachedReturnAddress() const { return track_.cached_return; }
  // What compiled code keeps at the entries it makes itself.
  mrec_call_track* track() { return &track_; }

 private:
  mrec_call_track track_;
};

}  // namespace psx::cpu
