#pragma once
#include <benchmark/benchmark.h>

#include <cstdint>

#include "quorin/perf/work_counter.h"

namespace recompiler_bench {

// Host instructions the benchmark's thread retires per guest instruction,
// reported as the counter "host_per_guest" where the kernel lets a thread
// count its own instructions. Under callgrind, which counts them anywhere,
// the same figure is the inclusive instructions of the function named in the
// measuring benchmark's comment over the counter "guest_instructions".
class HostInstructions {
 public:
  HostInstructions() : start_(counter_.ok() ? counter_.read() : 0) {}

  void report(benchmark::State& state, std::uint64_t guestInstructions) const {
    state.counters["guest_instructions"] = static_cast<double>(guestInstructions);
    if (!counter_.ok() || guestInstructions == 0) return;
    state.counters["host_per_guest"] =
        static_cast<double>(counter_.read() - start_) / static_cast<double>(guestInstructions);
  }

 private:
  quorin::perf::ThreadWorkCounter counter_{quorin::perf::WorkUnit::kInstructions};
  std::uint64_t start_;
};

}  // namespace recompiler_bench
