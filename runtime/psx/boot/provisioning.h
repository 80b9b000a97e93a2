#pragma once
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

namespace psx::host {

struct TitleIdentity;

enum class ProvisionOutcome : std::uint8_t {
  kPresent = 0,    // the title's own executable is already at the path
  kExtracted = 1,  // read from the disc, identified and written
  kMissing = 2,    // still no usable executable at the path
};

// Makes sure the title's boot executable is at `path`, taking it from the
// title's disc when it is not. A file already there is kept only when it is
// the title's executable: one cut short by a crash, or any other, is
// replaced by the disc's copy, and kept untouched when the disc cannot
// supply one. Logs one line on channel "provision" for every outcome but
// present.
ProvisionOutcome provisionExecutable(const TitleIdentity& title, const std::filesystem::path& path);

// The same for an executable already read from a disc and identified as the
// title's (a disc the player gave some other way than the title's own
// search finds): written to `path` unless the title's own is there. `disc`
// names the image for the log.
ProvisionOutcome storeExecutable(const TitleIdentity& title, const std::filesystem::path& path,
                                 std::span<const std::uint8_t> bytes, std::string_view disc);

}  // namespace psx::host
