#include "runtime/psx/frame/timing.h"

#include <algorithm>
#include <utility>

#include "runtime/psx/cd/cd_controller.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/host_turn_clock.h"
#include "runtime/psx/debug/field_digest.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/gpu/gpu_device.h"
#include "runtime/psx/hle/hle.h"
#include "runtime/psx/input/sio0.h"

namespace psx::frame {
namespace {

Time greatestCommonDivisor(Time a, Time b) {
  while (b != 0) a = std::exchange(b, a % b);
  return a;
}

}  // namespace

DisplayFieldRate Timing::displayFieldRate() const {
  if (game == nullptr || !game->core->gpu().displayArea().pal) return kNtscFieldRate;
  return kPalFieldRate;
}

void Timing::advanceGuestInstructionTicks(std::uint64_t ticks) {
  instructionTicks_ += ticks;
  time_.advanceInstructions(ticks);
  if (game == nullptr) return;
  game->sio0().service();
  serviceCdController();
  serviceTimers();
}

void Timing::serviceTimers() {
  if (game == nullptr) return;
  constexpr std::uint32_t kInterrupts = RootCounter::kInterruptAtTarget | RootCounter::kInterruptAtMaximum;
  for (unsigned timer = 0; timer < kTimers; ++timer) {
    RootCounter& counter = timers_[timer];
    if ((counter.mode & kInterrupts) == 0 || !counter.takeInterrupt(timerUnits(timer, counter.mode))) continue;
    game->core->raiseInterrupt(static_cast<IrqBit>(static_cast<unsigned>(IrqBit::kTimer0) + timer));
  }
}

void Timing::serviceCdc() {
  if (game != nullptr) serviceCdController();
}

void Timing::serviceCdController() {
  if (game->cd().service()) game->core->irqStatLatch();
}

void Timing::pollInterruptsIfPending() {
  Core& core = *game->core;
  if (core.irqPendingEnabled() != 0) game->hle().irqPoll(core);
}

void Timing::serviceDeviceEventsBefore(std::uint64_t limitTicks) {
  if (game == nullptr) return;
  pollInterruptsIfPending();
  std::uint64_t deadline = 0;
  if (!game->cd().nextDeadlineTicks(deadline) || deadline >= limitTicks) return;
  time_.advanceTo(deadline);
  for (;;) {
    const std::uint64_t before = time_.nowTicks();
    serviceCdController();
    serviceTimers();
    pollInterruptsIfPending();
    // A deadline that did not move past the tick just serviced would never
    // be reached by advancing to it.
    if (!game->cd().nextDeadlineTicks(deadline) || deadline >= limitTicks || deadline <= before) return;
    time_.advanceTo(deadline);
  }
}

std::uint64_t Timing::addFieldPhase(std::uint32_t fields, std::uint32_t divisor) {
  Time numerator = phaseNumerator_ * divisor + Time{fields} * phaseDenominator_;
  Time denominator = phaseDenominator_ * divisor;
  const Time common = greatestCommonDivisor(numerator, denominator);
  numerator /= common;
  denominator /= common;
  const Time whole = numerator / denominator;
  numerator -= whole * denominator;
  phaseNumerator_ = numerator;
  phaseDenominator_ = numerator == 0 ? 1 : denominator;
  return static_cast<std::uint64_t>(whole);
}

bool Timing::advanceDisplayFields(FieldCadence cadence, std::uint32_t rate) {
  if (rate == 0 || static_cast<std::int32_t>(cadence.fields) <= 0 || static_cast<std::int32_t>(cadence.divisor) <= 0) {
    return false;
  }
  if (const auto end = time_.displayWaitEndTicks(cadence.fields, cadence.divisor, rate)) {
    serviceDeviceEventsBefore(*end);
  }
  if (!time_.advanceDisplayFields(cadence.fields, cadence.divisor, rate)) return false;
  const std::uint64_t completed = addFieldPhase(cadence.fields, cadence.divisor);
  if (game == nullptr) return true;
  Core& core = *game->core;
  core.hostTurnClock().onDisplayField(core);
  game->sio0().service();
  for (std::uint64_t field = 0; field < completed; ++field) {
    // A vertical blank still pending is delivered first, so that two fields
    // never fold into one interrupt.
    if (core.irqPendingEnabled(IrqBit::kVBlank)) game->hle().irqPoll(core);
    core.raiseInterrupt(IrqBit::kVBlank);
  }
  serviceCdController();
  serviceTimers();
  game->fieldDigest().recordField(*game);
  return true;
}

std::optional<std::uint64_t> Timing::ticksUntilDeviceEvent() const {
  std::uint64_t deadline = 0;
  if (game == nullptr || !game->cd().nextDeadlineTicks(deadline)) return std::nullopt;
  const std::uint64_t now = time_.nowTicks();
  return deadline > now ? deadline - now : 0;
}

std::uint64_t Timing::ticksToNextField() const { return time_.ticksToNextField(rate()); }

std::uint32_t Timing::noteVSyncWait(std::uint32_t target) {
  const std::uint64_t next = std::uint64_t{time_.fieldsSinceBoundary(rate())} + 1;
  const std::uint64_t wanted = target >= stepBase_ ? target - stepBase_ : 0;
  vsyncWaitFields_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::max(next, wanted), 0xFFFFFFFFu));
  return vsyncWaitFields_;
}

std::uint64_t Timing::hSyncsSinceDisplayBoundary() const { return time_.hSyncsSinceBoundary(rate(), lines()); }

FieldPosition Timing::displayField() const {
  const std::uint64_t count = time_.hSyncCount(rate(), lines());
  return {count / lines(), count % lines()};
}

std::array<RootCounter, Timing::kTimers> Timing::powerOnTimers() {
  std::array<RootCounter, kTimers> timers{};
  // The titles read timer 1 as a line counter without ever choosing its clock.
  timers[1].mode |= 0x100;
  return timers;
}

// The dot clock is the video clock (11/7 of the CPU's) divided by the
// display's horizontal resolution's divider. A change of resolution moves
// the count along: nothing times a resolution change.
std::uint64_t Timing::dotClockUnits() const {
  std::uint64_t divider = 8;
  if (game != nullptr) {
    switch (game->core->gpu().displayArea().width) {
      case 256: divider = 10; break;
      case 368: divider = 7; break;
      case 512: divider = 5; break;
      case 640: divider = 4; break;
      default: break;
    }
  }
  return time_.nowTicks() * 11 / (7 * divider);
}

std::uint64_t Timing::timerUnits(unsigned timer, std::uint32_t mode) const {
  if (timer == 0 && (mode & 0x100) != 0) return dotClockUnits();
  if (timer == 1 && (mode & 0x100) != 0) return time_.hSyncCount(rate(), lines());
  if (timer == 2) {
    // Synchronisation modes 0 and 3 hold the count where it is.
    const std::uint32_t sync = (mode >> 1) & 3;
    if ((mode & RootCounter::kSyncEnable) != 0 && (sync == 0 || sync == 3)) return timers_[2].baseUnits;
    if ((mode & 0x200) != 0) return time_.nowTicks() >> 3;
  }
  return time_.nowTicks();
}

std::uint32_t Timing::timerRead(unsigned timer, unsigned reg) {
  serviceTimers();
  RootCounter& counter = timers_[timer];
  const std::uint64_t units = timerUnits(timer, counter.mode);
  switch (reg) {
    case 0: return counter.count(units);
    case 1: return counter.readMode(units);
    default: return counter.target;
  }
}

void Timing::timerWrite(unsigned timer, unsigned reg, std::uint32_t value) {
  serviceTimers();
  RootCounter& counter = timers_[timer];
  const std::uint64_t units = timerUnits(timer, counter.mode);
  switch (reg) {
    case 0: counter.writeCount(static_cast<std::uint16_t>(value), units); break;
    case 1: counter.writeMode(value, units, timerUnits(timer, value)); break;
    default: counter.writeTarget(static_cast<std::uint16_t>(value), units); break;
  }
}

void Timing::bindCdcClock(psx::cd::CdController& controller) {
  controller.bindTickSource(this, &Timing::readEmulatedCpuTicks);
}

std::uint64_t Timing::readEmulatedCpuTicks(void* timing) { return static_cast<Timing*>(timing)->emulatedCpuTicks(); }

Timing::ClockSnapshot Timing::clockSnapshot() const {
  return {time_.now(), time_.boundary(), phaseNumerator_, phaseDenominator_,
          std::uint64_t{vsyncWaitFields_} | std::uint64_t{stepBase_} << 32};
}

bool Timing::checkClockSnapshot(const ClockSnapshot& snapshot, std::string& error) {
  if (snapshot.phaseDenominator == 0 || snapshot.phaseNumerator >= snapshot.phaseDenominator) {
    error = "clock snapshot: the field phase is not a fraction in [0, 1)";
    return false;
  }
  if (snapshot.boundary > snapshot.now) {
    error = "clock snapshot: the field boundary lies after the current time";
    return false;
  }
  return true;
}

bool Timing::restoreClockSnapshot(const ClockSnapshot& snapshot, std::string& error) {
  if (!checkClockSnapshot(snapshot, error)) return false;
  time_.restore(snapshot.now, snapshot.boundary);
  phaseNumerator_ = snapshot.phaseNumerator;
  phaseDenominator_ = snapshot.phaseDenominator;
  vsyncWaitFields_ = static_cast<std::uint32_t>(snapshot.vsyncWait);
  stepBase_ = static_cast<std::uint32_t>(snapshot.vsyncWait >> 32);
  return true;
}

Timing::Counters Timing::counters() const { return {instructionTicks_, timers_}; }

void Timing::restoreCounters(const Counters& counters) {
  instructionTicks_ = counters.instructionTicks;
  timers_ = counters.timers;
}

}  // namespace psx::frame
