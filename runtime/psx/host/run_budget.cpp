/*
 * Turns the run's knobs into the process-wide step limit: fromConfig gathers the inputs from the
 * config knobs, decide picks the limit, and the result is logged on channel "run" before it is
 * returned.
 */
#include "runtime/psx/host/run_budget.h"

#include "quorin/log.h"
#include "runtime/psx/config/config.h"
#include "runtime/psx/config/debug_knobs.h"
#include "runtime/psx/config/host_knobs.h"
#include "runtime/psx/config/pad_knobs.h"

namespace psx::host {

RunBudget RunBudget::decide(const RunBudgetInputs& inputs) {
  RunBudget budget;
  // A positive native frame count wins even over an interactive run; for example 300 gives a limit
  // of 300.
  if (inputs.nativeFrames > 0) {
    budget.limit = static_cast<std::uint64_t>(inputs.nativeFrames);
  } else if (!(inputs.padFile || inputs.debugServer || inputs.window || inputs.repl)) {
    budget.limit = kUnattendedSteps;
  }
  return budget;
}

RunBudget RunBudget::fromConfig(const psx::config::Config& config) {
  const RunBudgetInputs inputs{
      .nativeFrames = psx::config::native_frames(),
      .padFile = !psx::config::pad_replay_path().empty() || !psx::config::pad_resume_path().empty(),
      .debugServer = psx::config::debug_server_port() != 0,
      .window = psx::config::show_window(),
      .repl = config.repl,
  };
  const RunBudget budget = decide(inputs);
  if (budget.limit == 0) {
    quorin::info("run", "run budget: uncapped fence step(s)");
  } else {
    quorin::info("run", "run budget: {} fence step(s)", budget.limit);
  }
  return budget;
}

}  // namespace psx::host
