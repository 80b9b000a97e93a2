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

constexpr std::uint32_t kSyncModes = 0x6;
constexpr std::uint32_t kResetAtBlank = 0x2;
constexpr std::uint32_t kCountInBlank = 0x4;
constexpr std::uint32_t kHoldUntilBlank = 0x6;
// The horizontal blank: a line's video clocks outside the display range the
// GPU starts with.
constexpr Time kLineVideoClocks = 3413;
constexpr Time kHBlankVideoClocks = 3413 - 2560;
// Blanks that reset a count, taken at one look: after a long gap the ones
// between the first and the last few each ran the same course from 0.
constexpr Time kResetsPerLook = 4;
// Rounds a time up to its next whole tick.
constexpr Time kTickFraction = (Time{1} << kFractionBits) - 1;

// The blanks a synchronised timer follows, on the grid of CPU time from
// power-on: blank k begins k periods in and lasts `length`.
struct Blanks {
  Time period;
  Time length;

  Time startAtOrBefore(Time at) const { return at / period * period; }
  Time firstStartAfter(Time at) const { return (at / period + 1) * period; }
  Time firstStartFrom(Time at) const { return (at + period - 1) / period * period; }
  Time blankTime(Time at) const {
    const Time k = at / period;
    return k * length + std::min(at - k * period, length);
  }
  Time activeTime(Time at) const { return at - blankTime(at); }
};

Time divideUp(Time a, Time b) { return (a + b - 1) / b; }

// Timer 0 follows the horizontal blank, timer 1 the vertical one: the lines
// of a field the display does not show, at its start. Periods are rounded
// up, so that a blank never begins before the horizontal sync it falls on.
Blanks blanksOf(const Timing& timing, unsigned timer) {
  const DisplayFieldRate rate = timing.displayFieldRate();
  const std::uint32_t lines = linesPerField(rate);
  const Time line = divideUp(kFieldAt1mHz, Time{rate.milliHertz()} * lines);
  if (timer == 0) return {line, line * kHBlankVideoClocks / kLineVideoClocks};
  std::uint32_t shown = 0;
  if (timing.game != nullptr) shown = static_cast<std::uint32_t>(timing.game->core->gpu().displayArea().nominalHeight);
  if (shown == 0 || shown >= lines) shown = 240;
  return {divideUp(kFieldAt1mHz, rate.milliHertz()), line * (lines - shown)};
}

constexpr std::uint32_t kTimerInterrupts = RootCounter::kInterruptAtTarget | RootCounter::kInterruptAtMaximum;

// Whether the blanks reset the timer's count or stop its clock; timer 2
// follows no blank.
bool syncsWithBlanks(unsigned timer, std::uint32_t mode) {
  const std::uint32_t sync = mode & kSyncModes;
  return timer != 2 && (mode & RootCounter::kSyncEnable) != 0 && (sync == kResetAtBlank || sync == kCountInBlank);
}

IrqBit timerInterrupt(unsigned timer) { return static_cast<IrqBit>(static_cast<unsigned>(IrqBit::kTimer0) + timer); }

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
  // Called for every batch of guest instructions; mostly no timer follows
  // the blanks or interrupts, and only the blank bookkeeping moves on.
  bool idle = true;
  for (unsigned timer = 0; timer < kTimers; ++timer) {
    const std::uint32_t mode = timers_[timer].mode;
    idle = idle && !syncsWithBlanks(timer, mode) && (mode & kTimerInterrupts) == 0;
  }
  if (idle) {
    const std::uint64_t now = time_.nowTicks();
    for (RootCounter& counter : timers_) counter.syncedTicks = now;
    return;
  }
  for (unsigned timer = 0; timer < kTimers; ++timer) {
    syncTimer(timer);
    RootCounter& counter = timers_[timer];
    if ((counter.mode & kTimerInterrupts) == 0 || !counter.takeInterrupt(timerUnits(timer, counter.mode))) continue;
    game->core->raiseInterrupt(timerInterrupt(timer));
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

void Timing::syncTimer(unsigned timer) {
  RootCounter& counter = timers_[timer];
  const std::uint64_t from = std::exchange(counter.syncedTicks, time_.nowTicks());
  if (!syncsWithBlanks(timer, counter.mode)) return;
  const Blanks blanks = blanksOf(*this, timer);
  const Time first = blanks.firstStartAfter(ticksToTime(from));
  const Time last = blanks.startAtOrBefore(time_.now());
  if (first > last) return;
  const Time resets = (last - first) / blanks.period + 1;
  for (Time k = 0; k < resets; ++k) {
    if (k == 1 && resets > kResetsPerLook) k = resets - (kResetsPerLook - 1);
    const std::uint64_t units = timerUnitsAt(timer, counter.mode, first + k * blanks.period);
    if (counter.resetAt(units)) game->core->raiseInterrupt(timerInterrupt(timer));
  }
}

// The dot clock is the video clock (11/7 of the CPU's) divided by the
// display's horizontal resolution's divider. A change of resolution moves
// the count along: nothing times a resolution change.
std::uint64_t Timing::dotClockUnits(std::uint64_t ticks) const {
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
  return ticks * 11 / (7 * divider);
}

std::uint64_t Timing::timerUnits(unsigned timer, std::uint32_t mode) const {
  return timerUnitsAt(timer, mode, time_.now());
}

std::uint64_t Timing::timerUnitsAt(unsigned timer, std::uint32_t mode, Time at) const {
  if ((mode & RootCounter::kSyncEnable) != 0) {
    const std::uint32_t sync = mode & kSyncModes;
    if (timer == 2) {
      if (sync == 0 || sync == kHoldUntilBlank) return timers_[2].baseUnits;
    } else if (sync == 0) {
      at = blanksOf(*this, timer).activeTime(at);
    } else if (sync == kCountInBlank) {
      at = blanksOf(*this, timer).blankTime(at);
    } else if (sync == kHoldUntilBlank) {
      at = std::max(at, ticksToTime(timers_[timer].firstBlankTicks));
    }
  }
  return sourceUnits(timer, mode, at);
}

std::uint64_t Timing::sourceUnits(unsigned timer, std::uint32_t mode, Time at) const {
  const std::uint64_t ticks = wholeTicks(at);
  if (timer == 0 && (mode & 0x100) != 0) return dotClockUnits(ticks);
  if (timer == 1 && (mode & 0x100) != 0) return hSyncsAt(at, rate(), lines());
  if (timer == 2 && (mode & 0x200) != 0) return ticks >> 3;
  return ticks;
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
    case 1:
      // A count held until the first blank waits for the next to begin.
      if (timer < 2) {
        counter.firstBlankTicks = wholeTicks(blanksOf(*this, timer).firstStartFrom(time_.now()) + kTickFraction);
      }
      counter.writeMode(value, units, timerUnits(timer, value));
      break;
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
