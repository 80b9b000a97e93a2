#pragma once
#include <cstdint>
#include <vector>

// Random GP0 commands for the tests that drive the GPU core with streams:
// commands of every byte with words biased towards edges, poly-lines with
// and without their terminator, VRAM transfers with some of their data.
namespace gp0_stream {

class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  std::uint32_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return static_cast<std::uint32_t>(state_ >> 16);
  }
  std::uint32_t below(std::uint32_t bound) { return static_cast<std::uint32_t>((std::uint64_t{next()} * bound) >> 32); }
  bool chance(std::uint32_t percent) { return below(100) < percent; }

 private:
  std::uint64_t state_;
};

// Words near the edges the decoders care about: zero, all ones, the
// poly-line terminator, in-range and out-of-range vertices and sizes.
std::uint32_t edgyWord(Rng& rng);

// One command: its words as they are to be sent, and how many GPUREAD
// reads follow them (VRAM-to-CPU transfers only).
struct Command {
  std::vector<std::uint32_t> words;
  std::uint32_t reads = 0;
};
void randomCommand(Rng& rng, Command& command);

}  // namespace gp0_stream
