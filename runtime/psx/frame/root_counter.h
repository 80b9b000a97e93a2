#pragma once
#include <cstdint>

namespace psx::frame {

// One of the console's three 16-bit timers, worked out lazily: its count
// and its reached-target and overflow flags follow from the counts of its
// clock since its base, whenever the guest looks. Which clock drives it is
// the owner's business; every method takes that clock's count now.
struct RootCounter {
  static constexpr std::uint32_t kSyncEnable = 0x001;
  static constexpr std::uint32_t kResetAtTarget = 0x008;
  static constexpr std::uint32_t kInterruptAtTarget = 0x010;
  static constexpr std::uint32_t kInterruptAtMaximum = 0x020;
  static constexpr std::uint32_t kInterruptRepeats = 0x040;
  static constexpr std::uint32_t kInterruptToggles = 0x080;
  static constexpr std::uint32_t kNoInterruptRequest = 0x400;
  static constexpr std::uint32_t kReachedTarget = 0x800;
  static constexpr std::uint32_t kReachedMaximum = 0x1000;

  // Bits 0-9 as written, bit 10 (clear while an interrupt is requested: in
  // toggle mode until the next condition, in pulse mode never long enough
  // to be read), bits 11-12 the flags seen up to the base.
  std::uint32_t mode = kNoInterruptRequest;
  std::uint16_t target = 0;
  std::uint16_t baseValue = 0;
  std::uint64_t baseUnits = 0;
  // The clock count up to which interrupt conditions were looked at, and
  // whether a timer that interrupts once has done so since its mode was
  // written.
  std::uint64_t interruptUnits = 0;
  bool interrupted = false;
  // Synchronisation with the blanks, in CPU ticks: the tick up to which the
  // blanks that reset the count were taken, and the first blank start after
  // a mode write, which a count held until then waits for.
  std::uint64_t syncedTicks = 0;
  std::uint64_t firstBlankTicks = 0;

  std::uint16_t count(std::uint64_t units) const;
  // The mode as read, which clears both flags.
  std::uint32_t readMode(std::uint64_t units);
  // Writing the mode restarts the count from 0 on the clock the new mode
  // chooses, whose count `units` is.
  void writeMode(std::uint32_t value, std::uint64_t unitsBefore, std::uint64_t units);
  void writeCount(std::uint16_t value, std::uint64_t units);
  // The count starts again from 0 at `units`; the flags and interrupts the
  // run up to there met are taken first.
  bool resetAt(std::uint64_t units);
  void writeTarget(std::uint16_t value, std::uint64_t units);
  // Whether the conditions the mode asks for, met between the last look and
  // `units`, raise the timer's interrupt; moves bit 10 as the mode asks.
  // Every register access looks first, at the same count.
  bool takeInterrupt(std::uint64_t units);

 private:
  // Moves the base to `units`, keeping the flags seen on the way.
  void rebase(std::uint64_t units);
};

}  // namespace psx::frame
