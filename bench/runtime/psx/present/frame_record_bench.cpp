// What recording a busy field costs the record itself, and what a held record
// costs to save and load: every GP0 command of every field reaches the record.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "runtime/psx/platform/blob.h"
#include "runtime/psx/present/frame_record.h"

namespace {

using psx::present::DrawPrimitive;
using psx::present::FrameRecord;

constexpr int kBusyFieldPrimitives = 20000;

DrawPrimitive texturedQuad(int i) {
  DrawPrimitive quad{.vertexCount = 4, .textured = true, .clutOffset = 0, .wordAddress = 0x80010000u + 4u * i};
  for (int v = 0; v < 4; ++v) quad.vertices[v].x = i + v;
  return quad;
}

void fillField(FrameRecord& record, std::uint64_t sequence) {
  static const std::vector<std::uint16_t> clut(16, 0x1234);
  record.reset(sequence, true);
  record.beginChain(0x80100000, {});
  for (int i = 0; i < kBusyFieldPrimitives; ++i) {
    if (i % 64 == 0) record.appendClut(clut);
    record.append(texturedQuad(i));
  }
  record.endChain();
}

// Steady state: reset keeps the storage, so a field allocates nothing.
void RecordBusyField(benchmark::State& state) {
  FrameRecord record;
  std::uint64_t sequence = 1;
  for (auto _ : state) {
    fillField(record, sequence++);
    benchmark::DoNotOptimize(record.entries().data());
  }
  state.SetItemsProcessed(state.iterations() * kBusyFieldPrimitives);
}
BENCHMARK(RecordBusyField)->Unit(benchmark::kMicrosecond);

void SaveBusyField(benchmark::State& state) {
  FrameRecord record;
  fillField(record, 1);
  for (auto _ : state) {
    psx::platform::BlobWriter writer;
    record.save(writer);
    benchmark::DoNotOptimize(writer.take());
  }
}
BENCHMARK(SaveBusyField)->Unit(benchmark::kMicrosecond);

void LoadBusyField(benchmark::State& state) {
  FrameRecord record;
  fillField(record, 1);
  psx::platform::BlobWriter writer;
  record.save(writer);
  const std::vector<std::uint8_t> bytes = writer.take();
  state.counters["bytes"] = static_cast<double>(bytes.size());
  std::string error;
  for (auto _ : state) {
    psx::platform::BlobReader reader(bytes);
    if (!record.load(reader, error)) state.SkipWithError(error.c_str());
  }
}
BENCHMARK(LoadBusyField)->Unit(benchmark::kMicrosecond);

}  // namespace
