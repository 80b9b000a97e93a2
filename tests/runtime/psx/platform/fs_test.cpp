/*
 * Exercises the Fs helpers on a fresh temporary directory per test. writeFile creates missing
 * parent directories, accepts empty content and replaces old content, and each failure is reported
 * through its error string with the path named. readFile refuses anything that is not a regular
 * file. findWithExtension returns full paths of matching regular files, ignoring case, in name
 * order and cut to a limit.
 */
#include "runtime/psx/platform/fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <utility>

#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using test_support::entryNames;
using test_support::readText;
using test_support::TempDir;
using test_support::writeText;

TEST(Fs, WritesThroughMissingDirectories) {
  TempDir dir;
  const std::string path = dir.file("a/b/c/card.mcr");
  std::string error;
  const std::string bytes = "MC\0\x01";
  ASSERT_TRUE(Fs::writeFile(path, bytes.data(), bytes.size(), error)) << error;
  EXPECT_EQ(readText(path), bytes);
  EXPECT_TRUE(Fs::exists(path));
  EXPECT_TRUE(Fs::exists(dir.file("a/b")));
  // The temporary root holds only the created top directory, and the deepest one holds only the
  // card, so the write leaves nothing beside it.
  EXPECT_EQ(entryNames(dir.path()), std::vector<std::string>{"a"});
  EXPECT_EQ(entryNames(dir.file("a/b/c")), std::vector<std::string>{"card.mcr"});
}

TEST(Fs, WritesEmptyFiles) {
  TempDir dir;
  std::string error;
  // A null buffer with size zero is accepted, and reading it back gives an engaged optional with
  // no bytes, not a failure.
  ASSERT_TRUE(Fs::writeFile(dir.file("empty"), nullptr, 0, error));
  const auto bytes = Fs::readFile(dir.file("empty"), error);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_TRUE(bytes->empty());
}

TEST(Fs, RefusesParentThatIsAFile) {
  TempDir dir;
  writeText(dir.file("blocker"), "x");
  std::string error;
  EXPECT_FALSE(Fs::writeFile(dir.file("blocker/sub/file"), "y", 1, error));
  // The message names the whole target path, not the regular file that blocks the directory.
  EXPECT_EQ(error, "cannot create the directory for '" + dir.file("blocker/sub/file") + "'");
  EXPECT_FALSE(Fs::ensureParentDirs(dir.file("blocker/file")));
  EXPECT_TRUE(Fs::ensureParentDirs("bare-name"));
}

TEST(Fs, FailedWriteSaysWhyAndLeavesNoTemporary) {
  TempDir dir;
  // A directory in the file's place cannot be replaced by a file.
  const std::string path = dir.file("card.mcr");
  fs::create_directory(path);
  std::string error;
  EXPECT_FALSE(Fs::writeFile(path, "x", 1, error));
  EXPECT_EQ(error, "writing 1 bytes to '" + path + "' failed: could not replace " + path + ": Is a directory");
  // The directory in the way is still the only entry, so no temporary is left beside it.
  EXPECT_EQ(entryNames(dir.path()), std::vector<std::string>{"card.mcr"});
}

TEST(Fs, ReplacesExistingContent) {
  TempDir dir;
  const std::string path = dir.file("f");
  // The old content is longer than the new, so a leftover tail would show if the file were not
  // truncated.
  writeText(path, "a much longer previous content");
  std::string error;
  ASSERT_TRUE(Fs::writeFile(path, "new", 3, error));
  EXPECT_EQ(readText(path), "new");
}

// A save state or a recording named by the player: what is not a regular
// file is refused without waiting on it or reading it without end.
TEST(Fs, ReadFailuresNameThePath) {
  TempDir dir;
  ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0600), 0);
  // The link is followed, so readFile judges /dev/zero, which never reaches end of file, and
  // refuses it by kind.
  fs::create_symlink("/dev/zero", dir.file("zero"));
  const std::pair<std::string, std::string> cases[] = {
      {dir.file("missing"), "cannot open '" + dir.file("missing") + "' for reading"},
      {dir.path(), "'" + dir.path() + "': a directory, not a regular file"},
      {dir.file("pipe"), "'" + dir.file("pipe") + "': a named pipe, not a regular file"},
      {dir.file("zero"), "'" + dir.file("zero") + "': a device, not a regular file"},
  };
  for (const auto& [path, expected] : cases) {
    SCOPED_TRACE(path);
    std::string error;
    EXPECT_FALSE(Fs::readFile(path, error).has_value());
    EXPECT_EQ(error, expected);
  }
}

TEST(Fs, FindsFilesWithExtension) {
  TempDir dir;
  EXPECT_EQ(Fs::findWithExtension(dir.path(), ".chd", 16), std::vector<std::string>{});
  // A directory named with the extension, another extension, and a bare name equal to the
  // extension without its dot are none of them matches.
  fs::create_directory(dir.file("folder.chd"));
  writeText(dir.file("notes.txt"), "");
  writeText(dir.file("chd"), "");
  EXPECT_EQ(Fs::findWithExtension(dir.path(), ".chd", 16), std::vector<std::string>{});
  writeText(dir.file("B.CHD"), "");
  EXPECT_EQ(Fs::findWithExtension(dir.path(), ".chd", 16), std::vector<std::string>{dir.file("B.CHD")});
  // A missing directory gives an empty list, not a failure.
  EXPECT_EQ(Fs::findWithExtension(dir.file("missing"), ".chd", 16), std::vector<std::string>{});
}

// Whatever order the directory lists them in.
TEST(Fs, ListsSeveralCandidatesInNameOrderUpToTheLimit) {
  TempDir dir;
  writeText(dir.file("c.Chd"), "");
  writeText(dir.file("B.CHD"), "");
  writeText(dir.file("a.chd"), "");
  // Names sort by byte value, so "B.CHD" comes before "a.chd".
  EXPECT_EQ(Fs::findWithExtension(dir.path(), ".chd", 16),
            (std::vector<std::string>{dir.file("B.CHD"), dir.file("a.chd"), dir.file("c.Chd")}));
  // The limit cuts the sorted list, keeping the first two by name, not the first two listed.
  EXPECT_EQ(Fs::findWithExtension(dir.path(), ".chd", 2),
            (std::vector<std::string>{dir.file("B.CHD"), dir.file("a.chd")}));
}

}  // namespace
