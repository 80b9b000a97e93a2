#pragma once
#include <cstdint>

namespace psx::config {
struct Config;
}

namespace psx::host {

// What makes a run interactive: someone (a player, a recording, a
// debugger) decides when it ends, so it needs no step limit.
struct RunBudgetInputs {
  std::int64_t nativeFrames = 0;
  bool padFile = false;
  bool debugServer = false;
  bool window = false;
  bool repl = false;
};

// The process-wide limit on window steps, so an unattended run (a test, a
// script) ends on its own.
struct RunBudget {
  static constexpr std::uint64_t kUnattendedSteps = 120;

  std::uint64_t limit = 0;  // 0: uncapped
  std::uint64_t used = 0;

  bool exhausted() const { return limit != 0 && used >= limit; }

  static RunBudget decide(const RunBudgetInputs& inputs);
  // Reads the knobs and logs the limit on channel "run".
  static RunBudget fromConfig(const psx::config::Config& config);
};

}  // namespace psx::host
