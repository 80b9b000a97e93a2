#include <gtest/gtest.h>

#include "tests/runtime/psx/config/config_child.h"
#include "tests/support/temp_dir.h"

namespace {

using config_test::runProbe;

TEST(LaunchSetting, TakesTheEnvironmentThenDotEnv) {
  struct Case {
    std::string what;
    std::map<std::string, std::string> env;
    std::string dotEnv;  // no ".env" file when empty
    std::string keys;
    std::string value;
  };
  const Case cases[] = {
      {"environment first", {{"CORVANE_ZOLTE_DISC", " /discs/z1.chd "}}, "CORVANE_ZOLTE_DISC=/other.chd\n",
       "CORVANE_ZOLTE_DISC|CORVANE_DISC", "/discs/z1.chd"},
      {"keys in order", {{"CORVANE_DISC", "/any.chd"}, {"CORVANE_ZOLTE_DISC", "/z1.chd"}}, "",
       "CORVANE_ZOLTE_DISC|CORVANE_DISC", "/z1.chd"},
      {"second key", {{"CORVANE_DISC", "/any.chd"}}, "", "CORVANE_ZOLTE_DISC|CORVANE_DISC", "/any.chd"},
      {"blank variable falls through", {{"CORVANE_ZOLTE_DISC", "   "}}, "CORVANE_ZOLTE_DISC=/from-env-file.chd\n",
       "CORVANE_ZOLTE_DISC", "/from-env-file.chd"},
      {"environment of any key beats .env", {{"CORVANE_DISC", "/env.chd"}}, "CORVANE_ZOLTE_DISC=/dot.chd\n",
       "CORVANE_ZOLTE_DISC|CORVANE_DISC", "/env.chd"},
      {"blanks around line and value", {}, "  CORVANE_DISC=  /spaced.chd  \r\n", "CORVANE_DISC", "/spaced.chd"},
      {"blank before '=' does not match", {}, "CORVANE_DISC = /no.chd\n", "CORVANE_DISC", ""},
      {"longer key does not match", {}, "CORVANE_DISC_OLD=/old.chd\nCORVANE_DISC=/new.chd\n", "CORVANE_DISC",
       "/new.chd"},
      {"first line decides, even empty", {}, "CORVANE_DISC=\nCORVANE_DISC=/later.chd\n", "CORVANE_DISC", ""},
      {"empty first key line hides nothing of the next key", {},
       "CORVANE_ZOLTE_DISC=\nCORVANE_DISC=/generic.chd\n", "CORVANE_ZOLTE_DISC|CORVANE_DISC", "/generic.chd"},
      {"quotes stay", {}, "CORVANE_DISC=\"/q.chd\"\n", "CORVANE_DISC", "\"/q.chd\""},
      {"comments and export are not syntax", {}, "# CORVANE_DISC=/c.chd\nexport CORVANE_DISC=/e.chd\n",
       "CORVANE_DISC", ""},
      {"no .env", {}, "", "CORVANE_DISC", ""},
      {"null and empty keys skipped", {{"CORVANE_DISC", "/d.chd"}}, "", "(null)||CORVANE_DISC", "/d.chd"},
      {"no key left", {{"CORVANE_DISC", "/d.chd"}}, "", "(null)|", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test_support::TempDir dir;
    if (!c.dotEnv.empty()) test_support::writeText(dir.file(".env"), c.dotEnv);
    const config_test::ProbeRun run = runProbe(c.env, {"launch:" + c.keys}, dir.path());
    ASSERT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.values.at("launch"), "[" + c.value + "]");
  }
}

}  // namespace
