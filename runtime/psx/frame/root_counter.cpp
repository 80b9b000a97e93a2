#include "runtime/psx/frame/root_counter.h"

namespace psx::frame {
namespace {

struct Progress {
  std::uint16_t value = 0;
  std::uint32_t flags = 0;
};

// Counting `steps` from `from`: with reset at target the count runs 0 to the
// target and back to 0, except that a count already above the target runs on
// to 0xFFFF first.
Progress progress(std::uint16_t from, std::uint64_t steps, std::uint16_t target, bool resetAtTarget) {
  const std::uint64_t top = resetAtTarget && from <= target ? target : 0xFFFF;
  const std::uint64_t periodTop = resetAtTarget ? target : 0xFFFF;
  const std::uint64_t toZero = top - from + 1;
  Progress out;
  out.value = static_cast<std::uint16_t>(steps < toZero ? from + steps : (steps - toZero) % (periodTop + 1));
  const auto reaches = [&](std::uint64_t value) {
    if (value > from && value <= top) return steps >= value - from;
    return value <= periodTop && steps >= toZero + value;
  };
  if (reaches(target)) out.flags |= RootCounter::kReachedTarget;
  if (reaches(0xFFFF)) out.flags |= RootCounter::kReachedMaximum;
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
  mode &= ~(kReachedTarget | kReachedMaximum);
  return value;
}

void RootCounter::writeMode(std::uint32_t value, std::uint64_t unitsBefore, std::uint64_t units) {
  rebase(unitsBefore);
  mode = (mode & (kReachedTarget | kReachedMaximum)) | (value & 0x3FF) | kNoInterruptRequest;
  baseValue = 0;
  baseUnits = units;
}

void RootCounter::writeCount(std::uint16_t value, std::uint64_t units) {
  rebase(units);
  baseValue = value;
}

void RootCounter::writeTarget(std::uint16_t value, std::uint64_t units) {
  rebase(units);
  target = value;
}

}  // namespace psx::frame
