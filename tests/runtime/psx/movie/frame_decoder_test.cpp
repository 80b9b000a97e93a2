#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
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

using enc::FrameWriter;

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

// Twelve zero bits begin no code: decoding ends there.
TEST(BsFrame, EndsAtABitPatternNoCodeBeginsWith) {
  FrameWriter writer(1);
  writer.put(7, 10);
  writer.put(0b111, 3);
  writer.put(0, 16);
  writer.put(0b10, 2);
  std::vector<std::uint16_t> out(64);
  EXPECT_EQ(psx::movie::decodeBsFrame(writer.finish(), {16, 16}, out), 2);
  EXPECT_EQ(out[0], 1u << 10 | 7);
  EXPECT_EQ(out[1], 0u << 10 | (-1 & 0x3FF));
}

// Every short code the test writer knows, with both signs, in one block of
// a monochrome picture: the codes come back as the writer's halfwords.
TEST(BsFrame, ReadsTheVariableLengthCoefficientCodes) {
  const std::pair<int, int> pairs[] = {{0, 1}, {1, 1}, {0, 2}, {2, 1}, {0, 3}, {1, 2}, {0, 4}, {0, 5},
                                       {0, 7}, {0, 8}, {0, 12}, {0, 16}, {0, 32}, {1, 15}, {31, 1}, {5, 9}};
  std::vector<std::uint16_t> codes;
  for (std::uint32_t block = 0; block < 6; ++block) {
    codes.push_back(static_cast<std::uint16_t>(1u << 10 | (block * 3)));
    if (block == 2) {
      for (const auto& [run, level] : pairs) {
        codes.push_back(static_cast<std::uint16_t>(run << 10 | (level & 0x3FF)));
        codes.push_back(static_cast<std::uint16_t>(run << 10 | (-level & 0x3FF)));
      }
    }
    codes.push_back(0xFE00);
  }
  const enc::BitstreamFrame frame = enc::bitstreamFrame(codes, 1);
  ASSERT_EQ(frame.variableLengthCodes, 30);
  ASSERT_EQ(frame.escapes, 2);
  std::vector<std::uint16_t> out(128);
  ASSERT_EQ(psx::movie::decodeBsFrame(frame.bytes, {16, 16}, out), static_cast<std::int64_t>(codes.size()));
  for (std::size_t i = 0; i < codes.size(); ++i) EXPECT_EQ(out[i], codes[i]) << "code " << i;
}

// Pictures coded as a movie's frames are, short codes and escapes mixed,
// come back through the MDEC as the pixels they were made from.
TEST_F(FrameDecoderTest, DecodesABitstreamFrameToItsPicture) {
  const std::vector<std::uint16_t> input = codes(6);
  const enc::BitstreamFrame frame = enc::bitstreamFrame(input, 1);
  ASSERT_GT(frame.variableLengthCodes, 100);
  std::vector<std::uint16_t> halfwords(input.size() + 16);
  const std::int64_t count = psx::movie::decodeBsFrame(frame.bytes, kSize, halfwords);
  ASSERT_EQ(count, static_cast<std::int64_t>(input.size()));
  halfwords.resize(static_cast<std::size_t>(count));
  std::vector<std::uint8_t> rgb(40 * 24 * 3);
  ASSERT_EQ(decoder.decode(mdec, halfwords, kSize, FramePixels::kRgb, rgb), 960);
  for (std::uint32_t y = 0; y < 24; ++y) {
    for (std::uint32_t x = 0; x < 40; ++x) {
      for (int c = 0; c < 3; ++c) {
        ASSERT_NEAR(rgb[3 * (40 * y + x) + c], expected(x, y, c), 6) << x << "," << y << " component " << c;
      }
    }
  }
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
