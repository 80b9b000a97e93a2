/*
 * Tests the three ways of choosing a title's executable. selectExecutable checks a serial and a
 * byte buffer against the catalog rows. selectExecutableFile reads a path and judges both the file
 * name and its contents. selectDiscExecutable looks up a title's file on a Disc. Each returns a
 * SelectionResult holding a status, a log message, the matched row with its index, and, only from
 * the file path, the bytes. The identity checks run in a fixed order, and the first one that fails
 * supplies the message. A row without a pinned digest is accepted on the other checks, and its
 * digest is logged once.
 */
#include "runtime/psx/catalog/executable_selection.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <functional>

#include "quorin/digest.h"
#include "runtime/psx/cd/disc.h"
#include "tests/runtime/psx/catalog/synthetic_title.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

using catalog_test::ExeHeader;
using catalog_test::SyntheticTitle;
using psx::host::SelectionStatus;

// The unchanged default title is 0x800 bytes of header plus 0x1000 of text, which is 6144 bytes.
// Each case changes one thing and must be refused by the first check it trips, with that check's
// exact message.
TEST(SelectExecutable, RefusesEveryCheckInOrderWithItsText) {
  const SyntheticTitle title;
  // The digest of the executable with one text byte flipped, computed the same way the title's own
  // digest was, so the expected mismatch message can name both.
  const std::string tampered = [&] {
    std::vector<std::uint8_t> bytes = title.bytes;
    bytes[0x900] ^= 1;
    return quorin::content::sha256_hex(quorin::content::sha256(bytes));
  }();
  struct Case {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&)> change;
    SelectionStatus status;
    std::string message;
  };
  const auto header = [](ExeHeader h) { return catalog_test::psxExe(h, 1); };
  // This builds a fresh default header, applies the edit, and copies only its first 0x800 bytes
  // over the executable. The size and the text stay those of the title.
  const auto withHeader = [&](std::function<void(ExeHeader&)> edit) {
    return [=](std::vector<std::uint8_t>& bytes) {
      ExeHeader h;
      edit(h);
      const std::vector<std::uint8_t> made = header(h);
      std::copy(made.begin(), made.begin() + 0x800, bytes.begin());
    };
  };
  // The checks run in this order: size, then magic, then the header words from entry to stack
  // offset, then the digest. "text moved" changes both the text address and the entry, yet only
  // the entry is reported. "another stack" changes both stack words, yet the address is reported
  // first. Only the first mismatch is named.
  const Case cases[] = {
      {"the executable itself", [](auto&) {}, SelectionStatus::kSelected, "SYNT_001.01 selected Synthetic One"},
      {"one byte too many", [](auto& b) { b.push_back(0); }, SelectionStatus::kIdentityMismatch,
       "SYNT_001.01 identity mismatch: expected 6144 bytes, got 6145"},
      {"no magic", [](auto& b) { b[3] = 'x'; }, SelectionStatus::kNotPsxExe,
       "SYNT_001.01 is not a PS-X EXE: invalid PS-X EXE magic"},
      {"entry one word on", withHeader([](ExeHeader& h) { h.entry += 4; }), SelectionStatus::kIdentityMismatch,
       "SYNT_001.01 identity mismatch: entry expected 0x80010100, got 0x80010104"},
      {"a global pointer", withHeader([](ExeHeader& h) { h.globalPointer = 0x80018000; }),
       SelectionStatus::kIdentityMismatch,
       "SYNT_001.01 identity mismatch: global pointer expected 0x0, got 0x80018000"},
      {"text moved", withHeader([](ExeHeader& h) { h.textAddress = 0x80020000, h.entry = 0x80020100; }),
       SelectionStatus::kIdentityMismatch,
       "SYNT_001.01 identity mismatch: entry expected 0x80010100, got 0x80020100"},
      {"text address alone", withHeader([](ExeHeader& h) { h.textAddress = 0x80010100; }),
       SelectionStatus::kIdentityMismatch,
       "SYNT_001.01 identity mismatch: text address expected 0x80010000, got 0x80010100"},
      {"shorter text", withHeader([](ExeHeader& h) { h.textSize = 0xFFC; }), SelectionStatus::kIdentityMismatch,
       "SYNT_001.01 identity mismatch: text size expected 0x1000, got 0xFFC"},
      {"another stack", withHeader([](ExeHeader& h) { h.stackAddress = 0x801FFF00, h.stackOffset = 0x10; }),
       SelectionStatus::kIdentityMismatch,
       "SYNT_001.01 identity mismatch: stack address expected 0x801FFFF0, got 0x801FFF00"},
      {"a stack offset", withHeader([](ExeHeader& h) { h.stackOffset = 0x8; }), SelectionStatus::kIdentityMismatch,
       "SYNT_001.01 identity mismatch: stack offset expected 0x0, got 0x8"},
      {"one text byte", [](auto& b) { b[0x900] ^= 1; }, SelectionStatus::kIdentityMismatch,
       fmt::format("SYNT_001.01 identity mismatch: SHA-256 expected {}, got {}", title.digest, tampered)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> bytes = title.bytes;
    c.change(bytes);
    const psx::host::SelectionResult result = psx::host::selectExecutable("SYNT_001.01", bytes, std::span(&title.row, 1));
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.message, c.message);
    // The result points at the matched row even when the check refuses it.
    EXPECT_EQ(result.title, &title.row);
    // selectExecutable never hands back bytes, even when it selects. Only the file and disc
    // variants carry them.
    EXPECT_TRUE(result.bytes.empty());
  }
}

// A title is matched by its serial alone. Here the second row is found at index 1, and the result
// points into the caller's array.
TEST(SelectExecutable, FindsTheTitleBySerialAlone) {
  const SyntheticTitle first;
  const SyntheticTitle second({.serial = "SYNT_002.02", .displayTitle = "Synthetic Two"});
  const std::array titles{first.row, second.row};
  const auto chosen = psx::host::selectExecutable("SYNT_002.02", second.bytes, titles);
  EXPECT_EQ(chosen.status, SelectionStatus::kSelected);
  EXPECT_EQ(chosen.index, 1u);
  EXPECT_EQ(chosen.title, &titles[1]);

  // Serials must match exactly: case, suffix and the empty serial are all refused.
  for (const char* serial : {"SYNT_003.03", "synt_001.01", "SYNT_001.01.exe", ""}) {
    SCOPED_TRACE(serial);
    const auto refused = psx::host::selectExecutable(serial, first.bytes, titles);
    EXPECT_EQ(refused.status, SelectionStatus::kUnsupportedSerial);
    EXPECT_EQ(refused.title, nullptr);
    // A refused serial leaves the index at 0 and the title null, so only the status tells it apart
    // from a match at index 0.
    EXPECT_EQ(refused.index, 0u);
    EXPECT_EQ(refused.message, fmt::format("unsupported executable serial {}", serial));
  }
}

// Until a title's digest is pinned, every other check still holds, and the
// digest to pin is told once.
TEST(SelectExecutable, TellsAnUnpinnedDigestOnce) {
  // The second argument leaves the digest unpinned, so the row's digest is empty.
  const SyntheticTitle title({.serial = "SYNT_009.09", .displayTitle = "Unpinned"}, false);
  const test_support::LogCapture log;
  // Three selections log only one line. The digest is told once per title, not once per call.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(psx::host::selectExecutable("SYNT_009.09", title.bytes, std::span(&title.row, 1)).status,
              SelectionStatus::kSelected);
  }
  std::vector<std::uint8_t> wrong = title.bytes;
  wrong[0] = 'Q';
  // A failed magic check is refused before the digest is considered and adds no log line.
  EXPECT_EQ(psx::host::selectExecutable("SYNT_009.09", wrong, std::span(&title.row, 1)).status,
            SelectionStatus::kNotPsxExe);
  const std::string digest = quorin::content::sha256_hex(quorin::content::sha256(title.bytes));
  EXPECT_EQ(log.bodies(),
            std::vector<std::string>{fmt::format("[catalog] Unpinned (SYNT_009.09) has no pinned SHA-256; identified "
                                                 "by serial, size and header words, its digest is {}",
                                                 digest)});
}

// For a file, the file name supplies the serial. A name that is no title's serial is judged by its
// contents and refused with a list of the catalog's serials. A name that is a serial is opened,
// and any failure there is reported as unreadable.
TEST(SelectExecutableFile, NamesTheFileAndItsFailure) {
  const test_support::TempDir dir;
  const SyntheticTitle title;
  const SyntheticTitle second({.serial = "SYNT_002.02", .displayTitle = "Synthetic Two"});
  const std::array rows{title.row, second.row};
  catalog_test::writeFile(dir.file("good/SYNT_001.01"), title.bytes);
  // These are valid PS-X EXE bytes, but the ".exe" suffix makes the name no title's serial.
  catalog_test::writeFile(dir.file("exe/SYNT_001.01.exe"), title.bytes);
  std::vector<std::uint8_t> longer = title.bytes;
  longer.push_back(0);
  catalog_test::writeFile(dir.file("long/SYNT_001.01"), longer);
  std::filesystem::create_directories(dir.file("folder/SYNT_001.01"));
  std::filesystem::create_directories(dir.file("plain folder"));
  test_support::writeText(dir.file("notes.txt"), "a text file\n");
  test_support::writeText(dir.file("short.bin"), "PS-X");
  test_support::writeText(dir.file("image.bin"), std::string(4096, '\x7f'));
  // Both pipes must be refused from their type without being opened, because no writer will ever
  // come.
  ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0600), 0);
  std::filesystem::create_directories(dir.file("piped"));
  ASSERT_EQ(mkfifo(dir.file("piped/SYNT_001.01").c_str(), 0600), 0);
  struct Case {
    std::string path;
    SelectionStatus status;
    std::string message;
  };
  // A missing path named for a serial reports the open error. A missing path with any other name
  // gets "no such file". Likewise a folder named for a serial is unreadable, while a plain folder
  // is "not a PS-X EXE". The empty path counts as a missing file.
  const Case cases[] = {
      {dir.file("good/SYNT_001.01"), SelectionStatus::kSelected, "SYNT_001.01 selected Synthetic One"},
      {dir.file("exe/SYNT_001.01.exe"), SelectionStatus::kUnsupportedSerial,
       "unsupported executable serial SYNT_001.01.exe: a PS-X EXE, but not one of the two titles' executables "
       "(SYNT_001.01, SYNT_002.02)"},
      {dir.file("long/SYNT_001.01"), SelectionStatus::kIdentityMismatch,
       "SYNT_001.01 identity mismatch: expected 6144 bytes, got 6145"},
      {dir.file("none/SYNT_001.01"), SelectionStatus::kUnreadable,
       fmt::format("{}: cannot open for reading: No such file or directory", dir.file("none/SYNT_001.01"))},
      {dir.file("folder/SYNT_001.01"), SelectionStatus::kUnreadable,
       fmt::format("{}: a directory, not a regular file", dir.file("folder/SYNT_001.01"))},
      {dir.file("missing.exe"), SelectionStatus::kUnreadable, fmt::format("no such file: {}", dir.file("missing.exe"))},
      {"", SelectionStatus::kUnreadable, "no such file: "},
      {dir.file("plain folder"), SelectionStatus::kNotPsxExe,
       fmt::format("{} is a directory, not a PS-X EXE", dir.file("plain folder"))},
      {dir.file("notes.txt"), SelectionStatus::kNotPsxExe, fmt::format("{} is not a PS-X EXE", dir.file("notes.txt"))},
      {dir.file("short.bin"), SelectionStatus::kNotPsxExe, fmt::format("{} is not a PS-X EXE", dir.file("short.bin"))},
      {dir.file("image.bin"), SelectionStatus::kNotPsxExe, fmt::format("{} is not a PS-X EXE", dir.file("image.bin"))},
      // Refused without waiting for a writer, named for a title or not.
      {dir.file("pipe"), SelectionStatus::kUnreadable,
       fmt::format("{}: a named pipe, not a regular file", dir.file("pipe"))},
      {dir.file("piped/SYNT_001.01"), SelectionStatus::kUnreadable,
       fmt::format("{}: a named pipe, not a regular file", dir.file("piped/SYNT_001.01"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const psx::host::SelectionResult result = psx::host::selectExecutableFile(c.path, rows);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.message, c.message);
    // Only a selected file returns its bytes. Every refusal returns none.
    EXPECT_EQ(result.bytes, c.status == SelectionStatus::kSelected ? title.bytes : std::vector<std::uint8_t>{});
  }
  // With a one-row catalog the refusal speaks of "the title's executable" rather than counting
  // titles.
  const auto one = psx::host::selectExecutableFile(dir.file("exe/SYNT_001.01.exe"), std::span(&title.row, 1));
  EXPECT_EQ(one.message, "unsupported executable serial SYNT_001.01.exe: a PS-X EXE, but not the title's executable "
                         "(SYNT_001.01)");
}

// A row whose disc file name is empty is refused before the disc is touched.
TEST(SelectDiscExecutable, RefusesATitleWhoseDiscNamesNoFile) {
  const SyntheticTitle title({.discFileName = ""});
  psx::cd::Disc disc;
  const psx::host::SelectionResult result = psx::host::selectDiscExecutable(disc, title.row);
  EXPECT_EQ(result.status, SelectionStatus::kUnreadable);
  EXPECT_EQ(result.message, "cannot read '' from the disc");
  EXPECT_EQ(result.title, &title.row);
  // The default-constructed Disc is never opened.
  EXPECT_FALSE(disc.isOpen());
}

}  // namespace
