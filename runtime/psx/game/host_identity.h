#pragma once
#include <string>

namespace psx::game {

// What a title declares about itself to the host: where its memory card
// lives and the name its host-side files go under. Empty fields leave the
// host's own choice (the shared card path; the product's "corvane").
struct HostIdentity {
  std::string cardPath;
  // The user-data directory's name for the title's bug reports.
  std::string name;
};

}  // namespace psx::game
