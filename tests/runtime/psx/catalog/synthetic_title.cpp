/*
 * Builds synthetic PS-X EXE images and the TitleIdentity rows that describe them, so catalog tests
 * can work without real game files. psxExe writes a header and fills the text. The two
 * SyntheticTitle constructors fill bytes and digest and then call describe, which builds the row
 * last from the final bytes, the digest and the held names.
 */
#include "tests/runtime/psx/catalog/synthetic_title.h"

#include <cstring>
#include <fstream>

#include "quorin/digest.h"

namespace catalog_test {

std::vector<std::uint8_t> psxExe(const ExeHeader& header, std::uint32_t seed) {
  // The zero-filled buffer leaves every header byte that isn't written below at zero. With the
  // default header this is 0x800 + 0x1000 = 6144 bytes.
  std::vector<std::uint8_t> bytes(0x800 + header.textSize);
  std::memcpy(bytes.data(), "PS-X EXE", 8);
  // Each word is copied in the host's byte order, at the offsets that selection reads back.
  const auto put = [&](std::size_t offset, std::uint32_t value) { std::memcpy(bytes.data() + offset, &value, 4); };
  put(0x10, header.entry);
  put(0x14, header.globalPointer);
  put(0x18, header.textAddress);
  put(0x1C, header.textSize);
  put(0x30, header.stackAddress);
  put(0x34, header.stackOffset);
  // The text comes from a linear congruential sequence seeded by seed, taking the top byte of each
  // step. Equal seeds give equal text, while different seeds give different digests at the same
  // size.
  std::uint32_t state = seed * 2654435761u + 1;
  for (std::size_t i = 0x800; i < bytes.size(); ++i) {
    state = state * 1664525u + 1013904223u;
    bytes[i] = static_cast<std::uint8_t>(state >> 24);
  }
  return bytes;
}

void writeFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

SyntheticTitle::SyntheticTitle(TitleNames names, bool pinned, std::uint32_t seed) : names_(std::move(names)) {
  const ExeHeader header;
  bytes = psxExe(header, seed);
  // An unpinned title keeps an empty digest. This must be set before describe, because describe
  // builds the row from it.
  if (pinned) digest = quorin::content::sha256_hex(quorin::content::sha256(bytes));
  describe(header);
}

SyntheticTitle::SyntheticTitle(TitleNames names, std::vector<std::uint8_t> exe)
    : bytes(std::move(exe)), names_(std::move(names)) {
  const auto word = [&](std::size_t offset) {
    std::uint32_t value = 0;
    // Offsets past the end read as 0, so an image too short to hold a header still gets a row.
    if (offset + 4 <= bytes.size()) std::memcpy(&value, bytes.data() + offset, 4);
    return value;
  };
  // A title built from given bytes is always pinned to their digest.
  digest = quorin::content::sha256_hex(quorin::content::sha256(bytes));
  describe({word(0x10), word(0x14), word(0x18), word(0x1C), word(0x30), word(0x34)});
}

// The row takes its texts from names_ and the size from bytes. It must be rebuilt if either
// changes, and it is only valid while this object lives.
void SyntheticTitle::describe(const ExeHeader& header) {
  row = {names_.displayTitle, names_.serial,       names_.slug,         bytes.size(),
         digest,              header.entry,        header.globalPointer, header.textAddress,
         header.textSize,     header.stackAddress, header.stackOffset,  names_.discEnvVar,
         names_.discFileName};
}

}  // namespace catalog_test
