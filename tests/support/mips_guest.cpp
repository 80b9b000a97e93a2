/*
 * Loads a guest program file into a GuestProgram. readAll reads the whole file or sets an error,
 * and the two readers share it. readGuestExe checks the PS-X EXE magic, takes the entry, load
 * address and text length from little-endian header words, and keeps only the bytes after the
 * 0x800-byte header. readGuestRaw keeps every byte and uses the given address as both load address
 * and entry.
 */
#include "tests/support/mips_guest.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace test_support {
namespace {

std::optional<std::vector<std::uint8_t>> readAll(const std::string& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open '" + path + "'";
    return std::nullopt;
  }
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Little-endian 32-bit read. The top byte is cast first so that shifting it by 24 never goes
// through a signed int. The caller must keep at + 3 in range.
std::uint32_t word(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

}  // namespace

std::optional<GuestProgram> readGuestExe(const std::string& path, std::string& error) {
  auto bytes = readAll(path, error);
  if (!bytes) return std::nullopt;
  // The 0x800 bytes cover both the header words read below and the offset where the text starts.
  if (bytes->size() < 0x800 || std::memcmp(bytes->data(), "PS-X EXE", 8) != 0) {
    error = "'" + path + "' is no PS-X EXE";
    return std::nullopt;
  }
  const std::uint32_t size = word(*bytes, 0x1C);
  // The size is at least 0x800 here, so this subtraction cannot wrap; a 0x1000-byte file allows a
  // text length of up to 0x800.
  if (bytes->size() - 0x800 < size) {
    error = "'" + path + "' is shorter than its header says";
    return std::nullopt;
  }
  GuestProgram program;
  program.entry = word(*bytes, 0x10);
  program.address = word(*bytes, 0x18);
  program.bytes.assign(bytes->begin() + 0x800, bytes->begin() + 0x800 + size);
  return program;
}

std::optional<GuestProgram> readGuestRaw(const std::string& path, std::uint32_t address, std::string& error) {
  auto bytes = readAll(path, error);
  if (!bytes) return std::nullopt;
  GuestProgram program;
  program.entry = address;
  program.address = address;
  program.bytes = std::move(*bytes);
  return program;
}

}  // namespace test_support
