#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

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

// What is in .env's place is neither waited on nor read without end: a
// named pipe nobody writes, a device, and a file or a line too long to be
// one written for the program. Each is said once, and a line that is not
// read hides nothing of the next. A wait would end in the child's time-out.
TEST(LaunchSetting, RefusesWhatIsNoDotEnvFileAtOnce) {
  using test_support::TempDir;
  struct Case {
    std::string what;
    std::function<void(const TempDir&)> make;
    std::string value;
    std::string warning;
  };
  const Case cases[] = {
      {"named pipe", [](const TempDir& dir) { ASSERT_EQ(mkfifo(dir.file(".env").c_str(), 0600), 0); }, "",
       "[cfg:warn] .env is not read: a named pipe, not a regular file"},
      {"device", [](const TempDir& dir) { std::filesystem::create_symlink("/dev/zero", dir.file(".env")); }, "",
       "[cfg:warn] .env is not read: a device, not a regular file"},
      {"large file",
       [](const TempDir& dir) {
         std::string text;
         while (text.size() <= 64 * 1024) text += "# a comment line of no use at all\n";
         test_support::writeText(dir.file(".env"), text + "CORVANE_DISC=/any.chd\n");
       },
       "", "[cfg:warn] .env is not read: larger than 65536 bytes"},
      {"long line",
       [](const TempDir& dir) {
         test_support::writeText(dir.file(".env"),
                                 "CORVANE_ZOLTE_DISC=/" + std::string(5000, 'a') + ".chd\nCORVANE_DISC=/any.chd\n");
       },
       "/any.chd", "[cfg:warn] .env line 1 is not read: it is longer than 4352 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    c.make(dir);
    const std::string keys = "launch:CORVANE_ZOLTE_DISC|CORVANE_DISC";
    const config_test::ProbeRun run = runProbe({}, {keys, keys}, dir.path());
    ASSERT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.values.at("launch"), "[" + c.value + "]");
    EXPECT_EQ(config_test::countLogLines(run, c.warning), 1);
  }
}

}  // namespace
