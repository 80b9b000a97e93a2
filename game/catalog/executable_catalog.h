#pragma once
#include <array>

#include "runtime/psx/host/title_identity.h"

namespace zolte {

// The one supported boot executable of each title of the trilogy, in title
// order.
extern const std::array<psx::host::TitleIdentity, 3> kExecutableCatalog;
// The title (0, 1, 2) shown at each catalog row.
inline constexpr std::array<unsigned, 3> kCatalogTitles{0, 1, 2};

}  // namespace zolte
