/*
 * Writes and reads the save-state container described in state_file.h. StateImage appends named
 * sections into one byte vector, and StateFile::open validates such a vector and indexes its
 * sections. isCutShortState walks the same headers on disk to tell an interrupted save from a
 * whole file. All integers are little-endian 32-bit, written and read byte by byte by the helpers
 * below.
 */
#include "runtime/psx/state/state_file.h"

#include <algorithm>
#include <array>
#include <cstring>

#include <fmt/format.h>

#include "quorin/regular_file.h"

namespace psx::state {

namespace {

// Eight bytes of magic, then the format version at offset 8 and the section count at offset 12.
constexpr std::size_t kHeaderBytes = 16;
constexpr std::size_t kCountOffset = 12;
constexpr std::size_t kNameBytes = 32;
// Each section header is 36 bytes, so a file's first payload starts at 16 + 36 = 52.
constexpr std::size_t kSectionHeaderBytes = kNameBytes + 4;
// One of the 32 name bytes is always left zero, so a written name is always terminated.
constexpr std::size_t kMaxNameLength = kNameBytes - 1;

// Overwrites four bytes already in the vector, lowest byte first; at + 4 must not exceed the size.
void putU32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void appendU32(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
  bytes.resize(bytes.size() + 4);
  putU32(bytes, bytes.size() - 4, value);
}

// Reads four bytes lowest first; they must lie within the span.
std::uint32_t getU32(std::span<const std::uint8_t> bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= std::uint32_t{bytes[at + i]} << (8 * i);
  return value;
}

// Only the fifteen machine sections and the title section are accepted, so open refuses a file
// carrying any other name.
bool knownName(std::string_view name) {
  return name == section::kTitle ||
         std::find(section::kRequired.begin(), section::kRequired.end(), name) != section::kRequired.end();
}

}  // namespace

// Reads only headers: the 16-byte file header and each 36-byte section header, skipping payloads
// by their stated lengths.
bool isCutShortState(const quorin::platform::RegularFile& file) {
  std::array<std::uint8_t, kHeaderBytes> header{};
  const std::size_t got = file.read_at(0, header.data(), header.size());
  if (got < kMagic.size() || std::memcmp(header.data(), kMagic.data(), kMagic.size()) != 0) return false;
  // The magic matched but the header itself is incomplete, as in a 10-byte file.
  if (file.size() < kHeaderBytes) return true;
  // A read that fails is no proof the file was cut short: it stays.
  if (got < kHeaderBytes || getU32(header, 8) != kFormatVersion) return false;
  const std::uint32_t count = getU32(header, kCountOffset);
  // A count out of range is not something this format wrote, so the file is left alone rather than
  // called cut short.
  if (count < 1 || count > kMaxSections) return false;
  std::uint64_t at = kHeaderBytes;
  for (std::uint32_t i = 0; i < count; ++i) {
    // at never exceeds the size here, since the loop returns once it passes it; fewer than 36
    // bytes left means a section header was never finished.
    if (file.size() - at < kSectionHeaderBytes) return true;
    std::array<std::uint8_t, kSectionHeaderBytes> section{};
    if (file.read_at(at, section.data(), section.size()) < section.size()) return false;
    // Example: a section at 16 with length 100 puts the next header at 16 + 36 + 100 = 152.
    at += kSectionHeaderBytes + getU32(section, kNameBytes);
    if (at > file.size()) return true;
  }
  // Every counted section ends within the file; extra bytes after the last one do not make it cut
  // short.
  return false;
}

// Every check comes before the first write, so a refused call leaves bytes and names as they were.
bool StateImage::add(std::string_view name, std::span<const std::uint8_t> payload) {
  if (name.empty() || name.size() > kMaxNameLength) return false;
  if (payload.size() > UINT32_MAX) return false;
  if (std::find(names_.begin(), names_.end(), name) != names_.end()) return false;
  // The header is written with the first section, so an image with no sections has no bytes at
  // all.
  if (names_.empty()) {
    bytes_.assign(kMagic.begin(), kMagic.end());
    appendU32(bytes_, kFormatVersion);
    appendU32(bytes_, 0);
  }
  const std::size_t nameAt = bytes_.size();
  // Resizing with zeros pads the name out to its 32 bytes.
  bytes_.resize(nameAt + kNameBytes, 0);
  std::memcpy(bytes_.data() + nameAt, name.data(), name.size());
  appendU32(bytes_, static_cast<std::uint32_t>(payload.size()));
  bytes_.insert(bytes_.end(), payload.begin(), payload.end());
  names_.emplace_back(name);
  // Patching the count after each section keeps bytes() a complete file at every step.
  putU32(bytes_, kCountOffset, static_cast<std::uint32_t>(names_.size()));
  return true;
}

// Takes the bytes by value and keeps them only on success; sections are checked in order, and the
// first problem ends the walk with its reason.
std::optional<StateFile> StateFile::open(std::vector<std::uint8_t> bytes, std::string& error) {
  error.clear();
  if (bytes.size() < kHeaderBytes) {
    error = "shorter than the 16-byte header";
    return std::nullopt;
  }
  if (std::memcmp(bytes.data(), kMagic.data(), kMagic.size()) != 0) {
    error = "magic is not PSXSTATE";
    return std::nullopt;
  }
  const std::uint32_t version = getU32(bytes, 8);
  if (version != kFormatVersion) {
    error = fmt::format("format version {}, this build writes 1", version);
    return std::nullopt;
  }
  const std::uint32_t count = getU32(bytes, kCountOffset);
  if (count < 1 || count > kMaxSections) {
    error = fmt::format("section count {} outside 1..64", count);
    return std::nullopt;
  }
  StateFile file;
  std::size_t at = kHeaderBytes;
  for (std::uint32_t i = 0; i < count; ++i) {
    // at stays within the size, because each step adds a length already checked against what
    // remained.
    if (bytes.size() - at < kSectionHeaderBytes) {
      error = fmt::format("section {} of {} starts past the end of the image", i, count);
      return std::nullopt;
    }
    const auto* nameBytes = reinterpret_cast<const char*>(bytes.data() + at);
    // strnlen stops at the first zero or after 32 bytes, so an unterminated name is read as 32
    // characters and then fails the known-name check.
    const std::string name(nameBytes, strnlen(nameBytes, kNameBytes));
    if (name.empty()) {
      error = fmt::format("section {} has an empty name", i);
      return std::nullopt;
    }
    if (!knownName(name)) {
      error = fmt::format("unknown section '{}'", name);
      return std::nullopt;
    }
    const std::uint32_t length = getU32(bytes, at + kNameBytes);
    const std::size_t remaining = bytes.size() - at - kSectionHeaderBytes;
    if (length > remaining) {
      error = fmt::format("section '{}' claims {} bytes but only {} remain", name, length, remaining);
      return std::nullopt;
    }
    // Linear search over at most 64 entries.
    if (std::any_of(file.entries_.begin(), file.entries_.end(), [&](const Entry& e) { return e.name == name; })) {
      error = fmt::format("section '{}' appears twice", name);
      return std::nullopt;
    }
    // 64 sections of at most 4 GiB each could pass 32 bits; the offset is
    // kept exact by refusing what would not fit.
    const std::size_t payloadAt = at + kSectionHeaderBytes;
    if (payloadAt > UINT32_MAX) {
      error = fmt::format("section '{}' starts past the 4 GiB this format addresses", name);
      return std::nullopt;
    }
    file.entries_.push_back({name, static_cast<std::uint32_t>(payloadAt), length});
    at = payloadAt + length;
  }
  // Bytes after the last counted section are kept but not examined, and whether the required
  // sections are all present is not checked here.
  file.bytes_ = std::move(bytes);
  return file;
}

// The span points into this file's bytes and is valid only while the file lives; nullopt for a
// name no section has.
std::optional<std::span<const std::uint8_t>> StateFile::section(std::string_view name) const {
  for (const Entry& entry : entries_) {
    if (entry.name == name) return std::span<const std::uint8_t>(bytes_.data() + entry.offset, entry.length);
  }
  return std::nullopt;
}

std::vector<std::string> StateFile::names() const {
  std::vector<std::string> names;
  names.reserve(entries_.size());
  for (const Entry& entry : entries_) names.push_back(entry.name);
  return names;
}

}  // namespace psx::state
