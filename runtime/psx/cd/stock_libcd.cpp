/*
 * Serves the stock libcd entry points natively. bind points each routine address in the library's
 * record at a handler, which reads the guest's argument registers, updates the drive state in Cd
 * and CdController, and answers in v0. A command passes through applyCommand, which publishes the
 * work area, sets the position and starts or stops reads. It then passes through
 * beginStockCommand, which answers the query commands and keeps that answer for sync. Reads either
 * copy sectors into guest RAM at once or run the guest's ready callback: driveFiniteRead loops it
 * straight away, StockLibcd::pumpStream paces it against display fields, and GuestInterruptLibcd
 * leaves it to interrupt delivery. Guest registers are saved around every native run of a callback
 * and restored afterwards.
 */
#include "runtime/psx/cd/stock_libcd.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "quorin/log.h"
#include "runtime/psx/audio/xa_stream.h"
#include "runtime/psx/cd/bcd.h"
#include "runtime/psx/cd/cd.h"
#include "runtime/psx/cd/disc.h"
#include "runtime/psx/cd/disc_toc.h"
#include "runtime/psx/cd/read_completion.h"
#include "runtime/psx/cd/stock_read_landing.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/execution_budget.h"
#include "runtime/psx/cpu/execution_control.h"
#include "runtime/psx/cpu/guest_call.h"
#include "runtime/psx/frame/display_field_rate.h"
#include "runtime/psx/frame/timing.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/hle/platform_hle.h"

namespace psx::cd {
namespace {

const quorin::Channel cdLog{"cd"};
const quorin::Channel cmdLog{"cdcmd"};
const quorin::Channel paceLog{"cdpace"};

// MIPS register numbers in core.gpr: v0, a0 to a3 and ra.
constexpr unsigned kV0 = 2;
constexpr unsigned kA0 = 4;
constexpr unsigned kA1 = 5;
constexpr unsigned kA2 = 6;
constexpr unsigned kA3 = 7;
constexpr unsigned kRa = 31;

// Bounds the ready-callback loop, so a guest that never pauses or stops cannot hold the host here
// forever.
constexpr std::uint32_t kFiniteReadCallLimit = 65'536;
// CdGetSector serves from byte 12 of the raw sector, so the data it hands out begins with the
// header.
constexpr std::int32_t kSectorHeaderOffset = 12;
// Longest name CdSearchFile reads; a longer name is cut off there.
constexpr std::size_t kSearchNameLimit = 79;
// How many leading name bytes the search record keeps.
constexpr std::uint32_t kRecordNameBytes = 16;
// The most ready callbacks one pump runs, however far behind the stream is.
constexpr std::uint32_t kMaxPumpSectors = 3;

using Parameters = std::array<std::uint8_t, 4>;

// The game, its stock CD state and the bound library. library() dereferences libcd, so it needs
// bind to have run first.
struct Library {
  Game& game;
  Cd& cd;
  const StockLibcd& libcd;
};

Library library(Core& core) {
  Game& game = core.requireGame();
  return {game, game.stockCd(), *game.stockCd().libcd};
}

void setV0(Core& core, std::uint32_t value) { core.gpr[kV0] = value; }

// The four parameter bytes the guest left at `address`; zeros for none,
// nothing when they are not guest RAM.
std::optional<Parameters> readParameters(Core& core, std::uint32_t address) {
  Parameters parameters{};
  // Address 0 means the command has no parameters, and it gets four zeros.
  if (address != 0 && !readGuestBuffer(core, address, parameters, "stock CD command parameters")) return std::nullopt;
  return parameters;
}

void writeByte(Core& core, std::uint32_t address, std::uint8_t value) {
  // A work-area field of 0 is not tracked, so the write is skipped.
  if (address != 0) writeGuestBuffer(core, address, std::span(&value, 1), "stock CD work area");
}

void publishStockCommandWorkArea(Core& core, const StockCommandWorkArea& area, const StockCdCommand& command,
                                 const Parameters& parameters) {
  writeByte(core, area.lastCommand, command.command);
  // A command without parameters publishes only its command byte.
  if (command.parameters == 0) return;
  if (command.command == static_cast<std::uint8_t>(CdcCommand::kSetloc) && area.lastPosition != 0) {
    writeGuestBuffer(core, area.lastPosition, parameters, "stock CD work area");
  }
  if (command.command == static_cast<std::uint8_t>(CdcCommand::kSetmode)) writeByte(core, area.mode, parameters[0]);
}

void positionFromParameters(Library& lib, const Parameters& parameters, const char* label) {
  // Turns BCD MSF into an LBA as minute*4500 + second*75 + frame - 150. For example, 00:02:16
  // gives 2*75 + 16 - 150 = 16, and anything before 00:02:00 comes out negative.
  const std::int32_t lba = static_cast<std::int32_t>(fromBcd(parameters[0]) * 4500 + fromBcd(parameters[1]) * 75 +
                                                     fromBcd(parameters[2])) -
                           150;
  // Any buffered sector is dropped, even when the position is then refused.
  lib.cd.forgetSector();
  if (lba < 0) {
    // -1 marks the drive as unpositioned; onRead and onGetSector refuse to serve while the
    // position is negative.
    lib.cd.position = -1;
    quorin::error(cdLog.name(), "{} {:02X}:{:02X}:{:02X} is inside the lead-in; no position set", label, parameters[0],
                  parameters[1], parameters[2]);
    return;
  }
  lib.game.xa().setLoc(lba);
  lib.cd.position = lba;
  quorin::debug(cdLog, "{} {:02X}:{:02X}:{:02X} -> LBA {}", label, parameters[0], parameters[1], parameters[2], lba);
}

// False when the parameters are not guest RAM: the command is refused.
bool applyCommand(Core& core, Library& lib, const StockCdCommand& command) {
  const std::optional<Parameters> read = readParameters(core, command.parameters);
  // Unreadable parameters refuse the command before anything is touched, including the work area.
  if (!read) return false;
  const Parameters& parameters = *read;
  if (cmdLog.enabled()) {
    quorin::debug(cmdLog, "cmd=0x{:02X} param=[{:02X} {:02X} {:02X} {:02X}] mode={} ra=0x{:08X}", command.command,
                  parameters[0], parameters[1], parameters[2], parameters[3], core.gpr[kA3], core.gpr[kRa]);
  }
  publishStockCommandWorkArea(core, lib.libcd.record.workArea, command, parameters);
  const auto code = static_cast<CdcCommand>(command.command);
  // Setloc, or a command that carries a position, repositions before the switch, so a read or seek
  // starts from the new LBA.
  if (code == CdcCommand::kSetloc && command.parameters != 0) {
    positionFromParameters(lib, parameters, "setloc");
  } else if (commandCarriesPosition(command.command) && command.parameters != 0) {
    positionFromParameters(lib, parameters, "implicit setloc");
  }
  switch (code) {
    case CdcCommand::kReadN:
    case CdcCommand::kReadS:
      lib.game.xa().start();
      // The controller begins a read only when a position exists, but streaming is armed either
      // way. Clearing streamStarted makes the next pump take a fresh baseline.
      if (lib.cd.position >= 0) lib.game.cd().beginRead(lib.cd.position);
      lib.cd.streaming = 1;
      lib.cd.streamStarted = false;
      // For a library with no CdRead entry, this runs the ready-callback loop right here, inside
      // the command.
      lib.libcd.readStarted(core);
      break;
    case CdcCommand::kStop:
    case CdcCommand::kPause:
      lib.game.xa().stop();
      // Ends both kinds of read. A Pause or Stop issued from within a ready callback is what lets
      // driveFiniteRead's loop exit.
      lib.cd.finiteReadActive = 0;
      lib.cd.streaming = 0;
      lib.game.cd().issueCommand(command.command);
      break;
    case CdcCommand::kSetfilter: lib.game.cd().setFilter(parameters[0], parameters[1]); break;
    case CdcCommand::kSetmode: lib.game.cd().setMode(parameters[0]); break;
    default: break;
  }
  core.irqStatLatch();
  return true;
}

// Answers whether the command was answered; its answer (zeros for most) is
// published at `result` and kept for sync.
bool beginStockCommand(Core& core, Library& lib, const StockCdCommand& command, std::uint32_t result) {
  // Cleared first, so a sync after a refused or non-query command publishes zeros.
  lib.cd.lastResponse = {};
  lib.cd.lastResponseValid = false;
  CdController& controller = lib.game.cd();
  Cd::StockResponse response;
  bool answered = true;
  // Only GetlocL replaces this reason; the other queries report it when they fail.
  const char* reason = "the disc TOC, track or layout is unavailable";
  psx::disc_toc::BcdPair pair;
  switch (static_cast<CdcCommand>(command.command)) {
    case CdcCommand::kGetlocL:
      answered = controller.getlocL(response.bytes.data());
      reason = "no sector header is latched";
      break;
    case CdcCommand::kGetlocP: answered = controller.getlocP(response.bytes.data()); break;
    case CdcCommand::kGetTN:
      answered = psx::disc_toc::track_range(lib.game.disc(), pair);
      response.bytes = {controller.status(), pair.first, pair.second};
      break;
    case CdcCommand::kGetTD: {
      const std::optional<Parameters> parameters = readParameters(core, command.parameters);
      // GetTD needs a parameter address, and it takes the track number from the first parameter
      // byte.
      answered = command.parameters != 0 && parameters &&
                 psx::disc_toc::track_start(lib.game.disc(), (*parameters)[0], pair);
      response.bytes = {controller.status(), pair.first, pair.second};
      break;
    }
    // Non-query commands publish an all-zero answer and succeed whenever that publish does.
    default: return response.publish(core, result);
  }
  if (!answered) {
    // A refusal still writes zeros, so the guest's result buffer holds no stale bytes.
    Cd::StockResponse{}.publish(core, result);
    quorin::error(cdLog.name(), "stock command 0x{:02X} refused: {}", command.command, reason);
    return false;
  }
  lib.cd.lastResponse = response;
  lib.cd.lastResponseValid = true;
  return response.publish(core, result);
}

bool commandHandler(Core& core, std::uint32_t result) {
  Library lib = library(core);
  const StockCdCommand command{static_cast<std::uint8_t>(core.gpr[kA0]), core.gpr[kA1]};
  // When applyCommand refuses, beginStockCommand never runs and no answer is published.
  return applyCommand(core, lib, command) && beginStockCommand(core, lib, command, result);
}

// onCommand answers 0 on success and 1 on failure, while the control entries answer the opposite.
// onControlFire passes 0 as the result address.
void onCommand(Core& core) { setV0(core, commandHandler(core, core.gpr[kA2]) ? 0 : 1); }
void onControl(Core& core) { setV0(core, commandHandler(core, core.gpr[kA2]) ? 1 : 0); }
void onControlFire(Core& core) { setV0(core, commandHandler(core, 0) ? 1 : 0); }

void onReadSync(Core& core) {
  // The read-sync entry always answers 0 with a zeroed result.
  zeroStockResult(core, core.gpr[kA1]);
  setV0(core, 0);
}

void onSync(Core& core) {
  library(core).cd.lastResponse.publish(core, core.gpr[kA1]);
  // Republishes whatever the last command kept (zeros unless it was an answered query) and answers
  // 2.
  setV0(core, 2);
}

void onRead(Core& core) {
  Library lib = library(core);
  const std::uint32_t count = core.gpr[kA0];
  const std::uint32_t destination = core.gpr[kA1];
  const auto mode = static_cast<std::uint8_t>(core.gpr[kA2]);
  // v0 stays 0 through every failure and becomes 1 only after all sectors are written.
  setV0(core, 0);
  if (lib.cd.position < 0) {
    quorin::error(cdLog.name(), "CdRead({} sectors) with no Setloc; the drive was never positioned", count);
    return;
  }
  const SectorFraming framing = sectorFraming(mode);
  // Computed in 64 bits, so count times the frame size cannot wrap before the fit check.
  const std::uint64_t bytes = std::uint64_t{count} * static_cast<std::uint64_t>(framing.size);
  if (!guestBufferFits(core, destination, bytes)) {
    quorin::error(cdLog.name(), "CdRead({} sectors x {} bytes) into 0x{:08X} runs past guest RAM; nothing read", count,
                  framing.size, destination);
    return;
  }
  const std::int32_t first = lib.cd.position;
  std::array<std::uint8_t, Cd::kRawSectorBytes> sector;
  // An unreadable sector stops the read. The sectors before it stay written, and the position,
  // landing and completion are left untouched.
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::int32_t lba = first + static_cast<std::int32_t>(i);
    if (!lib.game.cd().rawRead(lba, sector.data(), sector.size())) {
      quorin::error(cdLog.name(), "CdRead: LBA {} unreadable at sector {}/{}; {} sector(s) delivered, the rest not written",
                    lba, i, count, i);
      return;
    }
    const std::uint32_t at = destination + i * static_cast<std::uint32_t>(framing.size);
    writeGuestBuffer(core, at, std::span(sector).subspan(framing.offset, static_cast<std::size_t>(framing.size)),
                     "CdRead");
  }
  // The next read continues right after the last sector delivered.
  lib.cd.position = first + static_cast<std::int32_t>(count);
  lib.cd.forgetSector();
  lib.cd.finiteReadActive = 0;
  quorin::debug(cdLog, "CdRead {} sector(s) x {} bytes from LBA {} -> 0x{:08X} (mode 0x{:02X})", count, framing.size,
                first, destination, mode);
  // The 32-bit cast holds because guestBufferFits has already accepted these bytes.
  const StockReadLanding landing{first, count, destination, static_cast<std::uint32_t>(bytes)};
  announceStockReadLanding(core, landing);
  lib.libcd.readLanded(core, landing, mode);
  setV0(core, 1);
}

void onSearchFile(Core& core) {
  Library lib = library(core);
  const std::uint32_t record = core.gpr[kA0];
  const std::uint32_t nameAddress = core.gpr[kA1];
  setV0(core, 0);
  std::string name;
  // The append sits in the increment clause, so the terminating 0 is never added. Each backslash
  // becomes '/'. A name with no terminator within 79 bytes is searched as its first 79.
  for (std::uint8_t byte = 0; name.size() < kSearchNameLimit; name.push_back(byte == '\\' ? '/' : static_cast<char>(byte))) {
    if (!readGuestBuffer(core, nameAddress + static_cast<std::uint32_t>(name.size()), std::span(&byte, 1),
                         "CdSearchFile name")) {
      return;
    }
    if (byte == 0) break;
  }
  const std::optional<DiscFile> file = lib.game.disc().findFile(name);
  if (!file) {
    quorin::error(cdLog.name(), "CdSearchFile: '{}' not found on the disc image", name);
    return;
  }
  // The record takes the absolute MSF, adding back the 150-sector lead-in.
  const Msf at = msfOf(static_cast<std::uint32_t>(file->lba + 150));
  // The record is the MSF, one zero byte, the size in little-endian order, then up to 16 name
  // bytes. Unlisted bytes start at zero, so a shorter name is zero-padded.
  std::array<std::uint8_t, 8 + kRecordNameBytes> bytes{at.minute, at.second, at.frame, 0,
                                                       static_cast<std::uint8_t>(file->size),
                                                       static_cast<std::uint8_t>(file->size >> 8),
                                                       static_cast<std::uint8_t>(file->size >> 16),
                                                       static_cast<std::uint8_t>(file->size >> 24)};
  std::copy_n(name.begin(), std::min<std::size_t>(name.size(), kRecordNameBytes), bytes.begin() + 8);
  if (!writeGuestBuffer(core, record, bytes, "CdSearchFile record")) return;
  // Positioning at the file lets a CdRead follow without a Setloc.
  lib.cd.position = file->lba;
  quorin::debug(cdLog, "CdSearchFile '{}' -> LBA {}, {} bytes", name, file->lba, file->size);
  // Success answers the record's address and failure answers 0.
  setV0(core, record);
}

void onGetSector(Core& core) {
  Library lib = library(core);
  std::uint32_t destination = core.gpr[kA0];
  const std::uint32_t words = core.gpr[kA1];
  // Every early failure answers 1, and v0 becomes 0 only once all words are served.
  setV0(core, 1);
  if (lib.cd.position < 0) {
    quorin::error(cdLog.name(), "CdGetSector(dest=0x{:08X}, {} words) with no Setloc; no sector to serve", destination,
                  words);
    return;
  }
  const std::uint64_t total = std::uint64_t{words} * 4;
  if (!guestBufferFits(core, destination, total)) {
    quorin::error(cdLog.name(), "CdGetSector(dest=0x{:08X}, {} words) runs past guest RAM; nothing served",
                  destination, words);
    return;
  }
  Cd& cd = lib.cd;
  for (std::uint64_t done = 0; done < total;) {
    // An empty buffer is refilled from the current position, and the position then moves on, so
    // consecutive calls walk the disc sector by sector.
    if (cd.sectorCursor >= cd.sectorEnd) {
      if (!lib.game.cd().rawRead(cd.position, cd.sectorBuffer.data(), cd.sectorBuffer.size())) {
        quorin::error(cdLog.name(), "CdGetSector: LBA {} unreadable; {} of {} bytes delivered, rest not written",
                      cd.position, done, total);
        return;
      }
      cd.bufferedLba = cd.position;
      quorin::debug(cdLog, "sector LBA {} header {:02X}:{:02X}:{:02X} mode {:02X}", cd.position, cd.sectorBuffer[12],
                    cd.sectorBuffer[13], cd.sectorBuffer[14], cd.sectorBuffer[15]);
      cd.sectorCursor = kSectorHeaderOffset;
      cd.sectorEnd = static_cast<std::int32_t>(Cd::kRawSectorBytes);
      ++cd.position;
    }
    // Each copy stops at whichever comes first, the request or the sector. For example, 600 words
    // (2400 bytes) from a fresh sector take 2340 bytes, then 60 from the next.
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(total - done, cd.sectorEnd - cd.sectorCursor));
    writeGuestBuffer(core, destination, std::span(cd.sectorBuffer).subspan(cd.sectorCursor, n), "CdGetSector");
    cd.sectorCursor += static_cast<std::int32_t>(n);
    destination += n;
    done += n;
  }
  // Logs the original destination from a0, because destination has moved on.
  quorin::debug(cdLog, "CdGetSector {} words -> 0x{:08X} (sector LBA {}, cursor {}/{})", words, core.gpr[kA0],
                cd.bufferedLba, cd.sectorCursor, cd.sectorEnd);
  setV0(core, 0);
}

// The guest's registers come back after native code ran guest callbacks in
// the middle of a handler.
struct SavedRegisters {
  // Keeps all 32 general registers plus hi and lo.
  explicit SavedRegisters(Core& core) : core(core), gpr(core.gpr), hi(core.hi), lo(core.lo) {}
  void restore() const {
    core.gpr = gpr;
    core.hi = hi;
    core.lo = lo;
  }
  Core& core;
  std::array<std::uint32_t, 32> gpr;
  std::uint32_t hi;
  std::uint32_t lo;
};

// Runs the guest's ready callback sector after sector until the guest
// pauses or stops through the library, or a native read completes.
void driveFiniteRead(Core& core, const StockLibcd& libcd) {
  Cd& cd = core.requireGame().stockCd();
  // Does nothing with no ready slot, or when a dispatch is already running and a callback has
  // re-entered through a command.
  if (libcd.record.readySlot == 0 || cd.readyDispatchBusy != 0) return;
  cd.finiteReadActive = 1;
  cd.readyDispatchBusy = 1;
  const SavedRegisters saved(core);
  std::uint32_t calls = 0;
  // The callback is re-read on each turn, so a guest that uninstalls it (writes 0) also ends the
  // loop.
  while (cd.finiteReadActive != 0 && calls < kFiniteReadCallLimit) {
    const std::uint32_t callback = core.mem_r32(libcd.record.readySlot);
    if (callback == 0) break;
    const psx::cpu::ExecutionResult result = libcd.callReady(core, callback);
    if (!result.returned()) {
      // Registers come back and the busy flag clears before the exit is propagated, so a later
      // read can dispatch again.
      saved.restore();
      cd.readyDispatchBusy = 0;
      psx::cpu::completeOrPropagate(core, result);
      return;
    }
    ++calls;
  }
  saved.restore();
  cd.readyDispatchBusy = 0;
  if (calls >= kFiniteReadCallLimit) {
    quorin::error(cdLog.name(),
                  "stock read did not terminate after {} sectors; the guest never issued Pause/Stop. Read abandoned; "
                  "treat its data as incomplete.",
                  calls);
  } else {
    quorin::debug(cdLog, "stock read complete: {} ready-callback invocation(s)", calls);
  }
}

}  // namespace

// The commands whose parameters applyCommand applies as an implicit Setloc.
bool commandCarriesPosition(std::uint8_t command) {
  switch (static_cast<CdcCommand>(command)) {
    case CdcCommand::kPlay:
    case CdcCommand::kReadN:
    case CdcCommand::kSeekL:
    case CdcCommand::kSeekP:
    case CdcCommand::kReadS: return true;
    default: return false;
  }
}

void zeroStockResult(Core& core, std::uint32_t address) { Cd::StockResponse{}.publish(core, address); }

std::uint32_t streamSectorsDue(const StreamProgress& progress, std::uint32_t sectorsPerSecond,
                               const psx::frame::DisplayFieldRate& rate) {
  if (rate.gpuClockHz == 0) return 0;
  // The sectors the drive should have passed by now. For example, with gpuClockHz 600 and 10
  // clocks per field, 60 fields at 75 per second give 60*75*10/600 = 75.
  const std::uint64_t due = progress.elapsedFields * sectorsPerSecond * rate.gpuClocksPerField / rate.gpuClockHz;
  if (progress.sectorsPassed >= due) return 0;
  // Only the shortfall is returned, capped at 3: 75 due with 70 passed gives 3.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(due - progress.sectorsPassed, kMaxPumpSectors));
}

bool StockLibcd::bind(Game& game) const {
  game.stockLibcd = this;
  game.stockCd().libcd = this;
  // A hold is asked for exactly when a ready slot exists and delivery is not on interrupt, and
  // that same answer is returned.
  const bool hold = record.readySlot != 0 && !deliversOnInterrupt();
  game.cd().setHold(hold);
  PlatformHle& platform = game.platform();
  platform.bindStock(record.read, onRead);
  platform.bindStock(record.readSync, onReadSync);
  platform.bindStock(record.command, onCommand);
  platform.bindStock(record.control, onControl);
  // The alternate control entry shares onControl.
  platform.bindStock(record.controlAlt, onControl);
  platform.bindStock(record.controlFire, onControlFire);
  platform.bindStock(record.sync, onSync);
  platform.bindStock(record.searchFile, onSearchFile);
  platform.bindStock(record.getSector, onGetSector);
  return hold;
}

psx::cpu::ExecutionResult StockLibcd::callReady(Core& core, std::uint32_t callback) const {
  // The ready callback is called with arguments 1 and 0.
  const std::uint32_t arguments[] = {1, 0};
  return psx::cpu::dispatchGuestWithArguments(core, callback, arguments, psx::cpu::ExecutionBudget::currentTurn(core));
}

void StockLibcd::readStarted(Core& core) const {
  if (record.read == 0) driveFiniteRead(core, *this);
}

void StockLibcd::pumpStream(Core& core, std::int64_t fields) const {
  Game& game = core.requireGame();
  Cd& cd = game.stockCd();
  // Nothing happens with no elapsed fields, no stream or no ready slot.
  if (fields <= 0 || cd.streaming == 0 || record.readySlot == 0) return;
  const std::uint32_t callback = core.mem_r32(record.readySlot);
  if (callback == 0) return;
  CdController& controller = game.cd();
  const std::uint64_t field = game.timing().displayField().field;
  // The first pump after a read start records the field and head LBA that progress is measured
  // from.
  if (!cd.streamStarted) {
    cd.streamStartField = field;
    cd.streamStartLba = controller.headLba();
    cd.streamStarted = true;
  }
  const StreamProgress progress{field - cd.streamStartField,
                                static_cast<std::uint32_t>(std::max(controller.headLba() - cd.streamStartLba, 0))};
  // 150 sectors per second at double speed and 75 at single speed.
  const std::uint32_t perSecond = (controller.mode() & CdController::kModeDoubleSpeed) != 0 ? 150 : 75;
  const std::uint32_t due = streamSectorsDue(progress, perSecond, game.timing().displayFieldRate());
  // A stream that has passed nothing still gets one turn, so its first sector is not held back.
  // Any other zero means the drive is ahead.
  std::uint64_t budget = due == 0 && progress.sectorsPassed == 0 ? 1 : due;
  if (budget == 0) {
    quorin::debug(paceLog, "holding: the head passed {} sector(s) in {} field(s) at {}/s; the drive is ahead",
                  progress.sectorsPassed, progress.elapsedFields, perSecond);
    return;
  }
  // Never more turns than fields elapsed.
  budget = std::min<std::uint64_t>(budget, static_cast<std::uint64_t>(fields));
  const SavedRegisters saved(core);
  for (std::uint64_t turn = 0; turn < budget && cd.streaming != 0; ++turn) {
    game.timing().serviceCdc();
    if (controller.currentIrqType() != static_cast<std::uint8_t>(CdcResponse::kDataReady)) {
      // Without a current data-ready, the head moves to the next sector. If there is no next
      // sector, pumping stops; if that sector still raises no data-ready, the turn passes without
      // a callback.
      if (!controller.reachNextSector()) break;
      game.timing().serviceCdc();
      core.irqStatLatch();
      if (controller.currentIrqType() != static_cast<std::uint8_t>(CdcResponse::kDataReady)) continue;
    }
    const psx::cpu::ExecutionResult result = callReady(core, callback);
    if (!result.returned()) {
      saved.restore();
      psx::cpu::completeOrPropagate(core, result);
      return;
    }
  }
  saved.restore();
}

void GuestInterruptLibcd::pumpStream(Core& core, std::int64_t fields) const {
  // Only services the controller; the callback arrives through deliverOnInterrupt instead.
  if (fields > 0 && core.requireGame().stockCd().streaming != 0) core.requireGame().timing().serviceCdc();
}

int GuestInterruptLibcd::deliverOnInterrupt(Core& core) const {
  // 0 when this library does not deliver on interrupt, otherwise deliverReadyCompletion's 1, 2 or
  // 3.
  if (!deliversOnInterrupt()) return 0;
  return deliverReadyCompletion(core, record.readySlot, record.readyArgument);
}

void GuestInterruptLibcd::readLanded(Core& core, const StockReadLanding& landing, std::uint8_t mode) const {
  // A completion is owed only when the record asks for one and delivery happens on interrupt.
  if (record.raisesCompletion == 1 && deliversOnInterrupt()) {
    raiseStockReadCompletion(core, landing.lba, landing.sectors, mode, record.completionTiming);
  }
}

}  // namespace psx::cd
