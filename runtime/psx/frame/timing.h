#pragma once
#include <cstdint>

namespace psx::frame {

struct FieldPosition {
  std::uint64_t field = 0;
  std::uint64_t line = 0;
};

// The machine's emulated clock. Stand-in: time moves only by executed
// instructions, no display field ever passes (so the horizontal-sync count
// stays 0), and timer 2 holds the value last written.
class Timing {
 public:
  std::uint64_t emulatedCpuTicks() const { return now_; }
  void advanceGuestInstructionTicks(std::uint64_t ticks) { now_ += ticks; }
  FieldPosition displayField() const { return {}; }

  std::uint64_t hSyncCounter() const { return 0 - hSyncOffset_; }
  void hSyncCounterWrite(std::uint16_t value) { hSyncOffset_ = 0 - std::uint64_t{value}; }

  std::uint16_t rootCounter2() const { return timer2Value_; }
  void rootCounter2WriteValue(std::uint16_t value) { timer2Value_ = value; }
  void rootCounter2WriteMode(std::uint32_t value) {
    timer2Mode_ = value & 0x3FF;
    timer2Value_ = 0;
  }
  void rootCounter2WriteTarget(std::uint32_t value) { timer2Target_ = value & 0xFFFF; }
  std::uint32_t rootCounter2Mode() const { return timer2Mode_; }
  std::uint32_t rootCounter2Target() const { return timer2Target_; }

 private:
  std::uint64_t now_ = 0;
  std::uint64_t hSyncOffset_ = 0;
  std::uint32_t timer2Mode_ = 0;
  std::uint32_t timer2Target_ = 0;
  std::uint16_t timer2Value_ = 0;
};

}  // namespace psx::frame
