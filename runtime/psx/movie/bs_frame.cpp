#include <array>

#include "quorin/log.h"
#include "runtime/psx/config/device_knobs.h"
#include "runtime/psx/movie/frame_decoder.h"

namespace psx::movie {
namespace {

const quorin::Channel fmvLog{"fmv"};

constexpr std::size_t kHeaderBytes = 8;
constexpr std::uint16_t kEndOfBlock = 0xFE00;

// A variable-length AC code: its length in bits before the sign bit, and
// the run and level it stands for. Length 0 is no code.
struct AcCode {
  std::uint8_t length;
  std::uint8_t run;
  std::uint16_t level;
};

// The AC codes by their next 8 bits, and the codes that begin with six zero
// bits by the 10 bits after those. This program does not know their entries:
// every code in them reads as no code, which ends decoding, so only frames
// coded with end-of-block codes and escapes alone decode whole.
struct AcTables {
  std::array<AcCode, 256> byPrefix;
  std::array<AcCode, 1024> afterSixZeros;
};
constexpr AcTables kAcTables{};

// The bitstream after the header: little-endian 16-bit units, most
// significant bit first. Bits past the end read as 0 and are counted as
// missing.
class BitReader {
 public:
  explicit BitReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::uint32_t peek(unsigned count) const {
    std::uint32_t value = 0;
    for (unsigned i = 0; i < count; ++i) value = value << 1 | bit(position_ + i);
    return value;
  }
  std::uint32_t read(unsigned count) {
    const std::uint32_t value = peek(count);
    position_ += count;
    return value;
  }
  void skip(unsigned count) { position_ += count; }
  bool exhausted() const { return position_ > 8 * (bytes_.size() & ~std::size_t{1}); }

 private:
  std::uint32_t bit(std::size_t at) const {
    const std::size_t unit = at / 16;
    if (2 * unit + 1 >= bytes_.size()) return 0;
    const std::uint32_t halfword = bytes_[2 * unit] | bytes_[2 * unit + 1] << 8;
    return (halfword >> (15 - at % 16)) & 1;
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t position_ = 0;
};

const AcCode& lookUpAc(std::uint32_t next16) {
  if ((next16 >> 10) == 0) return kAcTables.afterSixZeros[next16 & 0x3FF];
  return kAcTables.byPrefix[next16 >> 8];
}

}  // namespace

std::int64_t decodeBsFrame(std::span<const std::uint8_t> bytes, PixelSize size, std::span<std::uint16_t> out) {
  if (bytes.size() < kHeaderBytes) return -1;
  std::uint16_t header[4];
  for (int i = 0; i < 4; ++i) header[i] = static_cast<std::uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  quorin::debug(fmvLog, "BS hdr: nwords={} magic={:04x} qscale={} version={}", header[0], header[1], header[2],
                header[3]);
  const std::uint32_t scale = (header[2] & 63) == 0 ? 1 : header[2] & 63;
  const bool dcOnly = psx::config::movie_dc_only();
  BitReader bits(bytes.subspan(kHeaderBytes));
  std::size_t written = 0;
  const auto emit = [&](std::uint32_t code) {
    if (written < out.size()) out[written++] = static_cast<std::uint16_t>(code);
    return written < out.size();
  };
  const std::uint64_t blocks =
      std::uint64_t{(size.width + 15) / 16} * ((size.height + 15) / 16) * 6;
  for (std::uint64_t block = 0; block < blocks; ++block) {
    const std::uint32_t dc = bits.read(10);
    if (bits.exhausted() || !emit(scale << 10 | dc)) return static_cast<std::int64_t>(written);
    for (;;) {
      if (bits.peek(2) == 0b10) {
        bits.skip(2);
        if (bits.exhausted() || !emit(kEndOfBlock)) return static_cast<std::int64_t>(written);
        break;
      }
      std::uint32_t code = 0;
      if (bits.peek(6) == 0b000001) {
        bits.skip(6);
        code = bits.read(6) << 10;
        code |= bits.read(10);
      } else {
        const AcCode& ac = lookUpAc(bits.peek(16));
        if (ac.length == 0) return static_cast<std::int64_t>(written);
        bits.skip(ac.length);
        const bool negative = bits.read(1) != 0;
        code = std::uint32_t{ac.run} << 10 | ((negative ? -ac.level : ac.level) & 0x3FF);
      }
      if (bits.exhausted()) return static_cast<std::int64_t>(written);
      if (!dcOnly && !emit(code)) return static_cast<std::int64_t>(written);
    }
  }
  return static_cast<std::int64_t>(written);
}

}  // namespace psx::movie
