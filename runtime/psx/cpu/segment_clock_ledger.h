#pragma once
#include <cstdint>

namespace psx::cpu {

// Charges the instructions of one recompiled segment to the emulated clock
// exactly once: early, at a device access inside the segment, or at its end.
// Counts are the recompiler's absolute executed-instruction counts.
class SegmentClockLedger {
 public:
  void beginSegment(std::uint64_t start) {
    start_ = start;
    committed_ = 0;
  }
  // The instructions up to `absolute` not yet charged; they are now.
  std::uint32_t commitThrough(std::uint64_t absolute) {
    const std::uint64_t elapsed = absolute > start_ ? absolute - start_ : 0;
    if (elapsed <= committed_) return 0;
    const std::uint64_t fresh = elapsed - committed_;
    committed_ = elapsed;
    return static_cast<std::uint32_t>(fresh);
  }
  std::uint64_t uncommitted(std::uint64_t executedInSegment) const {
    return executedInSegment > committed_ ? executedInSegment - committed_ : 0;
  }

 private:
  std::uint64_t start_ = 0;
  std::uint64_t committed_ = 0;
};

}  // namespace psx::cpu
