#pragma once
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "runtime/psx/host/title_catalog.h"
#include "titles/zolte1/core/runtime.h"
#include "titles/zolte2/core/runtime.h"
#include "titles/zolte3/core/runtime.h"

namespace zolte {

// The trilogy's titles and their runtimes, which live from program start to
// exit: made before the product host and ended after it.
class Catalog final : public psx::host::TitleCatalog {
 public:
  std::string_view productName() const override { return "Zolte"; }
  std::filesystem::path provisioningRoot() const override { return "scratch/assets"; }
  std::span<const psx::host::TitleIdentity> titles() const override;
  psx::game::GameRuntime* runtime(std::size_t row, std::string& error) override;
  // The title shown at a row; none for a row the catalog does not have.
  std::optional<unsigned> title(std::size_t row) const;

 private:
  zolte1::Runtime first_;
  zolte2::Runtime second_;
  zolte3::Runtime third_;
};

std::unique_ptr<psx::host::TitleCatalog> createCatalog();

}  // namespace zolte
