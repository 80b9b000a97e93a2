#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "devices/mdec/mdec.h"
#include "runtime/psx/config/runtime_override.h"
#include "runtime/psx/movie/frame_decoder.h"
#include "runtime/psx/movie/mdec_device.h"
#include "tests/support/mdec_encoder.h"

namespace {

using psx::movie::FrameDecoder;
using psx::movie::FramePixels;
using psx::movie::PixelSize;
namespace enc = test_support::mdec;

// The MPEG-1 default intra matrix with 2 as its DC step, in raster order.
constexpr std::uint8_t kMpegIntra[64] = {
    2,  16, 19, 22, 26, 27, 29, 34, 16, 16, 22, 24, 27, 29, 34, 37, 19, 22, 26, 27, 29, 34,
    34, 38, 22, 22, 26, 27, 29, 34, 37, 40, 22, 26, 27, 29, 32, 35, 40, 48, 26, 27, 29, 32,
    35, 40, 48, 58, 26, 27, 29, 34, 38, 46, 56, 69, 27, 29, 35, 38, 46, 56, 69, 83};

// The steps the decoder uploads, as the encoder takes them.
enc::Tables decoderTables() {
  enc::Tables tables{};
  for (int i = 0; i < 64; ++i) tables.luma[i] = tables.chroma[i] = kMpegIntra[kMdecZigZag[i]];
  return tables;
}

class FrameDecoderTest : public testing::Test {
 protected:
  void SetUp() override {
    mdec.power();
    decoder.start(mdec);
  }
  // Six macroblocks of a 40x24 picture (two rows, three columns), or the
  // first `count` of them.
  std::vector<std::uint16_t> codes(int count) {
    std::vector<std::uint16_t> all;
    for (int m = 0; m < count; ++m) {
      macroblocks.push_back(enc::encodeColour(enc::smoothPicture(m), decoderTables()));
      all.insert(all.end(), macroblocks.back().codes.begin(), macroblocks.back().codes.end());
    }
    return all;
  }
  // The component an exact decoder gives at (x, y); macroblocks run down
  // each column first.
  int expected(std::uint32_t x, std::uint32_t y, int component) const {
    const enc::ColourMacroblock& m = macroblocks[(x / 16) * 2 + y / 16];
    const double value = m.rgb[(y % 16) * 16 + x % 16][component];
    return std::clamp(static_cast<int>(std::lround(value)), -128, 127) + 128;
  }

  MdecDevice mdec;
  FrameDecoder decoder;
  std::vector<enc::ColourMacroblock> macroblocks;
  static constexpr PixelSize kSize{40, 24};
};

TEST_F(FrameDecoderTest, LaysMacroblocksOutDownEachColumnAndClipsThem) {
  const std::vector<std::uint16_t> input = codes(6);
  std::vector<std::uint8_t> rgb(40 * 24 * 3);
  ASSERT_EQ(decoder.decode(mdec, input, kSize, FramePixels::kRgb, rgb), 960);
  for (std::uint32_t y = 0; y < 24; ++y) {
    for (std::uint32_t x = 0; x < 40; ++x) {
      for (int c = 0; c < 3; ++c) {
        ASSERT_NEAR(rgb[3 * (40 * y + x) + c], expected(x, y, c), 6) << x << "," << y << " component " << c;
      }
    }
  }
}

TEST_F(FrameDecoderTest, FillsUndeliveredMacroblocksWithOpaqueBlack) {
  const std::vector<std::uint16_t> input = codes(4);
  std::vector<std::uint8_t> rgba(40 * 24 * 4, 0x77);
  ASSERT_EQ(decoder.decode(mdec, input, kSize, FramePixels::kRgba, rgba), 960);
  for (std::uint32_t y = 0; y < 24; ++y) {
    for (std::uint32_t x = 0; x < 40; ++x) {
      const std::uint8_t* pixel = &rgba[4 * (40 * y + x)];
      EXPECT_EQ(pixel[3], 255);
      if (x >= 32) {
        EXPECT_EQ(pixel[0] | pixel[1] | pixel[2], 0) << x << "," << y;
      } else {
        EXPECT_NEAR(pixel[1], expected(x, y, 1), 6) << x << "," << y;
      }
    }
  }
}

TEST_F(FrameDecoderTest, RefusesMoreCodesThanOneCommandOrAnOversizedPicture) {
  const std::vector<std::uint16_t> tooMany(FrameDecoder::kMaxHalfwords + 1, 0xFE00);
  EXPECT_EQ(decoder.decodeMacroblocks(mdec, tooMany, kSize), -1);
  EXPECT_EQ(decoder.decodeMacroblocks(mdec, codes(1), {1024, 683}), -2);
  // 65,536 words still go in as one command.
  const std::vector<std::uint16_t> most(FrameDecoder::kMaxHalfwords, 0xFE00);
  EXPECT_EQ(decoder.decodeMacroblocks(mdec, most, kSize), 0);
  EXPECT_EQ(MDEC_Read(0, 0x1F801824) & 0x2000FFFF, 0xFFFFu);
}

// Writes a bitstream as the console's movie frames hold it: 16-bit
// little-endian units filled from their most significant bit, after the
// frame header.
class FrameWriter {
 public:
  FrameWriter(std::uint16_t scale) {
    for (const std::uint16_t value : {std::uint16_t{0}, std::uint16_t{0x3800}, scale, std::uint16_t{2}}) {
      bytes_.push_back(static_cast<std::uint8_t>(value));
      bytes_.push_back(static_cast<std::uint8_t>(value >> 8));
    }
  }
  void put(std::uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      unit_ = static_cast<std::uint16_t>(unit_ << 1 | ((value >> i) & 1));
      if (++used_ == 16) flush();
    }
  }
  std::vector<std::uint8_t> finish() {
    while (used_ != 0) put(0, 1);
    return bytes_;
  }

 private:
  void flush() {
    bytes_.push_back(static_cast<std::uint8_t>(unit_));
    bytes_.push_back(static_cast<std::uint8_t>(unit_ >> 8));
    unit_ = 0;
    used_ = 0;
  }
  std::vector<std::uint8_t> bytes_;
  std::uint16_t unit_ = 0;
  int used_ = 0;
};

// One 16x16 picture: six blocks of a DC, one escape and the end code.
std::vector<std::uint8_t> escapeFrame(std::uint16_t scale) {
  FrameWriter writer(scale);
  for (std::uint32_t block = 0; block < 6; ++block) {
    writer.put(100 + block, 10);
    writer.put(0b000001, 6);
    writer.put(3, 6);
    writer.put(-5 & 0x3FF, 10);
    writer.put(0b10, 2);
  }
  return writer.finish();
}

TEST(BsFrame, TurnsDcEscapeAndEndCodesIntoMacroblockCodes) {
  std::vector<std::uint16_t> out(64);
  ASSERT_EQ(psx::movie::decodeBsFrame(escapeFrame(0x43), {16, 16}, out), 18);
  for (std::uint32_t block = 0; block < 6; ++block) {
    EXPECT_EQ(out[3 * block], 3u << 10 | (100 + block));
    EXPECT_EQ(out[3 * block + 1], 3u << 10 | (-5 & 0x3FF));
    EXPECT_EQ(out[3 * block + 2], 0xFE00);
  }
  // A scale of 0 counts as 1; the output's size bounds what is written.
  std::vector<std::uint16_t> four(4);
  EXPECT_EQ(psx::movie::decodeBsFrame(escapeFrame(0), {16, 16}, four), 4);
  EXPECT_EQ(four[0], 1u << 10 | 100);
  EXPECT_EQ(psx::movie::decodeBsFrame(std::vector<std::uint8_t>(7), {16, 16}, out), -1);
}

TEST(BsFrame, KeepsOnlyTheDcCodesWhenAskedTo) {
  ASSERT_TRUE(psx::config::set_runtime("CORVANE_FMV_DCONLY", "1"));
  std::vector<std::uint16_t> out(64);
  EXPECT_EQ(psx::movie::decodeBsFrame(escapeFrame(1), {16, 16}, out), 12);
  psx::config::clear_runtime("CORVANE_FMV_DCONLY");
  EXPECT_EQ(out[0], 1u << 10 | 100);
  EXPECT_EQ(out[1], 0xFE00);
  EXPECT_EQ(out[11], 0xFE00);
}

// A code from the variable-length tables is not known here: decoding ends at
// it, as at an unknown code.
TEST(BsFrame, EndsAtACodeItHasNoEntryFor) {
  FrameWriter writer(1);
  writer.put(7, 10);
  writer.put(0b110, 3);
  std::vector<std::uint16_t> out(64);
  EXPECT_EQ(psx::movie::decodeBsFrame(writer.finish(), {16, 16}, out), 1);
  EXPECT_EQ(out[0], 1u << 10 | 7);
}

TEST(BsFrame, StopsAtTheEndOfTheBitstream) {
  FrameWriter writer(1);
  writer.put(7, 10);
  writer.put(0b10, 2);
  writer.put(9, 4);
  std::vector<std::uint16_t> out(64);
  // Six blocks are due, but the bits run out within the second DC.
  EXPECT_EQ(psx::movie::decodeBsFrame(writer.finish(), {16, 16}, out), 2);
}

}  // namespace
