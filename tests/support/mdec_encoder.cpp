/*
 * Encodes 16x16 RGB test pictures into 16-bit run-level codes. RGB is turned into signed luma and
 * chroma planes, and each chroma plane is averaged 2x2 down to one 8x8 block. Every 8x8 block then
 * goes through a forward DCT, quantisation by a table and a scale, and a zig-zag run-length walk
 * that ends in 0xFE00. packCodes pairs the codes into words. bitstreamFrame instead writes them
 * through FrameWriter as variable-length bits, using a short code from a table or an escape.
 * quantUpload and idctUpload pack the quantisation tables and a scaled cosine matrix into 32 words
 * each.
 */
#include "tests/support/mdec_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <numbers>
#include <utility>

namespace test_support::mdec {
namespace {

constexpr double kPi = std::numbers::pi;

// The standard zig-zag walk over (vertical, horizontal) frequencies.
std::array<std::array<int, 2>, 64> zigZagWalk() {
  // Walks the diagonals v + u = 0 to 14, with v descending on even diagonals and ascending on odd
  // ones. So walk[1] = (0,1), walk[2] = (1,0) and walk[3] = (2,0).
  std::array<std::array<int, 2>, 64> walk{};
  int at = 0;
  for (int sum = 0; sum < 15; ++sum) {
    const int low = std::max(0, sum - 7);
    const int high = std::min(sum, 7);
    for (int i = 0; i <= high - low; ++i) {
      const int v = (sum % 2 == 0) ? high - i : low + i;
      walk[at++] = {v, sum - v};
    }
  }
  return walk;
}

// The 1/√2 factor at frequency zero is what makes the transform orthonormal.
double basisScale(int frequency) { return frequency == 0 ? std::numbers::sqrt2 / 2 : 1.0; }

// The orthonormal 2-D DCT: f[v][u].
std::array<std::array<double, 8>, 8> forwardDct(const Block& samples) {
  std::array<std::array<double, 8>, 8> f{};
  for (int v = 0; v < 8; ++v) {
    for (int u = 0; u < 8; ++u) {
      double sum = 0;
      for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
          sum += samples[8 * y + x] * std::cos((2 * x + 1) * u * kPi / 16) * std::cos((2 * y + 1) * v * kPi / 16);
        }
      }
      // For a flat block of value k, only f[0][0] is nonzero: 0.25 × 0.5 × 64k = 8k.
      f[v][u] = 0.25 * basisScale(u) * basisScale(v) * sum;
    }
  }
  return f;
}

std::uint16_t code(int run, long level) {
  // -512 with a run of 63 would read as the end-of-block code.
  const long clamped = std::clamp(level, -511L, 511L);
  // The run fills the top six bits and the level the low ten, in two's complement. For example,
  // run 2 and level -3 give 0x800 | 0x3FD = 0xBFD.
  return static_cast<std::uint16_t>(run << 10 | (clamped & 0x3FF));
}

// The 8x8 block at (x0, y0) of a 16x16 plane.
Block quarter(const std::array<double, 256>& plane, int x0, int y0) {
  Block block{};
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) block[8 * y + x] = plane[16 * (y0 + y) + x0 + x];
  }
  return block;
}

void append(std::vector<std::uint16_t>& codes, const std::vector<std::uint16_t>& more) {
  codes.insert(codes.end(), more.begin(), more.end());
}

// Signed luminance and full-resolution chroma of a picture.
struct Planes {
  std::array<double, 256> y, cb, cr;
};

Planes planesOf(const Picture& picture) {
  // Samples are centred on 128 first, so every plane is signed. Cb and Cr are the colour
  // differences scaled by 1.772 and 1.402, so a grey of 128 gives all zeros.
  Planes planes{};
  for (int i = 0; i < 256; ++i) {
    const double r = picture[i][0] - 128.0, g = picture[i][1] - 128.0, b = picture[i][2] - 128.0;
    const double y = 0.299 * r + 0.587 * g + 0.114 * b;
    planes.y[i] = y;
    planes.cb[i] = (b - y) / 1.772;
    planes.cr[i] = (r - y) / 1.402;
  }
  return planes;
}

void appendLuma(std::vector<std::uint16_t>& codes, const std::array<double, 256>& y,
                const std::array<std::uint8_t, 64>& table) {
  // The blocks go top-left, top-right, bottom-left, then bottom-right, each with a scale of 1.
  for (const auto [x0, y0] : {std::array{0, 0}, {8, 0}, {0, 8}, {8, 8}}) {
    append(codes, encodeBlock(quarter(y, x0, y0), table, 1));
  }
}

// Codes copied by hand from the standard's table, one of each length; the
// sign bit follows each.
struct ShortCode {
  int run;
  int level;
  std::uint32_t bits;
  int length;
};
// Looked up by run and absolute level. A pair that is not listed goes out as an escape.
constexpr ShortCode kShortCodes[] = {
    {0, 1, 0b11, 2},
    {1, 1, 0b011, 3},
    {0, 2, 0b0100, 4},
    {2, 1, 0b0101, 4},
    {0, 3, 0b00101, 5},
    {1, 2, 0b000110, 6},
    {0, 4, 0b0000110, 7},
    {0, 5, 0b00100110, 8},
    {0, 7, 0b0000001010, 10},
    {0, 8, 0b000000011101, 12},
    {0, 12, 0b0000000011010, 13},
    {0, 16, 0b00000000011111, 14},
    {0, 32, 0b000000000011000, 15},
    {1, 15, 0b0000000000010011, 16},
    {31, 1, 0b0000000000011011, 16},
};

}  // namespace

BitstreamFrame bitstreamFrame(const std::vector<std::uint16_t>& codes, std::uint16_t scale) {
  BitstreamFrame frame;
  FrameWriter writer(scale);
  bool atDc = true;
  // The first code, and each code after an end-of-block, is a DC. Only its low ten bits are
  // written, so the scale in its top bits is dropped there.
  for (const std::uint16_t code : codes) {
    if (atDc) {
      writer.put(code & 0x3FF, 10);
      atDc = false;
      continue;
    }
    if (code == 0xFE00) {
      writer.put(0b10, 2);
      atDc = true;
      continue;
    }
    const int run = code >> 10;
    // Sign-extends the 10-bit level. For example, 0x3FD has bit 9 set and becomes 1021 - 1024 =
    // -3.
    const int level = (code & 0x200) != 0 ? static_cast<int>(code & 0x3FF) - 1024 : code & 0x3FF;
    const auto known = std::find_if(std::begin(kShortCodes), std::end(kShortCodes), [&](const ShortCode& c) {
      return c.run == run && c.level == std::abs(level);
    });
    if (known != std::end(kShortCodes)) {
      writer.put(known->bits, known->length);
      writer.put(level < 0 ? 1 : 0, 1);
      ++frame.variableLengthCodes;
    } else {
      writer.put(0b000001, 6);
      writer.put(static_cast<std::uint32_t>(run), 6);
      writer.put(code & 0x3FF, 10);
      ++frame.escapes;
    }
  }
  frame.bytes = writer.finish();
  return frame;
}

FrameWriter::FrameWriter(std::uint16_t scale) {
  // Every frame starts with these four halfwords, before any code bits.
  for (const std::uint16_t value : {std::uint16_t{0}, std::uint16_t{0x3800}, scale, std::uint16_t{2}}) {
    putHalfword(value);
  }
}

void FrameWriter::put(std::uint32_t value, int bits) {
  // Bits go in most significant first, filling a 16-bit unit from its top. Each full unit is
  // emitted low byte first.
  for (int i = bits - 1; i >= 0; --i) {
    unit_ = static_cast<std::uint16_t>(unit_ << 1 | ((value >> i) & 1));
    if (++used_ == 16) {
      putHalfword(unit_);
      unit_ = 0;
      used_ = 0;
    }
  }
}

std::vector<std::uint8_t> FrameWriter::finish() {
  while (used_ != 0) put(0, 1);
  return std::move(bytes_);
}

void FrameWriter::putHalfword(std::uint16_t value) {
  bytes_.push_back(static_cast<std::uint8_t>(value));
  bytes_.push_back(static_cast<std::uint8_t>(value >> 8));
}

Tables fineTables() {
  Tables tables{};
  tables.luma[0] = 2;
  tables.chroma[0] = 3;
  for (int i = 1; i < 64; ++i) {
    // Luma AC steps cycle through 8, 12 and 16 with i % 3, and chroma through 16, 12 and 8. So i =
    // 1 gives 12 for both, and i = 3 gives 8 and 16.
    tables.luma[i] = static_cast<std::uint8_t>(8 + 4 * (i % 3));
    tables.chroma[i] = static_cast<std::uint8_t>(16 - 4 * (i % 3));
  }
  return tables;
}

std::vector<std::uint32_t> quantUpload(const Tables& tables) {
  std::vector<std::uint32_t> words(32, 0);
  for (int i = 0; i < 128; ++i) {
    const std::uint8_t value = i < 64 ? tables.luma[i] : tables.chroma[i - 64];
    // All 128 steps, luma then chroma, go four to a word with the lowest byte first. For example,
    // index 5 lands in bits 8-15 of word 1.
    words[i / 4] |= std::uint32_t{value} << (8 * (i % 4));
  }
  return words;
}

std::vector<std::uint32_t> idctUpload() {
  std::vector<std::uint32_t> words(32, 0);
  for (int i = 0; i < 8; ++i) {
    for (int j = 0; j < 8; ++j) {
      // Row i is the frequency and j the sample position. Each entry is the basis value scaled by
      // 32768 and rounded, then stored as a 16-bit two's complement value, two to a word with the
      // low half first.
      const double value = std::round(std::cos((2 * j + 1) * i * kPi / 16) * basisScale(i) * 32768);
      const auto entry = static_cast<std::uint16_t>(std::clamp(value, -32768.0, 32767.0));
      const int at = 8 * i + j;
      words[at / 2] |= std::uint32_t{entry} << (16 * (at % 2));
    }
  }
  return words;
}

std::vector<std::uint16_t> encodeBlock(const Block& samples, const std::array<std::uint8_t, 64>& table,
                                       unsigned scale) {
  static const auto walk = zigZagWalk();
  const auto f = forwardDct(samples);
  // The decoder gives 16 times the coefficient: the DC as level x step x 16,
  // an AC as level x scale x step / 8 x 16.
  std::vector<std::uint16_t> codes{
      static_cast<std::uint16_t>(scale << 10 | (code(0, std::lround(f[0][0] / table[0])) & 0x3FF))};
  int run = 0;
  for (int i = 1; i < 64; ++i) {
    const auto [v, u] = walk[i];
    const long level = std::lround(8 * f[v][u] / (scale * table[i]));
    // Zero levels only lengthen the run. Zeros at the end of the walk are covered by the
    // end-of-block code.
    if (level == 0) {
      ++run;
      continue;
    }
    codes.push_back(code(run, level));
    run = 0;
  }
  codes.push_back(0xFE00);
  return codes;
}

Picture smoothPicture(int seed) {
  Picture picture{};
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      for (int c = 0; c < 3; ++c) {
        // Each channel gets its own phase offset, and the seed shifts them all. The values stay
        // within 128 ± 90, and the slow sinusoids keep most of the energy in low frequencies.
        const double phase = seed * 0.7 + c * 2.1;
        const double value = 128 + 60 * std::sin(0.25 * x + 0.15 * y + phase) + 30 * std::cos(0.2 * y - 0.1 * x + phase);
        picture[16 * y + x][c] = static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
      }
    }
  }
  return picture;
}

ColourMacroblock encodeColour(const Picture& picture, const Tables& tables) {
  const Planes planes = planesOf(picture);
  Block cb{}, cr{};
  for (int cy = 0; cy < 8; ++cy) {
    for (int cx = 0; cx < 8; ++cx) {
      // Chroma sample (cx, cy) averages the pixels in rows 2cy and 2cy + 1 and columns 2cx and 2cx
      // + 1. 32cy + 2cx is the top-left of those four.
      for (const int at : {32 * cy + 2 * cx, 32 * cy + 2 * cx + 1, 32 * cy + 2 * cx + 16, 32 * cy + 2 * cx + 17}) {
        cb[8 * cy + cx] += planes.cb[at] / 4;
        cr[8 * cy + cx] += planes.cr[at] / 4;
      }
    }
  }
  ColourMacroblock macroblock;
  // Blocks go in the order Cr, Cb, then the four luma blocks.
  macroblock.codes = encodeBlock(cr, tables.chroma, 1);
  append(macroblock.codes, encodeBlock(cb, tables.chroma, 1));
  appendLuma(macroblock.codes, planes.y, tables.luma);
  for (int i = 0; i < 256; ++i) {
    // Maps pixel i to its chroma sample. For example, pixel 49 (row 3, column 1) maps to 8 × 1 + 0
    // = 8.
    const int c = 8 * (i / 32) + (i % 16) / 2;
    const double y = planes.y[i];
    // The expected signed colour comes from the unquantised luma and the averaged chroma, through
    // the 359/256, 88/256, 183/256 and 454/256 factors.
    macroblock.rgb[i] = {y + 359.0 / 256 * cr[c], y - 88.0 / 256 * cb[c] - 183.0 / 256 * cr[c], y + 454.0 / 256 * cb[c]};
  }
  macroblock.luma = planes.y;
  return macroblock;
}

ColourMacroblock encodeMonochrome(const Picture& picture, const Tables& tables) {
  ColourMacroblock macroblock;
  // Writes only the four luma blocks, with no chroma blocks, and leaves rgb default.
  macroblock.luma = planesOf(picture).y;
  appendLuma(macroblock.codes, macroblock.luma, tables.luma);
  return macroblock;
}

std::vector<std::uint32_t> packCodes(const std::vector<std::uint16_t>& codes) {
  std::vector<std::uint32_t> words((codes.size() + 1) / 2);
  for (std::size_t i = 0; i < words.size(); ++i) {
    // Codes go two to a word, with the earlier one in the low half. An odd count pads the last
    // high half with 0xFE00, so three codes make two words.
    const std::uint32_t high = 2 * i + 1 < codes.size() ? codes[2 * i + 1] : 0xFE00;
    words[i] = codes[2 * i] | high << 16;
  }
  return words;
}

}  // namespace test_support::mdec
