/*
 * Sound processor register window, transfer port, block binding and the two callbacks to the
 * owner. SPU_Write masks an address to a 10-bit offset and keeps the raw halfword in Regs. Voice
 * offsets below 0x180 then go to writeVoice and the rest to writeGlobal, which turn each register
 * into the engine's fields. SPU_Read answers most offsets from Regs, but the envelope level, loop
 * address, block ends, sweep currents and status come from engine fields. Each sound RAM access
 * made through the port goes through transfer, and every entry point works on the block spu_cur
 * names.
 */
#include "devices/spu/spu.h"

#include <bit>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "devices/spu/spu_engine.h"
#include "devices/spu/spu_state.h"

namespace {

// This block is bound whenever a caller binds null, and SPU_FreeState never deletes it.
SPU_State spu_default_state;
SPU_State* spu_cur = &spu_default_state;
SPU_IrqAssertFn spu_irq_assert = nullptr;
SPU_CdAudioSampleFn spu_cd_source = nullptr;

constexpr int kSpuIrqLine = 9;

// Read once: the trace asks at every CD volume write.
bool cdVolumeTraceOn() {
  // Only whether the variable exists is tested, so even an empty value turns the trace on.
  static const bool on = std::getenv("CORVANE_CDVOL_DBG") != nullptr;
  return on;
}

// One register of a pair that makes a 32-bit field; the high register of a
// pair of voice bits holds only 8 (voices 16 to 23).
void writeHalf(std::uint32_t& word, bool high, std::uint16_t value, std::uint16_t highBits = 0xFFFF) {
  if (high) {
    word = (word & 0xFFFF) | static_cast<std::uint32_t>(value & highBits) << 16;
  } else {
    word = (word & 0xFFFF0000u) | value;
  }
}

constexpr std::uint16_t kVoiceBitsHigh = 0xFF;

// A null `value` makes this a read, and anything else a write. The address is tested both before
// and after RWAddr moves, so an IRQ address one halfword past the access also latches. RWAddr
// wraps to 0 at the end of sound RAM.
std::uint16_t transfer(SPU_State& s, const std::uint16_t* value) {
  SPU_IrqTest(s, s.RWAddr);
  if (value) s.SPURAM[s.RWAddr] = *value;
  const std::uint16_t halfword = s.SPURAM[s.RWAddr];
  s.RWAddr = (s.RWAddr + 1) & kSpuRamMask;
  SPU_IrqTest(s, s.RWAddr);
  return halfword;
}

void writeVoice(SPU_State& s, std::uint32_t offset, std::uint16_t value) {
  // Each voice takes 16 bytes, so offset 0x46 is voice 4's StartAddr; offsets below 0x180 reach
  // voices 0 to 23.
  SPU_Voice& voice = s.Voices[offset >> 4];
  switch (offset & 0xF) {
    case 0x0:
    case 0x2: voice.Sweep[(offset & 2) >> 1].Control = value; break;
    case 0x4: voice.Pitch = value; break;
    // Addresses in 8-byte units become halfword indices: a value of 0x100 gives halfword 0x400.
    case 0x6: voice.StartAddr = static_cast<std::uint32_t>(value) << 2; break;
    case 0x8:
    case 0xA:
      // A write to either half updates one half of ADSRControl, and then the envelope fields are
      // derived again from the whole word.
      writeHalf(voice.ADSRControl, (offset & 2) != 0, value);
      SPU_DeriveEnvelope(voice);
      break;
    case 0xC: voice.ADSR.EnvLevel = static_cast<std::int16_t>(value); break;
    case 0xE:
      voice.LoopAddr = static_cast<std::uint32_t>(value) << 2;
      voice.IgnoreSampLA = true;
      break;
  }
}

void writeGlobal(SPU_State& s, std::uint32_t offset, std::uint16_t value) {
  const bool high = (offset & 2) != 0;
  const unsigned side = high ? 1 : 0;
  switch (offset) {
    case 0x180:
    case 0x182: s.GlobalSweep[side].Control = value; break;
    case 0x184:
    case 0x186: s.ReverbVol[side] = static_cast<std::int16_t>(value); break;
    case 0x188:
    case 0x18A: writeHalf(s.VoiceOn, high, value, kVoiceBitsHigh); break;
    case 0x18C:
    case 0x18E: writeHalf(s.VoiceOff, high, value, kVoiceBitsHigh); break;
    case 0x190:
    case 0x192: writeHalf(s.FM_Mode, high, value, kVoiceBitsHigh); break;
    case 0x194:
    case 0x196: writeHalf(s.Noise_Mode, high, value, kVoiceBitsHigh); break;
    case 0x198:
    case 0x19A: writeHalf(s.Reverb_Mode, high, value, kVoiceBitsHigh); break;
    case 0x19C:
    case 0x19E: writeHalf(s.BlockEnd, high, value); break;
    // Setting the position along with the work area makes the reverb start again at the area's
    // start.
    case 0x1A2: s.ReverbWA = s.ReverbCur = static_cast<std::uint32_t>(value) << 2; break;
    case 0x1A4:
      s.IRQAddr = static_cast<std::uint32_t>(value) << 2;
      // The test runs right away, so an IRQ address set equal to RWAddr latches at once when the
      // interrupt is enabled.
      SPU_IrqTest(s, s.RWAddr);
      break;
    case 0x1A6:
      s.RWAddr = static_cast<std::uint32_t>(value) << 2;
      SPU_IrqTest(s, s.RWAddr);
      break;
    case 0x1A8: transfer(s, &value); break;
    case 0x1AA:
      s.SPUControl = value;
      // Clearing the enable bit drops the latch and the line. The test that follows sees the new
      // control value, so re-enabling while RWAddr equals IRQAddr latches at once.
      if (!(value & kSpuControlIrqEnable)) {
        s.IRQAsserted = false;
        SPU_DriveIrqLine(false);
      }
      SPU_IrqTest(s, s.RWAddr);
      break;
    case 0x1B0:
    case 0x1B2:
      s.CDVol[side] = static_cast<std::int16_t>(value);
      if (!high && cdVolumeTraceOn()) std::fprintf(stderr, "[cdvol] L=%d\n", s.CDVol[0]);
      break;
    case 0x1B4:
    case 0x1B6: s.ExternVol[side] = static_cast<std::int16_t>(value); break;
    case 0x1B8:
    case 0x1BA: s.GlobalSweep[side].Current = static_cast<std::int16_t>(value); break;
  }
}

}  // namespace

void SPU_DriveIrqLine(bool level) {
  if (spu_irq_assert) spu_irq_assert(kSpuIrqLine, level);
}

void SPU_GetCdAudioSample(std::int32_t frame[2]) {
  if (spu_cd_source) {
    spu_cd_source(frame);
  } else {
    frame[0] = frame[1] = 0;
  }
}

void SPU_SetIrqAssert(SPU_IrqAssertFn irqAssert) { spu_irq_assert = irqAssert; }
void SPU_SetCdAudioSource(SPU_CdAudioSampleFn source) { spu_cd_source = source; }

SPU_State* SPU_NewState() { return new SPU_State{}; }

// A null block or the default block is ignored. A bound block is unbound before deletion, so
// spu_cur always names a live block.
void SPU_FreeState(SPU_State* state) {
  if (!state || state == &spu_default_state) return;
  if (spu_cur == state) SPU_BindState(nullptr);
  delete state;
}

void SPU_BindState(SPU_State* state) { spu_cur = state ? state : &spu_default_state; }

SPU_State* SPU_CurState() { return spu_cur; }

void SPU_Init() { std::memset(spu_cur, 0, sizeof *spu_cur); }

void SPU_Power() {
  SPU_State& s = *spu_cur;
  // Everything before the output frames is the register and engine state;
  // the frames and their count stay for whoever renders them.
  const std::uint32_t waiting = s.OutputCount;
  std::memset(&s, 0, offsetof(SPU_State, OutputCount));
  std::memset(s.SPURAM, 0, sizeof s.SPURAM);
  s.OutputCount = waiting;
  s.clock_divider = kSpuTicksPerSample;
}

// Nothing to end: the core holds no host resource beyond its blocks, and
// each block belongs to the owner that made it, who frees it with
// SPU_FreeState, possibly after this.
void SPU_Kill() {}

// The copies below move the array byte for byte, so its size must match kSpuRamBytes and its
// halfwords must already lie little-endian.
static_assert(sizeof(SPU_State::SPURAM) == kSpuRamBytes);
static_assert(std::endian::native == std::endian::little, "sound RAM is copied as it lies in memory");

void SPU_PeekRAM(std::uint8_t* out) { std::memcpy(out, spu_cur->SPURAM, kSpuRamBytes); }

void SPU_PokeRAM(const std::uint8_t* in) { std::memcpy(spu_cur->SPURAM, in, kSpuRamBytes); }

void SPU_Write(std::int32_t, std::uint32_t address, std::uint16_t value) {
  SPU_State& s = *spu_cur;
  // For example, 0x1F801D88 gives offset 0x188.
  const std::uint32_t offset = address & 0x3FF;
  // Offsets 0x200 to 0x25F hold 24 voices x 4 bytes of sweep currents (0x206 is voice 1, right),
  // and 0x260 to 0x27F hold AuxRegs. Odd offsets and offsets from 0x280 on are dropped.
  if (offset >= 0x200) {
    if (offset & 1) return;
    if (offset < 0x260) {
      s.Voices[(offset - 0x200) >> 2].Sweep[(offset & 2) >> 1].Current = static_cast<std::int16_t>(value);
    } else if (offset < 0x280) {
      s.AuxRegs[(offset & 0x1E) >> 1] = value;
    }
    return;
  }
  // The status register is the SPU's own; a write to it changes nothing.
  if (offset == kSpuStatus) return;
  // An odd offset lands in the same Regs slot as the even one below it, but it never reaches the
  // engine fields.
  s.Regs[(offset & 0x1FE) >> 1] = value;
  if (offset & 1) return;
  if (offset < 0x180) {
    writeVoice(s, offset, value);
  } else {
    writeGlobal(s, offset, value);
  }
}

std::uint16_t SPU_Read(std::int32_t, std::uint32_t address) {
  SPU_State& s = *spu_cur;
  const std::uint32_t offset = address & 0x3FF;
  // No register answers here; offsets 0x280 and up read all ones.
  if (offset >= 0x280) return 0xFFFF;
  if (offset >= 0x260) return s.AuxRegs[(offset & 0x1E) >> 1];
  if (offset >= 0x200) {
    return static_cast<std::uint16_t>(s.Voices[(offset - 0x200) >> 2].Sweep[(offset & 2) >> 1].Current);
  }
  // Only these two voice registers are live: the others fall through to the default and read back
  // as written.
  if (offset < 0x180 && !(offset & 1)) {
    const SPU_Voice& voice = s.Voices[offset >> 4];
    if ((offset & 0xF) == 0xC) return static_cast<std::uint16_t>(voice.ADSR.EnvLevel);
    if ((offset & 0xF) == 0xE) return static_cast<std::uint16_t>(voice.LoopAddr >> 2);
  }
  switch (offset) {
    case 0x19C: return static_cast<std::uint16_t>(s.BlockEnd);
    case 0x19E: return static_cast<std::uint16_t>(s.BlockEnd >> 16);
    case 0x1A8: return transfer(s, nullptr);
    case 0x1AA: return s.SPUControl;
    // Its low six bits follow the control register at once: programs wait
    // for them after each control write.
    case kSpuStatus:
      // Bit 6 is the IRQ latch and bits 0 to 5 copy the control register. The higher bits come
      // from Regs, which writes never reach because a status write returns before it is stored.
      return static_cast<std::uint16_t>((s.Regs[kSpuStatus >> 1] & ~0x7Fu) | (s.IRQAsserted ? 0x40u : 0u) |
                                        (s.SPUControl & 0x3Fu));
    case 0x1B8: return static_cast<std::uint16_t>(s.GlobalSweep[0].Current);
    case 0x1BA: return static_cast<std::uint16_t>(s.GlobalSweep[1].Current);
    default: return s.Regs[(offset & 0x1FE) >> 1];
  }
}

void SPU_WriteDMA(std::uint32_t word) {
  SPU_State& s = *spu_cur;
  const std::uint16_t low = static_cast<std::uint16_t>(word);
  const std::uint16_t high = static_cast<std::uint16_t>(word >> 16);
  // Each halfword goes through transfer on its own, so the interrupt is tested at every address
  // touched.
  transfer(s, &low);
  transfer(s, &high);
}

std::uint32_t SPU_ReadDMA() {
  SPU_State& s = *spu_cur;
  // Holding `low` in a variable makes the low halfword be read first; within one expression the
  // order of the two calls would be unspecified.
  const std::uint32_t low = transfer(s, nullptr);
  return low | static_cast<std::uint32_t>(transfer(s, nullptr)) << 16;
}
