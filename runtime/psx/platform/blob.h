#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

// The little-endian byte codec under every save-state section. A blob is the
// plain concatenation of what was written; it is read back with the same
// calls in the same order.
namespace psx::platform {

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
  void i32(std::int32_t value) { u32(static_cast<std::uint32_t>(value)); }
  void boolean(bool value) { u8(value ? 1 : 0); }
  void bytes(std::span<const std::uint8_t> data) { bytes_.insert(bytes_.end(), data.begin(), data.end()); }

  std::vector<std::uint8_t> take() { return std::exchange(bytes_, {}); }

 private:
  std::vector<std::uint8_t> bytes_;
};

// A bounded view over bytes it does not own. A read past the end yields 0
// and clears `ok` for good, so a codec reads a whole section into locals and
// asks once at the end; a counted read checks the remaining length first and
// never touches a byte outside the span.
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
  std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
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

 private:
  std::span<const std::uint8_t> data_;
  std::uint64_t position_ = 0;
  bool ok_ = true;
};

}  // namespace psx::platform
