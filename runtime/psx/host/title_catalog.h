#pragma once
#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "runtime/psx/host/title_identity.h"

namespace psx::game {
class GameRuntime;
}

namespace psx::host {

// The titles of one product. The host borrows it for its whole life.
class TitleCatalog {
 public:
  virtual ~TitleCatalog() = default;
  virtual std::string_view productName() const = 0;
  // Relative to the working directory.
  virtual std::filesystem::path provisioningRoot() const = 0;
  // In catalog order.
  virtual std::span<const TitleIdentity> titles() const = 0;
  // The runtime of the title at a catalog row; null, saying why, for a row
  // the catalog does not have.
  virtual psx::game::GameRuntime* runtime(std::size_t row, std::string& error) = 0;
};

}  // namespace psx::host
