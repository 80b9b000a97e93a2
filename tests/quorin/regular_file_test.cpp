#include "quorin/regular_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using quorin::platform::FileFailure;
using quorin::platform::read_regular_file;
using quorin::platform::RegularFile;
using test_support::TempDir;
using test_support::writeText;

// What a player or the environment may name in a file's place. A named pipe
// with no writer is the one that would hold an opening that waits: the test
// returns at all only because the opening does not.
TEST(RegularFile, RefusesWhatIsNotARegularFileWithoutWaiting) {
  TempDir dir;
  writeText(dir.file("plain"), "KEY=value\n");
  ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0600), 0);
  fs::create_directory(dir.file("folder"));
  fs::create_symlink("/dev/zero", dir.file("zero"));
  fs::create_symlink(dir.file("pipe"), dir.file("to-pipe"));
  fs::create_symlink(dir.file("plain"), dir.file("to-plain"));
  test_support::makeSocket(dir.file("socket"));
  fs::create_symlink(dir.file("socket"), dir.file("to-socket"));
  struct Case {
    std::string name;
    std::optional<std::uint64_t> size;  // none: refused
    std::string reason;
    bool absent;
  };
  const Case cases[] = {
      {"plain", 10, "", false},
      {"to-plain", 10, "", false},
      {"pipe", std::nullopt, "a named pipe, not a regular file", false},
      {"to-pipe", std::nullopt, "a named pipe, not a regular file", false},
      {"zero", std::nullopt, "a device, not a regular file", false},
      {"folder", std::nullopt, "a directory, not a regular file", false},
      // Opening one fails: the system's reason would not say what it is.
      {"socket", std::nullopt, "a socket, not a regular file", false},
      {"to-socket", std::nullopt, "a socket, not a regular file", false},
      {"missing", std::nullopt, "cannot open for reading: No such file or directory", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileFailure failure;
    const std::optional<RegularFile> file = RegularFile::open(dir.file(c.name), failure);
    ASSERT_EQ(file.has_value(), c.size.has_value()) << failure.reason;
    if (file) {
      EXPECT_EQ(file->size(), *c.size);
      std::string head(3, '\0');
      EXPECT_EQ(file->read_at(3, head.data(), head.size()), 3u);
      EXPECT_EQ(head, "=va");
      continue;
    }
    EXPECT_EQ(failure.reason, c.reason);
    EXPECT_EQ(failure.absent, c.absent);
  }
}

TEST(RegularFile, ReadsAWholeFileUpToItsLimit) {
  TempDir dir;
  writeText(dir.file("four"), "abcd");
  writeText(dir.file("empty"), "");
  struct Case {
    std::string path;
    std::size_t limit;
    std::optional<std::string> text;
    std::string reason;
  };
  const Case cases[] = {
      {dir.file("four"), 4, "abcd", ""},
      {dir.file("four"), 3, std::nullopt, "larger than 3 bytes"},
      {dir.file("empty"), 0, "", ""},
      // A kernel file claims no size: its end is found by reading.
      {"/proc/self/comm", 4096, "quorin_tests\n", ""},
      {"/proc/self/comm", 5, std::nullopt, "larger than 5 bytes"},
      {"/dev/zero", 1 << 20, std::nullopt, "a device, not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " limit " + std::to_string(c.limit));
    FileFailure failure;
    const std::optional<std::string> text = read_regular_file(c.path, c.limit, failure);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(failure.reason, c.reason);
  }
}

}  // namespace
