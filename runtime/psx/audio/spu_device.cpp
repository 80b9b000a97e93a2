/*
 * Gives each machine its own SPU core state and runs that core lazily against the emulated CPU
 * clock. beginField arms a field with its start tick and length. Every register, DMA and read
 * access first calls catchUp, which advances the core to the current CPU tick within the field.
 * finishField runs the remainder and carries any overshoot into the next field. Key-on and key-off
 * writes are tracked in pendingKeys so that writes the core would merge into one sample are split
 * across samples, and saveField/loadField keep this field clock in a state record.
 */
#include "runtime/psx/audio/spu_device.h"

#include <algorithm>
#include <span>

#include "quorin/log.h"
#include "runtime/psx/audio/spu.h"
#include "runtime/psx/audio/xa_stream.h"
#include "runtime/psx/config/device_knobs.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/debug/backtrace.h"
#include "runtime/psx/frame/timing.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/platform/blob.h"

namespace {

const quorin::Channel spuLog{"spu"};

constexpr std::uint32_t kKeyOnLow = 0x188;
constexpr std::uint32_t kKeyOffLow = 0x18C;
// What the core answers when nothing else is known: one sample period.
constexpr std::int32_t kSamplePeriod = 768;

// The core's interrupt line; the GPU core reports its own line through the
// same entry, so only line 9 is ours.
void IRQ_Assert(int line, bool level) {
  if (line != 9) return;
  SpuDevice* device = SpuDevice::current();
  if (device == nullptr || device->machine == nullptr) return;
  psx::audio::spu::raiseIrq(*device->machine, level);
}

// Advances the core; a crossed sample boundary has applied every pending key
// write.
void advance(SpuDevice& device, std::int32_t ticks) {
  // ticksToNextSample is what the core last said remained before its next sample. Running at least
  // that far means a sample was made, and making a sample consumes every pending key write.
  const std::int32_t boundary = device.ticksToNextSample;
  device.ticksToNextSample = SPU_UpdateFromCDC(ticks);
  device.ticksRun += ticks;
  if (ticks >= boundary) device.pendingKeys.fill(0);
}

// The bound device when it is in a field of a wired machine.
SpuDevice* catchUp() {
  SpuDevice* device = SpuDevice::current();
  if (device == nullptr) return nullptr;
  // Null only when nothing is bound. A bound device that is not armed or not wired is returned
  // without running the core.
  if (!device->armed || device->machine == nullptr || device->machine->game == nullptr) return device;
  const std::uint64_t now = device->machine->game->timing().emulatedCpuTicks();
  // Capped so that a clock far ahead (a long native stretch) cannot make one
  // access run the core for seconds.
  const std::int64_t target =
      now <= device->fieldStart
          ? 0
          : static_cast<std::int64_t>(std::min<std::uint64_t>(now - device->fieldStart,
                                                              2 * static_cast<std::uint64_t>(device->fieldLength)));
  // The core only runs forward. Example: fieldStart 1,000, now 1,500 and ticksRun 300 give a
  // target of 500, so 200 ticks run.
  if (target > device->ticksRun) advance(*device, static_cast<std::int32_t>(target - device->ticksRun));
  return device;
}

// The core applies key-on and key-off once per sample and a register write
// replaces a whole half, so a second write to the same half (or a key off
// meeting its own key on) must land in the next sample or the first is lost.
void coalesceKeyWrite(SpuDevice& device, std::uint32_t offset, std::uint16_t value) {
  // Offsets 0x188, 0x18A, 0x18C and 0x18E map to indices 0 to 3. Indices 2 and 3 are the key-off
  // halves matching key-on halves 0 and 1.
  const int index = static_cast<int>(offset - kKeyOnLow) / 2;
  bool conflict = device.pendingKeys[index] != 0;
  // Example: key on 0x0001 at 0x188, then key off 0x0001 at 0x18C. Index 2 meets bit 0 of
  // pendingKeys[0], so the core first runs to its next sample.
  if (index >= 2 && (value & device.pendingKeys[index - 2]) != 0) conflict = true;
  if (conflict) {
    // Zero means no next-sample gap has been reported yet, so a whole sample period is run
    // instead.
    const std::int32_t ticks = device.ticksToNextSample > 0 ? device.ticksToNextSample : kSamplePeriod;
    device.ticksToNextSample = SPU_UpdateFromCDC(ticks);
    // These ticks count as field time, so catchUp and finishField later run that much less.
    device.ticksRun += ticks;
    device.pendingKeys.fill(0);
  }
  device.pendingKeys[index] |= value;
}

void logWrite(SpuDevice& device, std::uint32_t offset, std::uint16_t value) {
  SpuDevice::WriteCounts& w = device.writes;
  ++w.all;
  // These counters only advance here, and write calls this function only while the "spu" channel
  // is enabled.
  if (offset < 0x180) {
    ++w.voice;
    const std::uint32_t voice = offset >> 4;
    switch (offset & 0xF) {
      case 0x4: quorin::debug(spuLog, "[spudbg] V{:02} pitch={:04X}", voice, value); break;
      case 0x6: quorin::debug(spuLog, "[spudbg] V{:02} start={:04X}", voice, value); break;
      case 0x8:
      case 0xA: quorin::debug(spuLog, "[spudbg] V{:02} adsr{}={:04X}", voice, (offset & 0xF) == 0x8 ? 1 : 2, value); break;
      default: break;
    }
  } else if (offset == 0x180 || offset == 0x182) {
    ++w.mainVolume;
  } else if (offset == 0x188 || offset == 0x18A) {
    quorin::debug(spuLog, "[spudbg] KON off={:03X} val={:04X} (writes={}) field+{}", offset, value, w.all,
                  device.ticksRun);
  } else if (offset == 0x18C || offset == 0x18E) {
    ++w.keyOff;
    quorin::debug(spuLog, "[spudbg] KOFF off={:03X} val={:04X} (writes={}) field+{}", offset, value, w.all,
                  device.ticksRun);
  } else if (offset == 0x184 || offset == 0x186 || offset == 0x198 || offset == 0x19A || offset == 0x1A2 ||
             offset >= 0x1C0) {
    quorin::debug(spuLog, "[spudbg] REVERB off={:03X} val={:04X} (writes={})", offset, value, w.all);
  } else if (offset == 0x1AA) {
    quorin::debug(spuLog, "[spudbg] SPUCNT={:04X} enable={} cdaudio={} reverb={} xfermode={} (writes={})", value,
                  value >> 15 & 1, value & 1, value >> 7 & 1, value >> 4 & 3, w.all);
  } else if (offset == 0x1B0 || offset == 0x1B2) {
    ++w.cdVolume;
    quorin::debug(spuLog, "[spudbg] CDVOL off={:03X} val={:04X} (writes={})", offset, value, w.all);
  } else if (offset == 0x1A8) {
    // Logs the first data-port write and then every thousandth one.
    if (w.dataPort++ % 1000 == 0) {
      quorin::debug(spuLog, "[spudbg] SPU DATA-port write #{} (val={:04X})", w.dataPort, value);
    }
  } else if (offset == 0x1A6) {
    device.lastTransferAddress = std::uint32_t{value} * 8;
    quorin::debug(spuLog, "[spudbg] SPU xfer ADDR=0x{:05X}", device.lastTransferAddress);
  }
  if (w.all % 20'000 == 0) {
    quorin::debug(spuLog, "[spudbg] SUMMARY writes={} voice={} koff={} mainvol={} cdvol={}", w.all, w.voice, w.keyOff,
                  w.mainVolume, w.cdVolume);
  }
}

void logBacktrace(std::uint32_t offset, std::uint16_t value) {
  quorin::info("spubt", "off={:03X} val={:04X}", offset, value);
  void* frames[33];
  const int count = corvane::host::captureBacktrace(frames, 33);
  if (count > 1) {
    corvane::host::emitBacktrace(quorin::Level::info, "spubt", std::span<void* const>(frames + 1, count - 1));
  }
  quorin::info("spubt", "----");
}

}  // namespace

SpuDevice::SpuDevice() : backtraceOffset(psx::config::spu_write_backtrace()) {
  SPU_SetIrqAssert(&IRQ_Assert);
  SPU_SetCdAudioSource(&CDC_GetCDAudioSample);
}

void SpuDevice::release() {
  // Only the bound device unbinds, so releasing another machine's device leaves the current
  // binding alone.
  if (current() != this) return;
  SPU_BindState(nullptr);
  machine = nullptr;
}

void SpuDevice::saveField(psx::platform::BlobWriter& out) const {
  // The order must match loadField: four u16 keys, two booleans, a u64 start, then three i32
  // values.
  for (const std::uint16_t keys : pendingKeys) out.u16(keys);
  out.boolean(armed);
  out.boolean(hasPreviousField);
  out.u64(fieldStart);
  out.i32(fieldLength);
  out.i32(ticksRun);
  out.i32(ticksToNextSample);
}

bool SpuDevice::loadField(psx::platform::BlobReader& in, std::string& error) {
  std::array<std::uint16_t, kKeyRegisters> keys{};
  for (std::uint16_t& k : keys) k = in.u16();
  const bool loadedArmed = in.boolean();
  const bool loadedPrevious = in.boolean();
  const std::uint64_t start = in.u64();
  const std::int32_t length = in.i32();
  const std::int32_t run = in.i32();
  const std::int32_t toNext = in.i32();
  // The catch-up step answers 1 to one sample period, 0 before the first.
  if (!in.ok() || length < 0 || run < 0 || toNext < 0 || toNext > kSamplePeriod) {
    error = "veruro.spu section: the SPU's field run does not decode";
    return false;
  }
  pendingKeys = keys;
  armed = loadedArmed;
  hasPreviousField = loadedPrevious;
  fieldStart = start;
  fieldLength = length;
  ticksRun = run;
  ticksToNextSample = toNext;
  return true;
}

namespace psx::audio::spu {

void init() {
  SPU_Init();
  SPU_Power();
}

void write(std::uint32_t address, std::uint16_t value) {
  SpuDevice* device = catchUp();
  // Registers are addressed by the low 10 bits of the address.
  const std::uint32_t offset = address & 0x3FF;
  // Without a bound device the write still reaches the core, but with no logging or key tracking.
  if (device != nullptr) {
    if (spuLog.enabled()) logWrite(*device, offset, value);
    if (device->backtraceOffset == offset) logBacktrace(offset, value);
    // Tracking must come before SPU_Write, so that a conflicting write first lets the core make a
    // sample.
    if (offset >= kKeyOnLow && offset <= kKeyOffLow + 2) coalesceKeyWrite(*device, offset, value);
  }
  SPU_Write(0, offset, value);
}

std::uint16_t read(std::uint32_t address) {
  catchUp();
  return SPU_Read(0, address & 0x3FF);
}

void dmaWrite(const std::uint32_t* words, std::uint32_t count) {
  if (SpuDevice* device = catchUp(); device != nullptr && spuLog.enabled()) {
    ++device->dmaWriteCalls;
    device->dmaWords += count;
    quorin::debug(spuLog, "[spudbg] SPU-RAM DMA write: {} words (call {}, total {} words)", count,
                  device->dmaWriteCalls, device->dmaWords);
  }
  for (std::uint32_t i = 0; i < count; ++i) SPU_WriteDMA(words[i]);
}

std::uint32_t dmaRead(std::uint32_t* words, std::uint32_t count) {
  catchUp();
  for (std::uint32_t i = 0; i < count; ++i) words[i] = SPU_ReadDMA();
  return count;
}

void beginField(std::uint64_t startTick, std::int32_t fieldLength) {
  SpuDevice* device = SpuDevice::current();
  if (device == nullptr) return;
  // Fields chain: the expected start is the last start plus its length, so per-field differences
  // in the caller's ticks do not accumulate. Example: last start 1,000 and length 500 expect
  // 1,500. A startTick of 1,520 keeps 1,500, while 3,000 lies more than 500 away and restarts at
  // 3,000.
  const std::uint64_t expected =
      device->hasPreviousField ? device->fieldStart + static_cast<std::uint64_t>(device->fieldLength) : startTick;
  // Casting the unsigned difference to signed gives a negative drift when startTick lies before
  // expected.
  const std::int64_t drift = static_cast<std::int64_t>(startTick - expected);
  device->fieldStart = drift > fieldLength || drift < -fieldLength ? startTick : expected;
  device->armed = true;
  device->hasPreviousField = true;
  device->fieldLength = fieldLength;
}

std::int32_t finishField(std::int32_t fieldLength) {
  SpuDevice* device = SpuDevice::current();
  if (device == nullptr) return 0;
  if (device->ticksRun < fieldLength) advance(*device, fieldLength - device->ticksRun);
  // The returned overshoot stays in ticksRun as the next field's head start. Example: length 500
  // after 520 ticks run leaves 20, while 480 ticks run first advances 20 more and leaves 0.
  device->ticksRun = std::max(0, device->ticksRun - fieldLength);
  // While disarmed, catchUp stops advancing until beginField arms the next field.
  device->armed = false;
  return device->ticksRun;
}

std::int32_t render(std::int16_t* buffer, std::int32_t maximumFrames) { return SPU_Render(buffer, maximumFrames); }

void raiseIrq(Core& machine, bool level) {
  SpuDevice& device = machine.requireGame().spu();
  const bool was = (device.irqLine >> 9 & 1) != 0;
  device.irqLine = level ? device.irqLine | 1u << 9 : device.irqLine & ~(1u << 9);
  // Edge-triggered: the interrupt is raised only when bit 9 goes from clear to set, not while it
  // stays set.
  if (level && !was) machine.raiseInterrupt(IrqBit::kSpu);
}

}  // namespace psx::audio::spu
