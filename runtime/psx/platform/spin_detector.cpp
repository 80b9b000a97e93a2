/*
 * Counts consecutive sampling windows whose pc stays in one aligned 512 KiB region while a host
 * turn is due and none was served. sampleSpinDetector says when that count reaches its limit.
 * spinFault logs the anchor, the last pc and a backtrace, then exits.
 */
#include "runtime/psx/platform/spin_detector.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <span>

#include "quorin/log.h"
#include "runtime/psx/debug/backtrace.h"

namespace psx::platform {
namespace {

// Code of one routine family rarely spans more than this; a pc that stays
// inside it window after window is going nowhere.
constexpr std::uint32_t kRegionBytes = 0x80000;
constexpr int kBacktraceFrames = 64;

}  // namespace

bool sampleSpinDetector(SpinDetectorState& state, SpinSample sample, std::uint64_t ticks, SpinLimits limits) {
  if (limits.window == 0 || limits.runs <= 0) return false;
  state.accumulated += ticks;
  if (state.accumulated < limits.window) return false;
  state.accumulated = 0;
  const bool served = state.turnServed;
  state.turnServed = false;
  // No turn due, or one served during the window, restarts the count from this pc.
  if (!sample.hostTurnDue || served) {
    state.anchor = sample.pc;
    state.runs = 0;
    return false;
  }
  // XOR below 0x80000 means the pcs share all bits from bit 19 up: 0x80012000 and 0x8007FFF0
  // match, while 0x8007FFF0 and 0x80080000 do not. An anchor of 0 counts as unset.
  if (state.anchor != 0 && (sample.pc ^ state.anchor) < kRegionBytes) {
    // Clamped so runs stays at most limits.runs + 1 however long the spin lasts.
    state.runs = std::min(state.runs, limits.runs) + 1;
    return state.runs >= limits.runs;
  }
  state.anchor = sample.pc;
  state.runs = 1;
  return limits.runs == 1;
}

void noteHostTurnServed(SpinDetectorState& state) { state.turnServed = true; }

void spinFault(std::uint32_t anchor, std::uint32_t last, std::uint64_t instructions) {
  quorin::error("spin",
                "FATAL: guest burned instruction time without yielding to the host — likely polling an unmodeled "
                "device/status; anchor pc=0x{:08X}, last pc=0x{:08X}, ~{} instructions",
                anchor, last, instructions);
  std::array<void*, kBacktraceFrames> frames{};
  const int count = corvane::host::captureBacktrace(frames.data(), kBacktraceFrames);
  corvane::host::emitBacktrace(quorin::Level::error, "spin", std::span<void* const>(frames.data(), count));
  std::_Exit(137);
}

}  // namespace psx::platform
