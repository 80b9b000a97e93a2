/*
 * Tests quorin::config's environment access: the text, presence, number and flag reading of one
 * value is checked in a child probe process per case, then caching of first reads until
 * reset_cache, the key prefix, the sorted active listing and the default variable names for
 * channels and the log file. The in-process tests change the real environment and shared config
 * state with setenv and the setters.
 */
#include "quorin/environment.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/child_process.h"

namespace {

using test_support::ChildSpec;
using test_support::runChild;

// Numbers parse a leading integer with C-style bases, stopping at trailing text ("12abc" gives
// 12), give -1 when none is found and saturate on overflow; flags are true for any present value
// except off, false, no and 0 in any case, so an empty value is true.
TEST(Environment, ReadsTextNumbersAndFlags) {
  struct Case {
    const char* value;  // null: unset
    std::string expected;
  };
  const Case cases[] = {
      {nullptr, "text=[] present=0 number=-1 flag=0"},
      {"", "text=[] present=1 number=-1 flag=1"},
      {"0x10", "text=[0x10] present=1 number=16 flag=1"},
      {"010", "text=[010] present=1 number=8 flag=1"},
      {"12abc", "text=[12abc] present=1 number=12 flag=1"},
      {"abc", "text=[abc] present=1 number=-1 flag=1"},
      {" -5", "text=[ -5] present=1 number=-5 flag=1"},
      {"OFF", "text=[OFF] present=1 number=-1 flag=0"},
      {"False", "text=[False] present=1 number=-1 flag=0"},
      {"no", "text=[no] present=1 number=-1 flag=0"},
      {"0", "text=[0] present=1 number=0 flag=0"},
      {"2", "text=[2] present=1 number=2 flag=1"},
      {"yes", "text=[yes] present=1 number=-1 flag=1"},
      {"99999999999999999999", "text=[99999999999999999999] present=1 number=9223372036854775807 flag=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    ChildSpec spec;
    spec.program = QUORIN_PROBE;
    spec.args = {"env", "PROBE_VALUE"};
    spec.unset = {"PROBE_VALUE"};
    if (c.value) spec.env["PROBE_VALUE"] = c.value;
    const auto result = runChild(spec);
    EXPECT_EQ(result.out, "PROBE_VALUE " + c.expected + "\n");
  }
}

// The first read is cached, so a later setenv is unseen until reset_cache.
TEST(Environment, KeepsFirstReadUntilCacheReset) {
  setenv("QUORIN_TEST_CACHED", "one", 1);
  EXPECT_EQ(quorin::config::text("QUORIN_TEST_CACHED"), "one");
  setenv("QUORIN_TEST_CACHED", "two", 1);
  EXPECT_EQ(quorin::config::text("QUORIN_TEST_CACHED"), "one");
  quorin::config::reset_cache();
  EXPECT_EQ(quorin::config::text("QUORIN_TEST_CACHED"), "two");
}

// With a prefix, text("KEY") reads QTPFX_KEY, and active lists only variables with that prefix.
TEST(Environment, PrefixIsPutBeforeEveryKey) {
  setenv("QTPFX_KEY", "prefixed", 1);
  setenv("KEY", "bare", 1);
  quorin::config::set_prefix("QTPFX_");
  EXPECT_EQ(quorin::config::text("KEY"), "prefixed");
  const auto active = quorin::config::active();
  ASSERT_EQ(active.size(), 1u);
  EXPECT_EQ(active[0], "QTPFX_KEY=prefixed");
  quorin::config::set_prefix("");
  EXPECT_EQ(quorin::config::text("KEY"), "bare");
}

TEST(Environment, ActiveListsWholeEnvironmentSorted) {
  setenv("QUORIN_TEST_ACTIVE", "x", 1);
  const auto active = quorin::config::active();
  EXPECT_TRUE(std::is_sorted(active.begin(), active.end()));
  EXPECT_NE(std::find(active.begin(), active.end(), "QUORIN_TEST_ACTIVE=x"), active.end());
}

// Empty variable names fall back to QUORIN_DEBUG and QUORIN_LOG_FILE while channel_env reports
// empty; the test ends by setting the CORVANE names, which later tests then see.
TEST(Environment, EmptyVariableNamesSelectQuorinDefaults) {
  setenv("QUORIN_DEBUG", "from-quorin", 1);
  setenv("QUORIN_LOG_FILE", "/tmp/quorin.log", 1);
  quorin::config::set_channel_env("");
  quorin::config::set_log_file_env("");
  EXPECT_EQ(quorin::config::channel_list(), "from-quorin");
  EXPECT_EQ(quorin::config::log_file_path(), "/tmp/quorin.log");
  EXPECT_EQ(quorin::config::channel_env(), "");
  quorin::config::set_channel_env("CORVANE_DEBUG");
  quorin::config::set_log_file_env("CORVANE_LOG_FILE");
}

}  // namespace
