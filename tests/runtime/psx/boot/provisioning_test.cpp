/*
 * Tests provisionExecutable and storeExecutable. These put a title's executable at a path under
 * scratch/assets, taking it from a disc image when the file there is missing or is not the title's
 * own. The fixture builds CHD images in a temporary directory outside the working directory. A
 * test reaches an image through setTitleDisc or the remembered disc-path user file, then checks
 * the ProvisionOutcome, the bytes left at the path and the "[provision" log lines. Each test opens
 * its LogCapture only after setup, so the captured lines belong to the call under test.
 */
#include "runtime/psx/boot/provisioning.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>

#include "runtime/psx/boot/title_disc.h"
#include "tests/runtime/psx/boot/boot_fixture.h"
#include "tests/runtime/psx/catalog/synthetic_title.h"
#include "tests/runtime/psx/cd/disc_fixture.h"
#include "tests/support/log_capture.h"

namespace {

using boot_test::BootTest;
using boot_test::readBytes;
using catalog_test::SyntheticTitle;
using psx::host::ProvisionOutcome;
using test_support::entryNames;
using test_support::writeText;

// Copies the bytes one for one into a string, so a binary executable can be a file's content in
// the name-to-content map that makeDisc takes.
std::string asText(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// The prefix matches "[provision]" as well as "[provision:warn]" and "[provision:error]". Lines
// from the disc layer are dropped, so each expectation covers provisioning alone.
std::vector<std::string> provisionLines(const test_support::LogCapture& log) {
  std::vector<std::string> lines;
  for (const std::string& line : log.bodies()) {
    if (line.starts_with("[provision")) lines.push_back(line);
  }
  return lines;
}

// Discs live outside the working directory, where they would be drop-ins.
class ProvisionTest : public BootTest {
 protected:
  // The name is used as the image's file name as given, e.g. "game.chd". The map gives each file
  // on the disc its content.
  std::string disc(const std::map<std::string, std::string>& files, const std::string& name) {
    return cd_test::makeDisc(discs, {}, files, name);
  }
  // Writes the same disc-path user file that SavedDisc reads, with a trailing line feed, so the
  // disc is found by the remembered route rather than by a variable.
  void remember(const std::string& path) { writeUserFile("disc-path", path + "\n"); }

  test_support::TempDir discs;
  SyntheticTitle title;
  // Tests expect this path's parent to hold only "SYNT_001.01", so the executable is stored under
  // the title's serial.
  std::filesystem::path path = title.row.defaultExecutable("scratch/assets");
};

TEST_F(ProvisionTest, ExtractsOnceThenFindsItPresent) {
  const std::string image = disc({{"SYNT_001.01", asText(title.bytes)}, {"OTHER.BIN", "x"}}, "game.chd");
  // There are two ways for the title to find the same image: its environment variable, or the
  // remembered path.
  const std::function<void()> finds[] = {[&] { setTitleDisc(image); }, [&] { remember(image); }};
  for (const auto& find : finds) {
    // Clears the previous route's extracted file, remembered path and variable, so the second
    // route has to work on its own.
    std::filesystem::remove_all("scratch");
    std::filesystem::remove_all(userData);
    setTitleDisc("");
    find();
    const test_support::LogCapture log;
    EXPECT_EQ(psx::host::provisionExecutable(title.row, path), ProvisionOutcome::kExtracted);
    EXPECT_EQ(readBytes(path), title.bytes);
    EXPECT_EQ(entryNames(path.parent_path().string()), std::vector<std::string>{"SYNT_001.01"});
    EXPECT_EQ(provisionLines(log), std::vector<std::string>{fmt::format(
                                       "[provision] extracted SYNT_001.01 from Synthetic One's disc to {}", path.string())});

    // The second call adds no log line at all, and that silence is how the test shows the disc was
    // not opened again.
    const std::size_t before = log.lines.size();
    EXPECT_EQ(psx::host::provisionExecutable(title.row, path), ProvisionOutcome::kPresent);
    EXPECT_EQ(log.lines.size(), before) << "the disc was opened again";
  }
}

// A file cut short by a crash, or any executable not the title's, would
// otherwise keep the title unavailable for good.
TEST_F(ProvisionTest, ReplacesAFileThatIsNotTheTitles) {
  setTitleDisc(disc({{"SYNT_001.01", asText(title.bytes)}}, "game.chd"));
  struct Case {
    const char* what;
    std::vector<std::uint8_t> earlier;
    std::string refusal;
  };
  // This title's executable differs from title's, so its size can pass while its SHA-256 digest is
  // refused.
  const SyntheticTitle other({}, true, 7);
  // 0x900 is 2304 bytes against the title's 6144, so the size check refuses the cut-short file
  // before any digest is compared.
  const Case cases[] = {
      {"cut short", {title.bytes.begin(), title.bytes.begin() + 0x900},
       "SYNT_001.01 identity mismatch: expected 6144 bytes, got 2304"},
      {"another executable", other.bytes,
       fmt::format("SYNT_001.01 identity mismatch: SHA-256 expected {}, got {}", title.digest, other.digest)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The earlier content is rewritten before each case. The expected log is a warning naming the
    // refusal, followed by a fresh extraction over the file.
    catalog_test::writeFile(path, c.earlier);
    const test_support::LogCapture log;
    EXPECT_EQ(psx::host::provisionExecutable(title.row, path), ProvisionOutcome::kExtracted);
    EXPECT_EQ(readBytes(path), title.bytes);
    EXPECT_EQ(provisionLines(log),
              (std::vector<std::string>{
                  fmt::format("[provision:warn] {} is not Synthetic One's executable ({}); taking it from the disc again",
                              path.string(), c.refusal),
                  fmt::format("[provision] extracted SYNT_001.01 from Synthetic One's disc to {}", path.string())}));
  }
}

// A title without its disc is where every first run starts: one line says
// why, and nothing warns; a refused image is told about by whoever shows the
// player the discs found, once.
TEST_F(ProvisionTest, SaysWhyTheDiscCannotSupplyItAndWritesNothing) {
  const std::string without = disc({{"OTHER.BIN", "x"}}, "without.chd");
  std::vector<std::uint8_t> longer = title.bytes;
  longer.push_back(0);
  // The title's 6144 bytes plus one zero byte make 6145, so the disc file is refused by size and
  // nothing is written.
  const std::string oversize = disc({{"SYNT_001.01", asText(longer)}}, "oversize.chd");
  // A text file with a .chd-free name: remembering it gives a path that exists but does not open
  // as a disc image.
  writeText(discs.file("notes.txt"), "not a disc image");
  const SyntheticTitle nameless({.discFileName = ""});
  const std::string notSupplied = "the disc image found for Synthetic One did not supply it: ";
  const std::string notOpened = "the disc image found for Synthetic One did not open";
  struct Case {
    const char* what;
    std::function<void()> setUp;
    const SyntheticTitle& title;
    std::string why;
  };
  const Case cases[] = {
      {"no disc anywhere", [] {}, title, "no disc image was found for Synthetic One"},
      {"a disc without the boot file", [&] { setTitleDisc(without); }, title,
       notSupplied + "cannot read 'SYNT_001.01' from the disc"},
      {"a boot file larger than the title's", [&] { setTitleDisc(oversize); }, title,
       notSupplied + "SYNT_001.01 identity mismatch: expected 6144 bytes, got 6145"},
      {"a remembered path to nothing", [&] { remember(discs.file("gone.chd")); }, title, notOpened},
      {"a remembered path to no disc image", [&] { remember(discs.file("notes.txt")); }, title, notOpened},
      {"a title whose disc names no executable", [] {}, nameless, "Synthetic One names no executable on its disc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts with no remembered path and no variable, and only then applies its own
    // setup.
    std::filesystem::remove_all(userData);
    setTitleDisc("");
    c.setUp();
    const test_support::LogCapture log;
    EXPECT_EQ(psx::host::provisionExecutable(c.title.row, path), ProvisionOutcome::kMissing);
    std::vector<std::string> told = provisionLines(log);
    // Warnings and errors from any source are collected too, so the single expected line also
    // proves that nothing else warned.
    for (const std::string& line : log.bodies()) {
      if (line.find(":warn] ") != std::string::npos || line.find(":error] ") != std::string::npos) told.push_back(line);
    }
    EXPECT_EQ(told, std::vector<std::string>{fmt::format("[provision] {} is missing and {}", path.string(), c.why)});
    // kMissing never leaves scratch behind, not even an empty directory.
    EXPECT_FALSE(std::filesystem::exists("scratch"));
  }
}

// Nothing better to put there: the player's file stays as it was.
TEST_F(ProvisionTest, KeepsAnUnusableFileWhenTheDiscCannotReplaceIt) {
  // There is no disc here, so the 2304-byte file cannot be replaced. It must survive byte for byte
  // and the outcome stays kMissing.
  const std::vector<std::uint8_t> earlier(title.bytes.begin(), title.bytes.begin() + 0x900);
  catalog_test::writeFile(path, earlier);
  const test_support::LogCapture log;
  EXPECT_EQ(psx::host::provisionExecutable(title.row, path), ProvisionOutcome::kMissing);
  EXPECT_EQ(readBytes(path), earlier);
  EXPECT_EQ(entryNames(path.parent_path().string()), std::vector<std::string>{"SYNT_001.01"});
  // The first line is the refusal of the existing file. The second says why it stays.
  ASSERT_EQ(provisionLines(log).size(), 2u);
  EXPECT_EQ(provisionLines(log)[1],
            fmt::format("[provision] {} cannot be used and no disc image was found for Synthetic One", path.string()));
}

// A directory is no executable, and what is in it is not ours to remove.
TEST_F(ProvisionTest, LeavesADirectoryInTheWayAlone) {
  setTitleDisc(disc({{"SYNT_001.01", asText(title.bytes)}}, "game.chd"));
  // A directory with a child occupies the executable's path. Writing fails, and neither the
  // directory nor its contents are removed.
  std::filesystem::create_directories(path / "kept");
  const test_support::LogCapture log;
  EXPECT_EQ(psx::host::provisionExecutable(title.row, path), ProvisionOutcome::kMissing);
  EXPECT_EQ(entryNames(path.parent_path().string()), std::vector<std::string>{"SYNT_001.01"});
  EXPECT_EQ(entryNames(path.string()), std::vector<std::string>{"kept"});
  const std::vector<std::string> lines = provisionLines(log);
  ASSERT_EQ(lines.size(), 2u);
  // Only the text before " failed: " is compared, because the operating system's error message
  // follows it.
  EXPECT_EQ(lines[1].substr(0, lines[1].find(" failed: ")),
            fmt::format("[provision:error] writing 6144 bytes to '{}'", path.string()));
}

// An executable identified on a disc found another way is stored like one
// the title's own disc gave, and the title's own file is never replaced.
TEST_F(ProvisionTest, StoresAnIdentifiedExecutableUnlessTheTitlesOwnIsThere) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> earlier;  // written first unless empty
    ProvisionOutcome outcome;
  };
  const Case cases[] = {
      {"nothing there", {}, ProvisionOutcome::kExtracted},
      {"a file cut short", {title.bytes.begin(), title.bytes.begin() + 0x900}, ProvisionOutcome::kExtracted},
      {"the title's own", title.bytes, ProvisionOutcome::kPresent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all("scratch");
    if (!c.earlier.empty()) catalog_test::writeFile(path, c.earlier);
    const test_support::LogCapture log;
    // The source name "game.chd" replaces the disc's title in the log line. When the title's own
    // file is already there, the outcome is kPresent and nothing is logged.
    EXPECT_EQ(psx::host::storeExecutable(title.row, path, title.bytes, "game.chd"), c.outcome);
    EXPECT_EQ(readBytes(path), title.bytes);
    const std::vector<std::string> lines = provisionLines(log);
    if (c.outcome == ProvisionOutcome::kExtracted) {
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.back(), fmt::format("[provision] extracted SYNT_001.01 from game.chd to {}", path.string()));
    } else {
      EXPECT_TRUE(lines.empty());
    }
  }
}

TEST_F(ProvisionTest, TitleDiscOfAPathOpensExactlyThatImage) {
  const std::string image = disc({{"OTHER.BIN", "x"}}, "game.chd");
  // A TitleDisc built from a path opens that image even though it holds no boot file of the
  // title's. A path to nothing does not open.
  EXPECT_TRUE(psx::host::TitleDisc(image).opened());
  const test_support::LogCapture log;
  EXPECT_FALSE(psx::host::TitleDisc(discs.file("gone.chd")).opened());
}

}  // namespace
