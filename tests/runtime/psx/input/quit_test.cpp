#include <gtest/gtest.h>

#include "tests/support/child_process.h"

namespace {

test_support::ChildResult closeTheWindow(const char* mode) {
  test_support::ChildSpec spec;
  spec.program = QUIT_PROBE;
  spec.args = {mode};
  return test_support::runChild(spec);
}

// A session holding the flag ends at its next step, so the run's teardown
// (card, captures, pad recording, run-end report) still happens.
TEST(HostInputQuit, WithTheSessionsFlagTheProcessGoesOnToItsTeardown) {
  const test_support::ChildResult child = closeTheWindow("flag");
  ASSERT_TRUE(child.exited) << child.err;
  EXPECT_EQ(child.exit_code, 0);
  EXPECT_EQ(child.out, "quit requested: 1\nteardown ran\n");
}

TEST(HostInputQuit, WithoutAFlagTheProcessEndsAtOnceWithStatus0) {
  const test_support::ChildResult child = closeTheWindow("no-flag");
  ASSERT_TRUE(child.exited) << child.err;
  EXPECT_EQ(child.exit_code, 0);
  EXPECT_EQ(child.out, "");
  EXPECT_NE(child.err.find("the window was closed and no session holds a quit flag: exiting"), std::string::npos)
      << child.err;
}

}  // namespace
