#pragma once

// Per-frame phase metering of a run (phase 2 presentation or drawing, 3
// updating). Stand-in: the calls the frame drivers make; nothing is metered.
class GpuPerf {
 public:
  void frameBegin() {}
  void markPre() {}
  void phaseBegin(int) {}
  void phaseEnd(int) {}
  void frameEnd() {}
};
