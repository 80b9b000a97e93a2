#include <benchmark/benchmark.h>

#include "runtime/psx/core/core.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/game/game_runtime.h"

namespace {

class NoTitle final : public psx::game::GameRuntime {};

struct Machine {
  NoTitle runtime;
  Game game{runtime};
  Core& core = *game.core;
};

// An ordering-table clear of range(0) words, the size a game clears each field.
void BM_OrderingTableClear(benchmark::State& state) {
  Machine machine;
  const auto words = static_cast<std::uint32_t>(state.range(0));
  for (auto _ : state) {
    machine.core.io_write(0x1F8010E0, 0x80100000, 4);
    machine.core.io_write(0x1F8010E4, words, 4);
    machine.core.io_write(0x1F8010E8, 0x11000002, 4);
  }
  state.SetItemsProcessed(state.iterations() * words);
}
BENCHMARK(BM_OrderingTableClear)->Arg(1024)->Arg(65536);

// A CD-ROM block transfer of range(0) words, zero-filled by the empty FIFO.
void BM_CdBlockTransfer(benchmark::State& state) {
  Machine machine;
  const auto words = static_cast<std::uint32_t>(state.range(0));
  for (auto _ : state) {
    machine.core.io_write(0x1F8010B0, 0x80100000, 4);
    machine.core.io_write(0x1F8010B4, words, 4);
    machine.core.io_write(0x1F8010B8, 0x11000000, 4);
  }
  state.SetItemsProcessed(state.iterations() * words);
}
BENCHMARK(BM_CdBlockTransfer)->Arg(512)->Arg(65535);

}  // namespace
