#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/devices/gpu/busy_field.h"
#include "devices/gpu/gpu.h"
#include "devices/gpu/gpu_state.h"

// Draw rates of the GPU core fed GP0 words the way the GPU device feeds it
// (a draw-time grant before every word): the busy field of a game (a
// full-screen fill, 2,000 textured Gouraud triangles of about 150 pixels and
// 500 textured 16 x 16 sprites; the goal is at most 2 ms a field), its parts,
// and the fill rates of the line and sprite families.

namespace {

using busy_field::kGp0;
using busy_field::kSprites;
using busy_field::kTexturePage;
using busy_field::Lcg;
using busy_field::vertex;

// One powered core with a 4-bit texture and its palette in VRAM, drawing
// into a 320 x 240 field at the top left.
class Core {
 public:
  Core() {
    state_ = GPU_NewState();
    GPU_BindState(state_);
    GPU_Init(false, 0, 239, 0);
    GPU_Power();
    busy_field::paintTexture(state_->GPURAM);
    send(busy_field::environment());
  }
  ~Core() { GPU_FreeState(state_); }

  void send(const std::vector<std::uint32_t>& words) {
    for (std::uint32_t word : words) {
      corvane_gpu_grant_drawtime();
      GPU_Write(kGp0, word);
    }
  }
  GPU_State& gpu() { return *state_; }

 private:
  GPU_State* state_;
};

void runField(benchmark::State& state, bool fill, bool triangles, bool sprites) {
  Core core;
  const std::vector<std::uint32_t> words = busy_field::words(fill, triangles, sprites);
  for (auto _ : state) core.send(words);
  state.counters["words"] = static_cast<double>(words.size());
}

void BM_BusyField(benchmark::State& state) { runField(state, true, true, true); }
void BM_FillAndSprites(benchmark::State& state) { runField(state, true, false, true); }
void BM_Triangles(benchmark::State& state) { runField(state, false, true, false); }
void BM_Fill(benchmark::State& state) { runField(state, true, false, false); }

// Lines about 100 pixels long in every direction, in the given mode.
void BM_Lines(benchmark::State& state, std::uint32_t command, std::uint32_t drawMode) {
  Core core;
  core.send({drawMode});
  Lcg rng;
  std::vector<std::uint32_t> words;
  std::int64_t pixels = 0;
  for (int i = 0; i < 1000; ++i) {
    const std::uint32_t x = 50 + rng.below(220), y = 50 + rng.below(140);
    const std::uint32_t dx = rng.below(101), dy = rng.below(51);
    words.insert(words.end(), {(command << 24) | (rng.next() & 0xFFFFFF), vertex(x - 50, y - 50 + dy)});
    if (command & 0x10) words.push_back(rng.next() & 0xFFFFFF);
    words.push_back(vertex(x - 50 + dx, y - 50));
    pixels += 1 + (dx > dy ? dx : dy);
  }
  for (auto _ : state) core.send(words);
  state.counters["pixels"] = benchmark::Counter(static_cast<double>(pixels), benchmark::Counter::kIsIterationInvariantRate);
}

// 500 sprites of 16 x 16 in the given mode.
void BM_Sprites(benchmark::State& state, std::uint32_t command, std::uint32_t drawMode, std::uint32_t maskWord) {
  Core core;
  core.send({drawMode, maskWord});
  Lcg rng;
  std::vector<std::uint32_t> words;
  busy_field::addSprites(words, rng, command, kSprites);
  for (auto _ : state) core.send(words);
  state.counters["pixels"] =
      benchmark::Counter(kSprites * 256.0, benchmark::Counter::kIsIterationInvariantRate);
}

constexpr std::uint32_t kDepth4 = 0xE1000000 | kTexturePage;
constexpr std::uint32_t kDepth8 = kDepth4 | (1 << 7);
constexpr std::uint32_t kDepth15 = kDepth4 | (2 << 7);
constexpr std::uint32_t kAdd = 1 << 5;
constexpr std::uint32_t kNoMask = 0xE6000000, kMaskEval = 0xE6000002;

BENCHMARK(BM_BusyField)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FillAndSprites)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Triangles)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Fill)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Lines, flat, 0x40, kDepth4)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Lines, flat_dithered, 0x40, kDepth4 | 0x200)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Lines, gouraud_dithered, 0x50, kDepth4 | 0x200)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Lines, gouraud_add, 0x52, kDepth4 | kAdd)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Sprites, untextured_opaque, 0x78, kDepth4, kNoMask)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Sprites, untextured_add, 0x7A, kDepth4 | kAdd, kNoMask)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Sprites, untextured_add_masked, 0x7A, kDepth4 | kAdd, kMaskEval)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Sprites, raw_4bit, 0x7D, kDepth4, kNoMask)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Sprites, raw_8bit, 0x7D, kDepth8, kNoMask)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Sprites, raw_15bit, 0x7D, kDepth15, kNoMask)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Sprites, modulated_4bit, 0x7C, kDepth4, kNoMask)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Sprites, modulated_8bit_add, 0x7E, kDepth8 | kAdd, kNoMask)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Sprites, modulated_15bit_masked, 0x7C, kDepth15, kMaskEval)->Unit(benchmark::kMicrosecond);

}  // namespace
