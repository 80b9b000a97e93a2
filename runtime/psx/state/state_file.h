#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorin::platform {
class RegularFile;
}

// The save-state file: the magic "PSXSTATE", a 32-bit format version and
// section count, then named sections back to back, each a 32-byte
// zero-padded name, a 32-bit payload length and the payload. Little-endian,
// uncompressed, no checksum.
namespace psx::state {

namespace section {
// Every machine section, in the order a capture writes them.
inline constexpr std::array<std::string_view, 15> kRequired = {
    "cpu", "ram", "images", "scratchpad", "gte", "gpu", "veruro.spu", "veruro.mdec",
    "cdc", "timing", "dma", "hle", "sio", "card", "cd"};
// Present exactly when the running title keeps native state of its own.
inline constexpr std::string_view kTitle = "title";
}  // namespace section

// Every state file's first bytes, and so every save's temporary's.
inline constexpr std::string_view kMagic = "PSXSTATE";
inline constexpr std::uint32_t kFormatVersion = 1;
inline constexpr std::uint32_t kMaxSections = 64;

// Whether the file begins as a state file of this format and ends before
// the last section its header counts: what a save cut short leaves of its
// temporary, the whole file being written at once. A whole state file, a
// player's copy under whatever name, is not one.
bool isCutShortState(const quorin::platform::RegularFile& file);

// A file under construction, section by section.
class StateImage {
 public:
  // False, changing nothing, for an empty name, one longer than 31 bytes, a
  // payload of 4 GiB or more, or a name already added.
  bool add(std::string_view name, std::span<const std::uint8_t> payload);
  std::vector<std::string> names() const { return names_; }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  std::vector<std::uint8_t> take() { return std::move(bytes_); }

 private:
  std::vector<std::uint8_t> bytes_;
  std::vector<std::string> names_;
};

// A validated file that answers section lookups by name.
class StateFile {
 public:
  struct Entry {
    std::string name;
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
  };

  // Validates and indexes the bytes; nothing and a reason when they are not
  // a state file this build reads.
  static std::optional<StateFile> open(std::vector<std::uint8_t> bytes, std::string& error);

  std::optional<std::span<const std::uint8_t>> section(std::string_view name) const;
  std::optional<std::span<const std::uint8_t>> titlePayload() const { return section(section::kTitle); }
  std::vector<std::string> names() const;
  std::size_t sectionCount() const { return entries_.size(); }
  std::uint64_t byteCount() const { return bytes_.size(); }

 private:
  std::vector<std::uint8_t> bytes_;
  std::vector<Entry> entries_;
};

}  // namespace psx::state
