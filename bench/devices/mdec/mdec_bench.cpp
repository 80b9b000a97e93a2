#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "devices/mdec/mdec.h"
#include "tests/support/mdec_encoder.h"

// One 16x16 macroblock decoded to 24-bit pixels through the core's DMA
// entry points, as the machine's DMA pump drives them: the command, its
// words in, the 192 placed words out (the goal: under 2 us). A smooth
// picture with the movie decoder's coarse table makes few codes a block; a
// noisy one with fine steps makes many.

namespace {

namespace enc = test_support::mdec;

constexpr std::uint32_t kDataPort = 0x1F801820;
constexpr std::uint32_t kControlPort = 0x1F801824;

enc::Tables coarseTables() {
  enc::Tables tables = enc::fineTables();
  for (int i = 1; i < 64; ++i) tables.luma[i] = tables.chroma[i] = static_cast<std::uint8_t>(16 + i);
  return tables;
}

enc::Picture noisyPicture() {
  enc::Picture picture = enc::smoothPicture(3);
  std::mt19937 random(11);
  std::uniform_int_distribution<int> noise(-24, 24);
  for (auto& pixel : picture) {
    for (std::uint8_t& component : pixel) component = static_cast<std::uint8_t>(std::clamp(component + noise(random), 0, 255));
  }
  return picture;
}

void command(std::uint32_t word, const std::vector<std::uint32_t>& words) {
  MDEC_Write(0, kDataPort, word);
  MDEC_Run(1 << 30);
  for (const std::uint32_t value : words) MDEC_Write(0, kDataPort, value);
}

// The pump's side: the command, then each word in as the MDEC takes it,
// draining a 32-word block whenever one holds it back, and the rest.
[[gnu::noinline]] void decodeMacroblock(const std::vector<std::uint32_t>& words, std::uint32_t* out) {
  MDEC_Write(0, kDataPort, 0x30000000 | static_cast<std::uint32_t>(words.size()));
  MDEC_Run(1 << 30);
  std::uint32_t read = 0;
  const auto drainBlock = [&] {
    for (int i = 0; i < 32; ++i) {
      std::int32_t offset = 0;
      const std::uint32_t word = MDEC_DMARead(&offset);
      out[read++ + offset] = word;
    }
  };
  for (const std::uint32_t word : words) {
    while (!MDEC_DMACanWrite()) drainBlock();
    MDEC_DMAWrite(word);
  }
  while (read < 192) drainBlock();
}

void BM_Macroblock24(benchmark::State& state) {
  const bool noisy = state.range(0) != 0;
  const enc::Tables tables = noisy ? enc::fineTables() : coarseTables();
  const std::vector<std::uint32_t> words =
      enc::packCodes(enc::encodeColour(noisy ? noisyPicture() : enc::smoothPicture(3), tables).codes);

  MDEC_State* block = MDEC_NewState();
  MDEC_BindState(block);
  MDEC_Power();
  command(0x40000001, enc::quantUpload(tables));
  command(0x60000000, enc::idctUpload());
  MDEC_Write(0, kControlPort, 0x60000000);

  std::uint32_t out[192 + 64];
  for (auto _ : state) {
    decodeMacroblock(words, out);
    benchmark::DoNotOptimize(out);
  }
  state.counters["codes"] = static_cast<double>(2 * words.size());
  state.SetItemsProcessed(state.iterations());
  MDEC_FreeState(block);
}
BENCHMARK(BM_Macroblock24)->Arg(0)->Arg(1)->ArgNames({"noisy"});

}  // namespace
