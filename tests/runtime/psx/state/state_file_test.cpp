/*
 * These tests cover the state container. StateImage writes a 16-byte header (an 8-byte magic, a
 * little-endian version and a section count), then one section per add: a 32-byte name field, a
 * 32-bit length and the payload. StateFile::open indexes such an image, or refuses it with one
 * exact reason string. isCutShortState tells a save cut off before its end from a whole state or
 * an unrelated file. The helpers build the expected bytes themselves, so StateImage's output is
 * checked against an independent layout and not against its own reader.
 */
#include "runtime/psx/state/state_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "quorin/regular_file.h"
#include "tests/support/temp_dir.h"

namespace {

using psx::state::StateFile;
using psx::state::StateImage;
using Bytes = std::vector<std::uint8_t>;

// Writes the low byte first, so 0x01020304 becomes 04 03 02 01.
void putU32(Bytes& bytes, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The magic is copied as exactly 8 bytes with no terminator, then version and count make 16 bytes
// in all.
Bytes header(std::uint32_t count, std::uint32_t version = 1, const char* magic = "PSXSTATE") {
  Bytes bytes(magic, magic + 8);
  putU32(bytes, version);
  putU32(bytes, count);
  return bytes;
}

// Appends one section as a writer would, with a name field of up to 32
// bytes (no terminator when all 32 are used).
void section(Bytes& bytes, const std::string& name, const Bytes& payload, std::uint32_t claimed = UINT32_MAX) {
  Bytes field(32, 0);
  std::memcpy(field.data(), name.data(), std::min<std::size_t>(name.size(), 32));
  bytes.insert(bytes.end(), field.begin(), field.end());
  // UINT32_MAX means the real payload size is written. Any other value writes a length that
  // disagrees with the payload, such as a claimed 4 over 3 bytes.
  putU32(bytes, claimed == UINT32_MAX ? static_cast<std::uint32_t>(payload.size()) : claimed);
  bytes.insert(bytes.end(), payload.begin(), payload.end());
}

TEST(StateImage, WritesHeaderAndSectionsByteExact) {
  StateImage image;
  ASSERT_TRUE(image.add("cpu", Bytes{1, 2}));
  ASSERT_TRUE(image.add(std::string(31, 'n'), Bytes{}));
  Bytes expected = header(2);
  section(expected, "cpu", {1, 2});
  section(expected, std::string(31, 'n'), {});
  EXPECT_EQ(image.bytes(), expected);
  // The offset is the 16-byte header plus the cpu section's 32 + 4 + 2 = 38 bytes plus 31 name
  // bytes, which lands on the last byte of the second name field.
  EXPECT_EQ(image.bytes()[16 + 38 + 31], 0) << "a 31-character name keeps one zero byte in its field";
  EXPECT_EQ(image.names(), (std::vector<std::string>{"cpu", std::string(31, 'n')}));
}

TEST(StateImage, RefusesBadNamesAndRepeats) {
  StateImage image;
  // An empty name and a 32-character name are both refused, so 31 characters is the longest name
  // add accepts.
  EXPECT_FALSE(image.add("", Bytes{1}));
  EXPECT_FALSE(image.add(std::string(32, 'n'), Bytes{1}));
  EXPECT_TRUE(image.bytes().empty()) << "a refused first section writes no header";
  ASSERT_TRUE(image.add("gpu", Bytes{1}));
  const Bytes before = image.bytes();
  // A repeated name is refused and leaves the image byte-for-byte as it was.
  EXPECT_FALSE(image.add("gpu", Bytes{2}));
  EXPECT_EQ(image.bytes(), before);
}

TEST(StateFile, RefusesMalformedFilesWithTheirReason) {
  Bytes sixteen = header(1);
  Bytes count0 = header(0);
  Bytes count65 = header(65);
  Bytes shortHeader = header(1);
  shortHeader.resize(15);
  Bytes badMagic = header(1, 1, "PSXSTATX");
  Bytes version2 = header(1, 2);
  // Section indexes in reasons count from 0, so the empty name in the second section is reported
  // as section 1.
  Bytes emptyName = header(2);
  section(emptyName, "cpu", {});
  section(emptyName, "", {});
  Bytes unknown = header(1);
  section(unknown, "Title", {});
  Bytes longName = header(1);
  section(longName, std::string(32, 'r'), {});
  Bytes claims = header(1);
  section(claims, "ram", {1, 2, 3}, 4);
  Bytes twice = header(3);
  section(twice, "gpu", {});
  section(twice, "cpu", {});
  section(twice, "gpu", {});
  Bytes cutHeader = header(2);
  section(cutHeader, "cpu", {});
  // This adds 35 zero bytes, one short of the 36-byte name and length of the second section.
  cutHeader.resize(cutHeader.size() + 35);
  struct Case {
    const char* what;
    const Bytes* bytes;
    std::string error;
  };
  const Case cases[] = {
      {"15 bytes", &shortHeader, "shorter than the 16-byte header"},
      {"magic", &badMagic, "magic is not PSXSTATE"},
      {"version", &version2, "format version 2, this build writes 1"},
      {"count 0", &count0, "section count 0 outside 1..64"},
      {"count 65", &count65, "section count 65 outside 1..64"},
      {"header only", &sixteen, "section 0 of 1 starts past the end of the image"},
      {"35 bytes of a section header", &cutHeader, "section 1 of 2 starts past the end of the image"},
      {"empty name", &emptyName, "section 1 has an empty name"},
      {"names are case-sensitive", &unknown, "unknown section 'Title'"},
      {"32-character name", &longName, "unknown section '" + std::string(32, 'r') + "'"},
      {"length past the end", &claims, "section 'ram' claims 4 bytes but only 3 remain"},
      {"a name twice", &twice, "section 'gpu' appears twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starting from a non-empty error shows that open overwrites it with the reason and does not
    // append to it.
    std::string error = "stale";
    EXPECT_FALSE(StateFile::open(*c.bytes, error));
    EXPECT_EQ(error, c.error);
  }
}

// Bytes after the last counted section are ignored. Lookups match whole names exactly, so "ra"
// does not find "ram".
TEST(StateFile, IndexesSectionsAndIgnoresTrailingBytes) {
  Bytes bytes = header(2);
  section(bytes, "ram", {});
  section(bytes, "title", {7, 8, 9});
  bytes.insert(bytes.end(), {0xEE, 0xEE});
  std::string error = "stale";
  const auto file = StateFile::open(bytes, error);
  ASSERT_TRUE(file) << error;
  EXPECT_TRUE(error.empty());
  EXPECT_EQ(file->names(), (std::vector<std::string>{"ram", "title"}));
  ASSERT_TRUE(file->section("ram"));
  // The container accepts an empty payload for ram and leaves its size check to that section's
  // decoder.
  EXPECT_TRUE(file->section("ram")->empty()) << "the container leaves a short ram to its codec";
  ASSERT_TRUE(file->titlePayload());
  EXPECT_EQ(Bytes(file->titlePayload()->begin(), file->titlePayload()->end()), (Bytes{7, 8, 9}));
  EXPECT_FALSE(file->section("cpu"));
  EXPECT_FALSE(file->section("ra"));

  Bytes noTitle = header(1);
  section(noTitle, "cd", {1});
  // A file with only a cd section opens, but has no title payload.
  EXPECT_FALSE(StateFile::open(noTitle, error)->titlePayload());
}

TEST(StateFile, ReadsWhatAnImageWrote) {
  StateImage image;
  // Each payload is its name's own bytes, so a section read back under the wrong name shows as a
  // mismatch.
  for (const std::string_view name : psx::state::section::kRequired) {
    ASSERT_TRUE(image.add(name, Bytes(name.begin(), name.end())));
  }
  std::string error;
  const auto file = StateFile::open(image.take(), error);
  ASSERT_TRUE(file) << error;
  for (const std::string_view name : psx::state::section::kRequired) {
    const auto payload = file->section(name);
    ASSERT_TRUE(payload) << name;
    EXPECT_EQ(std::string(payload->begin(), payload->end()), name);
  }
}

// A save writes its whole image at once: a temporary that a crash cut
// short ends at any byte before the last counted section's end, and one
// that ends there is a whole state, kept whatever its name.
TEST(CutShortState, TellsACutSaveFromAWholeStateOrAnotherFile) {
  StateImage image;
  ASSERT_TRUE(image.add("cpu", Bytes(40, 7)));
  ASSERT_TRUE(image.add("ram", Bytes(100, 9)));
  const Bytes whole = image.bytes();
  const auto first = [&](std::size_t count) { return Bytes(whole.begin(), whole.begin() + count); };
  Bytes trailing = whole;
  trailing.push_back(0);
  struct Case {
    std::string what;
    Bytes bytes;
    bool cutShort;
  };
  // The whole image is 16 + (36 + 40) + (36 + 100) = 228 bytes. It counts as cut short from the
  // 8-byte magic up to 227 bytes, but not at 7 bytes, not for another version and not for a zero
  // count.
  const Case cases[] = {
      {"whole", whole, false},
      {"whole with a byte after", trailing, false},
      {"one byte short", first(whole.size() - 1), true},
      {"at the second section's start", first(16 + 36 + 40), true},
      {"within a section's header", first(16 + 20), true},
      {"header only", first(16), true},
      {"within the header", first(10), true},
      {"the magic alone", first(8), true},
      {"short of the magic", first(7), false},
      {"another file", Bytes{'n', 'o', 't', 'e', 's'}, false},
      {"another version", header(2, 2), false},
      {"no section counted", header(0), false},
  };
  test_support::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The file name is shaped like a save's temporary, which the verdict does not depend on.
    test_support::writeText(dir.file("slot.tmp.Ab3xZ9"), std::string(c.bytes.begin(), c.bytes.end()));
    quorin::platform::FileFailure failure;
    const std::optional<quorin::platform::RegularFile> file =
        quorin::platform::RegularFile::open(dir.file("slot.tmp.Ab3xZ9"), failure);
    ASSERT_TRUE(file) << failure.reason;
    EXPECT_EQ(psx::state::isCutShortState(*file), c.cutShort);
  }
}

}  // namespace
