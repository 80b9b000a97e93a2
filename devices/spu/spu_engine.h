#pragma once
#include <cstdint>

#include "devices/spu/spu_state.h"

// What the core's files share below the register window; the tests reach the
// engine's steps through it too.

inline constexpr std::uint16_t kSpuControlCdAudio = 0x0001;
inline constexpr std::uint16_t kSpuControlCdReverb = 0x0004;
inline constexpr std::uint16_t kSpuControlIrqEnable = 0x0040;
inline constexpr std::uint16_t kSpuControlReverb = 0x0080;
inline constexpr std::uint16_t kSpuControlUnmute = 0x4000;
inline constexpr std::uint16_t kSpuControlEnable = 0x8000;

// Register offsets in the 1 KiB window.
inline constexpr std::uint32_t kSpuTransferControl = 0x1AC;
inline constexpr std::uint32_t kSpuStatus = 0x1AE;
inline constexpr std::uint32_t kSpuReverbRegisters = 0x1C0;

// Drives the interrupt line through the owner's callback, when there is one.
void SPU_DriveIrqLine(bool level);

// Every sound RAM access the console watches: with the interrupt enabled, an
// access to the IRQ address latches the interrupt. The enable bit is read
// afresh each time.
inline void SPU_IrqTest(SPU_State& s, std::uint32_t address) {
  if ((s.SPUControl & kSpuControlIrqEnable) && address == s.IRQAddr) {
    s.IRQAsserted = true;
    SPU_DriveIrqLine(true);
  }
}

// The next CD input frame from the owner's source, (0, 0) without one.
void SPU_GetCdAudioSample(std::int32_t frame[2]);

// One sample's sums, left and right.
struct SPU_Mix {
  std::int32_t dry[2];
  std::int32_t reverb[2];
};

// The rate rule shared by envelopes and sweeps: what one clock adds to the
// value and to the rate divider.
enum class SPU_RateCurve : std::uint8_t { kLinear, kExpIncrease, kExpDecrease };
struct SPU_RateStep {
  std::int32_t step;
  std::uint32_t increment;
};
// `value` is what an exponential curve sees; an increment that comes out 0
// stays 0 for a rate of `stillFrom` or more (the value then never moves),
// else becomes 1.
SPU_RateStep SPU_Rate(std::uint32_t rate, bool decrease, SPU_RateCurve curve, std::uint16_t value,
                      std::uint32_t stillFrom);

// The nine envelope fields from the two envelope registers.
void SPU_DeriveEnvelope(SPU_Voice& voice);
// One sample of the envelope.
void SPU_EnvelopeStep(SPU_ADSR& adsr);
// One sample of a volume whose register asks for a sweep.
void SPU_Sweep_Clock(SPU_Sweep& sweep);
// One sample of a volume: the sweep, or the fixed value of the register.
void SPU_ClockVolume(SPU_Sweep& sweep);
// One sample of voice v's ADPCM decoder.
void SPU_RunDecoder(SPU_State& s, SPU_Voice& voice, unsigned v);
// Voices 0 to 23 for one sample, adding into the sums.
void SPU_RunVoices(SPU_State& s, SPU_Mix& mix);

// A run of samples may step each voice through all of them before the rest
// of the engine (CD input, reverb, output) takes them one by one, when
// nothing a voice reads is written by the rest within the run.
inline constexpr int kSpuMaxRun = 256;

// Halfwords first to last of sound RAM; empty while first > last.
struct SPU_RamRange {
  std::uint32_t first = kSpuRamHalfwords;
  std::uint32_t last = 0;
};

// Whether voice v, over the next `count` samples, reads no halfword in any of
// the ranges.
bool SPU_VoiceReadsAvoid(const SPU_State& s, unsigned v, int count, const SPU_RamRange* ranges, int rangeCount);
// Voices 0 to 23 for `count` samples (at most kSpuMaxRun), the nth seeing the
// noise output noise[n] and adding into mix[n]; the key bits apply to the
// first sample. The interrupt latch must start clear: it is left clear, and
// the answer is the first sample in which a voice raised it (count for
// none).
int SPU_RunVoicesAhead(SPU_State& s, int count, const std::uint16_t* noise, SPU_Mix* mix);
// One sample of the noise generator.
void SPU_ClockNoise(SPU_State& s);
// `count` samples of it, noise[n] taking its output before the nth.
void SPU_ClockNoiseRun(SPU_State& s, int count, std::uint16_t* noise);

// The work-area address of a reverb offset register (8-byte units) plus an
// extra halfword (0 or -1): the area runs from the work-area start to the end
// of sound RAM and wraps back to its start.
std::uint32_t SPU_ReverbAddress(const SPU_State& s, std::uint16_t offset, std::int32_t extra);
// What the reverb reads or writes over the next `count` samples lies in
// `touched`, what it writes in `written`; false (and no bound) only when the
// position would come round the work area twice within the run.
bool SPU_ReverbFootprint(const SPU_State& s, int count, SPU_RamRange& touched, SPU_RamRange& written);

// What the reverb takes from registers, made once for a call's samples: no
// sample writes a register, so it holds until the call ends. Each side's
// taps are halfword distances from the position, in the order a half-rate
// step reaches them (two lanes of padding).
inline constexpr int kSpuReverbTaps = 16;
struct SPU_ReverbSetup {
  alignas(16) std::uint32_t taps[2][kSpuReverbTaps];
  std::int32_t vIIR, vWALL, vAPF1, vAPF2, vCOMB[4];
  // The all-pass inputs' volumes negated, kept within 16 bits.
  std::int32_t negatedAPF1, negatedAPF2;
  std::int32_t vIN[2];
  bool writes;  // the reverb is enabled
  bool watch;   // the interrupt is enabled: every access is tested
};
SPU_ReverbSetup SPU_PrepareReverb(const SPU_State& s);
// One sample of the reverb at the current resampling position: takes the
// reverb-input sums and answers the wet value per side.
void SPU_RunReverb(SPU_State& s, const SPU_ReverbSetup& setup, const std::int32_t input[2], std::int32_t wet[2]);
// `count` samples of the reverb, the nth taking mix[n]'s reverb sums and
// answering wet[n]. The interrupt latch must start clear: it is left clear,
// and the answer is the first sample in which the reverb raised it (count
// for none).
int SPU_RunReverbAhead(SPU_State& s, const SPU_ReverbSetup& setup, int count, const SPU_Mix* mix,
                       std::int32_t (*wet)[2]);

// `count` whole output samples.
void SPU_RunSamples(SPU_State& s, int count);
