/*
 * Checks how RunBudget picks a step limit from who attends a run, that a limit of zero never
 * exhausts, and that fromConfig reads the runtime overrides and logs one line with its limit.
 */
#include "runtime/psx/host/run_budget.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/psx/config/config.h"
#include "runtime/psx/config/runtime_override.h"
#include "tests/support/log_capture.h"

namespace {

using psx::host::RunBudget;
using psx::host::RunBudgetInputs;

TEST(RunBudget, CapsOnlyUnattendedRuns) {
  struct Case {
    const char* name;
    RunBudgetInputs inputs;
    std::uint64_t limit;
  };
  // With nothing attending, the limit is 120; a positive native frame count wins even over a
  // window, a negative one counts as unset, and any attendee makes the limit 0.
  const Case cases[] = {
      {"unattended", {}, 120},
      {"native frames", {.nativeFrames = 7}, 7},
      {"native frames win over a window", {.nativeFrames = 7, .window = true}, 7},
      {"negative native frames", {.nativeFrames = -1}, 120},
      {"pad file", {.padFile = true}, 0},
      {"debug server", {.debugServer = true}, 0},
      {"window", {.window = true}, 0},
      {"repl", {.repl = true}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RunBudget::decide(c.inputs).limit, c.limit);
  }
}

TEST(RunBudget, IsExhaustedAtItsLimitUnlessUncapped) {
  // Zero means uncapped, so even a million used steps never exhausts it; otherwise used reaching
  // the limit does.
  EXPECT_FALSE((RunBudget{.limit = 0, .used = 1'000'000}).exhausted());
  EXPECT_FALSE((RunBudget{.limit = 3, .used = 2}).exhausted());
  EXPECT_TRUE((RunBudget{.limit = 3, .used = 3}).exhausted());
}

TEST(RunBudget, FromTheKnobsLogsItsLimitOrThatItIsUncapped) {
  struct Case {
    const char* name;
    const char* nativeFrames;
    const char* debugServer;
    std::uint64_t limit;
    std::string line;
  };
  const Case cases[] = {
      {"native frames", "9", "0", 9, "[run] run budget: 9 fence step(s)"},
      {"a debugger attends", "0", "5959", 0, "[run] run budget: uncapped fence step(s)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(psx::config::set_runtime("CORVANE_NATIVE_FRAMES", c.nativeFrames));
    ASSERT_TRUE(psx::config::set_runtime("CORVANE_DEBUG_SERVER", c.debugServer));
    // The capture starts after the overrides are set, so only the line fromConfig writes is
    // compared.
    const test_support::LogCapture log;
    EXPECT_EQ(RunBudget::fromConfig(psx::config::Config{}).limit, c.limit);
    EXPECT_EQ(log.bodies(), std::vector<std::string>{c.line});
    // Cleared so the next case and later tests start without these overrides.
    psx::config::clear_runtime("CORVANE_NATIVE_FRAMES");
    psx::config::clear_runtime("CORVANE_DEBUG_SERVER");
  }
}

}  // namespace
