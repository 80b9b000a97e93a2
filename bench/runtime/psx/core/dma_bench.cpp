#include <benchmark/benchmark.h>

#include "bench/runtime/psx/bench_machine.h"

namespace {

constexpr std::uint32_t kDpcr = 0x1F8010F0;
constexpr std::uint32_t kEveryChannel = 0x08888888;

// One transfer of range(0) words on the channel whose registers start at
// base, started by the control word, every channel enabled as a game's
// library start-up leaves them.
void BM_Transfer(benchmark::State& state, std::uint32_t base, std::uint32_t control) {
  bench::Machine machine;
  machine.core.io_write(kDpcr, machine.core.io_read(kDpcr, 4) | kEveryChannel, 4);
  const auto words = static_cast<std::uint32_t>(state.range(0));
  for (auto _ : state) {
    machine.core.io_write(base, 0x80100000, 4);
    machine.core.io_write(base + 4, words, 4);
    machine.core.io_write(base + 8, control, 4);
  }
  state.SetItemsProcessed(state.iterations() * words);
}
// The ordering-table clear a game runs each field, and a CD-ROM block read
// that the empty FIFO zero-fills.
BENCHMARK_CAPTURE(BM_Transfer, OrderingTableClear, 0x1F8010E0, 0x11000002)->Arg(1024)->Arg(65536);
BENCHMARK_CAPTURE(BM_Transfer, CdBlock, 0x1F8010B0, 0x11000000)->Arg(512)->Arg(65535);

}  // namespace
