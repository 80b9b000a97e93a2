/*
 * Writes small CHD images for disc reader tests, in version 4 form with a flat hunk map or version
 * 5 form with a bit-packed map. Each hunk is one 2448-byte CD frame whose mode 2 sector carries a
 * marker with the hunk number. The spec chooses the version, hunk count, copy hunks that point at
 * another hunk, overridden version 4 map types, zstd compression and hunks with a damaged
 * subchannel stream. Both builders write header fields at fixed offsets with big-endian helpers,
 * append the hunk data, and patch in the map and metadata offsets once they are known. Both then
 * end with one CHT2 track metadata entry, and `writeSyntheticChd` saves the result into the temp
 * dir.
 */
#include "tests/runtime/psx/cd/synthetic_chd.h"

#include <fmt/format.h>
#include <zstd.h>

#include <array>
#include <span>
#include <vector>

#include "tests/support/cd_sector.h"

namespace cd_test {
namespace {

// A frame is a 2352-byte raw sector followed by 96 subchannel bytes.
constexpr std::uint32_t kFrameBytes = 2448;
constexpr std::uint32_t kV4HeaderBytes = 108;
constexpr std::uint32_t kV5HeaderBytes = 124;
// Version 4 map entry types, and version 5 map types.
constexpr std::uint8_t kV4Stored = 2;
constexpr std::uint8_t kV4Copy = 4;
constexpr std::uint32_t kSectorBytes = 2352;
constexpr std::uint8_t kV5FirstCodec = 0;
constexpr std::uint8_t kV5Stored = 4;
constexpr std::uint8_t kV5Copy = 5;
constexpr int kV5TypeBits = 4;
constexpr int kV5FieldBits = 16;

using Bytes = std::vector<std::uint8_t>;

// Grows the buffer when needed, then writes from the last byte backwards. For example, 108 written
// at width 4 becomes 00 00 00 6C.
void putBe(Bytes& out, std::size_t at, std::uint64_t value, int width) {
  if (out.size() < at + width) out.resize(at + width);
  for (int i = width - 1; i >= 0; --i, value >>= 8) out[at + i] = static_cast<std::uint8_t>(value);
}

void appendBe(Bytes& out, std::uint64_t value, int width) { putBe(out, out.size(), value, width); }

// CRC-16/CCITT as the format checks hunks and its map with.
std::uint16_t crc16(std::span<const std::uint8_t> bytes) {
  // Starts at 0xFFFF and shifts most significant bit first with polynomial 0x1021, with no final
  // inversion.
  std::uint16_t crc = 0xFFFF;
  for (const std::uint8_t byte : bytes) {
    crc ^= static_cast<std::uint16_t>(byte << 8);
    for (int bit = 0; bit < 8; ++bit) crc = static_cast<std::uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

// The marker holds only the low byte of the hunk number, and the sector header uses the hunk
// number as its LBA.
Bytes frame(std::uint32_t hunk) {
  const std::array<std::uint8_t, 5> marker = {'H', 'U', 'N', 'K', static_cast<std::uint8_t>(hunk)};
  const test_support::RawSector sector = test_support::mode2Sector(static_cast<std::int32_t>(hunk), {}, marker);
  Bytes bytes(sector.begin(), sector.end());
  bytes.resize(kFrameBytes);  // no subchannel data
  return bytes;
}

void appendTrackMetadata(Bytes& out, std::uint32_t frames) {
  const std::string text = fmt::format(
      "TRACK:1 TYPE:MODE2_RAW SUBTYPE:NONE FRAMES:{} PREGAP:0 PGTYPE:MODE2_RAW PGSUB:NONE POSTGAP:0", frames);
  appendBe(out, 0x43485432, 4);  // "CHT2"
  // The top byte holds flag 0x01, and the length counts the NUL that follows the text. The 8 zero
  // bytes after it mark this entry as the last.
  appendBe(out, 0x01'000000 | (text.size() + 1), 4);
  appendBe(out, 0, 8);
  out.insert(out.end(), text.begin(), text.end());
  out.push_back(0);
}

// Writes the tag, zero-fills the header to its length, then stores the length at offset 8 and the
// version at offset 12.
void putHeaderStart(Bytes& out, std::uint32_t length, std::uint32_t version) {
  const std::string tag = "MComprHD";
  out.assign(tag.begin(), tag.end());
  out.resize(length);
  putBe(out, 8, length, 4);
  putBe(out, 12, version, 4);
}

// The map starts at byte 108 with one 16-byte entry per hunk: an 8-byte offset, a 4-byte zero CRC,
// a 3-byte length and a type. A 16-byte cookie follows the map, so with 3 hunks the data starts at
// 108 + 4 × 16 = 172.
Bytes version4(const SyntheticChd& spec) {
  Bytes out;
  putHeaderStart(out, kV4HeaderBytes, 4);
  putBe(out, 24, spec.hunks, 4);
  putBe(out, 28, std::uint64_t{spec.hunks} * kFrameBytes, 8);
  putBe(out, 44, kFrameBytes, 4);
  const std::uint64_t dataStart = kV4HeaderBytes + (spec.hunks + 1) * 16ull;
  std::uint64_t stored = 0;
  for (std::uint32_t hunk = 0; hunk < spec.hunks; ++hunk) {
    const auto copy = spec.copies.find(hunk);
    // A copy entry stores the referenced hunk's number in its offset field, and an explicit type
    // from the spec overrides either kind.
    std::uint8_t type = copy != spec.copies.end() ? kV4Copy : kV4Stored;
    if (const auto given = spec.types.find(hunk); given != spec.types.end()) type = given->second;
    // Stored hunks take consecutive data slots in hunk order, and copies use none, which keeps
    // these offsets in step with the data written below.
    appendBe(out, copy != spec.copies.end() ? copy->second : dataStart + stored++ * kFrameBytes, 8);
    appendBe(out, 0, 4);
    appendBe(out, kFrameBytes & 0xFFFF, 2);
    out.push_back(static_cast<std::uint8_t>(kFrameBytes >> 16));
    out.push_back(type);
  }
  // Fifteen characters plus a NUL fill the 16 bytes counted by the `+ 1` in `dataStart`.
  const std::string cookie = "EndOfListCookie";
  out.insert(out.end(), cookie.begin(), cookie.end());
  out.push_back(0);
  for (std::uint32_t hunk = 0; hunk < spec.hunks; ++hunk) {
    if (spec.copies.count(hunk) != 0) continue;
    const Bytes data = frame(hunk);
    out.insert(out.end(), data.begin(), data.end());
  }
  // The metadata offset is patched once all hunk data is in, because the metadata follows it.
  putBe(out, 36, out.size(), 8);
  appendTrackMetadata(out, spec.hunks);
  return out;
}

Bytes zstdFrame(std::span<const std::uint8_t> bytes) {
  Bytes out(ZSTD_compressBound(bytes.size()));
  // Level 1. The buffer is then cut to the compressed size.
  out.resize(ZSTD_compress(out.data(), out.size(), bytes.data(), bytes.size(), 1));
  return out;
}

// A one-frame hunk as the CD zstd codec keeps it: no sector to rebuild its
// error correction for, the sector stream's length, the sector stream and
// the subchannel stream.
Bytes cdzsHunk(const Bytes& frame, bool damagedSubchannel) {
  const std::span<const std::uint8_t> bytes(frame);
  const Bytes sector = zstdFrame(bytes.first(kSectorBytes));
  const Bytes subchannel = damagedSubchannel ? Bytes(8, 0xFF) : zstdFrame(bytes.subspan(kSectorBytes));
  // The leading zero byte is the empty rebuild flag. The damaged variant puts 8 bytes of 0xFF
  // where a valid zstd stream would go.
  Bytes out = {0};
  appendBe(out, sector.size(), 2);
  out.insert(out.end(), sector.begin(), sector.end());
  out.insert(out.end(), subchannel.begin(), subchannel.end());
  return out;
}

// Most significant bit first, as the format's map is read.
class BitWriter {
 public:
  // Starts a new zero byte at each byte boundary and sets bits from the top down. For example,
  // `put(5, 4)` on an empty writer gives 0x50.
  void put(std::uint32_t value, int bits) {
    for (int bit = bits - 1; bit >= 0; --bit) {
      if (used_ % 8 == 0) bytes_.push_back(0);
      if ((value >> bit) & 1) bytes_.back() |= static_cast<std::uint8_t>(0x80 >> (used_ % 8));
      ++used_;
    }
  }
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
  std::size_t used_ = 0;
};

// A compressed map with one code length of 4 for each of the 16 map types,
// so each type is coded as itself.
Bytes version5(const SyntheticChd& spec) {
  Bytes out;
  putHeaderStart(out, kV5HeaderBytes, 5);
  // A compressed image, whose map is compressed too.
  putBe(out, 16, spec.zstd ? 0x63647A73 : 0x63647A6C, 4);  // "cdzs", "cdzl"
  // Logical size goes at offset 32, hunk size at 56 and unit size at 60; a hunk and a unit are
  // both one frame.
  putBe(out, 32, std::uint64_t{spec.hunks} * kFrameBytes, 8);
  putBe(out, 56, kFrameBytes, 4);
  putBe(out, 60, kFrameBytes, 4);

  BitWriter map;
  // Sixteen 4-bit code lengths, all equal to 4.
  for (int type = 0; type < 16; ++type) map.put(kV5TypeBits, kV5TypeBits);
  const std::uint8_t kept = spec.zstd ? kV5FirstCodec : kV5Stored;
  for (std::uint32_t hunk = 0; hunk < spec.hunks; ++hunk) {
    map.put(spec.copies.count(hunk) != 0 ? kV5Copy : kept, kV5TypeBits);
  }
  Bytes expanded;  // the map as the reader expands it, which its checksum covers
  // This pass comes after every hunk's type is written. It adds each hunk's fields: the target
  // hunk for a copy, or the compressed length (zstd only) and then the CRC.
  for (std::uint32_t hunk = 0; hunk < spec.hunks; ++hunk) {
    if (const auto copy = spec.copies.find(hunk); copy != spec.copies.end()) {
      map.put(copy->second, kV5FieldBits);
      // Each expanded entry is 12 bytes: a 1-byte type, 3-byte length, 6-byte offset and 2-byte
      // CRC. A copy has zero length, its target hunk in the offset and a zero CRC.
      for (const auto& [value, width] : {std::pair<std::uint64_t, int>{kV5Copy, 1}, {0, 3}, {copy->second, 6}, {0, 2}}) {
        appendBe(expanded, value, width);
      }
      continue;
    }
    const Bytes data = frame(hunk);
    const Bytes stored = spec.zstd ? cdzsHunk(data, spec.damagedSubchannels.count(hunk) != 0) : data;
    // The CRC covers the uncompressed frame, whichever form is stored.
    const std::uint16_t crc = crc16(data);
    if (spec.zstd) map.put(static_cast<std::uint32_t>(stored.size()), kV5FieldBits);
    map.put(crc, kV5FieldBits);
    for (const auto& [value, width] :
         {std::pair<std::uint64_t, int>{kept, 1}, {stored.size(), 3}, {out.size(), 6}, {crc, 2}}) {
      appendBe(expanded, value, width);
    }
    out.insert(out.end(), stored.begin(), stored.end());
  }
  // Thirty-two zero bits let the reader peek past the last real field without running off the map.
  map.put(0, 32);  // the reader looks ahead past the last field
  // The map offset is patched to the end of the hunk data, where the map header starts.
  putBe(out, 40, out.size(), 8);
  // The map header holds the packed map length, a 6-byte offset equal to the header size where the
  // first hunk begins, the CRC of the expanded map, three field widths of 16 bits and a zero byte.
  appendBe(out, map.bytes().size(), 4);
  appendBe(out, kV5HeaderBytes, 6);
  appendBe(out, crc16(expanded), 2);
  for (int field = 0; field < 3; ++field) out.push_back(kV5FieldBits);
  out.push_back(0);
  out.insert(out.end(), map.bytes().begin(), map.bytes().end());
  // The metadata offset at 48 points just past the packed map.
  putBe(out, 48, out.size(), 8);
  appendTrackMetadata(out, spec.hunks);
  return out;
}

}  // namespace

std::string writeSyntheticChd(const test_support::TempDir& dir, const SyntheticChd& spec, const std::string& name) {
  // Any version other than 4 is written in version 5 form.
  const Bytes bytes = spec.version == 4 ? version4(spec) : version5(spec);
  const std::string path = dir.file(name);
  test_support::writeText(path, std::string(bytes.begin(), bytes.end()));
  return path;
}

}  // namespace cd_test
