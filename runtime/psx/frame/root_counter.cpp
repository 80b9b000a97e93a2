/*
 * Computes a timer's count, flags and interrupts in closed form from the clock steps since its
 * base, without stepping through them. The writes and the mode read rebase first, folding the
 * flags met so far into the mode, so a new target, count or mode applies only from then on.
 * takeInterrupt counts condition arrivals between its last look and now.
 */
#include "runtime/psx/frame/root_counter.h"

#include <algorithm>

namespace psx::frame {
namespace {

struct Progress {
  std::uint16_t value = 0;
  std::uint32_t flags = 0;
};

// Counting `steps` from `from`: with reset at target the count runs 0 to the
// target and back to 0, except that a count already above the target runs on
// to 0xFFFF first.
struct Run {
  std::uint16_t from;
  std::uint16_t target;
  bool resetAtTarget;

  // For example, from 5 with target 10 and reset: top is 10, toZero is 6 steps, and each later
  // period is 11 steps long.
  std::uint64_t top() const { return resetAtTarget && from <= target ? target : 0xFFFF; }
  std::uint64_t periodTop() const { return resetAtTarget ? target : 0xFFFF; }
  std::uint64_t toZero() const { return top() - from + 1; }

  // How often the count arrives at `value` within `steps`.
  std::uint64_t arrivals(std::uint64_t steps, std::uint64_t value) const {
    // The first run counts only values above `from`, and later arrivals recur once per period.
    // With from 5, target 10 and 20 steps, steps 5 and 16 reach 10, giving 2.
    std::uint64_t times = value > from && value <= top() && steps >= value - from ? 1 : 0;
    if (value <= periodTop() && steps >= toZero() + value) times += (steps - toZero() - value) / (periodTop() + 1) + 1;
    return times;
  }
};

Progress progress(std::uint16_t from, std::uint64_t steps, std::uint16_t target, bool resetAtTarget) {
  const Run run{from, target, resetAtTarget};
  Progress out;
  out.value = static_cast<std::uint16_t>(steps < run.toZero() ? from + steps
                                                              : (steps - run.toZero()) % (run.periodTop() + 1));
  if (run.arrivals(steps, target) != 0) out.flags |= RootCounter::kReachedTarget;
  if (run.arrivals(steps, 0xFFFF) != 0) out.flags |= RootCounter::kReachedMaximum;
  return out;
}

}  // namespace

std::uint16_t RootCounter::count(std::uint64_t units) const {
  return progress(baseValue, units - baseUnits, target, (mode & kResetAtTarget) != 0).value;
}

void RootCounter::rebase(std::uint64_t units) {
  const Progress now = progress(baseValue, units - baseUnits, target, (mode & kResetAtTarget) != 0);
  mode |= now.flags;
  baseValue = now.value;
  baseUnits = units;
}

std::uint32_t RootCounter::readMode(std::uint64_t units) {
  rebase(units);
  const std::uint32_t value = mode;
  // Because rebase folded them in, the flags report every arrival up to this read and then start
  // over.
  mode &= ~(kReachedTarget | kReachedMaximum);
  return value;
}

void RootCounter::writeMode(std::uint32_t value, std::uint64_t unitsBefore, std::uint64_t units) {
  // The old run is closed on the old clock's count, keeping its flags, before the new clock's
  // count becomes the base.
  rebase(unitsBefore);
  mode = (mode & (kReachedTarget | kReachedMaximum)) | (value & 0x3FF) | kNoInterruptRequest;
  baseValue = 0;
  baseUnits = units;
  interruptUnits = units;
  interrupted = false;
}

bool RootCounter::takeInterrupt(std::uint64_t units) {
  const std::uint32_t conditions = mode & (kInterruptAtTarget | kInterruptAtMaximum);
  // A last look before the base cannot be measured against the base run, so, as with no conditions
  // or nothing new, only the look advances.
  if (conditions == 0 || units <= interruptUnits || interruptUnits < baseUnits) {
    interruptUnits = std::max(interruptUnits, units);
    return false;
  }
  const Run run{baseValue, target, (mode & kResetAtTarget) != 0};
  const auto met = [&](std::uint64_t value) {
    return run.arrivals(units - baseUnits, value) - run.arrivals(interruptUnits - baseUnits, value);
  };
  std::uint64_t times = ((conditions & kInterruptAtTarget) != 0 ? met(target) : 0) +
                        ((conditions & kInterruptAtMaximum) != 0 ? met(0xFFFF) : 0);
  interruptUnits = units;
  if ((mode & kInterruptRepeats) == 0) times = interrupted ? 0 : std::min<std::uint64_t>(times, 1);
  if (times == 0) return false;
  bool raised = true;
  if ((mode & kInterruptToggles) != 0) {
    // Each condition flips bit 10; the interrupt comes as it falls to 0.
    raised = (mode & kNoInterruptRequest) != 0 || times >= 2;
    if ((times & 1) != 0) mode ^= kNoInterruptRequest;
  }
  interrupted = interrupted || raised;
  return raised;
}

bool RootCounter::resetAt(std::uint64_t units) {
  // Interrupts are taken against the old base first; rebasing first would leave the last look
  // behind the new base and drop them.
  const bool raised = takeInterrupt(units);
  rebase(units);
  baseValue = 0;
  return raised;
}

void RootCounter::writeCount(std::uint16_t value, std::uint64_t units) {
  rebase(units);
  baseValue = value;
}

void RootCounter::writeTarget(std::uint16_t value, std::uint64_t units) {
  // Rebasing first measures the run so far against the old target.
  rebase(units);
  target = value;
}

}  // namespace psx::frame
