#pragma once
#include <array>
#include <cstdint>
#include <vector>

// The tests' own MDEC encoder: a floating-point forward DCT, a quantiser that
// inverts the decoder's dequantisation, and the run-length codes, together
// with the tables uploaded to the decoder and the picture a coded macroblock
// should come back as.
namespace test_support::mdec {

// 8x8 samples or 16x16 pixels in raster order.
using Block = std::array<double, 64>;

// Quantiser steps in zig-zag order, one table for luminance and one for
// chrominance.
struct Tables {
  std::array<std::uint8_t, 64> luma;
  std::array<std::uint8_t, 64> chroma;
};
// A coarse DC step and fine AC steps, so that a smooth picture survives with
// a small error; the steps vary along the zig-zag and between the tables, so
// a table read in another order or the other table shows.
Tables fineTables();

// The 32 data words of "set quantisation tables" with both tables.
std::vector<std::uint32_t> quantUpload(const Tables& tables);
// The 32 data words of "set IDCT matrix": the DCT basis scaled by 32,768.
std::vector<std::uint32_t> idctUpload();

// The run-length codes of one block: the DC code carrying the scale, the AC
// codes and the end of the block.
std::vector<std::uint16_t> encodeBlock(const Block& samples, const std::array<std::uint8_t, 64>& table,
                                       unsigned scale);

// A 16x16 picture of unsigned RGB bytes.
using Picture = std::array<std::array<std::uint8_t, 3>, 256>;
// A smooth picture that differs with the seed.
Picture smoothPicture(int seed);

// A colour macroblock: its codes (Cr, Cb, then the luminance blocks top
// left, top right, bottom left, bottom right) and the signed components it
// stands for after chroma subsampling.
struct ColourMacroblock {
  std::vector<std::uint16_t> codes;
  std::array<std::array<double, 3>, 256> rgb;  // signed R, G, B
  std::array<double, 256> luma;                // signed Y
};
ColourMacroblock encodeColour(const Picture& picture, const Tables& tables);
// Only the four luminance blocks, for monochrome output.
ColourMacroblock encodeMonochrome(const Picture& picture, const Tables& tables);

// Halfwords two to a word, low first; an odd end is padded with 0xFE00.
std::vector<std::uint32_t> packCodes(const std::vector<std::uint16_t>& codes);

// A movie frame as the console's disc holds it: the four header halfwords
// (word count, magic, the quantiser scale, version), then a bitstream of
// 16-bit little-endian units filled from their most significant bit.
class FrameWriter {
 public:
  explicit FrameWriter(std::uint16_t scale);
  void put(std::uint32_t value, int bits);
  // The frame's bytes, the last unit padded with zero bits.
  std::vector<std::uint8_t> finish();

 private:
  void putHalfword(std::uint16_t value);
  std::vector<std::uint8_t> bytes_;
  std::uint16_t unit_ = 0;
  int used_ = 0;
};

struct BitstreamFrame {
  std::vector<std::uint8_t> bytes;
  int variableLengthCodes = 0;  // AC codes written in the short form
  int escapes = 0;              // AC codes written as escapes
};
// Writes the codes of whole blocks (a DC code, AC codes, the end code each):
// the DC as its 10 low bits, an AC code as one of a dozen hand-checked
// variable-length codes of the MPEG-1 coefficient table with its sign bit,
// else as an escape with a 6-bit run and a 10-bit level, the end code as 10.
// The DC codes' scale must be the header's.
BitstreamFrame bitstreamFrame(const std::vector<std::uint16_t>& codes, std::uint16_t scale);

}  // namespace test_support::mdec
