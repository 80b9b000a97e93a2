// What projecting one full sector costs: the innermost loop of every terrain
// pass, run for each listed sector of a frame. A frame lists some dozens of
// sectors, so one sector must cost a small fraction of a millisecond.
#include <benchmark/benchmark.h>

#include <vector>

#include "game/render/terrain/scratch_tables.h"
#include "game/render/terrain/sector_projection.h"
#include "tests/game/render/terrain/terrain_machine.h"

namespace {

namespace terrain = zolte::guest_terrain;

constexpr std::uint32_t kSector = 0x80100000;

// range(0) is the sector word's flags: 0 inside, 1 edge, 2 close.
void BM_ProjectFullSector(benchmark::State& state) {
  terrain_test::Machine m;
  psx::cpu::Gte& gte = m.core.gte();
  const std::uint32_t rotation[] = {0x1000, 0, 0x1000, 0, 0x1000};
  for (unsigned r = 0; r < 5; ++r) gte.writeControl(r, rotation[r]);
  gte.writeControl(24, 256u << 16);
  gte.writeControl(25, 120u << 16);
  gte.writeControl(26, 256);
  const std::uint32_t count = terrain::scratch_tables::kDetailVertexRoom;
  std::vector<std::uint32_t> record{0, 0, 1024u << 14, 0, 0, count, 0xFFFFFFFF};
  for (std::uint32_t i = 0; i < count + 2; ++i) record.push_back((i % 32) << 21 | (i * 7 % 64) << 10 | (i % 16));
  m.write(kSector, record);
  const std::uint32_t word = kSector | static_cast<std::uint32_t>(state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(terrain::projectSector(m.frame, word, terrain::kDetailPass).visible);
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_ProjectFullSector)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace
