#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace psx::cd {

// A file or directory extent of an ISO9660 volume.
struct DiscFile {
  std::int32_t lba = 0;
  std::uint32_t size = 0;
  bool operator==(const DiscFile&) const = default;
};

// Fills 2,048 bytes of user data of one sector; false when it cannot.
using SectorReader = std::function<bool(std::int32_t lba, std::uint8_t* out)>;

// The sector of the primary volume descriptor.
inline constexpr std::int32_t kIsoDescriptorLba = 16;

// Looks a path up from the root directory of the volume whose primary
// descriptor is sector 16. '/' and '\' both separate components; names
// match without regard to ASCII case and with or without their ";1"
// version suffix. A directory is read only as far as the volume's end,
// whatever size its record claims: the primary descriptor's volume size, or
// `imageEnd`, the first sector past those the image holds for the volume,
// when that comes first (the descriptor is the disc's to claim).
std::optional<DiscFile> findIsoFile(const SectorReader& read, std::string_view path, std::uint32_t imageEnd);

}  // namespace psx::cd
