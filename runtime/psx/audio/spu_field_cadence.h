#pragma once
#include <cstdint>

#include "runtime/psx/frame/display_field_rate.h"

// How many CPU ticks and 44,100 Hz frames each display field gets. The
// field is a rational number of both, so the remainders are carried from
// field to field: over any run the frame total is exact, with no drift
// between emulated time and produced sound.
class SpuFieldCadence {
 public:
  static constexpr std::uint32_t kSampleRateHz = 44'100;
  static constexpr std::uint64_t kCpuClockHz = 33'868'800;

  struct Counts {
    std::uint32_t ticks = 0;
    std::uint32_t frames = 0;
  };

  // The next field's counts; a change of video standard starts the
  // remainders afresh.
  Counts step(bool pal);

 private:
  psx::frame::DisplayFieldRate rate_;
  std::uint64_t tickRemainder_ = 0;
  std::uint64_t frameRemainder_ = 0;
};
