#include <benchmark/benchmark.h>

#include <cstdint>

#include "devices/spu/spu.h"
#include "devices/spu/spu_state.h"
#include "tests/devices/spu/voice_program.h"

// One output sample of the SPU core (the goal: 24 active voices with reverb
// in under 2 us, about 11 times the console's rate: a sample lasts
// 22.7 us), with 8, and with every voice silent, where the voices cost
// their skip tests and the rest is the CD input, the noise and the reverb.
// BM_Field runs a display field's 735 samples in one call, the way the
// per-field audio finishes a field, which lets the voices run ahead of the
// rest.

namespace {

constexpr std::uint32_t kFieldSamples = 735;

class Core {
 public:
  explicit Core(unsigned voices) {
    state_ = SPU_NewState();
    SPU_BindState(state_);
    SPU_Init();
    SPU_Power();
    SPU_UpdateFromCDC(kSpuTicksPerSample);  // every voice rests in release
    if (voices > 0) {
      spu_program::start(voices);
    } else {
      spu_program::setUpReverb();
      spu_program::reg(0x1AA, 0xC080);
    }
    SPU_UpdateFromCDC(16 * kSpuTicksPerSample);  // past the start delay
  }
  ~Core() { SPU_FreeState(state_); }

  void sample() {
    SPU_UpdateFromCDC(kSpuTicksPerSample);
    // Drained the way the per-field audio drains it, about once a field.
    if (state_->OutputCount >= kFieldSamples) SPU_Render(frames_, -1);
  }
  void field() {
    SPU_UpdateFromCDC(kFieldSamples * kSpuTicksPerSample);
    SPU_Render(frames_, -1);
  }
  std::uint32_t activeVoices() const {
    std::uint32_t active = 0;
    for (const SPU_Voice& voice : state_->Voices) active += voice.ADSR.EnvLevel != 0;
    return active;
  }

 private:
  SPU_State* state_;
  std::int16_t frames_[2 * kSpuOutputCapacity];
};

void BM_Sample(benchmark::State& state) {
  Core core(static_cast<unsigned>(state.range(0)));
  for (auto _ : state) core.sample();
  state.counters["sounding"] = static_cast<double>(core.activeVoices());
  state.SetItemsProcessed(state.iterations());
}

void BM_Field(benchmark::State& state) {
  Core core(static_cast<unsigned>(state.range(0)));
  for (auto _ : state) core.field();
  state.counters["sounding"] = static_cast<double>(core.activeVoices());
  state.SetItemsProcessed(state.iterations() * kFieldSamples);
}

}  // namespace

BENCHMARK(BM_Sample)->Arg(24)->Arg(8)->Arg(0);
BENCHMARK(BM_Field)->Arg(24)->Arg(0);
