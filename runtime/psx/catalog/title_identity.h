#pragma once
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace psx::host {

// What proves that an executable is a title's one boot executable. Rows are
// constant and live as long as the program; the catalog supplies them.
struct TitleIdentity {
  std::string_view displayTitle;
  std::string_view serial;  // also the name a provisioned executable is stored under
  std::string_view slug;    // names the title's user-data and provisioning directories
  std::uint64_t executableSize = 0;
  // SHA-256 as 64 lower-case hex characters; empty while no digest is pinned.
  std::string_view expectedDigest;
  std::uint32_t entry = 0;
  std::uint32_t globalPointer = 0;
  std::uint32_t textAddress = 0;
  std::uint32_t textSize = 0;
  std::uint32_t stackAddress = 0;
  std::uint32_t stackOffset = 0;
  const char* discEnvVar = nullptr;
  std::string_view discFileName;  // empty when the disc supplies none

  // root / slug / serial: where the boot executable is provisioned.
  std::filesystem::path defaultExecutable(const std::filesystem::path& root) const {
    return root / slug / serial;
  }
};

}  // namespace psx::host
