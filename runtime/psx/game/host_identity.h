#pragma once
#include <string>

namespace psx::game {

// What a title declares about itself to the host. Stand-in: only the memory
// card path (empty for the default).
struct HostIdentity {
  std::string cardPath;
};

}  // namespace psx::game
