#pragma once
#include <array>
#include <cstdint>

namespace psx::cpu {

// A shadow call stack of the guest, kept from block entries: the innermost
// frame names the guest function whose code is running now. A ring of 64
// frames; the depth counts on past 64.
class GuestWriterLatch {
 public:
  static constexpr std::size_t kFrames = 64;

  struct Frame {
    std::uint32_t entry = 0;
    std::uint32_t returnAddress = 0;
    bool operator==(const Frame&) const = default;
  };

  // `callWord` is the word at ra - 8 when ra changed since the last entry
  // and lies in RAM, else 0.
  void enterBlock(std::uint32_t pc, std::uint32_t ra, const std::uint32_t* registers, std::uint32_t callWord);
  // The entry of nearly every block, which changes no frame and needs no
  // word: made, and true, only when it is one, so the caller's quick path
  // leaves the rest to enterBlock.
  bool enterQuietly(std::uint32_t pc, std::uint32_t ra, const std::uint32_t* registers) {
    if (ra != cachedReturnAddress_ || pc == ra || (depth_ > 0 && pc == frame(depth_ - 1).returnAddress) ||
        isCallTo(cachedCallWord_, pc, ra, registers)) {
      return false;
    }
    currentBlock_ = pc;
    return true;
  }
  // Besides ra, the guest register a quiet entry's answer depends on: the
  // source of a JALR before the return address, else ra itself.
  int quietRegister() const { return isJalr(cachedCallWord_) ? static_cast<int>((cachedCallWord_ >> 21) & 31) : 31; }
  void push(std::uint32_t entry, std::uint32_t returnAddress);
  void restoreDepth(std::uint64_t depth) { depth_ = depth; }

  std::uint64_t depth() const { return depth_; }
  // Frame i of the stack, i below depth; 0 is the outermost.
  const Frame& frame(std::uint64_t i) const { return frames_[i % kFrames]; }
  // The innermost frame's entry, 0 when the stack is empty.
  std::uint32_t function() const { return depth_ > 0 ? frame(depth_ - 1).entry : 0; }
  std::uint32_t currentBlock() const { return currentBlock_; }
  std::uint32_t cachedReturnAddress() const { return cachedReturnAddress_; }

 private:
  static bool isCallTo(std::uint32_t word, std::uint32_t pc, std::uint32_t ra, const std::uint32_t* registers) {
    if (word >> 26 == 3) {
      const std::uint32_t target = ((ra - 8 + 0x20000000u) & 0x10000000u) + (word & 0x3FFFFFFu) * 4;
      return target == (pc & 0x1FFFFFFFu);
    }
    return isJalr(word) && registers[(word >> 21) & 31] == pc;
  }
  static bool isJalr(std::uint32_t word) { return (word & 0xFC00003Fu) == 9; }

  std::array<Frame, kFrames> frames_{};
  std::uint64_t depth_ = 0;
  std::uint32_t currentBlock_ = 0;
  std::uint32_t cachedReturnAddress_ = 0;
  std::uint32_t cachedCallWord_ = 0;
};

}  // namespace psx::cpu
