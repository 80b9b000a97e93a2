/*
 * Tests that TitleAvailabilityProbe judges every catalog row against the file at its default
 * executable path under a root. For each row it returns a TitleAvailability with the row, its
 * index, the path, a status, a reason and, only when available, the bytes. The four titles cover
 * the outcomes one by one: present and matching, missing, same size and header but different text,
 * and truncated.
 */
#include "runtime/psx/catalog/title_availability.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>

#include "tests/runtime/psx/catalog/synthetic_title.h"
#include "tests/support/temp_dir.h"

namespace {

using catalog_test::SyntheticTitle;
using psx::host::AvailabilityStatus;

// Each title gets its own slug, so the four default paths are separate.
TEST(TitleAvailabilityProbe, TellsEachTitleApart) {
  const test_support::TempDir root;
  const SyntheticTitle ready({.serial = "SYNT_001.01", .slug = "one"});
  const SyntheticTitle absent({.serial = "SYNT_002.02", .slug = "two"});
  const SyntheticTitle foreign({.serial = "SYNT_003.03", .slug = "three"});
  const SyntheticTitle cut({.serial = "SYNT_004.04", .slug = "four"});
  const std::array titles{ready.row, absent.row, foreign.row, cut.row};
  // Only the ready title's file has the exact bytes its row describes.
  catalog_test::writeFile(titles[0].defaultExecutable(root.path()), ready.bytes);
  // Right size and header, another text: only the digest tells it apart.
  catalog_test::writeFile(titles[2].defaultExecutable(root.path()), SyntheticTitle({}, true, 7).bytes);
  // The cut file stops at byte 0x900, partway through the text, so the size check alone refuses
  // it. Its reason is worded the same way as the foreign title's.
  catalog_test::writeFile(titles[3].defaultExecutable(root.path()),
             std::vector<std::uint8_t>(cut.bytes.begin(), cut.bytes.begin() + 0x900));

  // The probe returns one entry for each row, in catalog order.
  const std::vector<psx::host::TitleAvailability> list = psx::host::TitleAvailabilityProbe(root.path(), titles).probe();
  ASSERT_EQ(list.size(), 4u);
  struct Expected {
    AvailabilityStatus status;
    std::string reason;
  };
  const Expected expected[] = {
      {AvailabilityStatus::kAvailable, ""},
      {AvailabilityStatus::kNotProvisioned, "Not provisioned"},
      {AvailabilityStatus::kIdentityMismatch, "Identity mismatch: the provisioned executable is not SYNT_003.03"},
      {AvailabilityStatus::kIdentityMismatch, "Identity mismatch: the provisioned executable is not SYNT_004.04"},
  };
  for (std::size_t i = 0; i < list.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(list[i].title, &titles[i]);
    EXPECT_EQ(list[i].index, i);
    // The default executable path is the root, then the slug, then the serial.
    EXPECT_EQ(list[i].executablePath, std::filesystem::path(root.path()) / titles[i].slug / titles[i].serial);
    EXPECT_EQ(list[i].status, expected[i].status);
    EXPECT_EQ(list[i].available(), i == 0);
    EXPECT_EQ(list[i].reason, expected[i].reason);
    EXPECT_EQ(list[i].bytes, i == 0 ? ready.bytes : std::vector<std::uint8_t>{});
  }
}

}  // namespace
