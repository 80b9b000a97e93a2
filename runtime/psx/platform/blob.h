#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

// The little-endian byte codec under every save-state section and the pad
// recording file. A blob is the plain concatenation of what was written, with
// no tags or gaps; it is read back with the same calls in the same order.
namespace psx::platform {

namespace blob_detail {
template <typename T>
concept ArrayElement = std::is_same_v<T, std::uint8_t> || std::is_same_v<T, std::uint16_t> ||
                       std::is_same_v<T, std::uint32_t> || std::is_same_v<T, std::uint64_t>;
}  // namespace blob_detail

class BlobWriter {
 public:
  void u8(std::uint8_t value) { bytes_.push_back(value); }
  void u16(std::uint16_t value) {
    u8(static_cast<std::uint8_t>(value));
    u8(static_cast<std::uint8_t>(value >> 8));
  }
  void u32(std::uint32_t value) {
    u16(static_cast<std::uint16_t>(value));
    u16(static_cast<std::uint16_t>(value >> 16));
  }
  void u64(std::uint64_t value) {
    u32(static_cast<std::uint32_t>(value));
    u32(static_cast<std::uint32_t>(value >> 32));
  }
  void i8(std::int8_t value) { u8(static_cast<std::uint8_t>(value)); }
  void i32(std::int32_t value) { u32(static_cast<std::uint32_t>(value)); }
  void i64(std::int64_t value) { u64(static_cast<std::uint64_t>(value)); }
  void boolean(bool value) { u8(value ? 1 : 0); }
  void bytes(std::span<const std::uint8_t> data) { bytes_.insert(bytes_.end(), data.begin(), data.end()); }
  // A u32 byte count, then the bytes.
  void blob(std::span<const std::uint8_t> data) {
    u32(static_cast<std::uint32_t>(data.size()));
    bytes(data);
  }
  // A blob over the elements' storage, each element low byte first.
  template <blob_detail::ArrayElement T>
  void array(std::span<const T> elements) {
    u32(static_cast<std::uint32_t>(elements.size_bytes()));
    for (const T element : elements) {
      for (std::size_t i = 0; i < sizeof(T); ++i) u8(static_cast<std::uint8_t>(std::uint64_t{element} >> (8 * i)));
    }
  }
  // One plain record, byte for byte, as an array of bytes.
  template <typename T>
    requires std::is_trivially_copyable_v<T>
  void value(const T& record) {
    array(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(&record), sizeof record));
  }

  std::size_t size() const { return bytes_.size(); }
  std::vector<std::uint8_t> take() { return std::exchange(bytes_, {}); }

 private:
  std::vector<std::uint8_t> bytes_;
};

// A bounded view over bytes it does not own. A read past the end yields 0
// and clears `ok` for good, so a codec reads a whole section into locals and
// asks once at the end (`decoded`); a counted read checks the remaining
// length first and never touches a byte outside the span.
class BlobReader {
 public:
  explicit BlobReader(std::span<const std::uint8_t> data) : data_(data) {}

  std::uint64_t size() const { return data_.size(); }
  std::uint64_t position() const { return position_; }
  std::uint64_t remaining() const { return data_.size() - position_; }
  bool ok() const { return ok_; }
  // A codec that finds a value it cannot take stops the reader as a short
  // read would.
  void fail() { ok_ = false; }

  std::uint8_t u8() {
    if (!ok_ || position_ >= data_.size()) {
      ok_ = false;
      return 0;
    }
    return data_[position_++];
  }
  std::uint16_t u16() {
    const std::uint16_t low = u8();
    return static_cast<std::uint16_t>(low | u8() << 8);
  }
  std::uint32_t u32() {
    const std::uint32_t low = u16();
    return low | std::uint32_t{u16()} << 16;
  }
  std::uint64_t u64() {
    const std::uint64_t low = u32();
    return low | std::uint64_t{u32()} << 32;
  }
  std::int8_t i8() { return static_cast<std::int8_t>(u8()); }
  std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
  std::int64_t i64() { return static_cast<std::int64_t>(u64()); }
  bool boolean() { return u8() != 0; }
  // All or nothing: a span longer than what remains fails the reader and is
  // left as it was.
  void bytes(std::span<std::uint8_t> out) {
    if (!ok_ || remaining() < out.size()) {
      ok_ = false;
      return;
    }
    if (!out.empty()) std::memcpy(out.data(), data_.data() + position_, out.size());
    position_ += out.size();
  }
  // A count that runs past the span fails the reader after the count itself.
  std::vector<std::uint8_t> blob() {
    const std::uint32_t count = u32();
    if (!ok_ || remaining() < count) {
      ok_ = false;
      return {};
    }
    std::vector<std::uint8_t> out(data_.begin() + static_cast<std::ptrdiff_t>(position_),
                                  data_.begin() + static_cast<std::ptrdiff_t>(position_ + count));
    position_ += count;
    return out;
  }
  // The count must be the span's size exactly: a record of another layout
  // fails rather than filling part of the span.
  template <blob_detail::ArrayElement T>
  void array(std::span<T> out) {
    const std::uint32_t count = u32();
    if (!ok_ || count != out.size_bytes() || remaining() < count) {
      ok_ = false;
      return;
    }
    for (T& element : out) {
      std::uint64_t assembled = 0;
      for (std::size_t i = 0; i < sizeof(T); ++i) assembled |= std::uint64_t{data_[position_ + i]} << (8 * i);
      element = static_cast<T>(assembled);
      position_ += sizeof(T);
    }
  }
  template <typename T>
    requires std::is_trivially_copyable_v<T>
  void value(T& record) {
    array(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(&record), sizeof record));
  }

  // The section's layout byte; a missing byte reads as layout 0.
  bool expectLayout(std::string_view name, std::uint8_t layout, std::string& err) {
    const std::uint8_t read = u8();
    if (ok_ && read == layout) return true;
    err = fmt::format("{} section layout {}, this build writes {}", name, read, layout);
    return false;
  }
  bool decoded(std::string_view name, std::string& err) const {
    if (!ok_) {
      err = fmt::format("the {} section is {} bytes and did not decode ({} consumed)", name, size(), position_);
    }
    return ok_;
  }

 private:
  std::span<const std::uint8_t> data_;
  std::uint64_t position_ = 0;
  bool ok_ = true;
};

}  // namespace psx::platform
