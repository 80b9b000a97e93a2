/*
 * Checks a CHD disc image's structure before libchdr opens it, and reports the first problem it
 * finds as text in `error`. checkChdStructure reads the largest header size from offset 0, then
 * checks the tag, a version of 3 to 5 and that version's header length, and bounds the hunk size
 * and the logical size. After that it branches by version: for version 5 it checks the codec list
 * and the hunk map header, and for versions 3 and 4 the single codec and every map entry. For
 * every version it then walks the metadata chain. The helpers reach the file only through
 * ImageFile's read and holds, decode fields big-endian with be, and share no state between calls.
 */
#include "runtime/psx/cd/chd_check.h"

#include <fmt/format.h>
#include <libchdr/chd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <unordered_set>
#include <vector>

#include "runtime/psx/cd/disc.h"
#include "runtime/psx/cd/image_file.h"

namespace psx::cd {
namespace {

// A 100-minute disc and the padding chdman adds after each track.
constexpr std::uint64_t kMaxImageBytes = (450'000 + kMaxTracks * 4) * std::uint64_t{kFrameBytes};
// 256 frames a hunk: far above what chdman makes for CDs, and still a
// bounded read-ahead cache.
constexpr std::uint32_t kMaxHunkBytes = 256 * kFrameBytes;
// A CD image holds one entry a track and a few more.
constexpr std::uint32_t kMaxMetadataEntries = 1024;
// Each metadata entry begins with these 16 bytes: its data length in the low 24 bits of bytes 4 to
// 7, and the next entry's offset in bytes 8 to 15, where 0 ends the chain.
constexpr std::uint32_t kMetadataHeaderBytes = 16;
constexpr std::uint32_t kV34MapEntryBytes = 16;
constexpr std::uint32_t kV5MapHeaderBytes = 16;
constexpr std::uint32_t kMaxMapFieldBits = 32;
// Version 3 and 4 map entries are read this many at a time, so the buffer stays at 4,096 × 16
// bytes, or 64 KiB, however many hunks the image has.
constexpr std::uint32_t kV34MapChunk = 4096;
// Version 3 and 4 map entries: how a hunk is stored, in the low bits of the
// entry's last byte.
constexpr std::uint8_t kV34EntryTypeMask = 0x0F;
constexpr std::uint8_t kV34Compressed = 1;
constexpr std::uint8_t kV34CopyOfHunk = 4;
constexpr std::uint8_t kV34CopyOfParent = 5;
constexpr std::array<std::uint32_t, 3> kV34Codecs = {CHDCOMPRESSION_NONE, CHDCOMPRESSION_ZLIB,
                                                     CHDCOMPRESSION_ZLIB_PLUS};

// The codecs libchdr decodes.
constexpr std::array<std::uint32_t, 9> kKnownCodecs = {
    CHD_CODEC_ZLIB,    CHD_CODEC_LZMA,    CHD_CODEC_HUFFMAN, CHD_CODEC_FLAC,   CHD_CODEC_ZSTD,
    CHD_CODEC_CD_ZLIB, CHD_CODEC_CD_LZMA, CHD_CODEC_CD_FLAC, CHD_CODEC_CD_ZSTD};

struct HeaderLayout {
  std::uint32_t version;
  std::uint32_t length;
};
// Each supported version with its fixed header length; a header whose length field differs from
// its version's length is refused.
constexpr std::array kHeaderLayouts = {HeaderLayout{3, CHD_V3_HEADER_SIZE}, HeaderLayout{4, CHD_V4_HEADER_SIZE},
                                       HeaderLayout{5, CHD_V5_HEADER_SIZE}};
constexpr std::size_t kLargestHeader = CHD_MAX_HEADER_SIZE;

// Reads `bytes` bytes as an unsigned big-endian number, most significant first: {0x01, 0x02} gives
// 0x0102, which is 258. At most eight bytes fit the result.
std::uint64_t be(const std::uint8_t* p, int bytes) {
  std::uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value = value << 8 | p[i];
  return value;
}

// Shows a codec as its four characters in quotes when every byte is printable ASCII, and otherwise
// as eight hex digits: a codec of 1 has a 0x00 first byte and prints as 0x00000001.
std::string codecName(std::uint32_t codec) {
  std::string name;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const char c = static_cast<char>(codec >> shift);
    if (c < 0x20 || c > 0x7E) return fmt::format("0x{:08X}", codec);
    name += c;
  }
  return "'" + name + "'";
}

// Version 5 lists four codecs in header bytes 16 to 31. A zero slot is unused and skipped before
// the duplicate test, so zeros may repeat; any other codec must be one libchdr decodes and may
// appear only once.
bool checkCodecs(const std::uint8_t* header, std::string& error) {
  std::array<std::uint32_t, 4> codecs{};
  for (std::size_t i = 0; i < codecs.size(); ++i) {
    codecs[i] = static_cast<std::uint32_t>(be(header + 16 + 4 * i, 4));
    if (codecs[i] == 0) continue;
    if (std::find(kKnownCodecs.begin(), kKnownCodecs.end(), codecs[i]) == kKnownCodecs.end()) {
      error = fmt::format("unknown codec {}", codecName(codecs[i]));
      return false;
    }
    if (std::find(codecs.begin(), codecs.begin() + i, codecs[i]) != codecs.begin() + i) {
      error = fmt::format("codec {} named twice in the header", codecName(codecs[i]));
      return false;
    }
  }
  return true;
}

// The map offset is in header bytes 40 to 47. A zero first codec slot means the map is stored raw
// at four bytes a hunk, with the hunk count taken from the logical size. In both forms the map
// must start past the largest header.
bool checkV5Map(const ImageFile& file, const std::uint8_t* header, std::uint64_t hunks, std::string& error) {
  const std::uint64_t mapOffset = be(header + 40, 8);
  const bool compressed = be(header + 16, 4) != 0;
  if (!compressed) {
    if (mapOffset < kLargestHeader || !file.holds(mapOffset, hunks * 4)) {
      error = fmt::format("hunk map of {} hunks at offset {} lies outside the file", hunks, mapOffset);
      return false;
    }
    return true;
  }
  // A compressed map starts with a 16-byte header. Its first four bytes give the compressed length
  // that must follow it, and bytes 12 to 14 are bit widths, each capped at 32.
  std::uint8_t mapHeader[kV5MapHeaderBytes];
  if (mapOffset < kLargestHeader || !file.read(mapOffset, mapHeader, sizeof mapHeader)) {
    error = fmt::format("hunk map header at offset {} lies outside the file", mapOffset);
    return false;
  }
  const std::uint64_t mapBytes = be(mapHeader, 4);
  if (!file.holds(mapOffset + kV5MapHeaderBytes, mapBytes)) {
    error = fmt::format("compressed hunk map of {} bytes at offset {} runs past the end of the file", mapBytes,
                        mapOffset);
    return false;
  }
  for (const int field : {12, 13, 14}) {
    if (mapHeader[field] > kMaxMapFieldBits) {
      error = fmt::format("hunk map field of {} bits is wider than {}", mapHeader[field], kMaxMapFieldBits);
      return false;
    }
  }
  return true;
}

// Versions 3 and 4 name one codec, and only the zlib family decodes their
// hunks: libchdr would set up any other in the zlib codec's place.
bool checkV34Codec(const std::uint8_t* header, std::uint32_t version, std::string& error) {
  const auto codec = static_cast<std::uint32_t>(be(header + 20, 4));
  if (std::find(kV34Codecs.begin(), kV34Codecs.end(), codec) == kV34Codecs.end()) {
    error = fmt::format("CHD version {} codec {} (none, zlib and zlib+ are)", version, codecName(codec));
    return false;
  }
  return true;
}

// The library follows a hunk's reference to another hunk as it reads; a
// reference back to the hunk itself, onward, or to a parent image no disc
// image has cannot be read, and is refused before any read is tried.
bool checkV34Map(const ImageFile& file, std::uint64_t mapOffset, std::uint32_t hunks, std::string& error) {
  std::vector<std::uint8_t> chunk(kV34MapChunk * kV34MapEntryBytes);
  for (std::uint32_t first = 0; first < hunks; first += kV34MapChunk) {
    const std::uint32_t count = std::min(kV34MapChunk, hunks - first);
    if (!file.read(mapOffset + std::uint64_t{first} * kV34MapEntryBytes, chunk.data(), count * kV34MapEntryBytes)) {
      error = fmt::format("hunk map entries from hunk {} could not be read", first);
      return false;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint8_t* entry = chunk.data() + i * kV34MapEntryBytes;
      const std::uint32_t hunk = first + i;
      const std::uint8_t type = entry[15] & kV34EntryTypeMask;
      const std::uint64_t source = be(entry, 8);
      // A copy-of-hunk entry keeps its source hunk in bytes 0 to 7. Requiring that source to be
      // below the entry's own hunk means every chain of copies runs backward and ends.
      if (type == kV34CopyOfHunk && source >= hunk) {
        error = fmt::format("hunk {} is a copy of hunk {}, which is not an earlier one", hunk, source);
        return false;
      }
      if (type == kV34CopyOfParent) {
        error = fmt::format("hunk {} is a copy from a parent image, and a disc image has none", hunk);
        return false;
      }
      // Type 0 and types 6 to 15 are refused here, since 5 was refused above; only types 1 to 4
      // pass.
      if (type < kV34Compressed || type > kV34CopyOfHunk) {
        error = fmt::format("hunk {} is stored in a form of type {}, which is not read", hunk, type);
        return false;
      }
    }
  }
  return true;
}

bool checkMetadataChain(const ImageFile& file, std::uint64_t offset, std::string& error) {
  std::unordered_set<std::uint64_t> seen;
  // An offset of 0 at the start means there is no metadata, and the check passes. The seen set
  // catches a loop, and the cap bounds the walk even when there is none.
  while (offset != 0) {
    if (seen.size() == kMaxMetadataEntries) {
      error = fmt::format("metadata chain longer than {} entries", kMaxMetadataEntries);
      return false;
    }
    if (!seen.insert(offset).second) {
      error = fmt::format("metadata chain links back to offset {}", offset);
      return false;
    }
    std::uint8_t entry[kMetadataHeaderBytes];
    if (!file.read(offset, entry, sizeof entry)) {
      error = fmt::format("metadata entry at offset {} lies outside the file", offset);
      return false;
    }
    const std::uint64_t length = be(entry + 4, 4) & 0x00FF'FFFF;
    if (!file.holds(offset + kMetadataHeaderBytes, length)) {
      error = fmt::format("metadata entry at offset {} runs past the end of the file", offset);
      return false;
    }
    offset = be(entry + 8, 8);
  }
  return true;
}

}  // namespace

bool checkChdStructure(const ImageFile& file, std::string& error) {
  // The largest header's worth of bytes is read whatever the version, so any file shorter than
  // that fails here.
  std::uint8_t header[kLargestHeader] = {};
  if (!file.read(0, header, sizeof header)) {
    error = fmt::format("{} bytes are too few for a CHD header", file.size());
    return false;
  }
  if (!startsWithChdTag({reinterpret_cast<const char*>(header), sizeof header})) {
    error = "not a CHD file (no MComprHD tag)";
    return false;
  }
  const auto length = static_cast<std::uint32_t>(be(header + 8, 4));
  const auto version = static_cast<std::uint32_t>(be(header + 12, 4));
  const auto layout = std::find_if(kHeaderLayouts.begin(), kHeaderLayouts.end(),
                                   [&](const HeaderLayout& known) { return known.version == version; });
  if (layout == kHeaderLayouts.end()) {
    error = fmt::format("CHD version {} is not supported (3 to 5 are)", version);
    return false;
  }
  if (length != layout->length) {
    error = fmt::format("CHD version {} header of {} bytes (it has {})", version, length, layout->length);
    return false;
  }

  const bool v5 = version == 5;
  // Versions 3 and 4 keep the logical size and the metadata offset at the same places. The hunk
  // size sits at 44 in version 4 and at 76 in version 3.
  const std::uint64_t logicalBytes = be(header + (v5 ? 32 : 28), 8);
  const std::uint64_t metadataOffset = be(header + (v5 ? 48 : 36), 8);
  const auto hunkBytes = static_cast<std::uint32_t>(be(header + (v5 ? 56 : version == 4 ? 44 : 76), 4));
  if (hunkBytes == 0 || hunkBytes > kMaxHunkBytes) {
    error = fmt::format("hunk size of {} bytes (1 to {} are readable)", hunkBytes, kMaxHunkBytes);
    return false;
  }
  if (logicalBytes > kMaxImageBytes) {
    error = fmt::format("logical size of {} bytes is larger than any CD", logicalBytes);
    return false;
  }
  // Rounds up, so a logical size of 10,000 bytes in 4,096-byte hunks gives 3 hunks.
  const std::uint64_t hunks = (logicalBytes + hunkBytes - 1) / hunkBytes;
  if (v5) {
    // The unit size, in header bytes 60 to 63, must not be zero.
    if (be(header + 60, 4) == 0) {
      error = "unit size of 0 bytes";
      return false;
    }
    if (!checkCodecs(header, error) || !checkV5Map(file, header, hunks, error)) return false;
  } else {
    if (!checkV34Codec(header, version, error)) return false;
    // The map's entries and its end marker follow the header.
    const std::uint64_t totalHunks = be(header + 24, 4);
    // Capping the count at the hunks the largest CD needs keeps (totalHunks + 1) × 16 small before
    // the file is asked whether the map fits after the header.
    if (totalHunks > (kMaxImageBytes + hunkBytes - 1) / hunkBytes ||
        !file.holds(length, (totalHunks + 1) * kV34MapEntryBytes)) {
      error = fmt::format("hunk map of {} hunks does not fit a CD or the file", totalHunks);
      return false;
    }
    if (!checkV34Map(file, length, static_cast<std::uint32_t>(totalHunks), error)) return false;
  }
  return checkMetadataChain(file, metadataOffset, error);
}

}  // namespace psx::cd
