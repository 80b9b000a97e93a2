#pragma once
#include <x86intrin.h>

#include <chrono>
#include <cstdint>

namespace bench_timing {

// Time stamp counter ticks per second, measured once against the steady
// clock, for stages shorter than two clock reads cost on some hosts.
inline double ticksPerSecond() {
  static const double rate = [] {
    const auto start = std::chrono::steady_clock::now();
    const std::uint64_t first = __rdtsc();
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(50)) {
    }
    const std::uint64_t ticks = __rdtsc() - first;
    return static_cast<double>(ticks) / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }();
  return rate;
}

}  // namespace bench_timing
