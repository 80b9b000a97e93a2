/*
 * Checks the real executable catalog's rows with synthetic executables that copy each row's header
 * words. Because none of these rows pin a digest, a matching size and header is enough to select a
 * title. The digest is logged once per title however often it is selected, and one header word off
 * is still refused.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "game/catalog/executable_catalog.h"
#include "runtime/psx/catalog/executable_selection.h"
#include "tests/runtime/psx/catalog/synthetic_title.h"
#include "tests/support/log_capture.h"

namespace {

using psx::host::SelectionStatus;

// The header words a row expects, taken from the row itself.
catalog_test::ExeHeader headerOf(const psx::host::TitleIdentity& title) {
  return {title.entry, title.globalPointer, title.textAddress, title.textSize, title.stackAddress, title.stackOffset};
}

// The trilogy's digests are not pinned: an executable with a title's size
// and header words is that title's, and its digest is told once so that it
// can be pinned; one header word off still refuses it.
TEST(TrilogyIdentity, TellsEachTitleByItsOwnRow) {
  const auto& titles = zolte::kExecutableCatalog;
  const test_support::LogCapture log;
  for (std::size_t index = 0; index < titles.size(); ++index) {
    const psx::host::TitleIdentity& title = titles[index];
    SCOPED_TRACE(title.serial);
    catalog_test::ExeHeader header = headerOf(title);
    const std::vector<std::uint8_t> bytes = catalog_test::psxExe(header, 1);
    // The header's text size plus the 0x800 header must give the row's executable size. Otherwise
    // the size check would refuse the title before any header word is tested.
    ASSERT_EQ(bytes.size(), title.executableSize);
    // Each title is selected twice, so the count below can show the digest is logged only once.
    for (int again = 0; again < 2; ++again) {
      const auto selected = psx::host::selectExecutable(title.serial, bytes, titles);
      EXPECT_EQ(selected.status, SelectionStatus::kSelected) << selected.message;
      EXPECT_EQ(selected.index, index);
      EXPECT_EQ(selected.message, fmt::format("{} selected {}", title.serial, title.displayTitle));
    }
    // Moving the entry one word on must be refused with the entry check's message, even without a
    // digest.
    header.entry += 4;
    const auto refused = psx::host::selectExecutable(title.serial, catalog_test::psxExe(header, 1), titles);
    EXPECT_EQ(refused.status, SelectionStatus::kIdentityMismatch);
    EXPECT_EQ(refused.message, fmt::format("{} identity mismatch: entry expected 0x{:X}, got 0x{:X}", title.serial,
                                           title.entry, title.entry + 4));
  }
  const std::vector<std::string> lines = log.bodies();
  // There is exactly one log line per title. The repeat selections and the refusals added none.
  ASSERT_EQ(lines.size(), titles.size());
  for (std::size_t index = 0; index < titles.size(); ++index) {
    EXPECT_TRUE(lines[index].starts_with(fmt::format("[catalog] {} ({}) has no pinned SHA-256; ",
                                                     titles[index].displayTitle, titles[index].serial)))
        << lines[index];
  }
}

}  // namespace
