/*
 * Checks SavedLogo against picker-logo.rgba in a temporary user data directory: a save and load
 * round trip, the exact bytes written, which files load and which warn, and which pictures save
 * refuses while leaving the file already there untouched. The fixture builds file contents by
 * hand, so malformed files need not come from save.
 */
#include "runtime/psx/host/saved_logo.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "quorin/user_data.h"
#include "tests/runtime/psx/catalog/synthetic_title.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

using catalog_test::SyntheticTitle;
using test_support::entryNames;
using test_support::readText;
using test_support::writeText;

class SavedLogoTest : public testing::Test {
 protected:
  // Clears the user data directory so the temporary one does not outlive the test.
  ~SavedLogoTest() override { quorin::platform::set_user_data_directory({}); }

  // The file as written: magic, little-endian sizes, pixels.
  static std::string file(std::string_view magic, std::uint32_t width, std::uint32_t height, std::size_t pixelBytes) {
    // Eight magic bytes, then width and height as four little-endian bytes each, then pixelBytes
    // filler bytes of i * 7: file("PSXLOGO1", 3, 2, 0) is 16 bytes.
    std::string bytes(magic);
    for (const std::uint32_t word : {width, height}) {
      for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>(word >> shift);
    }
    for (std::size_t i = 0; i < pixelBytes; ++i) bytes += static_cast<char>(i * 7);
    return bytes;
  }

  // Members are built in declaration order: the directory exists and becomes the user data
  // directory before the title and the logo are made.
  test_support::TempDir dir;
  // Before the logo names its file.
  bool userData = quorin::platform::set_user_data_directory(dir.path());
  SyntheticTitle title;
  psx::host::SavedLogo logo{title.row};
  std::string path = dir.file("picker-logo.rgba");
};

TEST_F(SavedLogoTest, SavesAndLoadsThePicture) {
  psx::host::LogoImage image{3, 2, {}};
  for (int i = 0; i < 3 * 2 * 4; ++i) image.pixels.push_back(static_cast<std::uint8_t>(i * 11));
  ASSERT_TRUE(logo.save(image));
  // A header with no filler, followed by the 24 pixel bytes, is exactly what save wrote.
  EXPECT_EQ(readText(path), file("PSXLOGO1", 3, 2, 0) + std::string(image.pixels.begin(), image.pixels.end()));
  const auto loaded = logo.load();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->width, 3);
  EXPECT_EQ(loaded->height, 2);
  EXPECT_EQ(loaded->pixels, image.pixels);
  // Only the logo's file remains in the directory after saving.
  EXPECT_EQ(entryNames(dir.path()), std::vector<std::string>{"picker-logo.rgba"});
}

TEST_F(SavedLogoTest, LoadsOnlyAWholeFileOfAllowedSize) {
  struct Case {
    const char* what;
    std::optional<std::string> content;
    bool loads;
    std::string warning;  // empty for none
  };
  // Up to 1024 on a side loads, and extra bytes after the pixels are tolerated; a short magic or
  // missing size fields fail silently, while bad sizes and short pixel data warn with the path.
  const Case cases[] = {
      {"no file", std::nullopt, false, ""},
      {"the largest", file("PSXLOGO1", 1024, 1024, 1024 * 1024 * 4), true, ""},
      {"trailing bytes", file("PSXLOGO1", 2, 2, 16 + 5), true, ""},
      {"a short magic", "PSXLOG", false, ""},
      {"no sizes", std::string("PSXLOGO1\x01\0\0", 11), false, ""},
      {"too wide", file("PSXLOGO1", 1025, 1, 1025 * 4), false, fmt::format("{} holds a 1025x1 logo; ignored", path)},
      {"no height", file("PSXLOGO1", 4, 0, 0), false, fmt::format("{} holds a 4x0 logo; ignored", path)},
      {"a huge height", file("PSXLOGO1", 1, 0xFFFFFFFF, 0), false,
       fmt::format("{} holds a 1x4294967295 logo; ignored", path)},
      {"one pixel byte short", file("PSXLOGO1", 2, 3, 2 * 3 * 4 - 1), false, fmt::format("{} is cut short; ignored", path)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Removing first lets each case start from its own content, or from no file.
    std::filesystem::remove(path);
    if (c.content) writeText(path, *c.content);
    const test_support::LogCapture log;
    EXPECT_EQ(logo.load().has_value(), c.loads);
    EXPECT_EQ(log.bodies(), c.warning.empty() ? std::vector<std::string>{}
                                              : std::vector<std::string>{"[picker:warn] " + c.warning});
  }
}

// Any other file in its place is no logo, and not worth a word.
TEST_F(SavedLogoTest, IgnoresAForeignMagicSilently) {
  const test_support::LogCapture log;
  for (std::size_t at = 0; at < 8; ++at) {
    SCOPED_TRACE(at);
    std::string magic = "PSXLOGO1";
    // Flipping one bit of the byte at each position gives eight foreign magics.
    magic[at] ^= 0x20;
    writeText(path, file(magic, 1, 1, 4));
    EXPECT_FALSE(logo.load());
  }
  EXPECT_TRUE(log.lines.empty());
}

TEST_F(SavedLogoTest, KeepsNoPictureTheLoadWouldRefuse) {
  // A valid file is placed first so each refused save can be seen to leave it unchanged.
  writeText(path, file("PSXLOGO1", 1, 1, 4));
  const std::string before = readText(path);
  struct Case {
    psx::host::LogoImage image;
    std::string warning;
  };
  // Zero or negative sizes, a width over 1024, and 15 pixel bytes where 2 by 2 needs 16 are all
  // refused.
  const Case cases[] = {
      {{0, 0, {}}, "cannot keep the logo: a 0x0 logo of 0 pixel bytes"},
      {{1025, 1, std::vector<std::uint8_t>(1025 * 4)}, "cannot keep the logo: a 1025x1 logo of 4100 pixel bytes"},
      {{2, 2, std::vector<std::uint8_t>(15)}, "cannot keep the logo: a 2x2 logo of 15 pixel bytes"},
      {{-1, -1, std::vector<std::uint8_t>(4)}, "cannot keep the logo: a -1x-1 logo of 4 pixel bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.warning);
    const test_support::LogCapture log;
    EXPECT_FALSE(logo.save(c.image));
    EXPECT_EQ(log.bodies(), std::vector<std::string>{"[picker:warn] " + c.warning});
    EXPECT_EQ(readText(path), before);
  }

  std::filesystem::remove(path);
  // A directory in the file's place makes the replace fail with the system's message.
  std::filesystem::create_directories(dir.file("picker-logo.rgba/inside"));
  const test_support::LogCapture log;
  EXPECT_FALSE(logo.save({1, 1, {1, 2, 3, 4}}));
  EXPECT_EQ(log.bodies(), std::vector<std::string>{fmt::format(
                              "[picker:warn] cannot keep the logo: cannot replace {}: Is a directory", path)});
  // The failed save leaves no other file behind.
  EXPECT_EQ(entryNames(dir.path()), std::vector<std::string>{"picker-logo.rgba"});
}

}  // namespace
