#pragma once
#include <cstdint>
#include <utility>
#include <vector>

class Core;

namespace test_support {

// Stand-ins for the guest routines a native or a warp calls: small MIPS
// routines that note a0-a3, ra, sp and s0 of every call in a log of their
// own (64 KiB each from 0x80100000) and return a fixed v0. They run as guest
// code, so the RAM they are placed in must be inside an active code image.
class GuestRecorders {
 public:
  struct Call {
    std::uint32_t a0, a1, a2, a3, ra, sp, s0;
  };

  // Must be placed before the first call that reaches `address`.
  void place(Core& core, std::uint32_t address, std::uint32_t v0 = 0);
  // A recorder whose n-th call returns answers[n - 1], and the last answer
  // once they run out; for routines whose answer steers the caller.
  void placeScripted(Core& core, std::uint32_t address, const std::vector<std::uint32_t>& answers);
  // Fails the test when no recorder was placed at `address`.
  std::vector<Call> calls(Core& core, std::uint32_t address) const;

 private:
  std::vector<std::pair<std::uint32_t, std::uint32_t>> recorders_;  // routine, log
};

}  // namespace test_support
