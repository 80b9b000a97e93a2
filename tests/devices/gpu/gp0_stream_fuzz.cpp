// Random GP0 and GP1 streams through the whole GPU core: commands of every
// byte with words biased towards edges, poly-lines with and without their
// terminator, VRAM transfers, reads, display timing, negative budgets and
// saved sections loaded back after random damage. Built with the sanitizers
// it finds out-of-bounds accesses and undefined behaviour; a run ends with
// one summary line. Arguments: the number of streams (default 200) and the
// first seed (default 1).

#include <fmt/format.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "devices/gpu/gpu.h"
#include "devices/gpu/gpu_state.h"
#include "devices/state/state_section.h"
#include "tests/devices/gpu/gp0_stream.h"

namespace {

constexpr std::uint32_t kGp0 = 0x1F801810;
constexpr std::uint32_t kGp1 = 0x1F801814;

using gp0_stream::Rng;

struct Totals {
  std::uint64_t streams = 0, words = 0, reads = 0, loads = 0, refusedLoads = 0;
};

void command(Rng& rng, Totals& totals, gp0_stream::Command& command) {
  gp0_stream::randomCommand(rng, command);
  for (const std::uint32_t word : command.words) GPU_Write(kGp0, word);
  totals.words += command.words.size();
  for (std::uint32_t i = 0; i < command.reads; ++i) GPU_Read(kGp0);
  totals.reads += command.reads;
}

void gp1(Rng& rng) {
  static constexpr std::uint32_t kCommands[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06,
                                                0x07, 0x08, 0x09, 0x10, 0x0A, 0x11, 0xFF};
  const std::uint32_t c = kCommands[rng.below(sizeof kCommands / sizeof kCommands[0])];
  std::uint32_t value = rng.next() & 0xFFFFFF;
  if (c == 0x08 && rng.chance(60)) value = 0x24 | (value & 0xDB);
  GPU_Write(kGp1, (c << 24) | value);
}

// Saves the section, damages a few bytes now and then, and loads it back.
void stateRoundTrip(Rng& rng, Totals& totals) {
  StateBuffer stream;
  if (!GPU_StateAction(&stream, 0)) {
    fmt::print(stderr, "gp0 fuzz: saving the section failed: {}\n", VRSS_LastError());
    std::abort();
  }
  if (rng.chance(70)) {
    const std::uint32_t damage = 1 + rng.below(8);
    for (std::uint32_t i = 0; i < damage; ++i) {
      // Mostly past the VRAM field, where the registers are.
      const std::uint32_t at = rng.chance(80) ? stream.length - 1 - rng.below(900) : rng.below(stream.length);
      stream.data[at] = static_cast<std::uint8_t>(rng.chance(50) ? rng.next() : stream.data[at] ^ (1u << rng.below(8)));
    }
  }
  stream.cursor = 0;
  ++totals.loads;
  if (!GPU_StateAction(&stream, 1)) ++totals.refusedLoads;
  VRSS_FreeBuffer(&stream);
}

void runStream(Rng& rng, Totals& totals) {
  std::int32_t timestamp = 0;
  GPU_Power();
  GPU_ResetTS();
  const std::uint32_t steps = 50 + rng.below(700);
  gp0_stream::Command words;
  for (std::uint32_t step = 0; step < steps; ++step) {
    const std::uint32_t pick = rng.below(100);
    if (pick < 62) {
      command(rng, totals, words);
    } else if (pick < 72) {
      gp1(rng);
    } else if (pick < 80) {
      GPU_Read(rng.chance(50) ? kGp0 : kGp1);
      ++totals.reads;
    } else if (pick < 88) {
      timestamp += static_cast<std::int32_t>(rng.below(20000));
      GPU_Update(timestamp);
    } else if (pick < 97) {
      if (rng.chance(50)) {
        corvane_gpu_grant_drawtime();
      } else {
        GPU_CurState()->DrawTimeAvail = -static_cast<std::int32_t>(rng.below(5000));
      }
    } else {
      stateRoundTrip(rng, totals);
    }
  }
  ++totals.streams;
}

std::uint64_t argument(int argc, char** argv, int index, std::uint64_t fallback) {
  if (argc <= index) return fallback;
  char* end = nullptr;
  const std::uint64_t value = std::strtoull(argv[index], &end, 10);
  if (!end || *end) {
    fmt::print(stderr, "gp0 fuzz: '{}' is not a number\n", argv[index]);
    std::exit(2);
  }
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t streams = argument(argc, argv, 1, 200);
  const std::uint64_t firstSeed = argument(argc, argv, 2, 1);
  GPU_State* state = GPU_NewState();
  GPU_BindState(state);
  if (!GPU_Init(false, 0, 239, 0)) {
    fmt::print(stderr, "gp0 fuzz: no VRAM\n");
    return 1;
  }
  std::vector<std::uint32_t> pixels(1024 * 576);
  std::vector<std::int32_t> widths(576);
  GPU_ScanoutTarget target{pixels.data(), 1024, 576, 0, 0, 1024, 576, widths.data(), 0, 0};
  Totals totals;
  for (std::uint64_t s = 0; s < streams; ++s) {
    Rng rng(firstSeed + s);
    GPU_StartFrame(rng.chance(50) ? &target : nullptr);
    runStream(rng, totals);
  }
  GPU_StartFrame(nullptr);
  GPU_FreeState(state);
  fmt::print("gp0 fuzz: {} streams, {} GP0 words, {} reads, {} section loads ({} refused), seeds {} to {}: no fault\n",
             totals.streams, totals.words, totals.reads, totals.loads, totals.refusedLoads, firstSeed,
             firstSeed + streams - 1);
  return 0;
}
