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
    if (ra != cachedReturnAddress_ || pc == ra || pc == innermostReturn_ || callsPc(pc, registers)) return false;
    currentBlock_ = pc;
    return true;
  }
  // Besides ra, the guest register a quiet entry's answer depends on: the
  // source of a JALR before the return address, else ra itself.
  int quietRegister() const { return callRegister_ < kNoRegister ? static_cast<int>(callRegister_) : 31; }
  void push(std::uint32_t entry, std::uint32_t returnAddress);
  void restoreDepth(std::uint64_t depth) { setDepth(depth); }
  // Empties the call ring and forgets the current block and the cached call.
  void clear() { *this = GuestWriterLatch{}; }

  std::uint64_t depth() const { return depth_; }
  // Frame i of the stack, i below depth; 0 is the outermost.
  const Frame& frame(std::uint64_t i) const { return frames_[i % kFrames]; }
  // The innermost frame's entry, 0 when the stack is empty.
  std::uint32_t function() const { return depth_ > 0 ? frame(depth_ - 1).entry : 0; }
  std::uint32_t currentBlock() const { return currentBlock_; }
  std::uint32_t cachedReturnAddress() const { return cachedReturnAddress_; }

 private:
  static constexpr std::uint32_t kNoTarget = 0xFFFFFFFF;  // no 29-bit address
  static constexpr std::uint32_t kNoRegister = 32;
  static constexpr std::uint64_t kNoFrame = std::uint64_t{1} << 32;  // no pc

  // The cached call word is kept decoded for its return address: the
  // address a JAL there calls, or the register a JALR calls through.
  void cacheCall(std::uint32_t ra, std::uint32_t word);
  bool callsPc(std::uint32_t pc, const std::uint32_t* registers) const {
    return (pc & 0x1FFFFFFFu) == callTarget_ || (callRegister_ < kNoRegister && registers[callRegister_] == pc);
  }
  void setDepth(std::uint64_t depth) {
    depth_ = depth;
    innermostReturn_ = depth_ > 0 ? frame(depth_ - 1).returnAddress : kNoFrame;
  }

  std::array<Frame, kFrames> frames_{};
  std::uint64_t depth_ = 0;
  std::uint32_t currentBlock_ = 0;
  std::uint64_t innermostReturn_ = kNoFrame;
  std::uint32_t cachedReturnAddress_ = 0;
  std::uint32_t callTarget_ = kNoTarget;
  std::uint32_t callRegister_ = kNoRegister;
};

}  // namespace psx::cpu
