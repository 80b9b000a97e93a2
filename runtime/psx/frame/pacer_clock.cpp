/*
 * Supplies the real pacer clock: steady-clock milliseconds as a double and a blocking sleep,
 * shared through one function-local static instance.
 */
#include "runtime/psx/frame/pacer_clock.h"

#include <thread>

namespace psx::frame {
namespace {

class SteadyPacerClock final : public PacerClock {
 public:
  double nowMs() override {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
  }
  void sleepFor(std::chrono::nanoseconds duration) override { std::this_thread::sleep_for(duration); }
};

}  // namespace

PacerClock& steadyPacerClock() {
  static SteadyPacerClock clock;
  return clock;
}

}  // namespace psx::frame
