/*
 * Tests SavedDisc, which keeps a title's disc path in the "disc-path" user file. Its load reads
 * only the first line, trims it and decodes it when it is a well-formed quoted line. Its save
 * writes a path plainly when it reads back as itself, and quoted with escapes otherwise. Its bind
 * hands a loaded path to a cd Disc's search, or withholds one too long to use. Anything in the
 * file's place that cannot be read safely is refused with a single warning.
 */
#include "runtime/psx/boot/saved_disc.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "runtime/psx/cd/disc.h"
#include "tests/runtime/psx/boot/boot_fixture.h"
#include "tests/runtime/psx/catalog/synthetic_title.h"
#include "tests/support/log_capture.h"

namespace {

using boot_test::BootTest;
using catalog_test::SyntheticTitle;
using test_support::readText;

using SavedDiscTest = BootTest;

TEST_F(SavedDiscTest, RemembersTheFirstLineTrimmed) {
  const SyntheticTitle title;
  const psx::host::SavedDisc saved(title.row);
  const std::string file = (userData / "disc-path").string();
  struct Case {
    std::optional<std::string> content;
    std::optional<std::string> loaded;
  };
  // Only the first line counts even when it is blank, so a path on the second line is ignored. The
  // quoted case keeps its inner trailing blank and decodes \n, \", \r and \\. A pair of empty
  // quotes loads as nothing. A line with an unknown escape such as \t, a bare inner quote or no
  // closing quote is taken literally, quotes included.
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {" \t \n/second/line.chd\n", std::nullopt},
      {"  /games/my disc.chd \t\n/other.chd\n", "/games/my disc.chd"},
      {"/no/line/feed.chd", "/no/line/feed.chd"},
      // A quoted line, as a path that would not read back as itself is
      // written; a line that only looks quoted names what it says.
      {" \"/games/new\\nline \\\"1\\\"\\r\\\\.chd \" \n", "/games/new\nline \"1\"\r\\.chd "},
      {"\"\"\n", std::nullopt},
      {"\"/open quote.chd\n", "\"/open quote.chd"},
      {"\"/unknown\\t.chd\"\n", "\"/unknown\\t.chd\""},
      {"\"/bare\"quote.chd\"\n", "\"/bare\"quote.chd\""},
      {"\"/ends\\\"\n", "\"/ends\\\""},
      {"\"\n", "\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content.value_or("(no file)"));
    // The file is removed before each case so that the no-file case really has none.
    std::filesystem::remove(file);
    if (c.content) writeUserFile("disc-path", *c.content);
    EXPECT_EQ(saved.load(), c.loaded);
  }
}

// What is in the file's place is neither waited on nor read without end.
TEST_F(SavedDiscTest, RefusesWhatIsNoFileInTheRememberingFilesPlace) {
  const SyntheticTitle title;
  const psx::host::SavedDisc saved(title.row);
  const std::string file = (userData / "disc-path").string();
  std::filesystem::create_directories(userData);
  struct Case {
    std::string what;
    std::function<void()> make;
    std::string reason;
  };
  // A named pipe would block a reader and /dev/zero never ends, so both are refused by file type
  // before reading. 20000 bytes is over the 16384 limit. The NUL case is built with an explicit
  // length of 15 so the string keeps its embedded NUL.
  const Case cases[] = {
      {"named pipe", [&] { ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); }, "a named pipe, not a regular file"},
      {"device", [&] { std::filesystem::create_symlink("/dev/zero", file); }, "a device, not a regular file"},
      {"large file", [&] { writeUserFile("disc-path", std::string(20000, '/')); }, "larger than 16384 bytes"},
      {"NUL byte", [&] { writeUserFile("disc-path", std::string("/games/a\0b.chd\n", 15)); },
       "its path holds a NUL byte"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(file);
    c.make();
    const test_support::LogCapture log;
    // Each refusal loads nothing and logs exactly one warning naming the file and the reason.
    EXPECT_EQ(saved.load(), std::nullopt);
    EXPECT_EQ(log.bodies(), (std::vector<std::string>{fmt::format(
                                "[disc:warn] Synthetic One's remembered disc is not read: {}: {}", file, c.reason)}));
  }
}

TEST_F(SavedDiscTest, SavesThePathUnquotedAndSaysSo) {
  const SyntheticTitle title;
  const psx::host::SavedDisc saved(title.row);
  const test_support::LogCapture log;
  // A successful save writes the plain path with a line feed and logs where the disc will be read
  // from.
  EXPECT_TRUE(saved.save("/games/my disc.chd"));
  EXPECT_EQ(readText((userData / "disc-path").string()), "/games/my disc.chd\n");
  EXPECT_EQ(saved.load(), "/games/my disc.chd");

  std::filesystem::remove(userData / "disc-path");
  // A directory with a child at disc-path makes replacing it fail: save returns false and logs an
  // error, and the captured log holds both saves' lines.
  std::filesystem::create_directories(userData / "disc-path" / "blocked");
  EXPECT_FALSE(saved.save("/elsewhere.chd"));
  EXPECT_EQ(log.bodies(), (std::vector<std::string>{
                              "[disc] Synthetic One will read its disc from /games/my disc.chd",
                              fmt::format("[disc:error] Synthetic One cannot remember its disc: cannot replace "
                                          "{}/disc-path: Is a directory",
                                          userData.string()),
                          }));
}

// Any path comes back whole, and one that reads back as itself is written
// as older versions wrote it.
TEST_F(SavedDiscTest, RemembersAnyPathWhole) {
  const SyntheticTitle title;
  const psx::host::SavedDisc saved(title.row);
  struct Case {
    std::string path;
    std::string line;  // in the file, without its line feed
  };
  // Backslashes and quotes inside a path read back as themselves, so they are written plainly. A
  // newline, a carriage return, a trailing blank or tab, or a leading quote would not survive
  // loading, so these paths are quoted with escapes. A tab inside the quotes stays raw.
  const Case cases[] = {
      {"/games/back\\slash \"and quote\".chd", "/games/back\\slash \"and quote\".chd"},
      {"/games/new\nline.chd", "\"/games/new\\nline.chd\""},
      {"/games/carriage\rreturn.chd", "\"/games/carriage\\rreturn.chd\""},
      {"/games/\r\n\\n\".chd", "\"/games/\\r\\n\\\\n\\\".chd\""},
      {"/games/trailing blank.chd ", "\"/games/trailing blank.chd \""},
      {"/games/tab.chd\t", "\"/games/tab.chd\t\""},
      {"\"/games/quoted.chd\"", "\"\\\"/games/quoted.chd\\\"\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ASSERT_TRUE(saved.save(c.path));
    EXPECT_EQ(readText((userData / "disc-path").string()), c.line + "\n");
    EXPECT_EQ(saved.load(), c.path);
  }
}

// What a disc was bound to shows in where its search looks.
TEST_F(SavedDiscTest, BindsOnlyAPathTheDiscCanHold) {
  const SyntheticTitle title;
  const psx::host::SavedDisc saved(title.row);
  // Directories of 99 characters, so that every length is a usable path.
  const auto pathOf = [](std::size_t length) {
    std::string path(length, 'd');
    for (std::size_t i = 0; i < length; i += 100) path[i] = '/';
    return path;
  };
  struct Case {
    std::size_t length;
    std::vector<std::string> lines;
    std::string failure;  // what the disc's search says
  };
  const std::string noDisc =
      "no disc image: tried ZOLTE_IDENTITY_TEST_DISC, CORVANE_DISC (env and ./.env), the first-run choice and a *.chd "
      "drop-in in the working directory";
  // With no file, the search lists every route it tried. At 1023 characters the path is bound and
  // the failure is the open's own error. At 1024 it is not bound at all: one warning appears, and
  // the search ends as if nothing were saved.
  const Case cases[] = {
      {0, {}, noDisc},
      {1023, {}, pathOf(1023) + ": cannot open for reading: No such file or directory"},
      {1024, {"[disc:warn] the saved disc path " + pathOf(1024) + " is too long to use"}, noDisc},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    std::filesystem::remove(userData / "disc-path");
    if (c.length) writeUserFile("disc-path", pathOf(c.length) + "\n");
    psx::cd::Disc disc;
    const test_support::LogCapture log;
    saved.bind(disc);
    EXPECT_FALSE(disc.open());
    EXPECT_EQ(log.bodies(), c.lines);
    EXPECT_EQ(disc.failure(), c.failure);
  }
}

}  // namespace
