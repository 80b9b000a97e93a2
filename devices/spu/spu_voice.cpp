#include <emmintrin.h>

#include <algorithm>
#include <cstring>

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

// Decoded samples are rarely out of range: one test for both ends, then the
// end on the value's side.
std::int16_t clamp16(std::int32_t value) {
  if (value < -32768 || value > 32767) value = value < 0 ? -32768 : 32767;
  return static_cast<std::int16_t>(value);
}

constexpr SPU_RateCurve exponentialCurve(bool exponential, bool decrease) {
  if (!exponential) return SPU_RateCurve::kLinear;
  return decrease ? SPU_RateCurve::kExpDecrease : SPU_RateCurve::kExpIncrease;
}

// Voices 1 and 3 write their enveloped samples to sound RAM beside the CD
// capture.
std::uint32_t captureAddress(unsigned v, std::uint32_t cwa) { return (v == 1 ? 0x400 : 0x600) | cwa; }

[[gnu::always_inline]] inline void advancePitch(SPU_Voice& voice, bool modulated, std::int32_t modulator) {
  std::int32_t increment = voice.Pitch;
  if (modulated) increment += (static_cast<std::int16_t>(voice.Pitch) * modulator) >> 15;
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

// `irqWatch`: the interrupt is enabled, so reads must be watched.
[[gnu::always_inline]] inline void runDecoder(SPU_State& s, SPU_Voice& voice, unsigned v, bool irqWatch) {
  if (voice.DecodeAvail >= 11) {
    // Enough is decoded; the console still watches the halfword last read.
    if (irqWatch) {
      const std::uint32_t last = (voice.CurAddr - 1) & kSpuRamMask;
      SPU_IrqTest(s, last);
      SPU_IrqTest(s, last & ~7u);
    }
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
  if (irqWatch) {
    SPU_IrqTest(s, voice.CurAddr);
    SPU_IrqTest(s, voice.CurAddr & ~7u);
  }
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
  // The previous samples stay in locals: the buffer's stores could
  // otherwise be taken to change them.
  std::int32_t newer = voice.DecodeM1;
  std::int32_t older = voice.DecodeM2;
  std::int16_t decoded[4];
#pragma GCC unroll 4
  for (std::uint32_t i = 0; i < 4; ++i) {
    // The nibble in the top four bits, sign and all.
    std::int32_t sample = static_cast<std::int16_t>((data << (12 - 4 * i)) & 0xF000) >> shift;
    sample += (newer * newerWeight) >> 6;
    sample += (older * olderWeight) >> 6;
    decoded[i] = clamp16(sample);
    older = newer;
    newer = decoded[i];
  }
  const std::uint32_t at = voice.DecodeWritePos;
  if (at <= 28) {
    std::memcpy(&voice.DecodeBuffer[at], decoded, sizeof decoded);
  } else {
    for (std::uint32_t i = 0; i < 4; ++i) voice.DecodeBuffer[(at + i) & 31] = decoded[i];
  }
  voice.DecodeM1 = static_cast<std::int16_t>(newer);
  voice.DecodeM2 = static_cast<std::int16_t>(older);
  voice.DecodeWritePos = (at + 4) & 31;
  voice.DecodeAvail += 4;
  voice.CurAddr = (voice.CurAddr + 1) & kSpuRamMask;
}

// The four samples from read position `at` of the decode ring, weighed for
// the pitch counter's fraction.
[[gnu::always_inline]] inline std::int32_t interpolate(const std::int16_t (&ring)[32], std::uint32_t at,
                                                       std::uint32_t fraction) {
  const SPU_FirRow& row = FIR_Table[(fraction >> 4) & 0xFF];
  std::uint64_t four;
  if (at <= 28) {
    std::memcpy(&four, &ring[at], sizeof four);
  } else {
    // Past the end the four come from the last four and the first four, as
    // one 128-bit row shifted by whole samples.
    std::uint64_t last;
    std::uint64_t first;
    std::memcpy(&last, &ring[28], sizeof last);
    std::memcpy(&first, &ring[0], sizeof first);
    const std::uint32_t bits = 16 * ((at & 31) - 28);
    four = (last >> bits) | (first << (64 - bits));
  }
  // Four samples side by side: two pairs of products summed at once (no
  // sum of four can leave 32 bits, the weights add up to under 32,768).
  const __m128i samples = _mm_cvtsi64_si128(static_cast<long long>(four));
  const __m128i weights = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row.data()));
  const __m128i pairs = _mm_madd_epi16(samples, weights);
  return (_mm_cvtsi128_si32(pairs) + _mm_cvtsi128_si32(_mm_srli_si128(pairs, 4))) >> 15;
}

[[gnu::always_inline]] inline std::int32_t interpolate(const SPU_Voice& voice) {
  return interpolate(voice.DecodeBuffer, voice.DecodeReadPos, voice.CurPhase);
}

[[gnu::always_inline]] inline void clockVolume(SPU_Sweep& sweep) {
  if (sweep.Control & 0x8000) {
    SPU_Sweep_Clock(sweep);
  } else {
    sweep.Current = static_cast<std::int16_t>(sweep.Control << 1);
  }
}

// What one sample of one voice takes from outside the voice: its key bits
// (written since the last sample), the previous voice's enveloped sample of
// the same sample, the noise output and the capture position; and whether
// clocking the volumes can change nothing.
struct VoiceInputs {
  std::uint32_t keyOn;
  std::uint32_t keyOff;
  std::int32_t modulator;
  std::int16_t noise;
  std::uint32_t cwa;
  // Both volumes fixed and already set from their registers.
  bool volumesSettled;
  // The voice mode registers and the control bits the voices read, which
  // hold for a whole run.
  std::uint32_t noiseMode;
  std::uint32_t modulationMode;
  std::uint32_t reverbMode;
  bool irqWatch;
  bool enabled;
};

VoiceInputs inputsAtRunStart(const SPU_State& s) {
  return {s.VoiceOn,      s.VoiceOff,   0, static_cast<std::int16_t>(s.LFSR), s.CWA, false,
          s.Noise_Mode,   s.FM_Mode,    s.Reverb_Mode, (s.SPUControl & kSpuControlIrqEnable) != 0,
          (s.SPUControl & kSpuControlEnable) != 0};
}

// The envelope's rate step for the phase and level it was worked out at: a
// run of samples works it out again only once the phase moves, or the level
// in the bits its curve sees.
struct EnvelopeRate {
  // No phase has this number: the first step always works the rate out
  // (and a phase out of range would get {0, 0} from it too).
  std::uint32_t phase = ~0u;
  std::int16_t level = 0;
  // The level bits the rate depends on.
  std::int16_t seen = 0;
  SPU_RateStep step{0, 0};
};

// The level bits a curve's rate depends on: an increasing exponential curve
// slows down in the top quarter, a decreasing one scales by the level.
constexpr std::int16_t levelSeen(SPU_RateCurve curve) {
  switch (curve) {
    case SPU_RateCurve::kExpIncrease: return 0x6000;
    case SPU_RateCurve::kExpDecrease: return -1;
    default: return 0;
  }
}

// The curve of the envelope's phase.
[[gnu::always_inline]] inline SPU_RateCurve envelopeCurve(const SPU_ADSR& a) {
  switch (a.Phase) {
    case kSpuAttack: return exponentialCurve(a.AttackExp, false);
    case kSpuDecay: return SPU_RateCurve::kExpDecrease;
    case kSpuSustain: return exponentialCurve(a.SustainExp, a.SustainDec);
    case kSpuRelease: return exponentialCurve(a.ReleaseExp, true);
    default: return SPU_RateCurve::kLinear;
  }
}

// The rate step of the envelope's phase, on its curve, at its level.
SPU_RateStep envelopeRate(const SPU_ADSR& a, SPU_RateCurve curve) {
  const std::uint16_t level = static_cast<std::uint16_t>(a.EnvLevel);
  switch (a.Phase) {
    case kSpuAttack: return SPU_Rate(a.AttackRate, false, curve, level, kStillRising);
    case kSpuDecay: return SPU_Rate(a.DecayRate, true, curve, level, kStillFalling);
    case kSpuSustain: return SPU_Rate(a.SustainRate, a.SustainDec, curve, level, kStillRising);
    case kSpuRelease: return SPU_Rate(a.ReleaseRate, true, curve, level, kStillFalling);
    default: return {0, 0};
  }
}

// Works the rate out again when the phase, or a level bit its curve sees,
// has moved since.
[[gnu::always_inline]] inline void refreshRate(const SPU_ADSR& a, EnvelopeRate& rate) {
  if (rate.phase == a.Phase && !((rate.level ^ a.EnvLevel) & rate.seen)) return;
  const SPU_RateCurve curve = envelopeCurve(a);
  rate = {a.Phase, a.EnvLevel, levelSeen(curve), envelopeRate(a, curve)};
}

[[gnu::always_inline]] inline void envelopeStep(SPU_ADSR& a, EnvelopeRate& rate) {
  if (a.Phase == kSpuAttack && a.EnvLevel == 0x7FFF) a.Phase = kSpuDecay;
  refreshRate(a, rate);
  a.Divider += rate.step.increment;
  if (!(a.Divider & 0x8000)) return;
  a.Divider = 0;
  const std::uint16_t level = static_cast<std::uint16_t>(a.EnvLevel);
  std::uint16_t next = static_cast<std::uint16_t>(level + rate.step.step);
  if (a.Phase == kSpuAttack) {
    if (!(level & 0x8000) && (next & 0x8000)) next = 0x7FFF;
  } else if (next & 0x8000) {
    const bool rising = a.Phase == kSpuSustain && !a.SustainDec;
    next = rising ? 0x7FFF : 0;
  }
  a.EnvLevel = static_cast<std::int16_t>(next);
  if (a.Phase == kSpuDecay && next < a.SustainLevel) a.Phase = kSpuSustain;
}

// How many of the envelope's next steps only add to the divider: the level
// and the phase hold until the divider fills (none when it already has
// filled, or the attack has reached the top). Brings the rate up to date for
// the next step, as that step would.
std::uint32_t quietEnvelopeSteps(const SPU_ADSR& a, EnvelopeRate& rate) {
  if (a.Phase == kSpuAttack && a.EnvLevel == 0x7FFF) return 0;
  refreshRate(a, rate);
  if (a.Divider >= 0x8000) return 0;
  if (rate.step.increment == 0) return kSpuMaxRun;
  return (0x7FFF - a.Divider) / rate.step.increment;
}

// A silent voice can neither sound nor raise the interrupt: none of its
// state moves.
bool silent(const SPU_Voice& voice, bool keyedOn, bool playsNoise, bool irqWatch) {
  return voice.ADSR.EnvLevel == 0 && voice.ADSR.Phase == kSpuRelease && voice.DecodePlayDelay == 0 && !keyedOn &&
         !playsNoise && !irqWatch;
}

// One sample of voice v; answers its enveloped sample. Without kKeys the
// key bits are known clear.
template <bool kKeys>
[[gnu::always_inline]] inline std::int32_t stepVoice(SPU_State& s, unsigned v, const VoiceInputs& in, EnvelopeRate& rate, SPU_Mix& mix) {
  SPU_Voice& voice = s.Voices[v];
  const std::uint32_t bit = 1u << v;
  const bool captures = v == 1 || v == 3;
  // Most voices cost this test alone.
  if (silent(voice, kKeys && (in.keyOn & bit), in.noiseMode & bit, in.irqWatch)) {
    if (captures) s.SPURAM[captureAddress(v, in.cwa)] = 0;
    return 0;
  }
  if (voice.DecodePlayDelay) voice.IgnoreSampLA = false;
  runDecoder(s, voice, v, in.irqWatch);

  std::int32_t sample = (in.noiseMode & bit) ? in.noise : interpolate(voice);
  sample = (sample * voice.ADSR.EnvLevel) >> 15;
  if (captures) {
    const std::uint32_t address = captureAddress(v, in.cwa);
    if (in.irqWatch) SPU_IrqTest(s, address);
    s.SPURAM[address] = static_cast<std::uint16_t>(sample);
  }

  const std::int32_t left = (sample * voice.Sweep[0].Current) >> 15;
  const std::int32_t right = (sample * voice.Sweep[1].Current) >> 15;
  mix.dry[0] += left;
  mix.dry[1] += right;
  if (in.reverbMode & bit) {
    mix.reverb[0] += left;
    mix.reverb[1] += right;
  }
  if (kKeys || !in.volumesSettled) {
    clockVolume(voice.Sweep[0]);
    clockVolume(voice.Sweep[1]);
  }

  // A key off in the first sample after a key on is lost.
  bool keyOffIgnored = false;
  if (voice.DecodePlayDelay) {
    keyOffIgnored = voice.DecodePlayDelay == 4;
    --voice.DecodePlayDelay;
  } else {
    envelopeStep(voice.ADSR, rate);
    advancePitch(voice, v > 0 && (in.modulationMode & bit), in.modulator);
  }
  if constexpr (kKeys) {
    if ((in.keyOff & bit) && !keyOffIgnored && voice.ADSR.Phase != kSpuRelease) {
      voice.ADSR.Divider = 0;
      voice.ADSR.Phase = kSpuRelease;
    }
    if (in.keyOn & bit) keyOn(s, voice, bit);
  }
  if (!in.enabled) {
    voice.ADSR.Phase = kSpuRelease;
    voice.ADSR.EnvLevel = 0;
  }
  return sample;
}

// Whether voice v, once past its start delay, may take the steady path for
// the rest of a run with fixed volumes: it plays no noise, takes no pitch
// modulation, no read needs watching and the SPU stays enabled.
bool steadyForRun(unsigned v, const VoiceInputs& in) {
  const std::uint32_t bit = 1u << v;
  return !(in.noiseMode & bit) && !(v > 0 && (in.modulationMode & bit)) && !in.irqWatch && in.enabled;
}

// Samples `first` on of voice v in a run that ran stepVoice for sample 0 and
// left no start delay, the way stepVoice<false> runs them for a voice with
// fixed volumes that steadyForRun allows: the state a sample changes stays
// in locals, and the envelope steps that only add to the divider are
// counted ahead. kCaptures: v is 1 or 3; kReverb: the voice feeds the
// reverb. Stops at the first sample the voice starts silent (from then on
// it only answers 0) and answers it, or count.
template <bool kCaptures, bool kReverb>
int runSteady(SPU_State& s, unsigned v, EnvelopeRate& rate, SPU_Mix* mix, std::int32_t* enveloped, int first,
              int count) {
  SPU_Voice& voice = s.Voices[v];
  // The phase stays in the voice (only the rare steps move it), the level
  // there and in a local alike.
  SPU_ADSR& adsr = voice.ADSR;
  const std::uint32_t step = std::min<std::uint32_t>(voice.Pitch, kMaxPitchStep);
  EnvelopeRate envelope = rate;
  std::int32_t level = adsr.EnvLevel;
  std::uint32_t divider = adsr.Divider;
  // Envelope steps left that only add `increment` to the divider.
  std::uint32_t quiet = 0;
  std::uint32_t increment = 0;
  std::uint32_t fraction = voice.CurPhase;
  std::uint32_t readPos = voice.DecodeReadPos;
  std::uint32_t avail = voice.DecodeAvail;
  // The fixed volumes, each beside a zero: one multiply-add of the sample
  // in every 16-bit lane gives the left and right products, twice. The
  // sample fits 16 bits: the weights of a row add up to under 32,768 in
  // magnitude and the level is 16 bits.
  const __m128i volumes =
      _mm_setr_epi16(voice.Sweep[0].Current, 0, voice.Sweep[1].Current, 0, voice.Sweep[0].Current, 0,
                     voice.Sweep[1].Current, 0);
  int i = first;
  for (; i < count; ++i) {
    if (level == 0 && adsr.Phase == kSpuRelease) break;
    if (avail < 11) {
      // The decoder reads and writes the voice itself; an end without
      // repeat releases the envelope.
      voice.DecodeAvail = avail;
      const std::uint32_t phase = adsr.Phase;
      runDecoder(s, voice, v, false);
      avail = voice.DecodeAvail;
      if (adsr.Phase != phase || adsr.EnvLevel != level) {
        level = adsr.EnvLevel;
        quiet = 0;
      }
    }
    const std::int32_t sample = (interpolate(voice.DecodeBuffer, readPos, fraction) * level) >> 15;
    if constexpr (kCaptures) {
      s.SPURAM[captureAddress(v, (s.CWA + static_cast<std::uint32_t>(i)) & 0x1FF)] = static_cast<std::uint16_t>(sample);
    }
    // Left and right, and again for the reverb sums beside the dry ones.
    static_assert(sizeof(SPU_Mix) == 4 * sizeof(std::int32_t));
    const __m128i sides = _mm_srai_epi32(_mm_madd_epi16(_mm_set1_epi32(sample), volumes), 15);
    __m128i* sums = reinterpret_cast<__m128i*>(&mix[i]);
    if constexpr (kReverb) {
      _mm_storeu_si128(sums, _mm_add_epi32(_mm_loadu_si128(sums), sides));
    } else {
      _mm_storel_epi64(sums, _mm_add_epi32(_mm_loadl_epi64(sums), sides));
    }
    enveloped[i] = sample;
    if (quiet > 0) {
      --quiet;
      divider += increment;
    } else {
      adsr.Divider = divider;
      envelopeStep(adsr, envelope);
      quiet = quietEnvelopeSteps(adsr, envelope);
      level = adsr.EnvLevel;
      divider = adsr.Divider;
      increment = envelope.step.increment;
    }
    fraction += step;
    const std::uint32_t whole = fraction >> 12;
    fraction &= 0xFFF;
    avail -= whole;
    readPos = (readPos + whole) & 31;
  }
  adsr.Divider = divider;
  rate = envelope;
  voice.CurPhase = fraction;
  voice.DecodeReadPos = readPos;
  voice.DecodeAvail = avail;
  return i;
}

using SteadyRun = int (*)(SPU_State&, unsigned, EnvelopeRate&, SPU_Mix*, std::int32_t*, int, int);

// The steady run for voice v: [captures][reverb].
SteadyRun steadyRunFor(unsigned v, const VoiceInputs& in) {
  static constexpr SteadyRun kRuns[2][2] = {{runSteady<false, false>, runSteady<false, true>},
                                            {runSteady<true, false>, runSteady<true, true>}};
  return kRuns[v == 1 || v == 3][(in.reverbMode >> v) & 1];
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
  EnvelopeRate rate;
  envelopeStep(a, rate);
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

void SPU_ClockVolume(SPU_Sweep& sweep) { clockVolume(sweep); }

void SPU_RunDecoder(SPU_State& s, SPU_Voice& voice, unsigned v) {
  runDecoder(s, voice, v, (s.SPUControl & kSpuControlIrqEnable) != 0);
}

void SPU_RunVoices(SPU_State& s, SPU_Mix& mix) {
  VoiceInputs in = inputsAtRunStart(s);
  for (unsigned v = 0; v < kSpuVoiceCount; ++v) {
    EnvelopeRate rate;
    in.modulator = s.Voices[v].PreLRSample = stepVoice<true>(s, v, in, rate, mix);
  }
}

int SPU_RunVoicesAhead(SPU_State& s, int count, const std::uint16_t* noise, SPU_Mix* mix) {
  std::int32_t modulators[2][kSpuMaxRun] = {};
  int firstIrq = count;
  for (unsigned v = 0; v < kSpuVoiceCount; ++v) {
    const std::int32_t* modulator = modulators[v & 1];
    std::int32_t* enveloped = modulators[(v & 1) ^ 1];
    SPU_Voice& voice = s.Voices[v];
    const std::uint32_t bit = 1u << v;
    VoiceInputs in = inputsAtRunStart(s);
    // A voice silent at the first sample stays silent to the last: nothing
    // it depends on moves before the run ends.
    if (silent(voice, in.keyOn & bit, in.noiseMode & bit, in.irqWatch)) {
      std::fill_n(enveloped, count, 0);
      voice.PreLRSample = 0;
      if (v == 1 || v == 3) {
        for (int i = 0; i < count; ++i) s.SPURAM[captureAddress(v, (s.CWA + i) & 0x1FF)] = 0;
      }
      continue;
    }
    EnvelopeRate rate;
    // The first sample sets fixed volumes from registers no run changes.
    const bool fixedVolumes = !((voice.Sweep[0].Control | voice.Sweep[1].Control) & 0x8000);
    bool steady = fixedVolumes && steadyForRun(v, in);
    for (int i = 0; i < count; ++i) {
      if (steady && i > 0 && voice.DecodePlayDelay == 0) {
        // Whatever is left after the steady path is silence.
        steady = false;
        i = steadyRunFor(v, in)(s, v, rate, mix, enveloped, i, count);
        if (i == count) break;
      }
      in.modulator = modulator[i];
      in.noise = static_cast<std::int16_t>(noise[i]);
      in.cwa = (s.CWA + i) & 0x1FF;
      enveloped[i] = i == 0 ? stepVoice<true>(s, v, in, rate, mix[i]) : stepVoice<false>(s, v, in, rate, mix[i]);
      in.volumesSettled = fixedVolumes;
      if (in.irqWatch && s.IRQAsserted) {
        firstIrq = std::min(firstIrq, i);
        s.IRQAsserted = false;
      }
    }
    voice.PreLRSample = enveloped[count - 1];
  }
  return firstIrq;
}

bool SPU_VoiceReadsAvoid(const SPU_State& s, unsigned v, int count, const SPU_RamRange* ranges, int rangeCount) {
  const SPU_Voice& voice = s.Voices[v];
  const std::uint32_t bit = 1u << v;
  if (silent(voice, s.VoiceOn & bit, s.Noise_Mode & bit, s.SPUControl & kSpuControlIrqEnable)) return true;
  const auto clear = [&](std::uint32_t block) {
    for (int r = 0; r < rangeCount; ++r) {
      if (block + 7 >= ranges[r].first && block <= ranges[r].last) return false;
    }
    return true;
  };
  // Follows the decoder block by block for as many data halfwords as it can
  // read, one a sample at most, from where it stands; headers met on the way
  // cannot change, since nothing the run writes lies in a block it reads.
  const auto follow = [&](std::uint32_t at, std::uint8_t flags, std::uint32_t loop, bool keepLoop, int halfwords) {
    if (!clear(at & ~7u)) return false;
    if (at & 7) {
      halfwords -= static_cast<int>(8 - (at & 7));
      at = ((at | 7) + 1) & kSpuRamMask;
    }
    while (halfwords > 0) {
      if (flags & 1) at = loop & ~7u;
      if (!clear(at)) return false;
      flags = static_cast<std::uint8_t>(s.SPURAM[at] >> 8);
      if ((flags & 4) && !keepLoop) loop = at;
      halfwords -= 7;
      at = (at + 8) & kSpuRamMask;
    }
    return true;
  };
  const bool keepLoop = voice.IgnoreSampLA && voice.DecodePlayDelay == 0;
  if (!(s.VoiceOn & bit)) return follow(voice.CurAddr, voice.DecodeFlags, voice.LoopAddr, keepLoop, count);
  // A key on plays one sample where the voice stands, then starts afresh.
  return follow(voice.CurAddr, voice.DecodeFlags, voice.LoopAddr, keepLoop, 1) &&
         follow(voice.StartAddr & ~7u, 0, voice.LoopAddr, false, count);
}

namespace {

// What one noise clock adds to the divider, and to the counter when the
// divider fills, at the control register's noise frequency.
struct NoiseRate {
  std::uint32_t dividerStep;
  std::uint32_t counterStep;
};

NoiseRate noiseRate(const SPU_State& s) {
  const std::uint32_t frequency = (s.SPUControl >> 8) & 0x3F;
  if (frequency < 60) return {2u << (frequency >> 2), (frequency & 3) + 4};
  return {0x8000, 8};
}

[[gnu::always_inline]] inline void clockNoise(const NoiseRate& rate, std::uint32_t& divider, std::uint32_t& counter,
                                              std::uint16_t& lfsr) {
  divider += rate.dividerStep;
  if (divider & 0x8000) {
    divider = 0;
    counter += rate.counterStep;
  }
  if (counter & 8) {
    counter &= 7;
    const std::uint32_t bits = lfsr;
    const std::uint32_t feedback = 1 ^ (bits >> 15) ^ (bits >> 12) ^ (bits >> 11) ^ (bits >> 10);
    lfsr = static_cast<std::uint16_t>((bits << 1) | (feedback & 1));
  }
}

}  // namespace

void SPU_ClockNoise(SPU_State& s) { clockNoise(noiseRate(s), s.NoiseDivider, s.NoiseCounter, s.LFSR); }

void SPU_ClockNoiseRun(SPU_State& s, int count, std::uint16_t* noise) {
  const NoiseRate rate = noiseRate(s);
  std::uint32_t divider = s.NoiseDivider;
  std::uint32_t counter = s.NoiseCounter;
  std::uint16_t lfsr = s.LFSR;
  for (int i = 0; i < count; ++i) {
    noise[i] = lfsr;
    clockNoise(rate, divider, counter, lfsr);
  }
  s.NoiseDivider = divider;
  s.NoiseCounter = counter;
  s.LFSR = lfsr;
}
