#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "devices/spu/spu.h"
#include "devices/spu/spu_engine.h"
#include "devices/spu/spu_state.h"

namespace {

// The CD mix trace: looked up once, then it remembers the left CD volume it
// printed last.
struct CdMixTrace {
  bool on = std::getenv("CORVANE_XAMIX_DBG") != nullptr;
  std::int32_t printedVolume = INT_MIN;
};

CdMixTrace& cdMixTrace() {
  static CdMixTrace trace;
  return trace;
}

std::int32_t sat(std::int32_t value) { return std::clamp(value, -32768, 32767); }

// What the stages after the voices take from registers, made once per call:
// no sample writes a register.
struct FinishSetup {
  SPU_ReverbSetup reverb;
  bool muted;
  bool cdToDry;     // the CD input is mixed in
  bool cdToReverb;  // and fed to the reverb
  std::int32_t cdVolume[2];
  std::int32_t reverbVolume[2];
};

FinishSetup prepareFinish(const SPU_State& s) {
  const bool cd = (s.SPUControl & kSpuControlCdAudio) != 0;
  return {SPU_PrepareReverb(s),
          !(s.SPUControl & kSpuControlUnmute),
          cd,
          cd && (s.SPUControl & kSpuControlCdReverb),
          {s.CDVol[0], s.CDVol[1]},
          {s.ReverbVol[0], s.ReverbVol[1]}};
}

[[gnu::always_inline]] inline void mixCdInput(SPU_State& s, const FinishSetup& f, SPU_Mix& mix) {
  std::int32_t frame[2];
  SPU_GetCdAudioSample(frame);
  const std::uint32_t left = s.CWA;
  const std::uint32_t right = s.CWA | 0x200;
  SPU_IrqTest(s, left);
  s.SPURAM[left] = static_cast<std::uint16_t>(frame[0]);
  SPU_IrqTest(s, right);
  s.SPURAM[right] = static_cast<std::uint16_t>(frame[1]);

  CdMixTrace& trace = cdMixTrace();
  if (trace.on && (frame[0] != 0 || frame[1] != 0) && s.CDVol[0] != trace.printedVolume) {
    std::fprintf(stderr, "[xamix] CDVolL=%d (on=%d) raw0=%d\n", static_cast<std::int16_t>(s.CDVol[0]),
                 s.SPUControl & kSpuControlCdAudio, frame[0]);
    trace.printedVolume = s.CDVol[0];
  }
  if (f.cdToDry) {
    for (unsigned side = 0; side < 2; ++side) {
      const std::int32_t level = (frame[side] * f.cdVolume[side]) >> 15;
      mix.dry[side] += level;
      if (f.cdToReverb) mix.reverb[side] += level;
    }
  }
  s.CWA = (s.CWA + 1) & 0x1FF;
}

[[gnu::always_inline]] inline void output(SPU_State& s, const FinishSetup& f, const SPU_Mix& mix,
                                          const std::int32_t wet[2]) {
  if (s.OutputCount >= kSpuOutputCapacity) return;
  const std::int32_t mainVolume[2] = {s.GlobalSweep[0].Current, s.GlobalSweep[1].Current};
  std::int16_t* frame = s.OutputFrames[s.OutputCount];
  for (unsigned side = 0; side < 2; ++side) {
    const std::int32_t mixed = sat(mix.dry[side] + ((wet[side] * f.reverbVolume[side]) >> 15));
    const std::int32_t volume = std::min((mixed * mainVolume[side]) >> 15, 0x7FFF);
    // The console's output stage leaves three quarters of the mixed level.
    frame[side] = static_cast<std::int16_t>((3 * volume + 2) >> 2);
  }
  ++s.OutputCount;
}

// The status register as a program sees it during a sample that starts
// with the interrupt latch `irq` and the capture position `cwa`.
void writeStatus(SPU_State& s, bool irq, std::uint32_t cwa) {
  std::uint16_t status = s.SPUControl & 0x3F;
  if (irq) status |= 0x40;
  if (s.Regs[kSpuTransferControl >> 1] == 4 && (cwa & 0x100)) status |= 0x800;
  s.Regs[kSpuStatus >> 1] = status;
}

// Everything of a sample after the voices (and the noise clock, which only
// they read).
void finishSample(SPU_State& s, const FinishSetup& f, SPU_Mix mix) {
  if (f.muted) mix = SPU_Mix{};
  mixCdInput(s, f, mix);
  std::int32_t wet[2];
  SPU_RunReverb(s, f.reverb, mix.reverb, wet);
  output(s, f, mix, wet);
  SPU_ClockVolume(s.GlobalSweep[0]);
  SPU_ClockVolume(s.GlobalSweep[1]);
}

// Voices may run ahead when none reads what the rest writes: the CD and
// voice captures below 0x800, the reverb's writes; and when the reverb
// touches nothing the voice captures write. `touched` is where the reverb
// reads or writes.
bool voicesMayRunAhead(const SPU_State& s, int count, SPU_RamRange& touched) {
  constexpr SPU_RamRange kCaptures{0, 0x7FF};
  SPU_RamRange written;
  if (!SPU_ReverbFootprint(s, count, touched, written)) return false;
  if (touched.first <= 0x7FF && touched.last >= 0x400) return false;
  const SPU_RamRange avoid[2] = {kCaptures, written};
  for (unsigned v = 0; v < kSpuVoiceCount; ++v) {
    if (!SPU_VoiceReadsAvoid(s, v, count, avoid, 2)) return false;
  }
  return true;
}

// The rest of a run whose voices have run ahead, a stage at a time: the CD
// input of every sample, then the reverb, then the output. The stages meet
// in sound RAM only where the reverb touches the CD capture, which the
// caller rules out. The interrupt latch must start clear: it is left clear,
// and the answer is the first sample in which a stage raised it (count for
// none).
int finishStages(SPU_State& s, const FinishSetup& f, int count, SPU_Mix* mix) {
  int firstIrq = count;
  for (int i = 0; i < count; ++i) {
    if (f.muted) mix[i] = SPU_Mix{};
    mixCdInput(s, f, mix[i]);
    if (s.IRQAsserted) {
      firstIrq = std::min(firstIrq, i);
      s.IRQAsserted = false;
    }
  }
  std::int32_t wet[kSpuMaxRun][2];
  firstIrq = std::min(firstIrq, SPU_RunReverbAhead(s, f.reverb, count, mix, wet));
  // A fixed volume already set from its register stays as it is.
  bool clocked[2];
  for (unsigned side = 0; side < 2; ++side) {
    const SPU_Sweep& sweep = s.GlobalSweep[side];
    clocked[side] = (sweep.Control & 0x8000) || sweep.Current != static_cast<std::int16_t>(sweep.Control << 1);
  }
  for (int i = 0; i < count; ++i) {
    output(s, f, mix[i], wet[i]);
    if (clocked[0]) SPU_ClockVolume(s.GlobalSweep[0]);
    if (clocked[1]) SPU_ClockVolume(s.GlobalSweep[1]);
  }
  return firstIrq;
}

// The voices through the whole run first, then the rest: a stage at a time
// when the reverb keeps away from the CD capture, else sample by sample.
// Only the interrupt latch needs care: the status of each sample shows what
// was raised in the samples before it.
void runAhead(SPU_State& s, const FinishSetup& f, const SPU_RamRange& touched, int count) {
  std::uint16_t noise[kSpuMaxRun];
  SPU_ClockNoiseRun(s, count, noise);
  SPU_Mix mix[kSpuMaxRun] = {};
  const bool asserted = s.IRQAsserted;
  s.IRQAsserted = false;
  const int voicesIrq = SPU_RunVoicesAhead(s, count, noise, mix);
  s.VoiceOn = s.VoiceOff = 0;
  if (touched.first > 0x3FF) {
    const std::uint32_t lastCwa = (s.CWA + count - 1) & 0x1FF;
    const int firstIrq = std::min(voicesIrq, finishStages(s, f, count, mix));
    // Each sample's status replaces the one before: only the last one's stays.
    writeStatus(s, asserted || firstIrq < count - 1, lastCwa);
    s.IRQAsserted = asserted || firstIrq < count;
    return;
  }
  s.IRQAsserted = asserted;
  for (int i = 0; i < count; ++i) {
    if (i > voicesIrq) s.IRQAsserted = true;
    writeStatus(s, s.IRQAsserted, s.CWA);
    finishSample(s, f, mix[i]);
  }
  if (voicesIrq < count) s.IRQAsserted = true;
}

void runSample(SPU_State& s, const FinishSetup& f) {
  writeStatus(s, s.IRQAsserted, s.CWA);
  SPU_Mix mix{};
  SPU_RunVoices(s, mix);
  s.VoiceOn = s.VoiceOff = 0;
  SPU_ClockNoise(s);
  finishSample(s, f, mix);
}

}  // namespace

void SPU_RunSamples(SPU_State& s, int count) {
  if (count <= 0) return;
  const FinishSetup finish = prepareFinish(s);
  while (count > 0) {
    const int run = std::min(count, kSpuMaxRun);
    SPU_RamRange touched;
    if (run == 1 || !voicesMayRunAhead(s, run, touched)) {
      for (int i = 0; i < run; ++i) runSample(s, finish);
    } else {
      runAhead(s, finish, touched, run);
    }
    count -= run;
  }
}

std::int32_t SPU_UpdateFromCDC(std::int32_t ticks) {
  SPU_State& s = *SPU_CurState();
  s.clock_divider -= ticks;
  int due = 0;
  while (s.clock_divider <= 0) {
    s.clock_divider += kSpuTicksPerSample;
    ++due;
  }
  SPU_RunSamples(s, due);
  return s.clock_divider;
}

std::int32_t SPU_Render(std::int16_t* destination, std::int32_t maximum) {
  SPU_State& s = *SPU_CurState();
  const std::uint32_t count =
      maximum < 0 ? s.OutputCount : std::min(s.OutputCount, static_cast<std::uint32_t>(maximum));
  std::memcpy(destination, s.OutputFrames, count * sizeof s.OutputFrames[0]);
  std::memmove(s.OutputFrames, s.OutputFrames + count, (s.OutputCount - count) * sizeof s.OutputFrames[0]);
  s.OutputCount -= count;
  return static_cast<std::int32_t>(count);
}
