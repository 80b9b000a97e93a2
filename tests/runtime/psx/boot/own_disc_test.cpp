#include "runtime/psx/boot/own_disc.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "quorin/environment.h"
#include "runtime/psx/boot/saved_disc.h"
#include "runtime/psx/cd/disc.h"
#include "tests/runtime/psx/boot/boot_fixture.h"
#include "tests/runtime/psx/catalog/synthetic_title.h"
#include "tests/runtime/psx/cd/disc_fixture.h"
#include "tests/support/log_capture.h"

namespace {

namespace fs = std::filesystem;
using boot_test::BootTest;
using catalog_test::SyntheticTitle;
using test_support::writeText;

catalog_test::TitleNames secondTitle() {
  return {.serial = "SYNT_002.02", .displayTitle = "Synthetic Two", .slug = "synthetic2", .discFileName = "SYNT_002.02"};
}

void setGenericDisc(const std::string& path) {
  if (path.empty()) {
    unsetenv("CORVANE_DISC");
  } else {
    setenv("CORVANE_DISC", path.c_str(), 1);
  }
  quorin::config::reset_cache();
}

// Two titles, and disc images kept outside the working directory: each
// holds a title's boot file and a file naming the image, so that a test
// sees which image its drive opened.
class OwnDiscTest : public BootTest {
 protected:
  void TearDown() override {
    setGenericDisc("");
    BootTest::TearDown();
  }

  std::string disc(const SyntheticTitle& title, const std::string& name) {
    std::map<std::string, std::string> files = {{"NAME.TXT", name}};
    files.emplace(std::string(title.row.serial), std::string(title.bytes.begin(), title.bytes.end()));
    return cd_test::makeDisc(discs, {}, files, name + ".chd");
  }

  // The title's drive as a running title binds it: then its first read.
  std::string opened(const SyntheticTitle& title) const {
    psx::cd::Disc drive;
    psx::host::SavedDisc(title.row).bind(drive);
    psx::host::keepToOwnDisc(drive, title.row, rows);
    std::vector<std::uint8_t> name;
    if (!psx::cd::readDiscFile(drive, "NAME.TXT", name)) return "nothing";
    return {name.begin(), name.end()};
  }

  test_support::TempDir discs;
  SyntheticTitle own;
  SyntheticTitle other{secondTitle(), true, 2};
  std::vector<psx::host::TitleIdentity> rows = {own.row, other.row};
};

std::vector<std::string> passedOver(const test_support::LogCapture& log) {
  std::vector<std::string> lines;
  for (const std::string& line : log.bodies()) {
    if (line.find(" does not read ") != std::string::npos) lines.push_back(line);
  }
  return lines;
}

// Every way a disc reaches a running title, with this title's disc, another
// game's, or a file that is no game's: only its own is read, and a later
// candidate (a drop-in named to come last) is found past the others.
TEST_F(OwnDiscTest, OpensOnlyTheTitlesOwnDiscWhicheverWayItCame) {
  const std::string ownImage = disc(own, "own");
  const std::string otherImage = disc(other, "other");
  const std::string noneImage = discs.file("notes.chd");
  writeText(noneImage, "not a disc image");
  const std::string laterImage = disc(own, "later");
  struct Route {
    const char* origin;
    std::function<std::string(const std::string& image)> give;  // the path the search will see
  };
  const Route routes[] = {
      {"ZOLTE_IDENTITY_TEST_DISC",
       [&](const std::string& image) {
         setTitleDisc(image);
         return image;
       }},
      {"CORVANE_DISC",
       [&](const std::string& image) {
         setGenericDisc(image);
         return image;
       }},
      {"CORVANE_DISC in .env",
       [&](const std::string& image) {
         writeText(".env", "CORVANE_DISC=" + image + "\n");
         return image;
       }},
      {"the remembered disc path",
       [&](const std::string& image) {
         writeUserFile("disc-path", image + "\n");
         return image;
       }},
      {"the working directory",
       [&](const std::string& image) {
         fs::copy_file(image, "a.chd");
         return std::string("./a.chd");
       }},
  };
  struct Kind {
    const char* what;
    const std::string& image;
    std::string opened;
    std::string why;  // of the path, its origin and its file name; empty for none
  };
  const Kind kinds[] = {
      {"this title's disc", ownImage, "own", ""},
      {"another game's disc", otherImage, "later", "[disc] Synthetic One does not read {} (from {}): it is Synthetic "
                                                   "Two's disc"},
      {"no game's disc", noneImage, "later", "[disc:warn] Synthetic One does not read {} (from {}): {} is not a CHD "
                                             "disc image."},
  };
  for (const Route& route : routes) {
    for (const Kind& kind : kinds) {
      SCOPED_TRACE(fmt::format("{} names {}", route.origin, kind.what));
      const fs::path place = fs::path(work.path()) / fmt::format("{} {}", route.origin, kind.what);
      fs::create_directories(place);
      fs::current_path(place);
      fs::copy_file(laterImage, "z.chd");
      const std::string seen = route.give(kind.image);
      const test_support::LogCapture log;
      EXPECT_EQ(opened(own), kind.opened);
      const std::vector<std::string> expected =
          kind.why.empty() ? std::vector<std::string>{}
                           : std::vector<std::string>{fmt::format(fmt::runtime(kind.why), seen, route.origin,
                                                                         fs::path(seen).filename().string())};
      EXPECT_EQ(passedOver(log), expected);
      fs::current_path(work.path());
      setTitleDisc("");
      setGenericDisc("");
      fs::remove_all(userData);
    }
  }
}

// Quotes around a path in .env are part of it, where a shell would have
// taken them off: the line that passes over such a path says so.
TEST_F(OwnDiscTest, SaysThatQuotesAroundAPathInDotEnvArePartOfIt) {
  const std::string image = disc(own, "own");
  const std::string quoted = "CORVANE_DISC in .env, where quotes are part of the value";
  struct Case {
    std::string value;
    std::string origin;
  };
  const Case cases[] = {
      {"\"" + image + "\"", quoted},
      {"'" + image + "'", quoted},
      {"\"" + image + "'", "CORVANE_DISC in .env"},
      {"\"" + image, "CORVANE_DISC in .env"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const fs::path place = fs::path(work.path()) / fmt::format("case {}", &c - cases);
    fs::create_directories(place);
    fs::current_path(place);
    writeText(".env", "CORVANE_DISC=" + c.value + "\n");
    const test_support::LogCapture log;
    EXPECT_EQ(opened(own), "nothing");
    const std::vector<std::string> lines = passedOver(log);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with(fmt::format("[disc:warn] Synthetic One does not read {} (from {}): ", c.value,
                                                 c.origin)))
        << lines[0];
    fs::current_path(work.path());
  }
}

// Its variable names another game's disc, and nothing else is there.
TEST_F(OwnDiscTest, RunsWithNoMediaRatherThanAnotherGamesDisc) {
  setTitleDisc(disc(other, "other"));
  const test_support::LogCapture log;
  psx::cd::Disc drive;
  psx::host::SavedDisc(own.row).bind(drive);
  psx::host::keepToOwnDisc(drive, own.row, rows);
  EXPECT_FALSE(drive.open());
  EXPECT_TRUE(drive.failure().starts_with("no disc image: tried ZOLTE_IDENTITY_TEST_DISC")) << drive.failure();
  EXPECT_EQ(passedOver(log).size(), 1u);
  // Another game's disc is no fault, and whether a drive without media is
  // one is for the drive's owner to say.
  for (const std::string& line : log.bodies()) EXPECT_EQ(line.find(":warn] "), std::string::npos) << line;
}

// A title whose disc holds no boot file of its own cannot tell its disc
// from another: it reads the first it finds.
TEST_F(OwnDiscTest, ATitleWithoutABootFileOnItsDiscTakesTheFirstCandidate) {
  const SyntheticTitle nameless({.discFileName = ""});
  setTitleDisc(disc(other, "other"));
  EXPECT_EQ(opened(nameless), "other");
}

// Every session of the run searches again: a file is judged once, until it
// changes.
TEST_F(OwnDiscTest, JudgesAFileOnceUntilItChanges) {
  const std::string image = disc(other, "judged");
  setTitleDisc(image);
  const auto opens = [&](const test_support::LogCapture& log) {
    const std::vector<std::string> lines = log.bodies();
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& line) { return line.starts_with("[disc] opened " + image + " "); });
  };
  {
    const test_support::LogCapture log;
    EXPECT_EQ(opened(own), "nothing");
    EXPECT_EQ(opens(log), 1) << "identified once";
  }
  {
    const test_support::LogCapture log;
    EXPECT_EQ(opened(own), "nothing");
    EXPECT_EQ(opens(log), 0) << "judged again";
    EXPECT_EQ(passedOver(log).size(), 1u);
  }
  fs::copy_file(disc(own, "replaced"), image, fs::copy_options::overwrite_existing);
  EXPECT_EQ(opened(own), "replaced");
}

}  // namespace
