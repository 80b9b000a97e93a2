#pragma once
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace psx::host {

// One title's boot executable as the product supports it: what the host
// checks a provisioned executable against, and where it looks for the disc.
struct TitleIdentity {
  std::string_view displayTitle;
  // Also the executable's file name once provisioned.
  std::string_view serial;
  // Names the title's user-data and provisioning directories.
  std::string_view slug;
  std::uint64_t executableSize = 0;
  // SHA-256 of the executable as 64 lower-case hex characters; empty while
  // the digest is not pinned.
  std::string_view expectedDigest;
  std::uint32_t entry = 0;
  std::uint32_t globalPointer = 0;
  std::uint32_t textAddress = 0;
  std::uint32_t textSize = 0;
  std::uint32_t stackAddress = 0;
  std::uint32_t stackOffset = 0;
  // The title's disc environment variable; may be null.
  const char* discEnvVar = nullptr;
  // Empty when the disc supplies none.
  std::string_view discFileName;

  // root / slug / serial: where the boot executable is provisioned.
  std::filesystem::path defaultExecutable(const std::filesystem::path& root) const { return root / slug / serial; }
};

}  // namespace psx::host
