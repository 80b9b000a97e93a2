#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <vector>

class MdecDevice;

// The host's movie frame decoder: it turns a movie frame's bitstream into
// macroblock codes and those into a picture through a machine's MDEC, the
// way the console does. The games play their movies with their own code, so
// nothing decodes through it; a machine's movie player only makes one.
namespace psx::movie {

struct PixelSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Bytes per picture pixel: RGB, or RGB with an opaque alpha.
enum class FramePixels : std::uint8_t { kRgb = 3, kRgba = 4 };

class FrameDecoder {
 public:
  // One decode command carries at most 65,536 words.
  static constexpr std::size_t kMaxHalfwords = 131072;
  static constexpr std::uint64_t kMaxPixels = 699051;

  FrameDecoder();

  // Resets the MDEC and uploads the quantisation tables and the IDCT matrix.
  void start(MdecDevice& mdec);
  // Decodes the macroblock codes to 24-bit pixels in the output buffer, 192
  // words a macroblock. Answers the words read, -1 for more codes than one
  // command takes, -2 for a picture over kMaxPixels.
  std::int64_t decodeMacroblocks(MdecDevice& mdec, std::span<const std::uint16_t> halfwords, PixelSize size);
  // Decodes and lays the macroblocks out as a picture of size.width x
  // size.height pixels into `pixels`, which holds that many; macroblocks run
  // down each column, columns left to right, and those the MDEC did not
  // deliver are black. Answers the pixel count or the macroblock step's
  // failure.
  std::int64_t decode(MdecDevice& mdec, std::span<const std::uint16_t> halfwords, PixelSize size, FramePixels format,
                      std::span<std::uint8_t> pixels);

 private:
  // The same table for luminance and chrominance, in zig-zag order.
  std::array<std::uint8_t, 128> quantUpload_;
  std::array<std::int16_t, 64> idctUpload_;
  std::vector<std::uint32_t> input_;
  std::vector<std::uint32_t> output_;
};

// Turns one frame's bitstream into macroblock codes for a picture of `size`:
// a DC code and AC codes ending in 0xFE00 per block. Answers the halfwords
// written (at most out.size()), -1 without the 8-byte frame header.
std::int64_t decodeBsFrame(std::span<const std::uint8_t> bytes, PixelSize size, std::span<std::uint16_t> out);

}  // namespace psx::movie
