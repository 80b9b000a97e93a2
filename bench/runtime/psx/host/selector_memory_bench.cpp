// What the idle title selector holds in memory: the product's selector run
// by the host probe under a virtual display on Mesa's software Vulkan
// driver, over two titles, the first of which fails at once. A player
// presses Return to try the failed game again, `tries` times, either at
// once (gap_ms 0) or after looking at the failed panel for gap_ms; then
// the selector idles and its window is closed. "resident_MiB" is the
// process's resident memory at that point; tries 0 is the idle selector
// whose games never drew. clip 0 runs with the bug-report clip off.
// Each case is one whole process; the time is the run's, not a goal.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/runtime/psx/host/host_run.h"
#include "tests/support/virtual_display.h"

namespace {

test_support::VirtualDisplay& display() {
  static test_support::VirtualDisplay shared;
  [[maybe_unused]] static const bool started = [] {
    std::string error;
    if (!shared.start(error)) {
      std::fprintf(stderr, "selector memory bench: %s\n", error.c_str());
      std::exit(1);
    }
    return true;
  }();
  return shared;
}

void BM_IdleSelectorResident(benchmark::State& state) {
  const auto tries = state.range(0);
  const auto gapMs = state.range(1);
  const bool clip = state.range(2) != 0;
  for (auto _ : state) {
    host_test::HostRun host;
    host.provision(1, FAILING_TITLE);
    host.provision(2, PANEL_TITLE);
    const test_support::ChildResult result =
        host.run({}, {{"DISPLAY", display().display()},
                      {"SDL_VIDEO_DRIVER", "x11"},
                      {"CORVANE_SHOW_WINDOW", "1"},
                      {"CORVANE_BUG_REPORT_CLIP", clip ? "1" : "0"},
                      {"PROBE_TITLES", "2"},
                      {"PROBE_GUEST", fmt::format("{},{}", FAILING_TITLE, PANEL_TITLE)},
                      {"PROBE_SELECTOR", "1"},
                      {"PROBE_RETRIES", std::to_string(tries)},
                      {"PROBE_TRY_GAP_MS", std::to_string(gapMs)}});
    std::uint64_t kib = 0;
    for (const std::string& line : host_test::channel(result.err, "probe")) {
      std::sscanf(line.c_str(), "[probe] resident %" SCNu64 " KiB", &kib);
    }
    if (!result.exited || result.exit_code != 0 || kib == 0) {
      state.SkipWithError("the probe's selector did not report its memory");
      std::fputs(result.err.c_str(), stderr);
      return;
    }
    state.counters["resident_MiB"] = static_cast<double>(kib) / 1024.0;
  }
}

void selectorCases(benchmark::internal::Benchmark* bench) {
  bench->ArgNames({"tries", "gap_ms", "clip"});
  for (const int clip : {1, 0}) {
    bench->Args({0, 0, clip});
    for (const int gapMs : {0, 1000}) {
      for (const int tries : {1, 12, 50}) bench->Args({tries, gapMs, clip});
    }
  }
}

BENCHMARK(BM_IdleSelectorResident)->Apply(selectorCases)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
