#pragma once
#include <cstdint>
#include <optional>

namespace psx::frame {

// Emulated time: CPU ticks at 33,868,800 Hz in 32.32 fixed point, 128 bits
// wide so that no run is ever long enough to wrap it.
using Time = unsigned __int128;

inline constexpr std::uint64_t kCpuClockHz = 33'868'800;
inline constexpr unsigned kFractionBits = 32;
// One display field at 1 mHz, in time units; a field at r mHz is kFieldAt1mHz / r.
inline constexpr Time kFieldAt1mHz = Time{kCpuClockHz * 1000} << kFractionBits;

constexpr Time ticksToTime(std::uint64_t ticks) { return Time{ticks} << kFractionBits; }
constexpr std::uint64_t wholeTicks(Time time) { return static_cast<std::uint64_t>(time >> kFractionBits); }

// Horizontal syncs from power-on up to `at` with `lines` lines per field at
// rate mHz; 0 when either is 0.
std::uint64_t hSyncsAt(Time at, std::uint32_t rate, std::uint32_t lines);

// Whole ticks spanned by fields / divisor display fields at rate mHz; 0 when
// any argument is 0.
std::uint64_t displayFieldCpuTicks(std::uint32_t fields, std::uint32_t divisor, std::uint32_t rate);

// The clock's exact arithmetic. Field boundaries lie on a grid computed from
// the start of each cadence cycle, so no rounding accumulates however many
// fields pass. Rates are in millihertz.
class EmulatedTime {
 public:
  void advanceInstructions(std::uint64_t ticks) { now_ += ticksToTime(ticks); }
  // Never moves time backwards; a move drops the fraction.
  void advanceTo(std::uint64_t ticks);

  std::uint64_t nowTicks() const { return wholeTicks(now_); }
  std::uint64_t boundaryTicks() const { return wholeTicks(boundary_); }

  std::uint32_t fieldsSinceBoundary(std::uint32_t rate) const;
  std::uint64_t ticksToNextField(std::uint32_t rate) const;
  std::uint64_t hSyncCount(std::uint32_t rate, std::uint32_t lines) const;
  std::uint64_t hSyncsSinceBoundary(std::uint32_t rate, std::uint32_t lines) const;

  // Moves the boundary on by one step of the cadence {fields, divisor} and
  // now up to it; false (and nothing changes) when an argument is 0.
  bool advanceDisplayFields(std::uint32_t fields, std::uint32_t divisor, std::uint32_t rate);
  // Whole ticks of the boundary that advanceDisplayFields would set.
  std::optional<std::uint64_t> displayWaitEndTicks(std::uint32_t fields, std::uint32_t divisor,
                                                   std::uint32_t rate) const;

  Time now() const { return now_; }
  Time boundary() const { return boundary_; }
  // A restored clock starts a new cadence cycle at its next field.
  void restore(Time now, Time boundary);

 private:
  struct Step {
    Time base = 0;
    std::uint32_t index = 0;
    Time boundary = 0;
  };
  Step nextStep(std::uint32_t fields, std::uint32_t divisor, std::uint32_t rate) const;

  Time now_ = 0;
  Time boundary_ = 0;
  Time cycleBase_ = 0;
  std::uint32_t cycleFields_ = 0;
  std::uint32_t cycleDivisor_ = 0;
  std::uint32_t cycleStep_ = 0;
};

}  // namespace psx::frame
