/*
 * Checks the title catalog the game gives the host: its product name, asset root and three title
 * rows, and the runtime it builds for each row. The rows come straight from the executable catalog
 * table. A row out of range gives a null runtime, no title and an error naming the row. The
 * executable rows are checked against each other: size, entry point inside the text, and a digest
 * that is either empty or 64 lowercase hex digits. The digest check itself is shown to work on a
 * synthetic title and on damaged copies of its digest.
 */
#include "game/catalog/catalog.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "game/catalog/executable_catalog.h"
#include "tests/runtime/psx/catalog/synthetic_title.h"

namespace {

TEST(Catalog, AnswersTheTrilogysTitlesAndRuntimesInTitleOrder) {
  const std::unique_ptr<psx::host::TitleCatalog> made = zolte::createCatalog();
  // A reference dynamic_cast throws std::bad_cast instead of giving null, so a factory that made
  // some other catalog type fails the test here.
  auto& catalog = dynamic_cast<zolte::Catalog&>(*made);
  EXPECT_EQ(catalog.productName(), "Zolte");
  EXPECT_EQ(catalog.provisioningRoot(), "scratch/assets");
  ASSERT_EQ(catalog.titles().size(), 3u);
  // Equal data pointers show that titles() views the executable catalog table itself, not a copy
  // of it.
  EXPECT_EQ(catalog.titles().data(), zolte::kExecutableCatalog.data());
  std::string error;
  EXPECT_NE(dynamic_cast<zolte1::Runtime*>(catalog.runtime(0, error)), nullptr);
  EXPECT_NE(dynamic_cast<zolte2::Runtime*>(catalog.runtime(1, error)), nullptr);
  EXPECT_NE(dynamic_cast<zolte3::Runtime*>(catalog.runtime(2, error)), nullptr);
  EXPECT_EQ(error, "");
  // Each row's title answer is the row's own index.
  for (unsigned row = 0; row < 3; ++row) EXPECT_EQ(catalog.title(row), row);
}

TEST(Catalog, RefusesARowItDoesNotHave) {
  zolte::Catalog catalog;
  // Row 3 is one past the last row. Row 1 << 40 checks that a row far above 32 bits is refused and
  // printed in full.
  for (const std::size_t row : {std::size_t{3}, std::size_t{1} << 40}) {
    std::string error;
    EXPECT_EQ(catalog.runtime(row, error), nullptr);
    EXPECT_EQ(error, fmt::format("the catalog has no title at row {}; its rows are 0 to 2", row));
    EXPECT_EQ(catalog.title(row), std::nullopt);
  }
}

enum class DigestForm { kUnpinned, kPinned, kMalformed };

// Empty while not pinned; once pinned, the form the host compares with.
DigestForm digestForm(const psx::host::TitleIdentity& title) {
  const std::string_view digest = title.expectedDigest;
  if (digest.empty()) return DigestForm::kUnpinned;
  // Only lowercase hex passes, so an uppercase digit makes the digest malformed.
  const bool hex = digest.find_first_not_of("0123456789abcdef") == std::string_view::npos;
  // Any length but 64 is malformed, even when every character is hex.
  return digest.size() == 64 && hex ? DigestForm::kPinned : DigestForm::kMalformed;
}

TEST(ExecutableCatalog, RowsDescribeWholeExecutablesLoadedAtTheirText) {
  for (const psx::host::TitleIdentity& title : zolte::kExecutableCatalog) {
    SCOPED_TRACE(title.displayTitle);
    // A whole executable is a 0x800-byte header plus its text.
    EXPECT_EQ(title.executableSize, 0x800u + title.textSize);
    EXPECT_EQ(title.discFileName, title.serial);
    EXPECT_GE(title.entry, title.textAddress);
    EXPECT_LT(title.entry, title.textAddress + title.textSize);
    EXPECT_NE(digestForm(title), DigestForm::kMalformed) << title.expectedDigest;
  }
}

// The check the rows pass, on rows that carry digests: a synthetic title's
// own, pinned and not, and damaged copies of it.
TEST(ExecutableCatalog, DigestCheckTellsPinnedUnpinnedAndMalformedRows) {
  const catalog_test::SyntheticTitle pinned;
  const catalog_test::SyntheticTitle unpinned({}, false);
  ASSERT_EQ(pinned.row.expectedDigest, pinned.digest);
  EXPECT_EQ(digestForm(pinned.row), DigestForm::kPinned);
  EXPECT_EQ(digestForm(unpinned.row), DigestForm::kUnpinned);

  std::string upper = pinned.digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Each copy breaks one rule: one digit short, one digit extra, uppercase, and a non-hex first
  // character.
  const std::string damaged[] = {pinned.digest.substr(1), pinned.digest + "0", upper,
                                 "g" + pinned.digest.substr(1)};
  for (const std::string& digest : damaged) {
    SCOPED_TRACE(digest);
    psx::host::TitleIdentity row = pinned.row;
    row.expectedDigest = digest;
    EXPECT_EQ(digestForm(row), DigestForm::kMalformed);
  }
}

}  // namespace
