#pragma once
#include <cstdint>

// Ends a run whose guest keeps burning time in one region of code while a
// host turn is due and never taken, as a guest polling a device the machine
// does not model with its interrupts held off does. A guest that polls RAM
// while its turns are served (vertical blanks and timers delivered) is
// waiting, not hung.
namespace psx::platform {

struct SpinDetectorState {
  std::uint64_t accumulated = 0;
  std::uint32_t anchor = 0;
  std::int32_t runs = 0;
  // A host turn was served since the last window ended.
  bool turnServed = false;
};

struct SpinSample {
  std::uint32_t pc = 0;
  bool hostTurnDue = false;
};

struct SpinLimits {
  std::uint64_t window = 0;  // ticks per sampling window
  std::int32_t runs = 0;     // spinning windows in a row before the fault
};

// Accounts `ticks` guest instruction ticks; true when the guest has spent
// `limits.runs` whole windows in a row inside one 512 KiB region with a host
// turn due at the end of each and none served during any. A window of 0 or
// runs of 0 or less turn it off.
bool sampleSpinDetector(SpinDetectorState& state, SpinSample sample, std::uint64_t ticks, SpinLimits limits);

// A host turn ran its handler: the window it falls in is not a spinning one.
// Segments end at the turn's deadline, so the due flag alone is raised at
// nearly every sample, whether or not the turns are then taken.
void noteHostTurnServed(SpinDetectorState& state);

// The fatal report: an error line and a backtrace on "spin", then exit 137.
[[noreturn]] void spinFault(std::uint32_t anchor, std::uint32_t last, std::uint64_t instructions);

}  // namespace psx::platform
