/*
 * Answers the host's catalog queries: a row maps through kCatalogTitles to a title number, and
 * runtime turns that number into one of the three member runtimes. For a row past the table it
 * fills the error with the valid row range and answers null.
 */
#include "game/catalog/catalog.h"

#include <fmt/format.h>

#include "game/catalog/executable_catalog.h"

namespace zolte {

std::span<const psx::host::TitleIdentity> Catalog::titles() const { return kExecutableCatalog; }

std::optional<unsigned> Catalog::title(std::size_t row) const {
  if (row >= kCatalogTitles.size()) return std::nullopt;
  return kCatalogTitles[row];
}

psx::game::GameRuntime* Catalog::runtime(std::size_t row, std::string& error) {
  const std::optional<unsigned> shown = title(row);
  if (!shown) {
    error = fmt::format("the catalog has no title at row {}; its rows are 0 to {}", row, kCatalogTitles.size() - 1);
    return nullptr;
  }
  switch (*shown) {
    case 0:
      return &first_;
    case 1:
      return &second_;
    default:
      return &third_;
  }
}

std::unique_ptr<psx::host::TitleCatalog> createCatalog() { return std::make_unique<Catalog>(); }

}  // namespace zolte
