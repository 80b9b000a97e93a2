#include <algorithm>

#include "devices/spu/interpolation_table.h"
#include "devices/spu/spu_engine.h"
#include "devices/spu/spu_state.h"

namespace {

// The CD-ROM XA ADPCM filter pairs in 1/64, for the newer and the older
// previous sample; a header's filter field above 4 selects no filter.
constexpr std::int32_t kDecoderWeights[16][2] = {{0, 0}, {60, 0}, {115, -52}, {98, -55}, {122, -60}};

// Rates at and above which an increment of 0 stays 0.
constexpr std::uint32_t kStillRising = 127;   // attack, sustain, sweeps
constexpr std::uint32_t kStillFalling = 124;  // decay, release

constexpr std::uint32_t kMaxPitchStep = 0x3FFF;

std::int16_t clamp16(std::int32_t value) { return static_cast<std::int16_t>(std::clamp(value, -32768, 32767)); }

constexpr SPU_RateCurve exponentialCurve(bool exponential, bool decrease) {
  if (!exponential) return SPU_RateCurve::kLinear;
  return decrease ? SPU_RateCurve::kExpDecrease : SPU_RateCurve::kExpIncrease;
}

// Voices 1 and 3 write their enveloped samples to sound RAM beside the CD
// capture.
std::uint32_t captureAddress(unsigned v, std::uint32_t cwa) { return (v == 1 ? 0x400 : 0x600) | cwa; }

void advancePitch(const SPU_State& s, SPU_Voice& voice, unsigned v) {
  std::int32_t increment = voice.Pitch;
  if (v > 0 && (s.FM_Mode & (1u << v))) {
    increment += (static_cast<std::int16_t>(voice.Pitch) * s.Voices[v - 1].PreLRSample) >> 15;
  }
  voice.CurPhase += static_cast<std::uint32_t>(std::min<std::int32_t>(increment, kMaxPitchStep));
  const std::uint32_t whole = voice.CurPhase >> 12;
  voice.CurPhase &= 0xFFF;
  voice.DecodeAvail -= whole;
  voice.DecodeReadPos = (voice.DecodeReadPos + whole) & 31;
}

void keyOn(SPU_State& s, SPU_Voice& voice, std::uint32_t bit) {
  voice.ADSR.EnvLevel = 0;
  voice.ADSR.Divider = 0;
  voice.ADSR.Phase = kSpuAttack;
  voice.DecodeFlags = 0;
  voice.DecodePlayDelay = 4;
  voice.DecodeWritePos = voice.DecodeReadPos = voice.DecodeAvail = 0;
  s.BlockEnd &= ~bit;
  voice.DecodeM2 = voice.DecodeM1 = 0;
  voice.CurPhase = 0;
  voice.CurAddr = voice.StartAddr & ~7u;
  voice.IgnoreSampLA = false;
}

std::int32_t interpolate(const SPU_Voice& voice) {
  const SPU_FirRow& row = FIR_Table[(voice.CurPhase >> 4) & 0xFF];
  const std::uint32_t at = voice.DecodeReadPos;
  std::int32_t sum = 0;
  for (std::uint32_t k = 0; k < 4; ++k) sum += voice.DecodeBuffer[(at + k) & 31] * row[k];
  return sum >> 15;
}

bool silent(const SPU_State& s, const SPU_Voice& voice, std::uint32_t bit) {
  return voice.ADSR.EnvLevel == 0 && voice.ADSR.Phase == kSpuRelease && voice.DecodePlayDelay == 0 &&
         !(s.VoiceOn & bit) && !(s.Noise_Mode & bit) && !(s.SPUControl & kSpuControlIrqEnable);
}

void runVoice(SPU_State& s, unsigned v, SPU_Mix& mix) {
  SPU_Voice& voice = s.Voices[v];
  const std::uint32_t bit = 1u << v;
  const bool captures = v == 1 || v == 3;
  // A silent voice can neither sound nor raise the interrupt: none of its
  // state moves, so most voices cost this test alone.
  if (silent(s, voice, bit)) {
    voice.PreLRSample = 0;
    if (captures) s.SPURAM[captureAddress(v, s.CWA)] = 0;
    return;
  }
  voice.PreLRSample = 0;
  if (voice.DecodePlayDelay) voice.IgnoreSampLA = false;
  SPU_RunDecoder(s, voice, v);

  std::int32_t sample = (s.Noise_Mode & bit) ? static_cast<std::int16_t>(s.LFSR) : interpolate(voice);
  sample = (sample * voice.ADSR.EnvLevel) >> 15;
  voice.PreLRSample = sample;
  if (captures) {
    const std::uint32_t address = captureAddress(v, s.CWA);
    SPU_IrqTest(s, address);
    s.SPURAM[address] = static_cast<std::uint16_t>(sample);
  }

  const std::int32_t left = (sample * voice.Sweep[0].Current) >> 15;
  const std::int32_t right = (sample * voice.Sweep[1].Current) >> 15;
  mix.dry[0] += left;
  mix.dry[1] += right;
  if (s.Reverb_Mode & bit) {
    mix.reverb[0] += left;
    mix.reverb[1] += right;
  }
  SPU_ClockVolume(voice.Sweep[0]);
  SPU_ClockVolume(voice.Sweep[1]);

  // A key off in the first sample after a key on is lost.
  bool keyOffIgnored = false;
  if (voice.DecodePlayDelay) {
    keyOffIgnored = voice.DecodePlayDelay == 4;
    --voice.DecodePlayDelay;
  } else {
    SPU_EnvelopeStep(voice.ADSR);
    advancePitch(s, voice, v);
  }
  if ((s.VoiceOff & bit) && !keyOffIgnored && voice.ADSR.Phase != kSpuRelease) {
    voice.ADSR.Divider = 0;
    voice.ADSR.Phase = kSpuRelease;
  }
  if (s.VoiceOn & bit) keyOn(s, voice, bit);
  if (!(s.SPUControl & kSpuControlEnable)) {
    voice.ADSR.Phase = kSpuRelease;
    voice.ADSR.EnvLevel = 0;
  }
}

}  // namespace

SPU_RateStep SPU_Rate(std::uint32_t rate, bool decrease, SPU_RateCurve curve, std::uint16_t value,
                      std::uint32_t stillFrom) {
  const std::int32_t low = static_cast<std::int32_t>(rate & 3);
  const std::int32_t base = decrease ? low - 8 : 7 - low;
  SPU_RateStep r{base, 0x8000};
  if (rate < 44) {
    r.step = base * (1 << ((47 - rate) / 4));
  } else if (rate >= 48) {
    r.increment = 0x8000u >> ((rate - 44) / 4);
  }
  if (curve == SPU_RateCurve::kExpIncrease && (value & 0x6000) == 0x6000) {
    if (rate < 40) {
      r.step >>= 2;
    } else if (rate < 44) {
      r.step >>= 1;
      r.increment >>= 1;
    } else {
      r.increment >>= 2;
    }
  } else if (curve == SPU_RateCurve::kExpDecrease) {
    r.step = (r.step * static_cast<std::int16_t>(value)) >> 15;
  }
  if (r.increment == 0 && rate < stillFrom) r.increment = 1;
  return r;
}

void SPU_DeriveEnvelope(SPU_Voice& voice) {
  const std::uint32_t c = voice.ADSRControl;
  SPU_ADSR& a = voice.ADSR;
  a.AttackExp = (c >> 15) & 1;
  a.AttackRate = (c >> 8) & 0x7F;
  a.DecayRate = ((c >> 4) & 0xF) << 2;
  a.SustainLevel = ((c & 0xF) + 1) << 11;
  a.SustainExp = (c >> 31) & 1;
  a.SustainDec = (c >> 30) & 1;
  a.SustainRate = (c >> 22) & 0x7F;
  a.ReleaseExp = (c >> 21) & 1;
  a.ReleaseRate = ((c >> 16) & 0x1F) << 2;
}

void SPU_EnvelopeStep(SPU_ADSR& a) {
  if (a.Phase == kSpuAttack && a.EnvLevel == 0x7FFF) a.Phase = kSpuDecay;
  const std::uint16_t level = static_cast<std::uint16_t>(a.EnvLevel);
  SPU_RateStep r{0, 0};
  std::uint16_t limit = 0;
  switch (a.Phase) {
    case kSpuAttack:
      r = SPU_Rate(a.AttackRate, false, exponentialCurve(a.AttackExp, false), level, kStillRising);
      limit = 0x7FFF;
      break;
    case kSpuDecay: r = SPU_Rate(a.DecayRate, true, SPU_RateCurve::kExpDecrease, level, kStillFalling); break;
    case kSpuSustain:
      r = SPU_Rate(a.SustainRate, a.SustainDec, exponentialCurve(a.SustainExp, a.SustainDec), level, kStillRising);
      limit = a.SustainDec ? 0 : 0x7FFF;
      break;
    case kSpuRelease:
      r = SPU_Rate(a.ReleaseRate, true, exponentialCurve(a.ReleaseExp, true), level, kStillFalling);
      break;
    default: break;
  }
  a.Divider += r.increment;
  if (!(a.Divider & 0x8000)) return;
  a.Divider = 0;
  std::uint16_t next = static_cast<std::uint16_t>(level + r.step);
  if (a.Phase == kSpuAttack) {
    if (!(level & 0x8000) && (next & 0x8000)) next = 0x7FFF;
  } else if (next & 0x8000) {
    next = limit;
  }
  a.EnvLevel = static_cast<std::int16_t>(next);
  if (a.Phase == kSpuDecay && next < a.SustainLevel) a.Phase = kSpuSustain;
}

void SPU_Sweep_Clock(SPU_Sweep& sweep) {
  const std::uint32_t rate = sweep.Control & 0x7F;
  const bool exponential = (sweep.Control & 0x4000) != 0;
  const bool decreasing = (sweep.Control & 0x2000) != 0;
  const bool negative = (sweep.Control & 0x1000) != 0;
  const std::uint16_t current = static_cast<std::uint16_t>(sweep.Current);
  const std::uint16_t phaseSign = negative ? 0x8000 : 0;
  const std::uint16_t phaseFlip = negative ? 0xFFFF : 0;

  const bool towardZero = decreasing && exponential;
  const std::uint16_t seen = towardZero ? current : current ^ phaseFlip;
  const SPU_RateStep r = SPU_Rate(rate, decreasing != negative || towardZero,
                                  exponentialCurve(exponential, decreasing), seen, kStillRising);
  if (decreasing && !(negative && exponential) && (current == 0 || (current & 0x8000) != phaseSign)) {
    sweep.Current = 0;
    return;
  }
  sweep.Divider += r.increment;
  if (!(sweep.Divider & 0x8000)) return;
  sweep.Divider = 0;
  if (decreasing) {
    sweep.Current = static_cast<std::int16_t>(current + r.step);
    return;
  }
  if ((current ^ phaseFlip) == 0x7FFF) return;
  std::uint16_t next = static_cast<std::uint16_t>(current + r.step);
  if (((current ^ next) & 0x8000) && (next & 0x8000) != phaseSign) next = negative ? 0x8000 : 0x7FFF;
  sweep.Current = static_cast<std::int16_t>(next);
}

void SPU_ClockVolume(SPU_Sweep& sweep) {
  if (sweep.Control & 0x8000) {
    SPU_Sweep_Clock(sweep);
  } else {
    sweep.Current = static_cast<std::int16_t>(sweep.Control << 1);
  }
}

void SPU_RunDecoder(SPU_State& s, SPU_Voice& voice, unsigned v) {
  if (voice.DecodeAvail >= 11) {
    // Enough is decoded; the console still watches the halfword last read.
    const std::uint32_t last = (voice.CurAddr - 1) & kSpuRamMask;
    SPU_IrqTest(s, last);
    SPU_IrqTest(s, last & ~7u);
    return;
  }
  const std::uint32_t bit = 1u << v;
  if ((voice.CurAddr & 7) == 0 && (voice.DecodeFlags & 1)) {
    voice.CurAddr = voice.LoopAddr & ~7u;
    s.BlockEnd |= bit;
    if (!(voice.DecodeFlags & 2) && !(s.Noise_Mode & bit)) {
      voice.ADSR.Phase = kSpuRelease;
      voice.ADSR.EnvLevel = 0;
    }
  }
  SPU_IrqTest(s, voice.CurAddr);
  SPU_IrqTest(s, voice.CurAddr & ~7u);
  if ((voice.CurAddr & 7) == 0) {
    const std::uint16_t header = s.SPURAM[voice.CurAddr];
    voice.DecodeShift = header & 0xF;
    voice.DecodeWeight = (header >> 4) & 0xF;
    voice.DecodeFlags = static_cast<std::uint8_t>(header >> 8);
    if ((voice.DecodeFlags & 4) && !voice.IgnoreSampLA) voice.LoopAddr = voice.CurAddr;
    voice.CurAddr = (voice.CurAddr + 1) & kSpuRamMask;
  }

  std::uint32_t data = s.SPURAM[voice.CurAddr];
  std::uint32_t shift = voice.DecodeShift;
  if (shift > 12) {
    // Out-of-range shifts leave only each nibble's sign bit.
    shift = 8;
    data &= 0x8888;
  }
  const std::int32_t newerWeight = kDecoderWeights[voice.DecodeWeight & 15][0];
  const std::int32_t olderWeight = kDecoderWeights[voice.DecodeWeight & 15][1];
  for (std::uint32_t i = 0; i < 4; ++i) {
    std::int32_t sample = static_cast<std::int16_t>(((data >> (4 * i)) & 0xF) << 12) >> shift;
    sample += (voice.DecodeM1 * newerWeight) >> 6;
    sample += (voice.DecodeM2 * olderWeight) >> 6;
    const std::int16_t decoded = clamp16(sample);
    voice.DecodeBuffer[(voice.DecodeWritePos + i) & 31] = decoded;
    voice.DecodeM2 = voice.DecodeM1;
    voice.DecodeM1 = decoded;
  }
  voice.DecodeWritePos = (voice.DecodeWritePos + 4) & 31;
  voice.DecodeAvail += 4;
  voice.CurAddr = (voice.CurAddr + 1) & kSpuRamMask;
}

void SPU_RunVoices(SPU_State& s, SPU_Mix& mix) {
  for (unsigned v = 0; v < kSpuVoiceCount; ++v) runVoice(s, v, mix);
}

void SPU_ClockNoise(SPU_State& s) {
  const std::uint32_t frequency = (s.SPUControl >> 8) & 0x3F;
  std::uint32_t counterStep = 8;
  if (frequency < 60) {
    s.NoiseDivider += 2u << (frequency >> 2);
    counterStep = (frequency & 3) + 4;
  } else {
    s.NoiseDivider += 0x8000;
  }
  if (s.NoiseDivider & 0x8000) {
    s.NoiseDivider = 0;
    s.NoiseCounter += counterStep;
  }
  if (s.NoiseCounter & 8) {
    s.NoiseCounter &= 7;
    const std::uint32_t lfsr = s.LFSR;
    const std::uint32_t feedback = 1 ^ (lfsr >> 15) ^ (lfsr >> 12) ^ (lfsr >> 11) ^ (lfsr >> 10);
    s.LFSR = static_cast<std::uint16_t>((lfsr << 1) | (feedback & 1));
  }
}
