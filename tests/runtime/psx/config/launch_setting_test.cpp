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
      {"byte-order mark before the first line", {}, "\xEF\xBB\xBF" "CORVANE_DISC=/marked.chd\n", "CORVANE_DISC",
       "/marked.chd"},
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
// named pipe nobody writes, a socket, a device, a line too long to be one
// written for the program, and what lies past the file's first 64 KiB. Nor
// is a line that holds a NUL byte, nor a file saved as UTF-16.
// Each is said once, and a line that is not read hides nothing of the
// next. A wait would end in the child's time-out.
TEST(LaunchSetting, RefusesWhatIsNoDotEnvFileAtOnce) {
  using test_support::TempDir;
  struct Case {
    std::string what;
    std::function<void(const TempDir&)> make;
    std::string value;
    std::string warning;  // none when empty
  };
  const auto write = [](const std::string& text) {
    return [text](const TempDir& dir) { test_support::writeText(dir.file(".env"), text); };
  };
  // A line of exactly `bytes` bytes, line break not counted, that gives the
  // game's own disc.
  const auto ownDiscLine = [](std::size_t bytes) {
    const std::string key = "CORVANE_ZOLTE_DISC=";
    return key + "/" + std::string(bytes - key.size() - 5, 'a') + ".chd";
  };
  // Comment lines of 1,024 bytes each, line breaks included.
  const auto comments = [](std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += std::string(1023, '#') + "\n";
    return text;
  };
  const std::string stoppedAt = "[cfg:warn] .env is read only up to 65536 bytes: reading stopped at line ";
  // The lines in UTF-16 of either byte order, after the mark given.
  const auto utf16 = [](std::string text, bool littleEndian, const std::string& mark) {
    std::string wide = mark;
    for (const char c : text) wide += littleEndian ? std::string{c, '\0'} : std::string{'\0', c};
    return wide;
  };
  const std::string twoDiscs = "CORVANE_ZOLTE_DISC=/z.chd\r\nCORVANE_DISC=/any.chd\r\n";
  const std::string notUtf8 = "[cfg:warn] .env is not read: the file is not UTF-8 but UTF-16; save it as UTF-8";
  const Case cases[] = {
      {"named pipe", [](const TempDir& dir) { ASSERT_EQ(mkfifo(dir.file(".env").c_str(), 0600), 0); }, "",
       "[cfg:warn] .env is not read: a named pipe, not a regular file"},
      {"socket", [](const TempDir& dir) { test_support::makeSocket(dir.file(".env")); }, "",
       "[cfg:warn] .env is not read: a socket, not a regular file"},
      {"device", [](const TempDir& dir) { std::filesystem::create_symlink("/dev/zero", dir.file(".env")); }, "",
       "[cfg:warn] .env is not read: a device, not a regular file"},
      {"longest line", write(ownDiscLine(4352) + "\nCORVANE_DISC=/any.chd\n"), ownDiscLine(4352).substr(19), ""},
      {"line one byte longer", write(ownDiscLine(4353) + "\nCORVANE_DISC=/any.chd\n"), "/any.chd",
       "[cfg:warn] .env line 1 is not read: it is longer than 4352 bytes"},
      // Opened, the path would end at the NUL: another file than the line names.
      {"line holding a NUL byte", write(std::string("CORVANE_ZOLTE_DISC=/z.chd") + '\0' + ".iso\nCORVANE_DISC=/any.chd\n"),
       "/any.chd", "[cfg:warn] .env line 1 is not read: it holds a NUL byte"},
      // Every line would hold NUL bytes: the file is told about once.
      {"UTF-16, little-endian", write(utf16(twoDiscs, true, "\xFF\xFE")), "", notUtf8},
      {"UTF-16, big-endian", write(utf16(twoDiscs, false, "\xFE\xFF")), "", notUtf8},
      {"UTF-16 without its mark", write(utf16(twoDiscs, true, "")), "", notUtf8},
      {"UTF-16 big-endian without its mark", write(utf16(twoDiscs, false, "")), "", notUtf8},
      // 24 bytes, then 64 comment lines: the last one, from byte 64,536,
      // ends past the bound, and so does the own disc's line after it.
      {"larger file",
       write("CORVANE_DISC=/first.chd\n" + comments(64) + "CORVANE_ZOLTE_DISC=/late.chd\n"), "/first.chd",
       stoppedAt + "65 (byte offset 64536); the rest is not read"},
      // The own disc's line ends with the 65,536th byte.
      {"line ending at the bound",
       write(comments(63) + ownDiscLine(1023) + "\nCORVANE_DISC=/after.chd\n"), ownDiscLine(1023).substr(19),
       stoppedAt + "65 (byte offset 65536); the rest is not read"},
      {"file of exactly the bound", write(comments(63) + ownDiscLine(1024)), ownDiscLine(1024).substr(19), ""},
      // The bound counts a line's text, not its line break.
      {"line whose text ends at the bound", write(comments(63) + ownDiscLine(1024) + "\n"),
       ownDiscLine(1024).substr(19), ""},
      {"line whose text ends at the bound, and more", write(comments(63) + ownDiscLine(1024) + "\nCORVANE_DISC=/a.chd\n"),
       ownDiscLine(1024).substr(19), stoppedAt + "65 (byte offset 65537); the rest is not read"},
      {"line whose text ends past the bound", write(comments(63) + ownDiscLine(1025) + "\nCORVANE_DISC=/a.chd\n"),
       "", stoppedAt + "64 (byte offset 64512); the rest is not read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    c.make(dir);
    const std::string keys = "launch:CORVANE_ZOLTE_DISC|CORVANE_DISC";
    const config_test::ProbeRun run = runProbe({}, {keys, keys}, dir.path());
    ASSERT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.values.at("launch"), "[" + c.value + "]");
    if (c.warning.empty()) {
      EXPECT_EQ(config_test::countLogLines(run, "[cfg:warn]"), 0);
    } else {
      EXPECT_EQ(config_test::countLogLines(run, c.warning), 1);
      EXPECT_EQ(config_test::countLogLines(run, "[cfg:warn]"), 1);
    }
  }
}

}  // namespace
