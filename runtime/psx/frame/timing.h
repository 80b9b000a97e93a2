#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "runtime/psx/frame/display_field_rate.h"
#include "runtime/psx/frame/emulated_time.h"
#include "runtime/psx/frame/field_cadence.h"
#include "runtime/psx/frame/root_counter.h"

class Core;
class Game;

namespace psx::cd {
class CdController;
}

namespace psx::frame {

struct FieldPosition {
  std::uint64_t field = 0;
  std::uint64_t line = 0;
};

// The machine's clock, one per Game: emulated CPU ticks advanced by executed
// instructions and by delivered display fields. It answers the timers,
// clocks the CD-ROM controller and raises the vertical blank of every whole
// field delivered. Until a Game is wired it runs at the NTSC rate and has no
// devices to service.
class Timing {
 public:
  // Everything the clock's time depends on, at full width.
  struct ClockSnapshot {
    Time now = 0;
    Time boundary = 0;
    Time phaseNumerator = 0;
    Time phaseDenominator = 1;
    // Vsync wait fields in the low half, the step base in the high half.
    std::uint64_t vsyncWait = 0;
  };

  Game* game = nullptr;

  std::uint64_t emulatedCpuTicks() const { return time_.nowTicks(); }
  std::uint64_t displayBoundaryTicks() const { return time_.boundaryTicks(); }
  std::uint64_t instructionTicks() const { return instructionTicks_; }

  // Follows the GPU's video mode at every call.
  DisplayFieldRate displayFieldRate() const;

  // Also services the pad port and the CD-ROM controller at the new time.
  void advanceGuestInstructionTicks(std::uint64_t ticks);
  void serviceCdc();
  // Runs the CD-ROM events due before the limit, each at its own time.
  void serviceDeviceEventsBefore(std::uint64_t limitTicks);
  // Delivers one step of the cadence: device events up to the new boundary,
  // then the boundary, then a vertical blank per whole field completed.
  bool advanceDisplayFields(FieldCadence cadence, std::uint32_t rate);
  std::optional<std::uint64_t> ticksUntilDeviceEvent() const;
  std::uint64_t ticksToNextField() const;
  // What the stock VSync replacement waits for: at least the next field.
  std::uint32_t noteVSyncWait(std::uint32_t target);
  std::uint32_t vsyncWaitFields() const { return vsyncWaitFields_; }
  std::uint64_t hSyncsSinceDisplayBoundary() const;

  FieldPosition displayField() const;

  // The guest's timers 0 to 2, register 0 the count, 1 the mode (reading it
  // clears the reached-target and overflow flags), 2 the target. Timer 0
  // counts the system clock or the dot clock; timer 1 the system clock or
  // horizontal syncs, which it counts from power-on; timer 2 the system
  // clock, whole or by 8. Each raises its interrupt (I_STAT bits 4 to 6) as
  // its mode asks, looked at whenever the clock moves. With synchronisation
  // on, timer 0 follows the horizontal blank and timer 1 the vertical one:
  // mode 0 holds the count during the blank, 1 resets it as the blank
  // begins, 2 does both and counts only inside the blank, 3 holds it until
  // the first blank begins; timer 2's modes 0 and 3 hold it for good.
  static constexpr unsigned kTimers = 3;
  std::uint32_t timerRead(unsigned timer, unsigned reg);
  void timerWrite(unsigned timer, unsigned reg, std::uint32_t value);

  void bindCdcClock(psx::cd::CdController& controller);
  static std::uint64_t readEmulatedCpuTicks(void* timing);

  ClockSnapshot clockSnapshot() const;
  // False, with the reason, for a snapshot no running clock could have made.
  static bool checkClockSnapshot(const ClockSnapshot& snapshot, std::string& error);
  // Refuses, changing nothing, what checkClockSnapshot refuses.
  bool restoreClockSnapshot(const ClockSnapshot& snapshot, std::string& error);

  // The counters a save state carries beside the clock snapshot.
  struct Counters {
    std::uint64_t instructionTicks = 0;
    std::array<RootCounter, kTimers> timers = powerOnTimers();
  };
  Counters counters() const;
  void restoreCounters(const Counters& counters);

 private:
  std::uint32_t rate() const { return displayFieldRate().milliHertz(); }
  std::uint32_t lines() const { return linesPerField(displayFieldRate()); }
  void pollInterruptsIfPending();
  void serviceCdController();
  std::uint64_t addFieldPhase(std::uint32_t fields, std::uint32_t divisor);
  static std::array<RootCounter, kTimers> powerOnTimers();
  // The count of the clock that drives `timer` under `mode`, now or at a
  // time: with synchronisation, the time it may count.
  std::uint64_t timerUnits(unsigned timer, std::uint32_t mode) const;
  std::uint64_t timerUnitsAt(unsigned timer, std::uint32_t mode, Time at) const;
  std::uint64_t sourceUnits(unsigned timer, std::uint32_t mode, Time at) const;
  std::uint64_t dotClockUnits(std::uint64_t ticks) const;
  // Resets the count at each blank that began since it was last looked at,
  // when its mode asks for that.
  void syncTimer(unsigned timer);
  // Raises the interrupts of the timers whose conditions were met.
  void serviceTimers();

  std::uint64_t instructionTicks_ = 0;
  std::array<RootCounter, kTimers> timers_ = powerOnTimers();
  EmulatedTime time_;
  std::uint32_t vsyncWaitFields_ = 0;
  std::uint32_t stepBase_ = 0;
  // The part of a display field delivered but not yet counted, in [0, 1).
  Time phaseNumerator_ = 0;
  Time phaseDenominator_ = 1;
};

}  // namespace psx::frame
