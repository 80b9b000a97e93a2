/*
 * Saves, checks and restores the bus-side machine state: the CD controller, the frame clock and
 * root counters, the DMA registers, the BIOS model, and the SIO0 port with the pad's buttons. Each
 * part has three functions. A write function streams fields to a BlobWriter behind the shared
 * kBusLayout byte. A read function decodes them in the same order into a separate structure and
 * checks its counts and cursors. An apply function copies that structure into the live Game. Read
 * only fills its out structure, so the running machine changes only in apply, and each write and
 * its read must list fields in the same order and widths.
 */
#include <fmt/format.h>

#include "runtime/psx/core/core.h"
#include "runtime/psx/frame/timing.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/hle/guest_pointer.h"
#include "runtime/psx/input/pad.h"
#include "runtime/psx/state/machine_sections.h"

namespace psx::state {

namespace {

// Every section in this file starts with this byte, and each read refuses a section whose first
// byte differs from it.
constexpr std::uint8_t kBusLayout = 13;

// The clock keeps 128-bit 32.32 time; its full width is carried, low half
// first, so that a run past 2^32 ticks comes back exactly.
void writeTime(BlobWriter& writer, psx::frame::Time time) {
  writer.u64(static_cast<std::uint64_t>(time));
  writer.u64(static_cast<std::uint64_t>(time >> 64));
}

psx::frame::Time readTime(BlobReader& reader) {
  const psx::frame::Time low = reader.u64();
  // The second u64 is the high half: a stored pair of low 5 and high 1 comes back as 2^64 + 5.
  return low | psx::frame::Time{reader.u64()} << 64;
}

// Lets a fixed-size byte array be passed where the writer takes a span, with its length taken from
// N.
template <std::size_t N>
std::span<const std::uint8_t> bytesOf(const std::array<std::uint8_t, N>& array) {
  return array;
}

// Only these four response kinds pass; any other type byte in a saved ring slot makes checkCdc
// refuse the section.
bool knownResponseType(std::uint8_t type) {
  using psx::cd::CdcResponse;
  return type == static_cast<std::uint8_t>(CdcResponse::kDataReady) ||
         type == static_cast<std::uint8_t>(CdcResponse::kComplete) ||
         type == static_cast<std::uint8_t>(CdcResponse::kAcknowledge) ||
         type == static_cast<std::uint8_t>(CdcResponse::kError);
}

// Every count and cursor the controller indexes its buffers with.
bool checkCdc(const psx::cd::CdController::Saved& cdc, std::string& error) {
  using psx::cd::CdController;
  // True when value lies outside 0..last inclusive, so a count may equal its buffer's capacity but
  // never pass it.
  const auto outside = [](std::int32_t value, std::int32_t last) { return value < 0 || value > last; };
  // Both ring cursors must name one of the kRingEntries slots.
  if (outside(cdc.head, CdController::kRingEntries - 1) || outside(cdc.tail, CdController::kRingEntries - 1)) {
    error = fmt::format("the cdc section carries queue cursors ({},{}) outside the 0..7 ring", cdc.head, cdc.tail);
    return false;
  }
  constexpr auto kParams = static_cast<std::int32_t>(CdController::kParameterCapacity);
  constexpr auto kFifo = static_cast<std::int32_t>(CdController::kDataFifoBytes);
  constexpr auto kResponse = static_cast<std::int32_t>(CdController::kResponseBytes);
  // Counts may equal their capacity, and dataRead may not pass dataLength: with 100 data bytes,
  // read positions 0 through 100 pass and 101 fails.
  if (cdc.index > 3 || outside(cdc.paramCount, kParams) || cdc.argCount > kParams ||
      outside(cdc.dataLength, kFifo) || outside(cdc.dataRead, cdc.dataLength) ||
      outside(cdc.responseRead, kResponse)) {
    error = fmt::format(
        "the cdc section carries a cursor outside its buffer (bank {}, parameters {}, arguments {}, data {} of {}, "
        "response byte {})",
        cdc.index, cdc.paramCount, cdc.argCount, cdc.dataRead, cdc.dataLength, cdc.responseRead);
    return false;
  }
  // The stage is saved as a signed byte, so -1 arrives as 0xFF. Stages 0 to 2 and 0xFF are the
  // only values kept.
  if (cdc.phase > 2 && cdc.phase != 0xFF) {
    error = fmt::format("the cdc section carries command stage {}, which the pipeline does not have",
                        static_cast<std::int8_t>(cdc.phase));
    return false;
  }
  // Every ring slot is checked, whether or not the head and tail cursors reach it.
  for (std::size_t i = 0; i < cdc.responses.size(); ++i) {
    const CdController::Response& response = cdc.responses[i];
    if (!knownResponseType(static_cast<std::uint8_t>(response.type)) || outside(response.length, kResponse)) {
      error = fmt::format("the cdc section's response {} has type {} and {} bytes", i,
                          static_cast<int>(response.type), response.length);
      return false;
    }
  }
  return true;
}

}  // namespace

// Streams the controller's snapshot field by field. readCdcSection must take the fields back in
// this order, with the same widths.
void writeCdcSection(Game& game, BlobWriter& writer) {
  const psx::cd::CdController::Saved cdc = game.cd().saved();
  writer.u8(kBusLayout);
  writer.i32(cdc.index);
  writer.array(bytesOf(cdc.params));
  writer.i32(cdc.paramCount);
  writer.array(bytesOf(cdc.dataFifo));
  writer.i32(cdc.dataLength);
  writer.i32(cdc.dataRead);
  writer.u8(cdc.irqEnable);
  writer.u8(cdc.status);
  // LBAs go out as their unsigned bit pattern and are cast back to signed on read, so negative
  // values survive the round trip.
  writer.u32(static_cast<std::uint32_t>(cdc.headLba));
  writer.u32(static_cast<std::uint32_t>(cdc.targetLba));
  writer.array(bytesOf(cdc.header));
  writer.boolean(cdc.headerValid);
  writer.boolean(cdc.readSincePowerOn);
  writer.u8(cdc.mode);
  writer.u8(cdc.filterFile);
  writer.u8(cdc.filterChannel);
  // reading goes out as a 32-bit 0 or 1, and the read treats any nonzero word as true.
  writer.i32(cdc.reading ? 1 : 0);
  writer.boolean(cdc.firstSector);
  writer.boolean(cdc.dataRequested);
  writer.boolean(cdc.sectorPending);
  writer.boolean(cdc.driveArmed);
  writer.u64(cdc.driveDeadline);
  writer.boolean(cdc.commandPending);
  writer.u8(cdc.command);
  // Written signed, so 0xFF is stored as -1 and the read's cast turns it back into 0xFF.
  writer.i8(static_cast<std::int8_t>(cdc.phase));
  writer.u8(cdc.transit);
  writer.array(bytesOf(cdc.args));
  writer.u8(cdc.argCount);
  writer.u64(cdc.commandDeadline);
  writer.u8(cdc.owedCount);
  writer.array(std::span<const std::uint64_t>(cdc.owedDeadlines));
  writer.i32(cdc.head);
  writer.i32(cdc.tail);
  writer.i32(cdc.responseRead);
  writer.u64(cdc.becameCurrent);
  writer.boolean(cdc.irqLatch);
  // Every ring slot is written, whatever head and tail say, so the section's length never depends
  // on how full the queue is.
  for (const psx::cd::CdController::Response& response : cdc.responses) {
    writer.u8(static_cast<std::uint8_t>(response.type));
    writer.array(bytesOf(response.bytes));
    writer.i32(response.length);
  }
}

// Decodes into out only; nothing reaches the controller until applyCdcSection is called with a
// snapshot that passed here.
bool readCdcSection(BlobReader& reader, psx::cd::CdController::Saved& out, std::string& error) {
  if (!reader.expectLayout("cdc", kBusLayout, error)) return false;
  out.index = static_cast<std::uint8_t>(reader.i32());
  reader.array(std::span<std::uint8_t>(out.params));
  out.paramCount = reader.i32();
  reader.array(std::span<std::uint8_t>(out.dataFifo));
  out.dataLength = reader.i32();
  out.dataRead = reader.i32();
  out.irqEnable = reader.u8();
  out.status = reader.u8();
  out.headLba = static_cast<std::int32_t>(reader.u32());
  out.targetLba = static_cast<std::int32_t>(reader.u32());
  reader.array(std::span<std::uint8_t>(out.header));
  out.headerValid = reader.boolean();
  out.readSincePowerOn = reader.boolean();
  out.mode = reader.u8();
  out.filterFile = reader.u8();
  out.filterChannel = reader.u8();
  out.reading = reader.i32() != 0;
  out.firstSector = reader.boolean();
  out.dataRequested = reader.boolean();
  out.sectorPending = reader.boolean();
  out.driveArmed = reader.boolean();
  out.driveDeadline = reader.u64();
  out.commandPending = reader.boolean();
  out.command = reader.u8();
  out.phase = static_cast<std::uint8_t>(reader.i8());
  out.transit = reader.u8();
  reader.array(std::span<std::uint8_t>(out.args));
  out.argCount = reader.u8();
  out.commandDeadline = reader.u64();
  out.owedCount = reader.u8();
  reader.array(std::span<std::uint64_t>(out.owedDeadlines));
  out.head = reader.i32();
  out.tail = reader.i32();
  out.responseRead = reader.i32();
  out.becameCurrent = reader.u64();
  out.irqLatch = reader.boolean();
  for (psx::cd::CdController::Response& response : out.responses) {
    response.type = static_cast<psx::cd::CdcResponse>(reader.u8());
    reader.array(std::span<std::uint8_t>(response.bytes));
    response.length = reader.i32();
  }
  // A short or failed decode is reported here, before any range check looks at the values.
  if (!reader.decoded("cdc", error)) return false;
  // owedCount is checked on its own against kOwedCapacity; every other count and cursor is left to
  // checkCdc.
  if (out.owedCount > psx::cd::CdController::kOwedCapacity) {
    error = fmt::format("the cdc section owes {} read completions; the model holds {}", out.owedCount,
                        psx::cd::CdController::kOwedCapacity);
    return false;
  }
  return checkCdc(out, error);
}

void applyCdcSection(Game& game, const psx::cd::CdController::Saved& in) { game.cd().restore(in); }

// Writes a zero placeholder and the stamped frame number, then the instruction tick count and each
// root counter's registers and base and interrupt units. Last come the clock's four 128-bit times
// and its 64-bit vsync wait.
void writeTimingSection(Game& game, BlobWriter& writer) {
  const psx::frame::Timing& timing = game.timing();
  const psx::frame::Timing::Counters counters = timing.counters();
  const psx::frame::Timing::ClockSnapshot clock = timing.clockSnapshot();
  writer.u8(kBusLayout);
  // No clock of this machine counts frame ticks: the place is kept, as 0.
  writer.u32(0);
  writer.u32(game.frameNumber);
  writer.u64(counters.instructionTicks);
  for (const psx::frame::RootCounter& timer : counters.timers) {
    writer.u32(timer.mode);
    writer.u16(timer.target);
    writer.u16(timer.baseValue);
    writer.u64(timer.baseUnits);
    writer.u64(timer.interruptUnits);
    // interrupted goes out as one byte, 0 or 1, and the read takes any nonzero byte as true.
    writer.u8(timer.interrupted ? 1 : 0);
    writer.u64(timer.syncedTicks);
    writer.u64(timer.firstBlankTicks);
  }
  writeTime(writer, clock.now);
  writeTime(writer, clock.boundary);
  writeTime(writer, clock.phaseNumerator);
  writeTime(writer, clock.phaseDenominator);
  // vsyncWait is split into two u32s, low half first: a wait of 2^32 + 7 goes out as 7 and then 1.
  writer.u32(static_cast<std::uint32_t>(clock.vsyncWait));
  writer.u32(static_cast<std::uint32_t>(clock.vsyncWait >> 32));
}

bool readTimingSection(BlobReader& reader, TimingSection& out, std::string& error) {
  if (!reader.expectLayout("timing", kBusLayout, error)) return false;
  reader.u32();  // frame ticks, which nothing counts
  out.stampedFrame = reader.u32();
  out.counters.instructionTicks = reader.u64();
  for (psx::frame::RootCounter& timer : out.counters.timers) {
    timer.mode = reader.u32();
    timer.target = reader.u16();
    timer.baseValue = reader.u16();
    timer.baseUnits = reader.u64();
    timer.interruptUnits = reader.u64();
    timer.interrupted = reader.u8() != 0;
    timer.syncedTicks = reader.u64();
    timer.firstBlankTicks = reader.u64();
  }
  out.clock.now = readTime(reader);
  out.clock.boundary = readTime(reader);
  out.clock.phaseNumerator = readTime(reader);
  out.clock.phaseDenominator = readTime(reader);
  const std::uint64_t waitFields = reader.u32();
  out.clock.vsyncWait = waitFields | std::uint64_t{reader.u32()} << 32;
  if (!reader.decoded("timing", error)) return false;
  // This case gets its own message here; the other clock rules are left to
  // Timing::checkClockSnapshot.
  if (out.clock.phaseDenominator == 0) {
    error = "the timing section carries a zero display-phase denominator, which would divide by zero on the next "
            "pacing call";
    return false;
  }
  return psx::frame::Timing::checkClockSnapshot(out.clock, error);
}

// Restores the clock first, then the counters, then the frame number. A refused clock snapshot is
// handed to checkedStateRefused together with the clock's own error text.
void applyTimingSection(Game& game, const TimingSection& in) {
  std::string error;
  if (!game.timing().restoreClockSnapshot(in.clock, error)) checkedStateRefused("the clock", error);
  game.timing().restoreCounters(in.counters);
  game.frameNumber = in.stampedFrame;
}

// Writes each channel's madr, bcr and chcr, then the MDEC transfer progress, the SPU transfer
// address, dpcr, dicr and owed, in the order readDmaSection expects.
void writeDmaSection(Game& game, BlobWriter& writer) {
  const psx::dma::DmaRegisters& dma = game.core->dma;
  writer.u8(kBusLayout);
  for (const psx::dma::ChannelRegisters& channel : dma.channels) {
    writer.u32(channel.madr);
    writer.u32(channel.bcr);
    writer.u32(channel.chcr);
  }
  writer.u32(dma.mdecInNext);
  writer.i32(dma.mdecInRemaining);
  writer.u32(dma.mdecOutNext);
  writer.i32(dma.mdecOutRemaining);
  writer.u32(dma.spuTransferAddress);
  writer.u32(dma.dpcr);
  writer.u32(dma.dicr);
  writer.u32(dma.owed);
}

// No range check is made: every DMA field is kept as decoded, and only a short or failed decode
// fails.
bool readDmaSection(BlobReader& reader, psx::dma::DmaRegisters& out, std::string& error) {
  if (!reader.expectLayout("dma", kBusLayout, error)) return false;
  for (psx::dma::ChannelRegisters& channel : out.channels) {
    channel.madr = reader.u32();
    channel.bcr = reader.u32();
    channel.chcr = reader.u32();
  }
  out.mdecInNext = reader.u32();
  out.mdecInRemaining = reader.i32();
  out.mdecOutNext = reader.u32();
  out.mdecOutRemaining = reader.i32();
  out.spuTransferAddress = reader.u32();
  out.dpcr = reader.u32();
  out.dicr = reader.u32();
  out.owed = reader.u32();
  return reader.decoded("dma", error);
}

void applyDmaSection(Game& game, const psx::dma::DmaRegisters& in) {
  Core& core = *game.core;
  // The MDEC pump's report flag and deferral count are not in the section, so they restart at
  // false and 0 after every load.
  core.dma = in;
  core.mdecPumpReported = false;
  core.mdecPumpDeferral = 0;
}

// Flags the model keeps as unsigned words are written as signed 32-bit values and cast back on
// read.
void writeHleSection(Game& game, BlobWriter& writer) {
  const Hle& hle = game.hle();
  writer.u8(kBusLayout);
  for (const Hle::EventSlot& slot : hle.events) {
    writer.i32(static_cast<std::int32_t>(slot.used));
    writer.i32(static_cast<std::int32_t>(slot.enabled));
    writer.i32(static_cast<std::int32_t>(slot.ready));
    writer.u32(slot.eventClass);
    writer.u32(slot.spec);
    writer.u32(slot.mode);
    writer.u32(slot.handler);
  }
  writer.u32(game.iStat);
  writer.u32(game.iMask);
  writer.i32(hle.chainCount);
  // All chain slots are written, not just chainCount of them, so the section's size stays fixed.
  writer.array(std::span<const std::uint32_t>(hle.chainElements));
  writer.array(std::span<const std::uint32_t>(hle.chainPriorities));
  writer.i32(static_cast<std::int32_t>(hle.nested));
  writer.i32(static_cast<std::int32_t>(hle.delivering));
  writer.u32(hle.customExit);
  // Nonzero while interrupt delivery is held off.
  writer.i32(hle.interruptsEnabled == 0 ? 1 : 0);
  writer.u32(hle.heapBase);
  writer.u32(hle.heapSize);
  writer.i32(static_cast<std::int32_t>(hle.heapInitialised));
  writer.i32(hle.heapBlockCount);
  // Every heap block slot goes out, whatever heapBlockCount is.
  for (const Hle::HeapBlock& block : hle.heapBlocks) {
    writer.u32(block.address);
    writer.u32(block.size);
    writer.i32(static_cast<std::int32_t>(block.used));
  }
  writer.i32(static_cast<std::int32_t>(hle.workAreaInitialised));
  // The pad flags shrink to booleans here. applyHleSection turns them back into 1 or 0, so any
  // other nonzero value returns as 1.
  writer.boolean(hle.padInitialised != 0);
  writer.boolean(hle.padStarted != 0);
  writer.i32(hle.deviceCount);
  for (const GuestSpan& buffer : hle.padBuffers) {
    writer.u32(buffer.address);
    writer.u32(buffer.size);
  }
}

// Decodes into out. The three counts and the pad buffers are checked only once the whole section
// has decoded.
bool readHleSection(BlobReader& reader, HleSection& out, std::string& error) {
  if (!reader.expectLayout("hle", kBusLayout, error)) return false;
  for (Hle::EventSlot& slot : out.events) {
    slot.used = static_cast<std::uint32_t>(reader.i32());
    slot.enabled = static_cast<std::uint32_t>(reader.i32());
    slot.ready = static_cast<std::uint32_t>(reader.i32());
    slot.eventClass = reader.u32();
    slot.spec = reader.u32();
    slot.mode = reader.u32();
    slot.handler = reader.u32();
  }
  out.iStat = reader.u32();
  out.iMask = reader.u32();
  out.chainCount = reader.i32();
  reader.array(std::span<std::uint32_t>(out.chainElements));
  reader.array(std::span<std::uint32_t>(out.chainPriorities));
  out.nested = reader.i32();
  out.delivering = reader.i32();
  out.customExit = reader.u32();
  // This is the held-off flag written in place of interruptsEnabled; applyHleSection inverts it
  // back.
  out.criticalSection = reader.i32();
  out.heapBase = reader.u32();
  out.heapSize = reader.u32();
  out.heapInitialised = reader.i32();
  out.heapBlockCount = reader.i32();
  for (Hle::HeapBlock& block : out.heapBlocks) {
    block.address = reader.u32();
    block.size = reader.u32();
    block.used = static_cast<std::uint32_t>(reader.i32());
  }
  out.workAreaInitialised = reader.i32();
  out.padInitialised = reader.boolean();
  out.padStarted = reader.boolean();
  out.deviceCount = reader.i32();
  for (GuestSpan& buffer : out.padBuffers) {
    buffer.address = reader.u32();
    buffer.size = reader.u32();
  }
  if (!reader.decoded("hle", error)) return false;
  // Compared unsigned: a negative count is as far out as a large one.
  if (static_cast<std::uint32_t>(out.chainCount) > Hle::kChainMax) {
    error = fmt::format("the hle section carries {} registered interrupt elements, outside 0..8", out.chainCount);
    return false;
  }
  if (static_cast<std::uint32_t>(out.heapBlockCount) > Hle::kHeapBlocks) {
    error = fmt::format("the hle section carries {} heap blocks, outside 0..4096", out.heapBlockCount);
    return false;
  }
  if (static_cast<std::uint32_t>(out.deviceCount) > Hle::kDevices) {
    error = fmt::format("the hle section carries {} device table entries, outside 0..{}", out.deviceCount,
                        Hle::kDevices);
    return false;
  }
  // Every field writes into them: one outside guest memory is refused here,
  // as InitPad refuses it.
  for (const GuestSpan& buffer : out.padBuffers) {
    // A buffer at address 0 passes whatever its size. Any other buffer must be at most
    // kPadRecordBytes long and pass reachable.
    if (buffer.address == 0 || (buffer.size <= Hle::kPadRecordBytes && psx::hle::reachable(buffer))) continue;
    error = fmt::format("the hle section carries a pad buffer of {} bytes at 0x{:08X}, outside guest memory",
                        buffer.size, buffer.address);
    return false;
  }
  return true;
}

// Copies the checked section into the live model. interruptsEnabled comes back as 1 only when the
// saved held-off flag was 0. So a machine saved with interruptsEnabled 0 loads with 0, and one
// saved with any nonzero value loads with 1.
void applyHleSection(Game& game, const HleSection& in) {
  Hle& hle = game.hle();
  hle.events = in.events;
  game.iStat = in.iStat;
  game.iMask = in.iMask;
  hle.chainCount = in.chainCount;
  hle.chainElements = in.chainElements;
  hle.chainPriorities = in.chainPriorities;
  hle.nested = static_cast<std::uint32_t>(in.nested);
  hle.delivering = static_cast<std::uint32_t>(in.delivering);
  hle.customExit = in.customExit;
  hle.interruptsEnabled = in.criticalSection == 0 ? 1 : 0;
  hle.heapBase = in.heapBase;
  hle.heapSize = in.heapSize;
  hle.heapInitialised = static_cast<std::uint32_t>(in.heapInitialised);
  hle.heapBlockCount = in.heapBlockCount;
  hle.heapBlocks = in.heapBlocks;
  hle.workAreaInitialised = static_cast<std::uint32_t>(in.workAreaInitialised);
  hle.padInitialised = in.padInitialised ? 1 : 0;
  hle.padStarted = in.padStarted ? 1 : 0;
  hle.deviceCount = in.deviceCount;
  hle.padBuffers = in.padBuffers;
}

// Writes the port's mode, control and baud registers, its reply and transfer position, its
// interrupt flag and three deadlines, and last the pad's port-one button mask.
void writeSioSection(Game& game, BlobWriter& writer) {
  const Sio0::State& port = game.sio0().state();
  writer.u8(kBusLayout);
  writer.u16(port.mode);
  writer.u16(port.control);
  writer.u16(port.baud);
  writer.i32(port.reply);
  writer.i32(port.position);
  writer.boolean(port.interrupt);
  writer.u64(port.replyReadyAt);
  writer.u64(port.ackDueAt);
  writer.u64(port.ackLowUntil);
  // The button mask comes from the pad, not the port, and travels in this section so one load
  // restores both.
  writer.u16(game.pad().portOneMask());
}

// No range check is made: reply, position and the deadlines are kept as decoded.
bool readSioSection(BlobReader& reader, SioSection& out, std::string& error) {
  if (!reader.expectLayout("sio", kBusLayout, error)) return false;
  out.port.mode = reader.u16();
  out.port.control = reader.u16();
  out.port.baud = reader.u16();
  out.port.reply = reader.i32();
  out.port.position = reader.i32();
  out.port.interrupt = reader.boolean();
  out.port.replyReadyAt = reader.u64();
  out.port.ackDueAt = reader.u64();
  out.port.ackLowUntil = reader.u64();
  out.buttons = reader.u16();
  return reader.decoded("sio", error);
}

// The port state is replaced whole, and then the pad's buttons are restored from the same section.
void applySioSection(Game& game, const SioSection& in) {
  game.sio0().state() = in.port;
  game.pad().restoreButtons(in.buttons);
}

}  // namespace psx::state
