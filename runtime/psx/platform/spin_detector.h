#pragma once
#include <cstdint>
#include <cstdlib>

#include "quorin/log.h"

// Ends a run whose guest keeps burning time in one region of code while a
// host turn is due, as a guest polling a device the machine does not model
// does. Stand-in: the detector never reports a spin.
namespace psx::platform {

struct SpinDetectorState {
  std::uint64_t accumulated = 0;
  std::uint32_t anchor = 0;
  std::int32_t runs = 0;
};

struct SpinSample {
  std::uint32_t pc = 0;
  bool hostTurnDue = false;
};

struct SpinLimits {
  std::uint64_t window = 0;  // ticks per sampling window
  std::int32_t runs = 0;     // spinning windows in a row before the fault
};

inline bool sampleSpinDetector(SpinDetectorState&, SpinSample, std::uint64_t, SpinLimits) { return false; }

[[noreturn]] inline void spinFault(std::uint32_t anchor, std::uint32_t last, std::uint64_t instructions) {
  quorin::error("spin",
                "FATAL: guest burned instruction time without yielding to the host — likely polling an unmodeled "
                "device/status; anchor pc=0x{:08X}, last pc=0x{:08X}, ~{} instructions",
                anchor, last, instructions);
  std::_Exit(137);
}

}  // namespace psx::platform
