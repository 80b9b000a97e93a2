#pragma once
#include <chrono>

// Per-frame phase metering of a run (phase 2 presentation or drawing, 3
// updating) and the present statistics. Stand-in: the calls the frame
// drivers and the title session make; nothing is metered, so there is
// nothing to restart or report.
class GpuPerf {
 public:
  void frameBegin() {}
  void markPre() {}
  void phaseBegin(int) {}
  void phaseEnd(int) {}
  void frameEnd() {}
  // A show reached the host display at `when`; `vsyncMs` is the display's
  // refresh period, 0 or less when unknown.
  void presented(std::chrono::steady_clock::time_point, double) {}
  // A title boot starts a new present-interval series.
  void restartPresentSeries() {}
  // The run-end summary, on "perf".
  void report() {}
};
