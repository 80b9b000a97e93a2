// The XA stream's pull in disc-read mode, the one place the SPU's
// per-sample loop reads the disc synchronously. Discs are built at start-up
// with chdman's default codec mix: a long stretch of data sectors ahead of
// the audio (the worst case, a field's whole scan budget), and a file of
// audio alone (the steady stream, one sector read every 2,016 pulls).
#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/psx/audio/xa_stream.h"
#include "runtime/psx/cd/cd_controller.h"
#include "runtime/psx/cd/disc.h"
#include "tests/support/cd_sector.h"
#include "tests/support/disc_image.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr int kSectors = 4096;

test_support::XaSector audioSector(int seed) {
  // Stereo 4-bit audio of varying headers and nibbles, as an encoder leaves.
  std::vector<std::uint8_t> payload(test_support::kForm2Payload);
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 37 + seed * 11);
  for (int g = 0; g < 18; ++g) {
    for (int h = 0; h < 16; ++h) payload[g * 128 + h] = static_cast<std::uint8_t>(((g + seed) % 4) << 4 | 6);
  }
  const std::uint8_t submode = test_support::kSubmodeRealTime | test_support::kSubmodeForm2 |
                               test_support::kSubmodeAudio;
  return {{.file = 1, .channel = 0, .submode = submode, .coding = 0x01}, payload};
}

test_support::XaSector dataSector() { return {{.file = 1, .submode = test_support::kSubmodeData}, {}}; }

// Built once: "DATA.XA" is data sectors only, "SONG.XA" audio only.
const std::string& disc() {
  static const test_support::TempDir dir;
  static const std::string chd = [] {
    std::vector<test_support::XaSector> data(kSectors, dataSector());
    std::vector<test_support::XaSector> song;
    for (int i = 0; i < kSectors; ++i) song.push_back(audioSector(i));
    const std::string tree = dir.file("tree");
    test_support::writeTree(tree, {{"README.TXT", "bench"}});
    const std::string path = dir.file("xa.chd");
    std::string error;
    if (!test_support::buildDisc({.tree = tree, .xaFiles = {{"DATA.XA", data}, {"SONG.XA", song}}}, path, error)) {
      throw std::runtime_error(error);
    }
    return path;
  }();
  return chd;
}

struct Rig {
  psx::cd::Disc disc;
  psx::cd::CdController cd;
  psx::audio::XaStream xa;
  std::int32_t first = 0;
  std::int32_t sectors = 0;

  Rig(benchmark::State& state, const char* file) {
    if (!disc.openImage(::disc())) state.SkipWithError("the disc did not open");
    const auto found = disc.findFile(file);
    if (!found) state.SkipWithError("no file");
    first = found ? found->lba : 0;
    sectors = kSectors;
    cd.reset();
    cd.setMode(0x40);
    xa.reset();
    xa.attachSource(&disc, &cd);
  }
  void start() {
    xa.setLoc(first);
    xa.start();
  }
};

// One field's pulls over data alone: the field's scan budget of sector reads
// through the hunk cache, then silence.
void BM_FieldScanningData(benchmark::State& state) {
  constexpr int kPullsPerField = 735;
  Rig rig(state, "DATA.XA");
  rig.start();
  std::int32_t frame[2];
  for (auto _ : state) {
    if (rig.xa.lba() + psx::audio::XaStream::kScanSectorsPerField > rig.first + rig.sectors) rig.start();
    rig.xa.beginField();
    for (int i = 0; i < kPullsPerField; ++i) rig.xa.pullSample(frame);
    benchmark::DoNotOptimize(frame);
  }
  state.counters["sectors/field"] = psx::audio::XaStream::kScanSectorsPerField;
}
BENCHMARK(BM_FieldScanningData)->Unit(benchmark::kMicrosecond);

// A steady stream: per pull, the interpolation, and every 2,016 pulls a
// sector read and decode.
void BM_PullStreamingAudio(benchmark::State& state) {
  Rig rig(state, "SONG.XA");
  rig.start();
  std::int32_t frame[2];
  for (auto _ : state) {
    if (!rig.xa.isActive() || rig.xa.lba() >= rig.first + rig.sectors - 1) rig.start();
    rig.xa.pullSample(frame);
    benchmark::DoNotOptimize(frame);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PullStreamingAudio)->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();
