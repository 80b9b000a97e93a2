/*
 * Tests SetupFileInterface, a veneer::FileInterface that serves the built-in setup.rml and
 * setup.rcss texts from memory whenever a path's last component matches, with either slash or
 * backslash as separator. Any other path is read from disk. Handles are numbered from 1, and 0
 * means the open failed.
 */
#include "setup_ui/setup_files.h"

#include <gtest/gtest.h>

#include "setup_ui/setup_document.h"
#include "tests/support/temp_dir.h"

namespace {

using setup_ui::SetupFileInterface;
using Origin = veneer::FileInterface::Origin;

std::string readAll(veneer::FileInterface& files, veneer::FileHandle file) {
  std::string text;
  char buffer[100];
  while (const std::size_t got = files.read(buffer, sizeof buffer, file)) text.append(buffer, got);
  return text;
}

TEST(SetupFileInterface, ServesTheBuiltInTextsByTheirLastComponent) {
  test_support::TempDir dir;
  test_support::writeText(dir.file("other.rcss"), "from disk");
  SetupFileInterface files;
  struct Case {
    std::string path;
    std::string_view text;
  };
  const Case cases[] = {{"setup.rml", setup_ui::assets::kDocumentRml},
                        {"/no/such/dir/setup.rcss", setup_ui::assets::kDocumentRcss},
                        {"C:\\games\\setup.rcss", setup_ui::assets::kDocumentRcss},
                        {dir.file("other.rcss"), "from disk"}};
  // Memory and disk files share one handle sequence, starting at 1.
  veneer::FileHandle expected = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const veneer::FileHandle file = files.open(c.path);
    EXPECT_EQ(file, expected++);
    EXPECT_EQ(readAll(files, file), c.text);
  }
  EXPECT_FALSE(setup_ui::assets::kDocumentRml.empty());
  EXPECT_NE(setup_ui::assets::kDocumentRml.find("href=\"setup.rcss\""), std::string_view::npos);
  EXPECT_EQ(files.open(dir.file("missing.rcss")), 0u);
  // The name must match exactly; a longer name that starts with it is looked up on disk and is not
  // found.
  EXPECT_EQ(files.open("setup.rml.bak"), 0u);
}

TEST(SetupFileInterface, SeeksWithinTheTextOnly) {
  SetupFileInterface files;
  const veneer::FileHandle file = files.open("setup.rcss");
  const long size = static_cast<long>(setup_ui::assets::kDocumentRcss.size());
  struct Case {
    long offset;
    Origin origin;
    bool moved;
    std::size_t at;
  };
  // Position starts at 0. Start+4 gives 4 and Current+2 gives 6. Current-7 would reach -1, so it
  // is refused and the position stays 6. End+0 gives size and End+1 is refused. End-size gives 0,
  // and Start size+1 is refused.
  const Case cases[] = {{4, Origin::Start, true, 4},         {2, Origin::Current, true, 6},
                        {-7, Origin::Current, false, 6},     {0, Origin::End, true, static_cast<std::size_t>(size)},
                        {1, Origin::End, false, static_cast<std::size_t>(size)}, {-size, Origin::End, true, 0},
                        {size + 1, Origin::Start, false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    EXPECT_EQ(files.seek(file, c.offset, c.origin), c.moved);
    EXPECT_EQ(files.tell(file), c.at);
  }
  char byte = 0;
  EXPECT_EQ(files.read(&byte, 1, file), 1u);
  EXPECT_EQ(byte, setup_ui::assets::kDocumentRcss[0]);
}

TEST(SetupFileInterface, AClosedHandleNamesNothingAgain) {
  test_support::TempDir dir;
  test_support::writeText(dir.file("a.txt"), "abc");
  SetupFileInterface files;
  const veneer::FileHandle memory = files.open("setup.rml");
  const veneer::FileHandle disk = files.open(dir.file("a.txt"));
  files.close(memory);
  files.close(disk);
  files.close(disk);
  // Handles 1 and 2 were closed, yet the next open gets 3: closed handles are never reused.
  EXPECT_EQ(files.open("setup.rml"), 3u);
  char byte = 0;
  // Closed handles, 0 and a handle never issued all read nothing, refuse to seek and report
  // position 0.
  for (const veneer::FileHandle stale : {memory, disk, veneer::FileHandle{0}, veneer::FileHandle{9}}) {
    SCOPED_TRACE(stale);
    EXPECT_EQ(files.read(&byte, 1, stale), 0u);
    EXPECT_FALSE(files.seek(stale, 0, Origin::Start));
    EXPECT_EQ(files.tell(stale), 0u);
  }
}

}  // namespace
