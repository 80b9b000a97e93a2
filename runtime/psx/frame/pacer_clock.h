#pragma once
#include <chrono>

namespace psx::frame {

// The host clock the frame pacer reads and sleeps on, so that a test can
// pace against a clock it moves itself.
class PacerClock {
 public:
  virtual ~PacerClock() = default;
  // Milliseconds of a steady clock.
  virtual double nowMs() = 0;
  virtual void sleepFor(std::chrono::nanoseconds duration) = 0;
};

// The host's steady clock and a real sleep of the calling thread.
PacerClock& steadyPacerClock();

}  // namespace psx::frame
