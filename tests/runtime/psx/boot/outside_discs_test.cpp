#include "runtime/psx/boot/outside_discs.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorin/user_data.h"
#include "runtime/psx/boot/saved_disc.h"
#include "runtime/psx/catalog/executable_selection.h"
#include "tests/runtime/psx/boot/boot_fixture.h"
#include "tests/runtime/psx/catalog/synthetic_title.h"
#include "tests/runtime/psx/cd/disc_fixture.h"
#include "tests/support/log_capture.h"

namespace {

namespace fs = std::filesystem;
using boot_test::BootTest;
using catalog_test::SyntheticTitle;

constexpr const char* kRoot = "scratch/assets";

// Two titles, each remembering its own disc in a user-data directory of its
// own (one shared directory would let either title's memory stand for the
// other's), with the discs outside the working directory, where they would
// be drop-ins.
class OutsideDiscsTest : public BootTest {
 protected:
  void SetUp() override {
    BootTest::SetUp();
    if (const char* config = std::getenv("XDG_CONFIG_HOME")) previousConfig_ = config;
    quorin::platform::set_user_data_directory({});
    setenv("XDG_CONFIG_HOME", (fs::path(work.path()) / "config").c_str(), 1);
  }
  void TearDown() override {
    if (previousConfig_) {
      setenv("XDG_CONFIG_HOME", previousConfig_->c_str(), 1);
    } else {
      unsetenv("XDG_CONFIG_HOME");
    }
    BootTest::TearDown();
  }

  std::string disc(const SyntheticTitle& title) {
    const std::string exe(title.bytes.begin(), title.bytes.end());
    return cd_test::makeDisc(discs, {}, {{std::string(title.row.serial), exe}}, std::string(title.row.slug) + ".chd");
  }
  static bool present(const SyntheticTitle& title) {
    const psx::host::TitleIdentity& row = title.row;
    return psx::host::selectExecutableFile(row.defaultExecutable(kRoot), std::span(&row, 1)).status ==
           psx::host::SelectionStatus::kSelected;
  }

  test_support::TempDir discs;
  SyntheticTitle one;
  SyntheticTitle two{{.serial = "SYNT_002.02", .displayTitle = "Synthetic Two", .slug = "synthetic2",
                      .discFileName = "SYNT_002.02"},
                     true,
                     2};
  std::vector<psx::host::TitleIdentity> rows = {one.row, two.row};

 private:
  std::optional<std::string> previousConfig_;
};

// A title whose executable is missing has the disc remembered for it tried,
// whether or not the other title is present: here that memory is the only
// way to its disc.
TEST_F(OutsideDiscsTest, TriesTheDiscRememberedForEachMissingTitle) {
  const std::string discOne = disc(one);
  const std::string discTwo = disc(two);
  struct Case {
    const char* name;
    bool onePresent;
    bool twoPresent;
  };
  const Case cases[] = {
      {"the first present", true, false},
      {"the second present", false, true},
      {"both missing", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(kRoot);
    if (c.onePresent) catalog_test::writeFile(one.row.defaultExecutable(kRoot), one.bytes);
    if (c.twoPresent) catalog_test::writeFile(two.row.defaultExecutable(kRoot), two.bytes);
    ASSERT_TRUE(psx::host::SavedDisc(one.row).save(discOne));
    ASSERT_TRUE(psx::host::SavedDisc(two.row).save(discTwo));

    const test_support::LogCapture log;
    EXPECT_TRUE(psx::host::takeOutsideDiscs(rows, kRoot).empty());
    EXPECT_TRUE(present(one));
    EXPECT_TRUE(present(two));
    std::vector<std::string> named;
    for (const std::string& line : log.bodies()) {
      if (line.starts_with("[disc] the disc remembered for")) named.push_back(line);
    }
    const auto line = [](std::string_view title, const std::string& path) {
      return fmt::format("[disc] the disc remembered for {0} names {0}'s disc: {1}", title, path);
    };
    std::vector<std::string> expected;
    if (!c.onePresent) expected.push_back(line("Synthetic One", discOne));
    if (!c.twoPresent) expected.push_back(line("Synthetic Two", discTwo));
    EXPECT_EQ(named, expected);
    EXPECT_EQ(psx::host::SavedDisc(one.row).load(), discOne);
    EXPECT_EQ(psx::host::SavedDisc(two.row).load(), discTwo);
  }
}

// A remembered path too long for a disc to take is refused once, and the
// look goes on as if nothing was remembered: it does not try the path and
// report it missing. One byte shorter, the path is tried.
TEST_F(OutsideDiscsTest, PassesOverARememberedPathTooLongToUse) {
  // Directories of 99 characters below the test's own, so that the warning
  // is this test's alone and every length is a path the system can look up.
  const auto pathOf = [&](std::size_t length) {
    std::string path = discs.path();
    while (path.size() < length) path += path.size() % 100 == 0 ? '/' : 'd';
    return path;
  };
  struct Case {
    std::size_t length;
    std::vector<std::string> lines;  // on "disc"
    std::size_t refused;
  };
  const Case cases[] = {
      {1023,
       {"[disc:warn] From the disc remembered for Synthetic One: " + fs::path(pathOf(1023)).filename().string() +
        " was not found. (" + pathOf(1023) + ": no such file)"},
       1},
      {1024, {"[disc:warn] the saved disc path " + pathOf(1024) + " is too long to use"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    ASSERT_TRUE(psx::host::SavedDisc(one.row).save(pathOf(c.length)));
    const test_support::LogCapture log;
    EXPECT_EQ(psx::host::takeOutsideDiscs(std::span(&one.row, 1), kRoot).size(), c.refused);
    EXPECT_EQ(log.bodies(), c.lines);
  }
}

}  // namespace
