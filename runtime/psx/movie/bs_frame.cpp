/*
 * Turns a movie frame's compressed bitstream into the halfword codes the MDEC decodes. After an
 * 8-byte header whose third halfword supplies the quantisation scale, each of six blocks per 16x16
 * macroblock is read as a 10-bit DC value. AC codes follow, up to the end-of-block code. They are
 * resolved through two lookup tables built at compile time from kAcCodeBits and keyed by the next
 * 16 bits of the stream, while escapes carry their run and level raw. BitReader hides the stream's
 * layout and lets decoding stop cleanly when the data runs out.
 */
#include <array>

#include "quorin/log.h"
#include "runtime/psx/config/device_knobs.h"
#include "runtime/psx/movie/frame_decoder.h"

namespace psx::movie {
namespace {

const quorin::Channel fmvLog{"fmv"};

// Four little-endian halfwords; only the third feeds decoding, and all four are logged.
constexpr std::size_t kHeaderBytes = 8;
constexpr std::uint16_t kEndOfBlock = 0xFE00;

// A variable-length AC code: its length in bits before the sign bit, and
// the run and level it stands for. Length 0 is no code.
struct AcCode {
  std::uint8_t length;
  std::uint8_t run;
  std::uint16_t level;
};

// The MPEG-1 DCT coefficient codes after the first of a block, without
// their sign bit: the code's bits, their count, the run and the level. The
// end-of-block code 10 and the escape 000001 are read before these.
struct AcCodeBits {
  std::uint16_t bits;
  std::uint8_t length;
  std::uint8_t run;
  std::uint8_t level;
};
// bits holds the code right-aligned, so its leading zeros are carried only by length: 0b0100 with
// length 4 is the pattern 0100.
constexpr AcCodeBits kAcCodeBits[] = {
    {0b11, 2, 0, 1},
    {0b011, 3, 1, 1},
    {0b0100, 4, 0, 2},
    {0b0101, 4, 2, 1},
    {0b00101, 5, 0, 3},
    {0b00111, 5, 3, 1},
    {0b00110, 5, 4, 1},
    {0b000110, 6, 1, 2},
    {0b000111, 6, 5, 1},
    {0b000101, 6, 6, 1},
    {0b000100, 6, 7, 1},
    {0b0000110, 7, 0, 4},
    {0b0000100, 7, 2, 2},
    {0b0000111, 7, 8, 1},
    {0b0000101, 7, 9, 1},
    {0b00100110, 8, 0, 5},
    {0b00100001, 8, 0, 6},
    {0b00100101, 8, 1, 3},
    {0b00100100, 8, 3, 2},
    {0b00100111, 8, 10, 1},
    {0b00100011, 8, 11, 1},
    {0b00100010, 8, 12, 1},
    {0b00100000, 8, 13, 1},
    {0b0000001010, 10, 0, 7},
    {0b0000001100, 10, 1, 4},
    {0b0000001011, 10, 2, 3},
    {0b0000001111, 10, 4, 2},
    {0b0000001001, 10, 5, 2},
    {0b0000001110, 10, 14, 1},
    {0b0000001101, 10, 15, 1},
    {0b0000001000, 10, 16, 1},
    {0b000000011101, 12, 0, 8},
    {0b000000011000, 12, 0, 9},
    {0b000000010011, 12, 0, 10},
    {0b000000010000, 12, 0, 11},
    {0b000000011011, 12, 1, 5},
    {0b000000010100, 12, 2, 4},
    {0b000000011100, 12, 3, 3},
    {0b000000010010, 12, 4, 3},
    {0b000000011110, 12, 6, 2},
    {0b000000010101, 12, 7, 2},
    {0b000000010001, 12, 8, 2},
    {0b000000011111, 12, 17, 1},
    {0b000000011010, 12, 18, 1},
    {0b000000011001, 12, 19, 1},
    {0b000000010111, 12, 20, 1},
    {0b000000010110, 12, 21, 1},
    {0b0000000011010, 13, 0, 12},
    {0b0000000011001, 13, 0, 13},
    {0b0000000011000, 13, 0, 14},
    {0b0000000010111, 13, 0, 15},
    {0b0000000010110, 13, 1, 6},
    {0b0000000010101, 13, 1, 7},
    {0b0000000010100, 13, 2, 5},
    {0b0000000010011, 13, 3, 4},
    {0b0000000010010, 13, 5, 3},
    {0b0000000010001, 13, 9, 2},
    {0b0000000010000, 13, 10, 2},
    {0b0000000011111, 13, 22, 1},
    {0b0000000011110, 13, 23, 1},
    {0b0000000011101, 13, 24, 1},
    {0b0000000011100, 13, 25, 1},
    {0b0000000011011, 13, 26, 1},
    {0b00000000011111, 14, 0, 16},
    {0b00000000011110, 14, 0, 17},
    {0b00000000011101, 14, 0, 18},
    {0b00000000011100, 14, 0, 19},
    {0b00000000011011, 14, 0, 20},
    {0b00000000011010, 14, 0, 21},
    {0b00000000011001, 14, 0, 22},
    {0b00000000011000, 14, 0, 23},
    {0b00000000010111, 14, 0, 24},
    {0b00000000010110, 14, 0, 25},
    {0b00000000010101, 14, 0, 26},
    {0b00000000010100, 14, 0, 27},
    {0b00000000010011, 14, 0, 28},
    {0b00000000010010, 14, 0, 29},
    {0b00000000010001, 14, 0, 30},
    {0b00000000010000, 14, 0, 31},
    {0b000000000011000, 15, 0, 32},
    {0b000000000010111, 15, 0, 33},
    {0b000000000010110, 15, 0, 34},
    {0b000000000010101, 15, 0, 35},
    {0b000000000010100, 15, 0, 36},
    {0b000000000010011, 15, 0, 37},
    {0b000000000010010, 15, 0, 38},
    {0b000000000010001, 15, 0, 39},
    {0b000000000010000, 15, 0, 40},
    {0b000000000011111, 15, 1, 8},
    {0b000000000011110, 15, 1, 9},
    {0b000000000011101, 15, 1, 10},
    {0b000000000011100, 15, 1, 11},
    {0b000000000011011, 15, 1, 12},
    {0b000000000011010, 15, 1, 13},
    {0b000000000011001, 15, 1, 14},
    {0b0000000000010011, 16, 1, 15},
    {0b0000000000010010, 16, 1, 16},
    {0b0000000000010001, 16, 1, 17},
    {0b0000000000010000, 16, 1, 18},
    {0b0000000000010100, 16, 6, 3},
    {0b0000000000011010, 16, 11, 2},
    {0b0000000000011001, 16, 12, 2},
    {0b0000000000011000, 16, 13, 2},
    {0b0000000000010111, 16, 14, 2},
    {0b0000000000010110, 16, 15, 2},
    {0b0000000000010101, 16, 16, 2},
    {0b0000000000011111, 16, 27, 1},
    {0b0000000000011110, 16, 28, 1},
    {0b0000000000011101, 16, 29, 1},
    {0b0000000000011100, 16, 30, 1},
    {0b0000000000011011, 16, 31, 1},
};

// The AC codes by their next 8 bits, and the codes that begin with six zero
// bits by the 10 bits after those. Bit patterns no code begins with (twelve
// zero bits) stay length 0.
struct AcTables {
  std::array<AcCode, 256> byPrefix{};
  std::array<AcCode, 1024> afterSixZeros{};
};

// Runs at compile time; an entry written later overwrites an earlier one at the same index, so
// codes must not be prefixes of one another.
constexpr AcTables buildAcTables() {
  AcTables tables;
  for (const AcCodeBits& entry : kAcCodeBits) {
    const AcCode code{entry.length, entry.run, entry.level};
    // Every index whose leading bits are the code holds it. No code of more
    // than 8 bits begins otherwise than with six zero bits.
    if (entry.length <= 8) {
      for (unsigned next8 = 0; next8 < 256; ++next8) {
        // A code of n bits fills 256 >> n indices: 3 bits fill 32, 8 bits exactly one.
        if (next8 >> (8 - entry.length) == entry.bits) tables.byPrefix[next8] = code;
      }
    } else {
      for (unsigned next16 = 0; next16 < 1024; ++next16) {
        // The 10-bit index is the window after its six zeros, and bits keeps those zeros as high
        // zero bits, so the shift compares the remaining length - 6 bits: a 10-bit code fills 64
        // indices, a 16-bit code one.
        if (next16 >> (16 - entry.length) == entry.bits) tables.afterSixZeros[next16] = code;
      }
    }
  }
  return tables;
}
constexpr AcTables kAcTables = buildAcTables();

// The bitstream after the header: little-endian 16-bit units, most
// significant bit first. Bits past the end read as 0 and are counted as
// missing.
class BitReader {
 public:
  explicit BitReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  // Bits are assembled most significant first, so peek(6) over a stream starting 000001 answers 1.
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
  // Reading exactly up to the last even byte is not exhausted; only reading past it is, and a
  // trailing odd byte never counts.
  bool exhausted() const { return position_ > 8 * (bytes_.size() & ~std::size_t{1}); }

 private:
  std::uint32_t bit(std::size_t at) const {
    const std::size_t unit = at / 16;
    // A halfword whose second byte lies past the end reads as zero bits.
    if (2 * unit + 1 >= bytes_.size()) return 0;
    const std::uint32_t halfword = bytes_[2 * unit] | bytes_[2 * unit + 1] << 8;
    return (halfword >> (15 - at % 16)) & 1;
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t position_ = 0;
};

const AcCode& lookUpAc(std::uint32_t next16) {
  // Six leading zeros select the long-code table by the 10 bits that follow; any other window is
  // resolved by its top 8 bits.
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
  // The scale is the low 6 bits of the third halfword: 0x0047 gives 7, and 0 is raised to 1.
  const std::uint32_t scale = (header[2] & 63) == 0 ? 1 : header[2] & 63;
  // In DC-only mode AC codes are still parsed to keep the bit position right, but only DC and
  // end-of-block codes are written.
  const bool dcOnly = psx::config::movie_dc_only();
  BitReader bits(bytes.subspan(kHeaderBytes));
  std::size_t written = 0;
  // Answers whether room remains after this write, so the code that fills out exactly also stops
  // decoding, with written equal to out.size().
  const auto emit = [&](std::uint32_t code) {
    if (written < out.size()) out[written++] = static_cast<std::uint16_t>(code);
    return written < out.size();
  };
  // Partial macroblocks round up: 320x240 gives 20 x 15 x 6 = 1800 blocks.
  const std::uint64_t blocks =
      std::uint64_t{(size.width + 15) / 16} * ((size.height + 15) / 16) * 6;
  for (std::uint64_t block = 0; block < blocks; ++block) {
    const std::uint32_t dc = bits.read(10);
    // The DC code carries the scale in its top 6 bits above the 10-bit value.
    if (bits.exhausted() || !emit(scale << 10 | dc)) return static_cast<std::int64_t>(written);
    for (;;) {
      // The end-of-block prefix is checked before the table lookup, so windows starting with 10
      // never reach the table.
      if (bits.peek(2) == 0b10) {
        bits.skip(2);
        if (bits.exhausted() || !emit(kEndOfBlock)) return static_cast<std::int64_t>(written);
        break;
      }
      std::uint32_t code = 0;
      if (bits.peek(6) == 0b000001) {
        bits.skip(6);
        // An escape gives a 6-bit run and a raw 10-bit level, packed the same way as table codes.
        code = bits.read(6) << 10;
        code |= bits.read(10);
      } else {
        const AcCode& ac = lookUpAc(bits.peek(16));
        // A pattern that matches no code ends decoding and keeps what was written so far.
        if (ac.length == 0) return static_cast<std::int64_t>(written);
        bits.skip(ac.length);
        const bool negative = bits.read(1) != 0;
        // The sign bit negates the level, which is kept as 10 bits of two's complement: run 2,
        // level 1, negative gives 2 << 10 | 0x3FF = 0xBFF.
        code = std::uint32_t{ac.run} << 10 | ((negative ? -ac.level : ac.level) & 0x3FF);
      }
      // A code that ran past the data is dropped rather than written.
      if (bits.exhausted()) return static_cast<std::int64_t>(written);
      if (!dcOnly && !emit(code)) return static_cast<std::int64_t>(written);
    }
  }
  // Reaching every block answers the count written, which may be less than out.size().
  return static_cast<std::int64_t>(written);
}

}  // namespace psx::movie
