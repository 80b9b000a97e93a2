/*
 * Runs movie pictures through the emulated MDEC. The constructor prepares the quantisation and
 * IDCT uploads, and start() resets the device and sends them. decodeMacroblocks() packs the
 * halfword codes into words, streams them in and drains pixels out as it goes. decode() then lays
 * the 24-bit macroblocks out as a picture and fills whatever the device did not deliver with
 * black.
 */
#include "runtime/psx/movie/frame_decoder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>

#include "devices/mdec/mdec.h"
#include "quorin/log.h"
#include "runtime/psx/movie/mdec_device.h"

namespace psx::movie {
namespace {

const quorin::Channel fmvLog{"fmv"};

constexpr std::uint32_t kDataPort = 0x1F801820;
constexpr std::uint32_t kControlPort = 0x1F801824;
constexpr std::uint32_t kReset = 0x80000000;
constexpr std::uint32_t kDmaInAndOut = 0x60000000;
constexpr std::uint32_t kSetBothQuantTables = 0x40000001;
constexpr std::uint32_t kSetIdctMatrix = 0x60000000;
constexpr std::uint32_t kDecodeRgb24 = 0x30000000;
constexpr std::int32_t kBudget = 1 << 30;
constexpr std::uint32_t kFeedWords = 16;
constexpr int kStaleRounds = 3;
constexpr std::size_t kMacroblockWords = 192;
constexpr std::uint32_t kMacroblockSide = 16;

// The MPEG-1 default intra matrix with 2 as its DC step, in raster order.
constexpr std::uint8_t kQuantTable[64] = {
    2,  16, 19, 22, 26, 27, 29, 34, 16, 16, 22, 24, 27, 29, 34, 37, 19, 22, 26, 27, 29, 34,
    34, 38, 22, 22, 26, 27, 29, 34, 37, 40, 22, 26, 27, 29, 32, 35, 40, 48, 26, 27, 29, 32,
    35, 40, 48, 58, 26, 27, 29, 34, 38, 46, 56, 69, 27, 29, 35, 38, 46, 56, 69, 83};

std::uint32_t macroblocksAcross(std::uint32_t pixels) { return (pixels + kMacroblockSide - 1) / kMacroblockSide; }

// Sends a command through the data port, then its data words by DMA.
void sendCommand(MdecDevice& mdec, std::uint32_t command, const void* data, std::size_t bytes) {
  // Holds at most 32 words, so bytes must not exceed 128; both uploads are exactly 128 bytes.
  std::uint32_t words[32];
  std::memcpy(words, data, bytes);
  MDEC_Write(0, kDataPort, command);
  mdec.dmaIn(words, static_cast<std::uint32_t>(bytes / 4));
  MDEC_Run(kBudget);
}

}  // namespace

FrameDecoder::FrameDecoder() {
  // The raster-order table is permuted by kMdecZigZag, and the same 64 bytes fill both halves of
  // the 128-byte upload.
  for (std::size_t i = 0; i < 64; ++i) quantUpload_[i] = quantUpload_[64 + i] = kQuantTable[kMdecZigZag[i]];
  for (int i = 0; i < 8; ++i) {
    // Row 0 is scaled by sqrt(2)/2: i = 0 gives round(0.7071 x 32768) = 23170 for every j, while i
    // = 1, j = 0 gives round(cos(pi/16) x 32768) = 32138.
    const double scale = i == 0 ? std::numbers::sqrt2 / 2 : 1.0;
    for (int j = 0; j < 8; ++j) {
      const double value = std::round(std::cos((2 * j + 1) * i * std::numbers::pi / 16) * scale * 32768);
      idctUpload_[8 * i + j] = static_cast<std::int16_t>(std::clamp(value, -32768.0, 32767.0));
    }
  }
}

void FrameDecoder::start(MdecDevice& mdec) {
  mdec.bind();
  MDEC_Write(0, kControlPort, kReset);
  MDEC_Write(0, kControlPort, kDmaInAndOut);
  sendCommand(mdec, kSetBothQuantTables, quantUpload_.data(), sizeof quantUpload_);
  sendCommand(mdec, kSetIdctMatrix, idctUpload_.data(), sizeof idctUpload_);
}

std::int64_t FrameDecoder::decodeMacroblocks(MdecDevice& mdec, std::span<const std::uint16_t> halfwords,
                                             PixelSize size) {
  if (halfwords.size() > kMaxHalfwords) return -1;
  if (std::uint64_t{size.width} * size.height > kMaxPixels) return -2;
  mdec.bind();
  MDEC_Write(0, kControlPort, kReset);
  MDEC_Write(0, kControlPort, kDmaInAndOut);
  const std::size_t words = (halfwords.size() + 1) / 2;
  input_.assign(words, 0);
  for (std::size_t i = 0; i < words; ++i) {
    // An odd count pads the last word's high half with 0xFE00: 5 halfwords make 3 words, the third
    // holding halfwords[4] low and 0xFE00 high.
    const std::uint32_t high = 2 * i + 1 < halfwords.size() ? halfwords[2 * i + 1] : 0xFE00;
    input_[i] = halfwords[2 * i] | high << 16;
  }
  // 65,536 words are a count of 0.
  MDEC_Write(0, kDataPort, kDecodeRgb24 | (words & 0xFFFF));

  // Each macroblock takes 192 words (16 x 16 pixels x 3 bytes / 4); a 100x100 picture rounds up to
  // 7 x 7 macroblocks, 9408 words.
  output_.assign(macroblocksAcross(size.width) * macroblocksAcross(size.height) * kMacroblockWords, 0);
  // wanted counts only the picture's own pixels: 100x100 wants 7500 words, while 320x240 wants
  // 57600, exactly its 300 macroblocks.
  const std::uint64_t wanted = std::uint64_t{size.width} * size.height * 3 / 4;
  MdecOutput out{output_, 0};
  // Clamped so a read count past the buffer gives 0 room rather than wrapping.
  const auto room = [&] { return static_cast<std::uint32_t>(output_.size() - std::min(out.read, output_.size())); };
  std::size_t fed = 0;
  // Each round feeds at most 16 words, runs the device and drains its output. The loop ends once
  // all words are fed and the wanted words are out, or after 3 rounds in a row that moved nothing.
  for (int stale = 0; (fed < words || out.read < wanted) && stale < kStaleRounds;) {
    std::uint32_t moved = 0;
    if (fed < words) {
      const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(kFeedWords, words - fed));
      const std::uint32_t accepted = mdec.dmaIn(input_.data() + fed, count);
      fed += accepted;
      moved += accepted;
    }
    MDEC_Run(kBudget);
    moved += mdec.dmaOut(out, room());
    stale = moved > 0 ? 0 : stale + 1;
  }
  const std::size_t scattered = out.read;
  const std::uint32_t tail = mdec.dmaOutRest(out, room());
  quorin::debug(fmvLog, "  drain: {} scattered + {} tail = {}/{} words", scattered, tail, out.read, wanted);
  return static_cast<std::int64_t>(out.read);
}

std::int64_t FrameDecoder::decode(MdecDevice& mdec, std::span<const std::uint16_t> halfwords, PixelSize size,
                                  FramePixels format, std::span<std::uint8_t> pixels) {
  const auto pixelBytes = static_cast<std::size_t>(format);
  // A buffer too small for the picture aborts the process instead of returning an error.
  if (pixels.size() < std::size_t{size.width} * size.height * pixelBytes) {
    quorin::error("fmv", "FATAL: a {}x{} picture does not fit {} bytes", size.width, size.height, pixels.size());
    std::abort();
  }
  const std::int64_t read = decodeMacroblocks(mdec, halfwords, size);
  if (read < 0) return read;
  // Only whole macroblocks count: 500 words make 2 delivered, and the partial third is drawn
  // black.
  const std::size_t delivered = static_cast<std::size_t>(read) / kMacroblockWords;
  const std::uint32_t rows = macroblocksAcross(size.height);
  const std::size_t macroblocks = std::size_t{macroblocksAcross(size.width)} * rows;
  for (std::size_t m = 0; m < macroblocks; ++m) {
    // Macroblocks run down columns: with height 240, rows is 15, so m = 16 sits at x0 = 16, y0 =
    // 16.
    const std::uint32_t x0 = static_cast<std::uint32_t>(m / rows) * kMacroblockSide;
    const std::uint32_t y0 = static_cast<std::uint32_t>(m % rows) * kMacroblockSide;
    const auto* rgb = reinterpret_cast<const std::uint8_t*>(output_.data() + m * kMacroblockWords);
    // Macroblocks on the right and bottom edges are clipped to the picture.
    for (std::uint32_t y = 0; y < kMacroblockSide && y0 + y < size.height; ++y) {
      for (std::uint32_t x = 0; x < kMacroblockSide && x0 + x < size.width; ++x) {
        std::uint8_t* to = pixels.data() + (std::size_t{y0 + y} * size.width + x0 + x) * pixelBytes;
        if (m < delivered) {
          // Within a macroblock the pixels are row-major, 3 bytes each.
          std::memcpy(to, rgb + 3 * (kMacroblockSide * y + x), 3);
        } else {
          std::memset(to, 0, 3);
        }
        if (format == FramePixels::kRgba) to[3] = 255;
      }
    }
  }
  return std::int64_t{size.width} * size.height;
}

}  // namespace psx::movie
