/*
 * Models the CD controller's registers and command pipeline on a CPU-tick clock. Guest writes
 * through an index-selected bank queue parameters and schedule a command; service() then advances
 * time: first the drive event, then owed read completions, then the command's phases (0xFF start,
 * 0 parameter transfer, 1 execute, 2 second response). Responses go into a power-of-two ring whose
 * head is the current one; acknowledging pops it, and a response whose type bits match the IRQ
 * enable latches the IRQ as it becomes current. The native library's shortcuts retire a pending
 * command synchronously. Nothing advances until a tick source is bound.
 */
#include "runtime/psx/cd/cd_controller.h"

#include <algorithm>
#include <cstring>

#include "quorin/log.h"
#include "runtime/psx/cd/bcd.h"
#include "runtime/psx/cd/disc.h"
#include "runtime/psx/cd/disc_toc.h"

namespace psx::cd {
namespace {

const quorin::Channel cdcLog{"cdc"};
const quorin::Channel owedLog{"cdpace"};

// The pipeline: a command starts, each parameter moves, then it executes.
constexpr std::uint64_t kCommandStartTicks = 12'315;
// Per parameter moved. Tracing a three-parameter command: 12,315 to start, 3 × 1,815 for the
// parameters, 8,500 to execute, so it executes 26,260 ticks after it was scheduled; with no
// parameters, 20,815.
constexpr std::uint64_t kParameterTicks = 1'815;
constexpr std::uint64_t kExecuteTicks = 8'500;
// Second-response delays.
constexpr std::uint64_t kShortCompletionTicks = 33'868;
// These are execCommand's return values: the wait from execution to the second response.
constexpr std::uint64_t kIdleCompletionTicks = 5'000;
constexpr std::uint64_t kMotorOnTicks = 3'386'880;
constexpr std::uint64_t kInitTicks = 4'100'000;
constexpr std::uint64_t kReadTocTicks = 30'000'000;
// Signed because the Pause formula adds a scaled, signed LBA to it.
constexpr std::int64_t kPauseBaseTicks = 1'124'584;
// A retirement moves the pipeline at most this many steps.
constexpr int kRetirePasses = 64;

// Seek time: a sector's travel, the floor, spinning up, a long seek, and
// the settling of a stopped head or of a short hop.
constexpr std::uint64_t kCpuTicksPerSecond = 33'868'800;
// 33,868,800 / 324,000 is about 104.5 ticks a sector: a 1,000-sector seek travels 104,533 ticks,
// and anything up to 191 sectors falls under the 20,000 floor.
constexpr std::uint64_t kSeekSectorsPerSecond = 324'000;
constexpr std::uint64_t kMinimumSeekTicks = 20'000;
constexpr std::uint64_t kSpinUpTicks = 33'868'800;
// Seeks of 2,250 sectors or more add the long-seek time and skip both settling cases.
constexpr std::int64_t kLongSeekSectors = 2'250;
constexpr std::uint64_t kLongSeekTicks = 10'160'640;
// Added when the motor spins but no read runs; halved at double speed.
constexpr std::uint64_t kIdleSettleTicks = 2'475'904;
// Added for a 3 to 11 sector hop when neither the long-seek nor the idle-settle case returned
// first; halved at double speed.
constexpr std::uint64_t kShortHopTicks = 1'806'336;

// The second byte of a type-5 response.
constexpr std::uint8_t kErrorNoTable = 0x10;
constexpr std::uint8_t kErrorBadCommand = 0x20;
constexpr std::uint8_t kErrorNoData = 0x80;
constexpr std::uint8_t kErrorSeekFailed = 0x04;

// Only this Test sub-function answers the version bytes; any other falls through to a plain status
// acknowledgement.
constexpr std::uint8_t kTestVersion = 0x20;
constexpr std::uint8_t kVersionBytes[] = {0x94, 0x09, 0x19, 0xC0};
// A licensed Mode 2 data disc.
constexpr std::uint8_t kDiscIdTail[] = {0x00, 0x20, 0x00, 'S', 'C', 'E', 'A'};

// An entry with known false makes every use of that command byte a bad-command error; min and max
// bound the parameter count inclusively.
struct ParameterRange {
  bool known;
  std::uint8_t min;
  std::uint8_t max;
};

// By command byte, 0x00 to 0x1E.
constexpr ParameterRange kParameters[] = {
    {false, 0, 0}, {true, 0, 0}, {true, 3, 3},  {true, 0, 1}, {true, 0, 0},  {true, 0, 0},  {true, 0, 0},
    {true, 0, 0},  {true, 0, 0}, {true, 0, 0},  {true, 0, 0}, {true, 0, 0},  {true, 0, 0},  {true, 2, 2},
    {true, 1, 1},  {true, 0, 0}, {true, 0, 0},  {true, 0, 0}, {true, 1, 1},  {true, 0, 0},  {true, 1, 1},
    {true, 0, 0},  {true, 0, 0}, {false, 0, 0}, {false, 0, 0}, {true, 1, 1}, {true, 0, 0},  {true, 0, 0},
    {true, 0, 0},  {true, 2, 2}, {true, 0, 0},
};

// Bytes past the table are refused as well. Entry 2, for example, accepts exactly three
// parameters, and 0x03 accepts zero or one.
bool accepts(std::uint8_t command, std::uint8_t argCount) {
  if (command >= std::size(kParameters)) return false;
  const ParameterRange& range = kParameters[command];
  return range.known && argCount >= range.min && argCount <= range.max;
}

// BCD minutes, seconds and frames to an LBA, with the pregap removed. Example: 00:02:00 gives (2 ×
// 75) − 150 = 0, and 00:02:10 gives 10.
std::int32_t lbaOfBcd(std::uint8_t minute, std::uint8_t second, std::uint8_t frame) {
  return (static_cast<std::int32_t>(fromBcd(minute)) * 60 + static_cast<std::int32_t>(fromBcd(second))) * 75 +
         static_cast<std::int32_t>(fromBcd(frame)) - kPregapSectors;
}

}  // namespace

// With no disc attached, every read reports failure.
bool CdController::discRawRead(Disc* disc, std::int32_t lba, std::uint8_t* out, std::size_t length) {
  return disc != nullptr && disc->readRaw(lba, out, length);
}

bool CdController::discSubq(Disc* disc, std::int32_t lba, std::uint8_t* out8) {
  return disc != nullptr && disc->subqPosition(lba, out8);
}

// Every member but the hold flag, the disc and the XA stream returns to its default, tick and
// sector bindings included, so those must be bound again after a reset.
void CdController::reset() {
  const bool hold = hold_;
  Disc* const disc = disc_;
  psx::audio::XaStream* const xa = xa_;
  *this = CdController{};
  hold_ = hold;
  disc_ = disc;
  xa_ = xa;
}

// Pairs each member a save state carries with its Saved field, so that
// saving and restoring walk one list.
template <typename Controller, typename State, typename Visit>
void CdController::visitSaved(Controller& controller, State& state, Visit visit) {
  // Controller is const when saving and State const when restoring, so one list serves both
  // directions. A member left off this list is neither saved nor restored; the hold flags, disc
  // and bindings are not on it.
  visit(controller.index_, state.index);
  visit(controller.params_, state.params);
  visit(controller.paramCount_, state.paramCount);
  visit(controller.dataFifo_, state.dataFifo);
  visit(controller.dataLength_, state.dataLength);
  visit(controller.dataRead_, state.dataRead);
  visit(controller.irqEnable_, state.irqEnable);
  visit(controller.status_, state.status);
  visit(controller.headLba_, state.headLba);
  visit(controller.targetLba_, state.targetLba);
  visit(controller.header_, state.header);
  visit(controller.headerValid_, state.headerValid);
  visit(controller.readSincePowerOn_, state.readSincePowerOn);
  visit(controller.mode_, state.mode);
  visit(controller.filterFile_, state.filterFile);
  visit(controller.filterChannel_, state.filterChannel);
  visit(controller.reading_, state.reading);
  visit(controller.firstSector_, state.firstSector);
  visit(controller.dataRequested_, state.dataRequested);
  visit(controller.sectorPending_, state.sectorPending);
  visit(controller.driveArmed_, state.driveArmed);
  visit(controller.driveDeadline_, state.driveDeadline);
  visit(controller.commandPending_, state.commandPending);
  visit(controller.command_, state.command);
  visit(controller.phase_, state.phase);
  visit(controller.transit_, state.transit);
  visit(controller.args_, state.args);
  visit(controller.argCount_, state.argCount);
  visit(controller.commandDeadline_, state.commandDeadline);
  visit(controller.owedCount_, state.owedCount);
  visit(controller.owedDeadlines_, state.owedDeadlines);
  visit(controller.responses_, state.responses);
  visit(controller.head_, state.head);
  visit(controller.tail_, state.tail);
  visit(controller.responseRead_, state.responseRead);
  visit(controller.becameCurrent_, state.becameCurrent);
  visit(controller.irqLatch_, state.irqLatch);
}

CdController::Saved CdController::saved() const {
  Saved out;
  visitSaved(*this, out, [](const auto& member, auto& field) { field = member; });
  return out;
}

void CdController::restore(const Saved& saved) {
  visitSaved(*this, saved, [](auto& member, const auto& field) { member = field; });
}

// Until bound, now() reads 0 and service, serviceCommand and retirePendingCommand do nothing.
void CdController::bindTickSource(void* context, TickSource source) {
  tickContext_ = context;
  tickSource_ = source;
}

void CdController::attach(Disc* disc, psx::audio::XaStream* xa) {
  disc_ = disc;
  xa_ = xa;
}

void CdController::bindSectorSource(RawRead rawRead, Subq subq) {
  rawRead_ = rawRead;
  subq_ = subq;
}

std::uint64_t CdController::now() const { return tickSource_ != nullptr ? tickSource_(tickContext_) : 0; }

// Register 3 sets the top three bits and gives the current response's IRQ type on odd indexes and
// the enable mask on even ones; index 1 with a type-3 response at the head reads 0xE3.
std::uint8_t CdController::read(CdcRegister reg) {
  switch (reg) {
    case CdcRegister::k0: return statusRegister();
    case CdcRegister::k1: return responseByte();
    case CdcRegister::k2: return dataFifoByte();
    case CdcRegister::k3: return static_cast<std::uint8_t>(0xE0 | ((index_ & 1) != 0 ? currentIrqType() : irqEnable_));
  }
  return 0;
}

// Only index 0 or 1 does anything on registers 1 to 3. A command byte at index 0 overwrites any
// pending command, and a parameter past capacity is dropped.
void CdController::write(CdcRegister reg, std::uint8_t value) {
  switch (reg) {
    case CdcRegister::k0: index_ = value & 3; break;
    case CdcRegister::k1:
      if (index_ == 0) scheduleCommand(value);
      break;
    case CdcRegister::k2:
      if (index_ == 0 && paramCount_ < static_cast<std::int32_t>(kParameterCapacity)) {
        params_[paramCount_++] = value;
      } else if (index_ == 1) {
        writeIrqEnable(value);
      }
      break;
    case CdcRegister::k3:
      if (index_ == 0) writeRequestRegister(value);
      if (index_ == 1) acknowledge(value);
      break;
  }
}

// Bits: 0x08 parameter FIFO empty, 0x10 not full, 0x20 unread response bytes, 0x40 requested data
// left, 0x80 busy only until the command executes; a command waiting for its second response reads
// as not busy.
std::uint8_t CdController::statusRegister() const {
  std::uint8_t value = index_ & 3;
  if (paramCount_ == 0) value |= 0x08;
  if (paramCount_ < static_cast<std::int32_t>(kParameterCapacity)) value |= 0x10;
  if (responseRead_ < resultsEntry().length) value |= 0x20;
  if (dataRequested_ && dataRead_ < dataLength_) value |= 0x40;
  if (commandPending_ && (phase_ == 0xFF || phase_ == 0 || phase_ == 1)) value |= 0x80;
  return value;
}

std::uint8_t CdController::responseByte() {
  const Response& entry = resultsEntry();
  // Past the end it reads 0 without advancing. With the ring empty this reads the last
  // acknowledged response.
  if (responseRead_ >= entry.length) return 0;
  return entry.bytes[responseRead_++];
}

// The IRQ latches only when enabling a type bit the head response has that was off before;
// rewriting an enable that already covered it does not latch again.
void CdController::writeIrqEnable(std::uint8_t value) {
  const std::uint8_t old = irqEnable_;
  irqEnable_ = value;
  if (queueEmpty()) return;
  const auto type = static_cast<std::uint8_t>(responses_[head_].type);
  if ((type & old & 0x1F) == 0 && (type & value & 0x1F) != 0) irqLatch_ = true;
}

// Any of the low three bits pops the head response, and the next one, if any, becomes current;
// irqLatch_ is not cleared here. Bit 0x40 empties the parameter FIFO.
void CdController::acknowledge(std::uint8_t value) {
  if ((value & 7) != 0 && !queueEmpty()) {
    // The mask requires kRingEntries to be a power of two.
    head_ = (head_ + 1) & (kRingEntries - 1);
    if (!queueEmpty()) responseBecameCurrent();
  }
  if ((value & 0x40) != 0) paramCount_ = 0;
}

// With the ring full the response is dropped silently. The length is clamped to 0 through
// kResponseBytes and the unused bytes are zeroed. A response queued behind others becomes current
// only when they are acknowledged.
void CdController::raise(CdcResponse type, const std::uint8_t* bytes, std::int32_t length) {
  if (ringFull()) return;
  const bool wasEmpty = queueEmpty();
  Response& entry = responses_[tail_];
  entry.type = type;
  entry.length = std::clamp<std::int32_t>(length, 0, kResponseBytes);
  entry.bytes.fill(0);
  std::copy_n(bytes, entry.length, entry.bytes.begin());
  tail_ = (tail_ + 1) & (kRingEntries - 1);
  if (wasEmpty) responseBecameCurrent();
}

void CdController::raise(CdcResponse type, std::initializer_list<std::uint8_t> bytes) {
  raise(type, bytes.begin(), static_cast<std::int32_t>(bytes.size()));
}

void CdController::raiseError(std::uint8_t statusByte, std::uint8_t code) {
  raise(CdcResponse::kError, {static_cast<std::uint8_t>(statusByte | kStatusError), code});
}

// Resetting the read cursor lets the guest read the new response from its first byte;
// becameCurrent_ is what service() compares to report activity.
void CdController::responseBecameCurrent() {
  responseRead_ = 0;
  ++becameCurrent_;
  if ((static_cast<std::uint8_t>(responses_[head_].type) & irqEnable_ & 0x1F) != 0) irqLatch_ = true;
}

const CdController::Response& CdController::resultsEntry() const {
  // With the ring empty this is the slot before head, the last one popped: head 0 in an 8-entry
  // ring gives slot 7.
  return responses_[queueEmpty() ? (head_ + kRingEntries - 1) & (kRingEntries - 1) : head_];
}

std::uint8_t CdController::currentIrqType() const {
  return queueEmpty() ? 0 : static_cast<std::uint8_t>(responses_[head_].type);
}

// The level of the line, unlike irqLatch_, which records an edge and stays set after
// acknowledgement.
bool CdController::irqLine() const {
  return !queueEmpty() && (static_cast<std::uint8_t>(responses_[head_].type) & irqEnable_ & 0x1F) != 0;
}

// Copies at most max bytes but always consumes every unread byte and returns their count, which
// can exceed what was copied: five unread and max 3 copies three and returns five.
std::int32_t CdController::takeCurrentResponse(std::uint8_t* out, std::int32_t max) {
  const Response& entry = resultsEntry();
  const std::int32_t unread = std::max(entry.length - responseRead_, 0);
  std::copy_n(entry.bytes.begin() + responseRead_, std::clamp(max, 0, unread), out);
  responseRead_ += unread;
  return unread;
}

// The earliest of the drive event, the command deadline and the first owed completion; false when
// none is armed.
bool CdController::nextDeadlineTicks(std::uint64_t& out) const {
  if (!driveArmed_ && !commandPending_ && owedCount_ == 0) return false;
  out = std::min({driveArmed_ ? driveDeadline_ : UINT64_MAX, commandPending_ ? commandDeadline_ : UINT64_MAX,
                  owedCount_ != 0 ? owedDeadlines_[0] : UINT64_MAX});
  return true;
}

// queueEmpty() is evaluated after owed completions are served, so a DataReady raised in this call
// holds back a command's second response. The result tells whether any response became current.
bool CdController::service() {
  if (tickSource_ == nullptr) return false;
  const std::uint64_t before = becameCurrent_;
  serviceDriveEvent();
  serviceReadCompletions();
  actOnPipeline(serviceCommand(queueEmpty()));
  return becameCurrent_ != before;
}

// Refused for a zero count or when the owed list is full, tick source or not. Without a tick
// source, DataReady is raised at once.
bool CdController::postDataReadyAfterRead(std::int32_t firstLba, std::uint32_t count, std::uint8_t mode,
                                          ReadTiming timing) {
  if (count == 0 || owedCount_ >= kOwedCapacity) return false;
  if (tickSource_ == nullptr) {
    if (ringFull()) return false;
    raise(CdcResponse::kDataReady, {status_});
    return true;
  }
  const std::uint64_t at = now();
  // Each deadline starts from the later of now and the last owed one, so completions stay in order
  // and only the first needs checking.
  const std::uint64_t previous = owedCount_ != 0 ? owedDeadlines_[owedCount_ - 1] : at;
  std::uint64_t delay = 0;
  if (timing == ReadTiming::kModelled) {
    const std::uint64_t period = (mode & kModeDoubleSpeed) != 0 ? kDoubleSpeedSectorTicks : kSingleSpeedSectorTicks;
    // seekTime runs before headLba_ moves, so the seek is timed from the old head position. Four
    // sectors at single speed add four sector periods to that seek.
    delay = seekTime(firstLba) + count * period;
  }
  owedDeadlines_[owedCount_++] = std::max(at, previous) + delay;
  // The head ends just past the last sector read, the motor is on and any seek error is cleared.
  headLba_ = firstLba + static_cast<std::int32_t>(count);
  readSincePowerOn_ = true;
  status_ = static_cast<std::uint8_t>((status_ & ~kStatusSeekError) | kStatusMotorOn);
  return true;
}

bool CdController::serviceReadCompletions() {
  // Each DataReady goes only into an empty ring, one per call, and waits while owedHold_ is set.
  if (owedCount_ == 0 || tickSource_ == nullptr || owedHold_ || !queueEmpty()) return false;
  const std::uint64_t at = now();
  if (at < owedDeadlines_[0]) return false;
  raise(CdcResponse::kDataReady, {status_});
  // Shifting down keeps the earliest deadline at index 0.
  std::copy(owedDeadlines_.begin() + 1, owedDeadlines_.begin() + owedCount_, owedDeadlines_.begin());
  --owedCount_;
  quorin::debug(owedLog, "announced owed read completion now={}, {} more owed", at, owedCount_);
  return true;
}

// The pending command is run to its first response; scheduling the new one then replaces it, so
// the old command's second response is never raised.
void CdController::issueCommand(std::uint8_t command) {
  index_ = 0;
  retirePendingCommand(RetireTo::kFirstResponse);
  scheduleCommand(command);
}

void CdController::beginRead(std::int32_t lba) {
  // Unlike issueCommand, this retires the pending command through its second response before the
  // read starts directly at lba, with no Setloc.
  retirePendingCommand(RetireTo::kEnd);
  headLba_ = lba;
  targetLba_ = lba;
  startContinuousRead();
}

// Parameters stay in the FIFO; the pipeline moves them into args_ one step at a time, so argCount_
// starts at zero.
void CdController::scheduleCommand(std::uint8_t command) {
  command_ = command;
  phase_ = 0xFF;
  argCount_ = 0;
  commandPending_ = true;
  commandDeadline_ = now() + kCommandStartTicks;
}

// The caller must ensure at least one parameter is queued.
std::uint8_t CdController::popParameter() {
  const std::uint8_t first = params_[0];
  std::copy(params_.begin() + 1, params_.begin() + paramCount_, params_.begin());
  --paramCount_;
  return first;
}

void CdController::transferNextParameter() {
  if (paramCount_ > 0) {
    transit_ = popParameter();
    phase_ = 0;
    // Deadlines add to the previous deadline, not to now, so a late service catches up several
    // steps in serviceCommand's loop.
    commandDeadline_ += kParameterTicks;
  } else {
    phase_ = 1;
    commandDeadline_ += kExecuteTicks;
  }
}

// 0 nothing to do, 1 execute the command, 2 complete it.
int CdController::serviceCommand(bool queueEmpty) {
  if (!commandPending_ || tickSource_ == nullptr) return 0;
  const std::uint64_t at = now();
  // Phase 1 returns without changing phase; finishCommandExecution then moves it on. Phase 2 waits
  // until the ring is empty, that is until the guest acknowledged the first response. An unknown
  // phase drops the command.
  while (at >= commandDeadline_) {
    switch (phase_) {
      case 0xFF: transferNextParameter(); break;
      case 0:
        if (argCount_ < kParameterCapacity) args_[argCount_++] = transit_;
        transferNextParameter();
        break;
      case 1: return 1;
      case 2:
        if (!queueEmpty) return 0;
        commandPending_ = false;
        commandDeadline_ = 0;
        return 2;
      default:
        commandPending_ = false;
        commandDeadline_ = 0;
        return 0;
    }
  }
  return 0;
}

void CdController::actOnPipeline(int step) {
  // execCommand raises the first response and returns the delay to the second.
  if (step == 1) finishCommandExecution(execCommand(command_));
  if (step == 2) completeCommand();
}

void CdController::finishCommandExecution(std::uint64_t delay) {
  // A zero delay means the command has no second response and ends here.
  if (delay == 0) {
    commandPending_ = false;
    commandDeadline_ = 0;
    return;
  }
  phase_ = 2;
  // Relative to the execute deadline, not to now.
  commandDeadline_ += delay;
}

// Each pass moves one step, as if the guest acknowledged at once, so a
// second response is queued even while the first waits.
void CdController::retirePendingCommand(RetireTo retireTo) {
  // Each pass sets the deadline to now and treats the ring as empty, so one step happens per pass;
  // kFirstResponse stops once the command has executed. The pass limit bounds the loop even if a
  // step never ends the command.
  if (!commandPending_ || tickSource_ == nullptr) return;
  for (int pass = 0; pass < kRetirePasses; ++pass) {
    if (retireTo != RetireTo::kEnd && phase_ == 2) return;
    commandDeadline_ = now();
    actOnPipeline(serviceCommand(true));
    if (!commandPending_) return;
  }
}

void CdController::stopHead() {
  cancelDriveEvent();
  reading_ = false;
  firstSector_ = false;
}

// The head still moves to the target, and status becomes the seek error alone, which also drops
// the motor bit. With the ring full the failure is only logged.
void CdController::failSeek() {
  stopHead();
  sectorPending_ = false;
  headLba_ = targetLba_;
  headerValid_ = false;
  status_ = kStatusSeekError;
  if (ringFull()) {
    quorin::error(cdcLog.name(),
                  "the seek to LBA {} ran off the disc with the response queue full; the guest will not learn it "
                  "failed",
                  targetLba_);
    return;
  }
  raise(CdcResponse::kError, {status_, kErrorSeekFailed});
}

// Returns the ticks until the second response, or 0 for none. A command byte or parameter count
// the table refuses gets a bad-command error and nothing else.
std::uint64_t CdController::execCommand(std::uint8_t command) {
  quorin::debug(cdcLog, "cmd 0x{:02X} args={} [{:02X} {:02X} {:02X}]", command, argCount_, args_[0], args_[1],
                args_[2]);
  if (!accepts(command, argCount_)) {
    raiseError(status_, kErrorBadCommand);
    return 0;
  }
  // Acknowledgements carry this snapshot, the status from before the command acts: Init's
  // acknowledgement still shows the old status although status_ is already motor-on.
  const std::uint8_t s = status_;
  const auto acknowledgeWithStatus = [&] { raise(CdcResponse::kAcknowledge, {s}); };
  switch (static_cast<CdcCommand>(command)) {
    // Setloc only stores the target; it is acknowledged by the plain acknowledgement at the end.
    case CdcCommand::kSetloc: targetLba_ = lbaOfBcd(args_[0], args_[1], args_[2]); break;
    case CdcCommand::kPlay: headerValid_ = false; break;
    case CdcCommand::kForward:
    case CdcCommand::kBackward:
    case CdcCommand::kGetparam:
    case CdcCommand::kReset:
    case CdcCommand::kGetQ: quorin::debug(cdcLog, "UNHANDLED cmd 0x{:02X} -> ack only", command); break;
    // A read is acknowledged and starts at the Setloc target at once; its sectors are announced
    // later, with no second response.
    case CdcCommand::kReadN:
    case CdcCommand::kReadS:
      acknowledgeWithStatus();
      headLba_ = targetLba_;
      startContinuousRead();
      return 0;
    case CdcCommand::kMotorOn:
      // A head that ran off the disc stopped the motor too: it spins up again.
      if ((s & ~kStatusSeekError) != 0) {
        raiseError(s, kErrorBadCommand);
        return 0;
      }
      status_ = kStatusMotorOn;
      acknowledgeWithStatus();
      return kMotorOnTicks;
    case CdcCommand::kStop: {
      // A drive that was spinning or reading takes the shorter completion delay; an idle one takes
      // the idle delay.
      const bool spinning = (s & kStatusMotorOn) != 0 || reading_;
      stopHead();
      status_ = 0;
      headerValid_ = false;
      acknowledgeWithStatus();
      return spinning ? kShortCompletionTicks : kIdleCompletionTicks;
    }
    case CdcCommand::kPause: {
      const bool wasReading = reading_;
      stopHead();
      status_ = s & ~(kStatusReading | kStatusSeeking);
      acknowledgeWithStatus();
      if (!wasReading) return kIdleCompletionTicks;
      // Grows with the head position. At LBA 45,000: 45,000 × 42,596 / 4,500 = 425,960, plus the
      // base gives 1,550,544 ticks at double speed and 3,101,088 at single speed.
      const std::int64_t ticks = kPauseBaseTicks + std::int64_t{headLba_} * 42'596 / 4'500;
      return static_cast<std::uint64_t>((mode_ & kModeDoubleSpeed) != 0 ? ticks : 2 * ticks);
    }
    // Init clears the mode and the Setloc target; its completion moves the head to LBA 0.
    case CdcCommand::kInit:
      stopHead();
      status_ = kStatusMotorOn;
      mode_ = 0;
      targetLba_ = 0;
      acknowledgeWithStatus();
      return kInitTicks;
    case CdcCommand::kSetfilter: setFilter(args_[0], args_[1]); break;
    case CdcCommand::kSetmode: setMode(args_[0]); break;
    case CdcCommand::kGetlocL:
      // GetlocL answers from the latched header, in the acknowledgement alone; without one it
      // answers no-data.
      if (headerValid_) {
        raise(CdcResponse::kAcknowledge, header_.data(), static_cast<std::int32_t>(header_.size()));
      } else {
        raiseError(s, kErrorNoData);
      }
      return 0;
    case CdcCommand::kGetlocP: {
      std::uint8_t position[8];
      if (getlocP(position)) {
        raise(CdcResponse::kAcknowledge, position, sizeof position);
      } else {
        raiseError(status_, kErrorNoData);
      }
      return 0;
    }
    case CdcCommand::kSetSession:
    // Both take a second response; only GetID's carries more than the status byte.
    case CdcCommand::kGetID: acknowledgeWithStatus(); return kShortCompletionTicks;
    case CdcCommand::kGetTN: {
      psx::disc_toc::BcdPair range;
      // No disc or no usable track range answers no-table.
      if (disc_ != nullptr && psx::disc_toc::track_range(*disc_, range)) {
        raise(CdcResponse::kAcknowledge, {s, range.first, range.second});
      } else {
        raiseError(s, kErrorNoTable);
      }
      return 0;
    }
    case CdcCommand::kGetTD: {
      psx::disc_toc::BcdPair start;
      if (disc_ != nullptr && psx::disc_toc::track_start(*disc_, args_[0], start)) {
        raise(CdcResponse::kAcknowledge, {s, start.first, start.second});
      } else {
        raiseError(s, kErrorNoTable);
      }
      return 0;
    }
    case CdcCommand::kSeekL:
    case CdcCommand::kSeekP:
      // SeekP drops the header now; SeekL latches the target's header only at completion.
      if (static_cast<CdcCommand>(command) == CdcCommand::kSeekP) headerValid_ = false;
      acknowledgeWithStatus();
      return seekTime(targetLba_);
    case CdcCommand::kTest:
      if (args_[0] == kTestVersion) {
        raise(CdcResponse::kAcknowledge, kVersionBytes, sizeof kVersionBytes);
        return 0;
      }
      break;
    case CdcCommand::kReadTOC:
      headerValid_ = false;
      acknowledgeWithStatus();
      // Timed as a seek to LBA 0 followed by the long table read.
      return seekTime(0) + kReadTocTicks;
    case CdcCommand::kGetstat:
    case CdcCommand::kMute:
    case CdcCommand::kDemute: break;
  }
  acknowledgeWithStatus();
  return 0;
}

void CdController::completeCommand() {
  // The second response carries status_ as the command left it, unlike the acknowledgement.
  switch (static_cast<CdcCommand>(command_)) {
    case CdcCommand::kSeekL:
    case CdcCommand::kSeekP: {
      status_ = kStatusMotorOn;
      // A data seek ends on the target's header, which GetlocL answers; an
      // audio seek leaves none. Past the end of the disc there is no sector
      // and the seek fails, but at the lead-out's first sector: the drive
      // gets there, landing on the last sector before it, whose header it
      // holds, while the subchannel already reads the lead-out.
      const std::int32_t landing = leadOutStart(targetLba_) ? targetLba_ - 1 : targetLba_;
      std::array<std::uint8_t, 8> header;
      // The head is set to the target only after the landing sector's header was read, even when
      // that sector is the one before the lead-out.
      if (!headerAt(landing, header)) {
        failSeek();
        return;
      }
      headLba_ = targetLba_;
      if (static_cast<CdcCommand>(command_) == CdcCommand::kSeekL) latchHeader(header.data());
      break;
    }
    case CdcCommand::kInit:
      // The head comes to rest at the start of the data track. A drive that
      // has read since power-on reads the header there, which GetlocL answers
      // from now on; one fresh from power-on gives none.
      headLba_ = 0;
      if (readSincePowerOn_) latchHeaderAt(headLba_);
      break;
    case CdcCommand::kGetID: {
      // The ID is eight bytes: the current status, then the seven fixed tail bytes.
      std::uint8_t id[1 + sizeof kDiscIdTail] = {status_};
      std::memcpy(id + 1, kDiscIdTail, sizeof kDiscIdTail);
      raise(CdcResponse::kComplete, id, sizeof id);
      return;
    }
    default: break;
  }
  raise(CdcResponse::kComplete, {status_});
}

// Example: motor on, head at 1,000, target 1,200, reading at single speed: 200 sectors travel
// 20,906 ticks, above the floor, with no settling added. With the motor on, no read and a 5-sector
// hop at double speed: the 20,000 floor plus half the idle settle, 1,257,952.
std::uint64_t CdController::seekTime(std::int32_t target) const {
  const bool motorOn = (status_ & kStatusMotorOn) != 0;
  const bool doubleSpeed = (mode_ & kModeDoubleSpeed) != 0;
  // A stopped motor times the seek from LBA 0 and adds a full spin-up.
  const std::int64_t from = motorOn ? headLba_ : 0;
  const std::int64_t distance = from > target ? from - target : std::int64_t{target} - from;
  std::uint64_t ticks =
      std::max(static_cast<std::uint64_t>(distance) * kCpuTicksPerSecond / kSeekSectorsPerSecond, kMinimumSeekTicks);
  if (!motorOn) ticks += kSpinUpTicks;
  if (distance >= kLongSeekSectors) return ticks + kLongSeekTicks;
  if (motorOn && !reading_) return ticks + (doubleSpeed ? kIdleSettleTicks / 2 : kIdleSettleTicks);
  if (distance >= 3 && distance <= 11) ticks += doubleSpeed ? kShortHopTicks / 2 : kShortHopTicks;
  return ticks;
}

}  // namespace psx::cd
