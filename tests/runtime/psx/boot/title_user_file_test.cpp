/*
 * Tests TitleUserFile, which names a file in the title's user-data directory. Its replace writes
 * the file through a callback, going by way of a ".pending" sibling that ends up in the file's
 * place. It returns nullopt on success and an error string otherwise. The tests check full
 * replacement, that a failure leaves the old content with nothing beside it, and the errors given
 * when there is no usable directory.
 */
#include "runtime/psx/boot/title_user_file.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <ostream>

#include "quorin/user_data.h"
#include "tests/runtime/psx/boot/boot_fixture.h"
#include "tests/runtime/psx/catalog/synthetic_title.h"

namespace {

using boot_test::BootTest;
using catalog_test::SyntheticTitle;
using test_support::entryNames;
using test_support::readText;
using test_support::writeText;

using UserFileTest = BootTest;

TEST_F(UserFileTest, ReplacesTheWholeFile) {
  const SyntheticTitle title;
  const psx::host::TitleUserFile file(title.row, "notes");
  ASSERT_EQ(file.path(), userData / "notes");
  // The shorter second text must leave no tail of the longer first one. Afterwards only "notes"
  // remains, with no pending file beside it.
  for (const char* text : {"first and longer\n", "second\n"}) {
    EXPECT_EQ(file.replace(std::ios::out, [&](std::ostream& out) { out << text; }), std::nullopt);
    EXPECT_EQ(readText(file.path()->string()), text);
  }
  EXPECT_EQ(entryNames(userData.string()), std::vector<std::string>{"notes"});
}

// A failed write or rename leaves the old content and nothing beside it.
TEST_F(UserFileTest, KeepsTheOldContentWhenReplacingFails) {
  const SyntheticTitle title;
  const psx::host::TitleUserFile file(title.row, "notes");
  // A directory with a child named like the target makes the final replacement fail.
  std::filesystem::create_directories(userData / "stuck.d" / "inside");
  const psx::host::TitleUserFile stuck(title.row, "stuck.d");
  writeText(file.path()->string(), "old\n");
  struct Case {
    const char* what;
    const psx::host::TitleUserFile& target;
    std::function<void(std::ostream&)> writer;
    std::string error;
  };
  const Case cases[] = {
      {"a writer that fails", file, [](std::ostream& out) { out.setstate(std::ios::badbit); },
       fmt::format("cannot write {}/notes.pending", userData.string())},
      {"a directory in the way", stuck, [](std::ostream& out) { out << "new\n"; },
       fmt::format("cannot replace {}/stuck.d: Is a directory", userData.string())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.target.replace(std::ios::out, c.writer), c.error);
    EXPECT_EQ(readText(file.path()->string()), "old\n");
    // The pending file is gone after either failure, and only the two original entries remain.
    EXPECT_EQ(entryNames(userData.string()), (std::vector<std::string>{"notes", "stuck.d"}));
  }
}

TEST_F(UserFileTest, SaysWhyItHasNoPlace) {
  const SyntheticTitle title;
  writeText(work.file("plain"), "a file, not a directory");
  // The user-data directory is set below a regular file, so creating it fails with "Not a
  // directory".
  quorin::platform::set_user_data_directory(std::filesystem::path(work.path()) / "plain" / "below");
  EXPECT_EQ(psx::host::TitleUserFile(title.row, "notes").replace(std::ios::out, [](std::ostream&) {}),
            fmt::format("cannot create {}/plain/below: Not a directory", work.path()));

  // Without an override or a home, a slug that is not a plain name has no
  // directory at all.
  quorin::platform::set_user_data_directory({});
  // With no override and no home, the "../stray" slug yields no path, and replace reports that
  // rather than writing anywhere.
  const SyntheticTitle stray({.slug = "../stray"});
  const psx::host::TitleUserFile file(stray.row, "notes");
  EXPECT_EQ(file.path(), std::nullopt);
  EXPECT_EQ(file.replace(std::ios::out, [](std::ostream&) {}), "the title has no user-data directory");
}

}  // namespace
