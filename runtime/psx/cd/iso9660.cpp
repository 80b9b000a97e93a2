/*
 * Resolves a path on an ISO9660 volume to the extent of a file or directory, reading sectors
 * through a caller-supplied SectorReader. findIsoFile takes the root directory's extent from the
 * primary volume descriptor and splits the path into components. It hands each component to
 * findInDirectory, which scans the current directory's records for a matching name. The extent it
 * finds becomes the directory for the next component. Every directory scan is capped at the
 * volume's sector count.
 */
#include "runtime/psx/cd/iso9660.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "quorin/text.h"

namespace psx::cd {
namespace {

constexpr std::uint32_t kSectorBytes = 2048;
constexpr std::size_t kMaxComponent = 63;
constexpr std::size_t kRecordNameOffset = 33;
constexpr std::size_t kVolumeSectorsOffset = 80;

// The little-endian half of ISO9660's both-endian fields. The top byte is widened before its shift
// so that a set high bit cannot overflow a signed int.
std::uint32_t le32(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// The record name up to its version suffix.
bool nameMatches(std::string_view recordName, std::string_view component) {
  // Both sides are cut at ';', so "FILE.EXE;1" matches "file.exe", "FILE.EXE" and "file.exe;1".
  recordName = recordName.substr(0, recordName.find(';'));
  component = component.substr(0, component.find(';'));
  return quorin::text::ascii_lower(recordName) == quorin::text::ascii_lower(component);
}

// A directory's size comes from the disc: only the part inside the volume is
// read, so a damaged record cannot make one lookup read the whole disc.
std::optional<DiscFile> findInDirectory(const SectorReader& read, DiscFile directory, std::uint32_t volumeSectors,
                                        std::string_view component) {
  std::array<std::uint8_t, kSectorBytes> sector{};
  if (directory.lba < 0 || static_cast<std::uint32_t>(directory.lba) >= volumeSectors) return std::nullopt;
  // The size is rounded up to whole sectors and capped at the sectors left before the volume's
  // end. For example, size 4097 gives 3 sectors, but an lba of 100 in a 102-sector volume reads
  // only 2.
  const std::uint32_t sectors =
      std::min(directory.size / kSectorBytes + (directory.size % kSectorBytes != 0 ? 1u : 0u),
               volumeSectors - static_cast<std::uint32_t>(directory.lba));
  for (std::uint32_t s = 0; s < sectors; ++s) {
    if (!read(directory.lba + static_cast<std::int32_t>(s), sector.data())) return std::nullopt;
    for (std::size_t at = 0; at < kSectorBytes;) {
      const std::uint8_t* record = sector.data() + at;
      const std::size_t length = record[0];
      // A zero length byte ends the records of this sector, as does a record that overruns the
      // sector or is shorter than its fixed 33-byte part. The scan then moves on to the next
      // sector.
      if (length == 0 || at + length > kSectorBytes || length < kRecordNameOffset) break;
      const std::size_t nameLength = record[32];
      // The name must lie inside the record's own length.
      if (kRecordNameOffset + nameLength > length) break;
      const std::string_view name(reinterpret_cast<const char*>(record + kRecordNameOffset), nameLength);
      if (nameMatches(name, component)) {
        // The extent's LBA is at record offset 2 and its data length at offset 10.
        return DiscFile{static_cast<std::int32_t>(le32(record + 2)), le32(record + 10)};
      }
      at += length;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<DiscFile> findIsoFile(const SectorReader& read, std::string_view path, std::uint32_t imageEnd) {
  std::array<std::uint8_t, kSectorBytes> descriptor{};
  // Type 1 marks a primary volume descriptor; any other sector 16 means there is no volume to
  // search.
  if (!read(kIsoDescriptorLba, descriptor.data()) || descriptor[0] != 1) return std::nullopt;
  // The root directory record begins at byte 156 of the descriptor, so its extent and size sit at
  // 158 and 166.
  DiscFile current{static_cast<std::int32_t>(le32(descriptor.data() + 158)), le32(descriptor.data() + 166)};
  // Whichever is smaller of the claimed volume size and imageEnd bounds every directory read.
  const std::uint32_t volumeSectors = std::min(le32(descriptor.data() + kVolumeSectorsOffset), imageEnd);

  std::size_t at = 0;
  while (at < path.size() && isSeparator(path[at])) ++at;
  // An empty path, or one made only of separators, finds nothing rather than the root.
  if (at == path.size()) return std::nullopt;
  while (at < path.size()) {
    std::size_t end = at;
    while (end < path.size() && !isSeparator(path[end])) ++end;
    // A component longer than 63 characters is matched on its first 63 only.
    const std::string_view component = path.substr(at, std::min(end - at, kMaxComponent));
    while (end < path.size() && isSeparator(path[end])) ++end;
    const auto found = findInDirectory(read, current, volumeSectors, component);
    if (!found) return std::nullopt;
    current = *found;
    at = end;
  }
  // The last component's extent, which may be a directory.
  return current;
}

}  // namespace psx::cd
