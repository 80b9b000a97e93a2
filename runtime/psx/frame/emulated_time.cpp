/*
 * Keeps the machine's emulated clock and its display field boundary in 2^-32-tick fixed point, and
 * answers field, tick and horizontal-sync questions against them. advanceDisplayFields moves the
 * boundary one cadence step along a grid that nextStep recomputes from the cycle's base, and
 * displayWaitEndTicks previews that same step without changing state. Field lengths come from
 * ceilFieldTime, which rounds an exact integer quotient up once.
 */
#include "runtime/psx/frame/emulated_time.h"

#include <algorithm>

namespace psx::frame {
namespace {

constexpr Time kCpuMilliHertz = Time{kCpuClockHz} * 1000;

// ceil(count x kFieldAt1mHz / over) without forming the product in full:
// count may use all 64 bits, and the fixed-point shift comes last.
Time ceilFieldTime(Time count, Time over) {
  // Splitting the quotient keeps the ceiling exact: scaled = whole x over + rest, so the result is
  // whole x 2^32 plus the rounded-up share of rest.
  const Time scaled = count * kCpuMilliHertz;
  const Time whole = scaled / over;
  const Time rest = scaled % over;
  return (whole << kFractionBits) + (((rest << kFractionBits) + over - 1) / over);
}

// At 59,817 mHz one field is about 566,206.93 ticks, rounded up to a whole time unit.
Time fieldPeriod(std::uint32_t rate) { return ceilFieldTime(1, rate); }

}  // namespace

std::uint64_t displayFieldCpuTicks(std::uint32_t fields, std::uint32_t divisor, std::uint32_t rate) {
  if (fields == 0 || divisor == 0 || rate == 0) return 0;
  return wholeTicks(ceilFieldTime(fields, Time{divisor} * rate));
}

void EmulatedTime::advanceTo(std::uint64_t ticks) { now_ = std::max(now_, ticksToTime(ticks)); }

std::uint32_t EmulatedTime::fieldsSinceBoundary(std::uint32_t rate) const {
  if (rate == 0 || now_ <= boundary_) return 0;
  const Time fields = (now_ - boundary_) / fieldPeriod(rate);
  return fields > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(fields);
}

std::uint64_t EmulatedTime::ticksToNextField(std::uint32_t rate) const {
  if (rate == 0) return 0;
  const Time period = fieldPeriod(rate);
  const Time elapsed = now_ > boundary_ ? now_ - boundary_ : 0;
  // This is the distance to the next grid point strictly after now, so exactly on a point it is a
  // full period. The add below then rounds it up to whole ticks.
  const Time left = (elapsed / period + 1) * period - elapsed;
  return wholeTicks(left + ((Time{1} << kFractionBits) - 1));
}

std::uint64_t hSyncsAt(Time at, std::uint32_t rate, std::uint32_t lines) {
  if (rate == 0 || lines == 0) return 0;
  // Multiplying before dividing floors the exact line count rather than rounding to fields first.
  return static_cast<std::uint64_t>(at * rate * lines / kFieldAt1mHz);
}

std::uint64_t EmulatedTime::hSyncCount(std::uint32_t rate, std::uint32_t lines) const {
  return hSyncsAt(now_, rate, lines);
}

std::uint64_t EmulatedTime::hSyncsSinceBoundary(std::uint32_t rate, std::uint32_t lines) const {
  if (rate == 0 || lines == 0) return 0;
  const auto count = [&](Time at) { return at * rate * lines / kFieldAt1mHz; };
  return static_cast<std::uint64_t>(count(now_) - count(boundary_));
}

EmulatedTime::Step EmulatedTime::nextStep(std::uint32_t fields, std::uint32_t divisor, std::uint32_t rate) const {
  Step step;
  if (cycleStep_ == 0 || fields != cycleFields_ || divisor != cycleDivisor_) {
    // A new cycle starts at the boundary, or, when the CPU already ran past
    // the whole cycle, at the last field boundary that still leaves one
    // cycle to deliver.
    const Time cycle = ceilFieldTime(fields, rate);
    step.base = boundary_;
    // Example with one field per cycle and now 3.5 periods past the boundary: base moves on 2
    // periods, so the new boundary lands 3 periods on, half a period before now.
    if (boundary_ + cycle < now_) {
      const Time period = fieldPeriod(rate);
      step.base += (now_ - boundary_ - cycle) / period * period;
    }
  } else {
    step.base = cycleBase_;
    step.index = cycleStep_;
  }
  // Each boundary is the base plus index+1 parts of the cycle, rounded once. For example, fields 1
  // and divisor 2 give half a field, then one field.
  step.boundary = step.base + ceilFieldTime(Time{fields} * (step.index + 1), Time{divisor} * rate);
  return step;
}

bool EmulatedTime::advanceDisplayFields(std::uint32_t fields, std::uint32_t divisor, std::uint32_t rate) {
  if (fields == 0 || divisor == 0 || rate == 0) return false;
  const Step step = nextStep(fields, divisor, rate);
  cycleBase_ = step.base;
  cycleFields_ = fields;
  cycleDivisor_ = divisor;
  // Setting 0 after the last part makes the next call start a new cycle at the boundary just
  // reached.
  cycleStep_ = step.index + 1 == divisor ? 0 : step.index + 1;
  boundary_ = step.boundary;
  now_ = std::max(now_, boundary_);
  return true;
}

std::optional<std::uint64_t> EmulatedTime::displayWaitEndTicks(std::uint32_t fields, std::uint32_t divisor,
                                                               std::uint32_t rate) const {
  if (fields == 0 || divisor == 0 || rate == 0) return std::nullopt;
  return wholeTicks(nextStep(fields, divisor, rate).boundary);
}

void EmulatedTime::restore(Time now, Time boundary) {
  now_ = now;
  boundary_ = boundary;
  cycleStep_ = 0;
}

}  // namespace psx::frame
