/*
 * Tests the order in which Disc looks for an image, and how it records a search that finds none,
 * by running each search in a disc_probe child with a clean environment and a working directory of
 * its own, since the environment is read once per process. runProbe turns the child's stdout into
 * read and candidate lines and its stderr into log lines without time stamps. openedPath picks the
 * opened image's path out of that log. Every case makes its own working directory, so a .env file
 * or a drop-in image from one case cannot reach the next.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/runtime/psx/cd/disc_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/log_capture.h"

namespace {

// Lines the child printed on stdout, in order: candidates, read results, then any failure line.
struct ProbeRun {
  std::vector<std::string> reads;
  std::vector<std::string> log;  // without time stamps
};

ProbeRun runProbe(const std::string& directory, const std::map<std::string, std::string>& env,
                  const std::string& variable, const std::string& saved, int reads, bool refuse = false) {
  // A "-" is passed through as it is, the child's marker for no title variable or no saved path.
  std::vector<std::string> args = {variable, saved, std::to_string(reads)};
  if (refuse) args.push_back("refuse");
  const test_support::ChildResult result = test_support::runChild({.program = DISC_PROBE,
                                                                    .args = args,
                                                                    .env = env,
                                                                    .clean_environment = true,
                                                                    .working_directory = directory});
  // A child that crashes or exits non-zero fails the calling test with its stderr, but the lines
  // it did print are still returned.
  EXPECT_TRUE(result.exited && result.exit_code == 0) << result.err;
  ProbeRun run{test_support::lines(result.out), {}};
  for (const std::string& line : test_support::lines(result.err)) run.log.push_back(test_support::withoutStamp(line));
  return run;
}

// The first "[disc] opened <path> (" line's path, or the lines seen.
std::string openedPath(const ProbeRun& run) {
  for (const std::string& line : run.log) {
    // 14 is the length of "[disc] opened ", and the path runs from there to the first " (".
    if (line.starts_with("[disc] opened ")) return line.substr(14, line.find(" (") - 14);
  }
  // The joined log goes into the failed EXPECT_EQ's message, so a mismatch shows what the child
  // logged instead.
  return "nothing opened: " + fmt::format("{}", fmt::join(run.log, " | "));
}

TEST(DiscSearch, OpensTheFirstPlaceThatNamesAnImage) {
  const test_support::TempDir dir;
  const std::string built = cd_test::makeDisc(dir, {});
  // Five copies of one built image, so each case can tell by path alone which place the search
  // took.
  for (const char* name : {"title.chd", "generic.chd", "dotenv.chd", "saved.chd", "dropin.chd"}) {
    std::filesystem::copy_file(built, dir.file(name));
  }
  struct Case {
    const char* what;
    std::map<std::string, std::string> env;
    bool dotEnv, saved;
    std::string opened;
  };
  // Each case takes away the place above it: both variables, then only the generic one, then only
  // .env, then only the saved path, then only a drop-in. The saved path is passed in all but the
  // last case, so each place above it must win over it.
  const Case cases[] = {
      {"the title's variable", {{"ZOLTE_TEST_DISC", dir.file("title.chd")}, {"CORVANE_DISC", dir.file("generic.chd")}},
       true, true, dir.file("title.chd")},
      {"CORVANE_DISC", {{"CORVANE_DISC", dir.file("generic.chd")}}, true, true, dir.file("generic.chd")},
      {".env", {}, true, true, dir.file("dotenv.chd")},
      {"the saved path", {}, false, true, dir.file("saved.chd")},
      {"a drop-in", {}, false, false, "./dropin.chd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const test_support::TempDir work;
    // The .env file names dotenv.chd under the generic variable, so the case it wins shows .env is
    // weighed after the process environment and before the saved path.
    if (c.dotEnv) test_support::writeText(work.file(".env"), "CORVANE_DISC=" + dir.file("dotenv.chd") + "\n");
    // The drop-in is copied only when nothing else names an image; being found in the working
    // directory, it is expected as the relative ./dropin.chd.
    if (!c.dotEnv && !c.saved) std::filesystem::copy_file(dir.file("dropin.chd"), work.file("dropin.chd"));
    // Two reads show the opened image serves a read after the first one too.
    const ProbeRun run = runProbe(work.path(), c.env, "ZOLTE_TEST_DISC", c.saved ? dir.file("saved.chd") : "-", 2);
    EXPECT_EQ(openedPath(run), c.opened);
    EXPECT_EQ(run.reads, (std::vector<std::string>{"read ok", "read ok"}));
  }
}

// A check that refuses what a place names sends the search on to the next,
// in the order the places are weighed; a file named twice is asked about once.
TEST(DiscSearch, AsksTheCheckAboutEveryPlaceInOrder) {
  const test_support::TempDir work;
  // The .env file and the environment name different title paths, and the expected lines hold
  // both, environment first; the generic variable names the same path in both and is expected
  // once.
  test_support::writeText(work.file(".env"), "CORVANE_DISC=/env/generic.chd\nZOLTE_TEST_DISC=/dot/title.chd\n");
  // a.CHD is expected while notes.txt and the folder.chd directory are not, so the drop-in match
  // ignores the extension's case and passes over directories; drop-ins come in name order.
  for (const char* name : {"b.chd", "a.CHD", "notes.txt"}) test_support::writeText(work.file(name), "");
  std::filesystem::create_directory(work.file("folder.chd"));
  const ProbeRun run = runProbe(work.path(), {{"CORVANE_DISC", "/env/generic.chd"}, {"ZOLTE_TEST_DISC", "/env/title.chd"}},
                                "ZOLTE_TEST_DISC", "/saved/disc.chd", 2, true);
  EXPECT_EQ(run.reads, (std::vector<std::string>{
                           "candidate ZOLTE_TEST_DISC: /env/title.chd",
                           "candidate CORVANE_DISC: /env/generic.chd",
                           "candidate ZOLTE_TEST_DISC in .env: /dot/title.chd",
                           "candidate the remembered disc path: /saved/disc.chd",
                           "candidate the working directory: ./a.CHD",
                           "candidate the working directory: ./b.chd",
                           "read failed",
                           "read failed",
                           "failure no disc image: tried ZOLTE_TEST_DISC, CORVANE_DISC (env and ./.env), the first-run "
                           "choice and a *.chd drop-in in the working directory",
                       }));
  // The caller knows whether a drive without media is a fault, and says so.
  EXPECT_TRUE(run.log.empty()) << fmt::format("{}", fmt::join(run.log, "\n"));
}

// A drive without media, or with a disc that does not open, keeps why for
// its caller, logs nothing, and fails every read without searching again.
TEST(DiscSearch, RemembersAFailedOpen) {
  const test_support::TempDir work;
  test_support::writeText(work.file("broken.chd"), "not a CHD");
  struct Case {
    const char* what;
    std::map<std::string, std::string> env;
    std::string variable;
    std::string failure;
  };
  // With no title variable the failure names the missing one as <no TitleIdentity::discEnvVar>;
  // with an image that does not open, it gives the image's path and the open's reason.
  const Case cases[] = {
      {"no image", {}, "ZOLTE_TEST_DISC",
       "failure no disc image: tried ZOLTE_TEST_DISC, CORVANE_DISC (env and ./.env), the first-run choice and a *.chd "
       "drop-in in the working directory"},
      {"no image, no title variable", {}, "-",
       "failure no disc image: tried <no TitleIdentity::discEnvVar>, CORVANE_DISC (env and ./.env), the first-run "
       "choice and a *.chd drop-in in the working directory"},
      {"an image that does not open", {{"CORVANE_DISC", work.file("broken.chd")}}, "-",
       "failure " + work.file("broken.chd") + ": 9 bytes are too few for a CHD header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const test_support::TempDir empty;
    // A fresh, empty working directory holds no .env file and no drop-in, so only the case's
    // environment can name an image.
    const ProbeRun run = runProbe(empty.path(), c.env, c.variable, "-", 3);
    EXPECT_EQ(run.reads, (std::vector<std::string>{"read failed", "read failed", "read failed", c.failure}));
    EXPECT_TRUE(run.log.empty()) << fmt::format("{}", fmt::join(run.log, "\n"));
  }
}

}  // namespace
