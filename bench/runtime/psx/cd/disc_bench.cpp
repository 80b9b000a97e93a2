// Sector reads through the hunk cache, from discs built at start-up with
// chdman's zlib CD codec and with its default mix (LZMA, zlib, FLAC).
// Throughput counts whole raw sectors (2,352 bytes), the unit the drive
// moves, in wall time: the reader waits on the workers' decoding.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

#include "runtime/psx/cd/disc.h"
#include "tests/support/disc_image.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr std::int32_t kFileSectors = 8192;  // 16 MiB of data, 19 MiB of raw sectors

// Game data compresses to about half: bytes of four bits of entropy, with
// runs of zeros.
std::string gameLikeBytes(std::size_t size) {
  std::string bytes(size, '\0');
  std::mt19937 random(102);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = (i / 512) % 4 == 3 ? '\0' : static_cast<char>(random() & 0x0F);
  return bytes;
}

const std::string& discFor(const std::string& codec) {
  static const test_support::TempDir dir;
  static std::map<std::string, std::string> built;
  auto found = built.find(codec);
  if (found != built.end()) return found->second;
  const std::string tree = dir.file("tree");
  test_support::writeTree(tree, {{"DATA.BIN", gameLikeBytes(std::size_t{kFileSectors} * 2048)}});
  const std::string chd = dir.file((codec.empty() ? "default" : codec) + ".chd");
  std::string error;
  if (!test_support::buildDisc({.tree = tree, .compression = codec}, chd, error)) throw std::runtime_error(error);
  return built.emplace(codec, chd).first->second;
}

std::unique_ptr<psx::cd::Disc> openDisc(benchmark::State& state, const std::string& codec) {
  auto disc = std::make_unique<psx::cd::Disc>();
  if (!disc->openImage(discFor(codec))) state.SkipWithError("the disc did not open");
  return disc;
}

void sequentialReadSector(benchmark::State& state, const std::string& codec) {
  const auto disc = openDisc(state, codec);
  const std::int32_t sectors = disc->tracks()[0].frames;
  std::uint8_t data[psx::cd::kSectorDataBytes];
  std::int32_t lba = 0;
  for (auto _ : state) {
    if (!disc->readSector(lba, data)) state.SkipWithError("a read failed");
    benchmark::DoNotOptimize(data);
    lba = lba + 1 == sectors ? 0 : lba + 1;
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * psx::cd::kRawSectorBytes);
  const psx::cd::DiscReadStats& stats = disc->stats();
  state.counters["miss%"] = 100.0 * static_cast<double>(stats.fills) / static_cast<double>(stats.lookups);
}

void randomReadSector(benchmark::State& state, const std::string& codec) {
  const auto disc = openDisc(state, codec);
  std::mt19937 random(27);
  std::uniform_int_distribution<std::int32_t> pick(0, disc->tracks()[0].frames - 1);
  std::uint8_t data[psx::cd::kSectorDataBytes];
  for (auto _ : state) {
    if (!disc->readSector(pick(random), data)) state.SkipWithError("a read failed");
    benchmark::DoNotOptimize(data);
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK_CAPTURE(sequentialReadSector, zlib, std::string("cdzl"))->MinTime(1.0)->UseRealTime();
BENCHMARK_CAPTURE(sequentialReadSector, default, std::string())->MinTime(1.0)->UseRealTime();
BENCHMARK_CAPTURE(randomReadSector, zlib, std::string("cdzl"))->MinTime(1.0)->UseRealTime();
BENCHMARK_CAPTURE(randomReadSector, default, std::string())->MinTime(1.0)->UseRealTime();

}  // namespace
