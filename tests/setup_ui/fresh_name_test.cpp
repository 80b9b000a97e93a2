/*
 * Checks random_name and make_fresh_directory. make_fresh_directory creates a new directory named
 * prefix plus a drawn name inside a parent, and draws again from a NameSource while that name is
 * taken. Names scripts the draws, so collisions repeat exactly and their count can be checked.
 */
#include "setup_ui/fresh_name.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using test_support::entryNames;
using test_support::readText;
using test_support::TempDir;
using test_support::writeText;

// Hands out the given names in turn, counting the draws.
struct Names {
  std::vector<std::string> names;
  int draws = 0;
  // The source captures this, so Names must outlive it. Draws cycle through names by index modulo
  // their count.
  setup_ui::NameSource source() {
    return [this](std::string&) -> std::optional<std::string> {
      return names[static_cast<std::size_t>(draws++) % names.size()];
    };
  }
};

TEST(RandomName, DrawsEightUnambiguousCharacters) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string error;
    const std::optional<std::string> name = setup_ui::random_name(error);
    ASSERT_TRUE(name) << error;
    ASSERT_EQ(name->size(), 8u);
    // The alphabet leaves out i, l, o, 0 and 1. Fifty draws must also all differ.
    EXPECT_EQ(name->find_first_not_of("abcdefghjkmnpqrstuvwxyz23456789"), std::string::npos) << *name;
    seen.insert(*name);
  }
  EXPECT_EQ(seen.size(), 50u);
}

// Whatever holds a taken name (another session's directory, a file) is
// left as it is and another name is drawn.
TEST(MakeFreshDirectory, DrawsAgainWhileTheNameIsTaken) {
  TempDir dir;
  fs::create_directory(dir.file("setup-aaaaaaaa"));
  writeText(dir.file("setup-aaaaaaaa/theirs"), "someone else's");
  writeText(dir.file("setup-bbbbbbbb"), "a file");
  Names names{{"aaaaaaaa", "bbbbbbbb", "cccccccc"}};
  std::string error;
  const std::optional<fs::path> made = setup_ui::make_fresh_directory(dir.path(), "setup-", names.source(), error);
  ASSERT_TRUE(made) << error;
  EXPECT_EQ(*made, fs::path(dir.file("setup-cccccccc")));
  EXPECT_TRUE(fs::is_directory(*made));
  EXPECT_TRUE(fs::is_empty(*made));
  // aaaaaaaa is a directory and bbbbbbbb is a file; both count as taken, so the third draw makes
  // the directory.
  EXPECT_EQ(names.draws, 3);
  EXPECT_EQ(readText(dir.file("setup-aaaaaaaa/theirs")), "someone else's");
  EXPECT_EQ(readText(dir.file("setup-bbbbbbbb")), "a file");
}

TEST(MakeFreshDirectory, FailsInsteadOfEnteringATakenName) {
  TempDir dir;
  fs::create_directory(dir.file("setup-aaaaaaaa"));
  Names names{{"aaaaaaaa"}};
  std::string error;
  EXPECT_FALSE(setup_ui::make_fresh_directory(dir.path(), "setup-", names.source(), error));
  EXPECT_EQ(error, "no unused name was found");
  // With only one name, which is always taken, it gives up after 16 draws and creates nothing
  // more.
  EXPECT_EQ(names.draws, 16);
  EXPECT_EQ(entryNames(dir.path()), std::vector<std::string>{"setup-aaaaaaaa"});
}

TEST(MakeFreshDirectory, PassesOnWhyNoNameOrDirectoryCameAbout) {
  TempDir dir;
  std::string error;
  const setup_ui::NameSource broken = [](std::string& why) -> std::optional<std::string> {
    why = "no randomness";
    return std::nullopt;
  };
  EXPECT_FALSE(setup_ui::make_fresh_directory(dir.path(), "setup-", broken, error));
  // The source's reason becomes the error unchanged.
  EXPECT_EQ(error, "no randomness");
  Names names{{"aaaaaaaa"}};
  error.clear();
  // Under a missing parent the creation itself fails, its error is passed on, and nothing appears
  // in the temporary directory.
  EXPECT_FALSE(setup_ui::make_fresh_directory(dir.file("missing parent"), "setup-", names.source(), error));
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(entryNames(dir.path()).empty());
}

}  // namespace
