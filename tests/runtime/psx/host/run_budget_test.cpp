#include "runtime/psx/host/run_budget.h"

#include <gtest/gtest.h>

namespace {

using psx::host::RunBudget;
using psx::host::RunBudgetInputs;

TEST(RunBudget, CapsOnlyUnattendedRuns) {
  struct Case {
    const char* name;
    RunBudgetInputs inputs;
    std::uint64_t limit;
  };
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
  EXPECT_FALSE((RunBudget{.limit = 0, .used = 1'000'000}).exhausted());
  EXPECT_FALSE((RunBudget{.limit = 3, .used = 2}).exhausted());
  EXPECT_TRUE((RunBudget{.limit = 3, .used = 3}).exhausted());
}

}  // namespace
