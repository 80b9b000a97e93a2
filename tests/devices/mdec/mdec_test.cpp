#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <ostream>
#include <random>
#include <vector>

#include "devices/mdec/mdec.h"
#include "devices/mdec/mdec_engine.h"
#include "devices/mdec/mdec_state.h"
#include "tests/support/mdec_encoder.h"
#include "tests/devices/mdec/mdec_fixture.h"

namespace {

using namespace mdec_test;
using namespace test_support::mdec;

using Components = std::array<int, 3>;

int clampSigned(double value) { return std::clamp(static_cast<int>(std::lround(value)), -128, 127); }

// The 256 pixels of a decoded macroblock, one to three components each. The
// monochrome depths leave the four blocks one after another.
std::vector<Components> pixelsOf(std::uint32_t depth, const std::vector<std::uint32_t>& words) {
  std::vector<std::uint8_t> bytes(4 * words.size());
  std::memcpy(bytes.data(), words.data(), bytes.size());
  std::vector<Components> pixels(256);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      const int block = (y / 8) * 2 + x / 8;
      const int inBlock = 8 * (y % 8) + x % 8;
      Components& pixel = pixels[16 * y + x];
      switch (depth) {
        case 0: {
          const std::uint8_t pair = bytes[32 * block + inBlock / 2];
          pixel[0] = (x % 2 == 0) ? pair & 0xF : pair >> 4;
          break;
        }
        case 1: pixel[0] = bytes[64 * block + inBlock]; break;
        case 2:
          for (int c = 0; c < 3; ++c) pixel[c] = bytes[3 * (16 * y + x) + c];
          break;
        default: {
          const int halfword = bytes[2 * (16 * y + x)] | bytes[2 * (16 * y + x) + 1] << 8;
          for (int c = 0; c < 3; ++c) pixel[c] = (halfword >> (5 * c)) & 31;
          break;
        }
      }
    }
  }
  return pixels;
}

// What an exact decoder would give for unsigned output.
Components expectedPixel(std::uint32_t depth, const ColourMacroblock& macroblock, int at) {
  const int y = clampSigned(macroblock.luma[at]);
  switch (depth) {
    case 0: return {(((std::min(y, 119) + 8) >> 4) & 0xF) ^ 8, 0, 0};
    case 1: return {y + 128, 0, 0};
    case 2: {
      Components rgb{};
      for (int c = 0; c < 3; ++c) rgb[c] = clampSigned(macroblock.rgb[at][c]) + 128;
      return rgb;
    }
    default: {
      Components rgb{};
      for (int c = 0; c < 3; ++c) rgb[c] = std::min((clampSigned(macroblock.rgb[at][c]) + 128 + 4) >> 3, 31);
      return rgb;
    }
  }
}

struct DepthCase {
  std::uint32_t depth;
  std::size_t words;
  // The quantiser's loss, in output units.
  int tolerance;
};

void PrintTo(const DepthCase& c, std::ostream* out) { *out << "depth " << c.depth; }

class MdecRoundTrip : public MdecTest, public testing::WithParamInterface<DepthCase> {};

TEST_P(MdecRoundTrip, DecodesTheEncodedMacroblock) {
  const DepthCase c = GetParam();
  const Tables tables = fineTables();
  loadTables(tables);
  for (const int seed : {0, 1, 2, 3}) {
    SCOPED_TRACE(fmt::format("depth {} picture {}", c.depth, seed));
    const Picture picture = smoothPicture(seed);
    const ColourMacroblock macroblock =
        c.depth >= 2 ? encodeColour(picture, tables) : encodeMonochrome(picture, tables);
    const std::vector<std::uint32_t> words = decode(decodeCommand(c.depth), macroblock.codes);
    ASSERT_EQ(words.size(), c.words);
    const std::vector<Components> pixels = pixelsOf(c.depth, words);
    int worst = 0;
    for (int at = 0; at < 256; ++at) {
      const Components expected = expectedPixel(c.depth, macroblock, at);
      for (int component = 0; component < (c.depth >= 2 ? 3 : 1); ++component) {
        const int error = std::abs(pixels[at][component] - expected[component]);
        worst = std::max(worst, error);
        ASSERT_LE(error, c.tolerance) << "pixel " << at << " component " << component << ": " << pixels[at][component]
                                      << " for " << expected[component];
      }
    }
    RecordProperty(fmt::format("worst_error_{}", seed), worst);
  }
}

INSTANTIATE_TEST_SUITE_P(EachDepth, MdecRoundTrip,
                         testing::Values(DepthCase{0, 32, 1}, DepthCase{1, 64, 2}, DepthCase{2, 192, 5},
                                         DepthCase{3, 128, 1}),
                         [](const testing::TestParamInfo<DepthCase>& info) {
                           return fmt::format("Depth{}", info.param.depth);
                         });

TEST_F(MdecTest, DmaPlacementLaysAColourMacroblockOutAsSixteenRows) {
  loadTables(fineTables());
  // Flat blocks of four levels, grey: each quadrant is one repeated word.
  std::vector<std::uint16_t> codes = {0x0000, 0xFE00, 0x0000, 0xFE00};
  for (const int level : {-40, -10, 20, 50}) {
    codes.push_back(static_cast<std::uint16_t>(1 << 10 | (level & 0x3FF)));
    codes.push_back(0xFE00);
  }
  struct Case {
    std::uint32_t depth;
    std::size_t rowWords;
  };
  for (const Case c : {Case{2, 12}, Case{3, 8}}) {
    SCOPED_TRACE(fmt::format("depth {}", c.depth));
    const std::vector<std::uint32_t> words = decode(decodeCommand(c.depth), codes);
    ASSERT_EQ(words.size(), 16 * c.rowWords);
    const std::size_t half = c.rowWords / 2;
    std::array<std::uint32_t, 4> quadrant{};
    for (int block = 0; block < 4; ++block) quadrant[block] = words[(block / 2) * 8 * c.rowWords + (block % 2) * half];
    for (std::size_t row = 0; row < 16; ++row) {
      for (std::size_t word = 0; word < c.rowWords; ++word) {
        const std::size_t block = (row / 8) * 2 + word / half;
        EXPECT_EQ(words[row * c.rowWords + word], quadrant[block]) << "row " << row << " word " << word;
      }
    }
    // Brighter blocks give greater first components.
    const std::uint32_t component = c.depth == 2 ? 0xFF : 0x1F;
    for (int block = 1; block < 4; ++block) EXPECT_GT(quadrant[block] & component, quadrant[block - 1] & component);
  }
}

TEST_F(MdecTest, DcCodeDequantisesWithTheBlocksTable) {
  struct Case {
    std::uint32_t block;
    std::uint8_t q;
    std::uint16_t code;
    std::int16_t coefficient;
  };
  const Case cases[] = {
      {2, 0, 0x0005, 160},      {2, 0, 0x03FD, -96},        {2, 2, 0x0000, 0},    {2, 2, 0x0001, 24},
      {2, 2, 0x03FF, -24},      {0, 2, 0x0401, 24},         {2, 255, 0x01FF, 16383}, {1, 255, 0x0200, -16384},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("block {} q {} code {:04X}", c.block, c.q, c.code));
    MDEC_State& s = mdec();
    // The other table's first entry would give another value.
    s.QMatrix[c.block >= 2 ? 0 : 1][0] = c.q;
    s.QMatrix[c.block >= 2 ? 1 : 0][0] = 77;
    s.DecodeWB = c.block;
    s.CoeffIndex = 0;
    EXPECT_EQ(MDEC_DecodeHalfword(s, c.code), 0);
    EXPECT_EQ(s.Coeff[0], c.coefficient);
    EXPECT_EQ(s.CoeffIndex, 1u);
    EXPECT_EQ(s.QScale, c.code >> 10);
  }
}

TEST_F(MdecTest, AcCodeSkipsItsRunAndScalesByQScale) {
  MDEC_State& s = mdec();
  s.DecodeWB = 2;
  s.QMatrix[0][0] = 1;
  EXPECT_EQ(MDEC_DecodeHalfword(s, 3 << 10 | 1), 0);  // DC, scale 3
  std::fill(std::begin(s.Coeff), std::end(s.Coeff), 99);
  s.QMatrix[0][3] = 5;
  // A run of 2, then level -3 at zig-zag index 3: (-3 x 15) >> 3 = -6, x 16, + 8.
  EXPECT_EQ(MDEC_DecodeHalfword(s, 2 << 10 | (-3 & 0x3FF)), 0);
  EXPECT_EQ(s.Coeff[kMdecZigZag[1]], 0);
  EXPECT_EQ(s.Coeff[kMdecZigZag[2]], 0);
  EXPECT_EQ(s.Coeff[kMdecZigZag[3]], -88);
  EXPECT_EQ(s.Coeff[kMdecZigZag[4]], 99);
  EXPECT_EQ(s.CoeffIndex, 4u);
  // A product that scales to 0 is still a quantised level: only the
  // rounding term is left. (1 x 3 x 2) >> 3 = 0.
  s.QMatrix[0][4] = 2;
  EXPECT_EQ(MDEC_DecodeHalfword(s, 1), 0);
  EXPECT_EQ(s.Coeff[kMdecZigZag[4]], -8);
  // A step of 0 passes the level through, times 32.
  s.QMatrix[0][5] = 0;
  EXPECT_EQ(MDEC_DecodeHalfword(s, -7 & 0x3FF), 0);
  EXPECT_EQ(s.Coeff[kMdecZigZag[5]], -224);
}

TEST_F(MdecTest, EndCodeIsPaddingBeforeTheDcAndEndsTheBlockAfterIt) {
  MDEC_State& s = mdec();
  s.DecodeWB = 2;
  s.QScale = 9;
  EXPECT_EQ(MDEC_DecodeHalfword(s, 0xFE00), 0);
  EXPECT_EQ(s.CoeffIndex, 0u);
  EXPECT_EQ(s.QScale, 9);
  EXPECT_EQ(MDEC_DecodeHalfword(s, 0x0010), 0);
  std::fill(std::begin(s.Coeff) + 1, std::end(s.Coeff), 99);
  EXPECT_EQ(MDEC_DecodeHalfword(s, 0xFE00), kMdecBlockClocks);
  EXPECT_EQ(s.CoeffIndex, 0u);
  EXPECT_EQ(std::count(std::begin(s.Coeff), std::end(s.Coeff), 0), 63);
  EXPECT_EQ(s.DecodeWB, 2u);  // monochrome stays on the first luminance block
  EXPECT_EQ(s.PixelBufferCount32, 8u);
}

TEST_F(MdecTest, RunPastTheLastCoefficientCompletesTheBlock) {
  MDEC_State& s = mdec();
  s.Command = decodeCommand(2);
  s.DecodeWB = 5;
  s.CoeffIndex = 60;
  EXPECT_EQ(MDEC_DecodeHalfword(s, 10 << 10 | 7), kMdecBlockClocks);
  EXPECT_EQ(s.CoeffIndex, 0u);
  EXPECT_EQ(s.DecodeWB, 0u);  // colour wraps to Cr
  EXPECT_EQ(s.PixelBufferCount32, 48u);
}

// The two passes as the rule states them, one sum at a time.
void referenceIdct(const std::int16_t matrix[64], const std::int16_t coeff[64], std::int8_t out[8][8]) {
  std::int16_t middle[64];
  for (int r = 0; r < 8; ++r) {
    for (int k = 0; k < 8; ++k) {
      std::int32_t sum = 0;
      for (int j = 0; j < 8; ++j) sum += coeff[8 * r + j] * matrix[8 * k + j];
      middle[8 * k + r] = static_cast<std::int16_t>((sum + 0x4000) >> 15);
    }
  }
  for (int r = 0; r < 8; ++r) {
    for (int k = 0; k < 8; ++k) {
      std::int32_t sum = 0;
      for (int j = 0; j < 8; ++j) sum += middle[8 * r + j] * matrix[8 * k + j];
      const std::int32_t value = (sum + 0x4000) >> 15;
      out[r][k] = static_cast<std::int8_t>(std::clamp(((value & 0x1FF) ^ 0x100) - 0x100, -128, 127));
    }
  }
}

TEST(MdecIdct, MatchesTheTwoPassRuleBitForBit) {
  std::mt19937 random(7);
  // Uploaded values are shifted right by 3; coefficients span what a
  // dequantiser gives, then all 16 bits, as a loaded state may hold.
  std::uniform_int_distribution<int> matrixValue(-4096, 4095);
  for (const int limit : {16384, 32768}) {
    std::uniform_int_distribution<int> coeffValue(-limit, limit - 1);
    for (int trial = 0; trial < 300; ++trial) {
      std::int16_t matrix[64], coeff[64];
      for (std::int16_t& value : matrix) value = static_cast<std::int16_t>(matrixValue(random));
      for (std::int16_t& value : coeff) value = static_cast<std::int16_t>(trial % 50 == 0 ? -limit : coeffValue(random));
      if (trial % 50 == 0) std::fill(std::begin(matrix), std::end(matrix), -4096);
      std::int8_t got[8][8], expected[8][8];
      MDEC_Idct(matrix, coeff, got);
      referenceIdct(matrix, coeff, expected);
      ASSERT_EQ(std::memcmp(got, expected, sizeof got), 0) << "trial " << trial << " limit " << limit;
    }
  }
}

TEST_F(MdecTest, PixelsFollowDepthSignAndBit15) {
  struct Case {
    const char* what;
    std::uint32_t command;
    std::int8_t y0, y1, cb, cr;
    std::uint32_t words, first;
  };
  const Case cases[] = {
      {"4-bit", decodeCommand(0), 127, -128, 0, 0, 8, 0x8888880F},
      {"4-bit signed", decodeCommand(0) | 1u << 26, 127, -128, 0, 0, 8, 0x00000087},
      {"8-bit", decodeCommand(1), 127, -128, 0, 0, 16, 0x808000FF},
      {"8-bit signed", decodeCommand(1) | 1u << 26, 127, -128, 0, 0, 16, 0x0000807F},
      {"24-bit grey", decodeCommand(2), 0, 0, 0, 0, 48, 0x80808080},
      // R saturates, G = -71.
      {"24-bit red", decodeCommand(2), 0, 0, 0, 100, 48, 0xFF8039FF},
      // Green's two products together pass 16 bits: G = 136, clamped.
      {"24-bit green", decodeCommand(2), 0, 0, -128, -128, 48, 0x0000FF00},
      // R = 127 + 178 leaves 9 bits that read as -207: it wraps, then clamps.
      {"24-bit wrap", decodeCommand(2) | 1u << 26, 127, 127, 0, 127, 48, 0x807F2480},
      {"15-bit grey", decodeCommand(3), 0, 0, 0, 0, 32, 0x42104210},
      {"15-bit signed", decodeCommand(3) | 1u << 26, 0, 0, 0, 0, 32, 0x00000000},
      {"15-bit bit 15", decodeCommand(3) | 1u << 25, 0, 0, 0, 0, 32, 0xC210C210},
      // R's term 718/256 rounds to 3 for 24 bits; 15 bits see 1 + 2.8 and
      // stay at step 16, where 1 + 3 would reach 17.
      {"24-bit rounded term", decodeCommand(2), 1, 0, 0, 2, 48, 0x83818084},
      {"15-bit unrounded term", decodeCommand(3), 1, 0, 0, 2, 32, 0x42104210},
      {"15-bit signed unrounded term", decodeCommand(3) | 1u << 26, 1, 0, 0, 2, 32, 0x00000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MDEC_State& s = mdec();
    s.Command = c.command;
    std::memset(s.block_y, 0, sizeof s.block_y);
    s.block_y[0][0] = c.y0;
    s.block_y[0][1] = c.y1;
    std::memset(s.block_cb, c.cb, sizeof s.block_cb);
    std::memset(s.block_cr, c.cr, sizeof s.block_cr);
    EXPECT_EQ(MDEC_EncodePixels(s, 0), c.words);
    EXPECT_EQ(s.PixelBuffer.pix32[0], c.first) << std::hex << s.PixelBuffer.pix32[0];
  }
}

// Red and blue each come from one chrominance sample: their sum with its
// fraction is Y + c x k / 256. 24-bit output rounds it to the nearest unit;
// 15-bit output rounds it once, to the nearest 5-bit step, with no unit
// rounding before. Every luminance with every sample, short of the sums
// that wrap.
TEST_F(MdecTest, ColourDepthsRoundTheSumAsTheConsoleDoes) {
  struct Channel {
    const char* name;
    std::int32_t factor;
    int component;
    std::int8_t (MDEC_State::*samples)[8][8];
  };
  const Channel channels[] = {{"red", 359, 0, &MDEC_State::block_cr}, {"blue", 454, 2, &MDEC_State::block_cb}};
  MDEC_State& s = mdec();
  int differing = 0;
  int compared = 0;
  for (const Channel& channel : channels) {
    for (int sample = -128; sample < 128; ++sample) {
      std::memset(s.block_cb, 0, sizeof s.block_cb);
      std::memset(s.block_cr, 0, sizeof s.block_cr);
      std::memset(s.*channel.samples, sample, sizeof s.block_cb);
      for (int first = -128; first < 128; first += 64) {
        for (int at = 0; at < 64; ++at) s.block_y[at / 8][at % 8] = static_cast<std::int8_t>(first + at);
        s.Command = decodeCommand(2);
        MDEC_EncodePixels(s, 0);
        std::uint8_t wide[192];
        std::memcpy(wide, s.PixelBuffer.pix32, sizeof wide);
        s.Command = decodeCommand(3);
        MDEC_EncodePixels(s, 0);
        std::uint16_t narrow[64];
        std::memcpy(narrow, s.PixelBuffer.pix32, sizeof narrow);
        for (int at = 0; at < 64; ++at) {
          const std::int32_t sum = (first + at) * 256 + sample * channel.factor;
          if (sum < -256 * 256 || sum >= 255 * 256) continue;
          SCOPED_TRACE(fmt::format("{} y {} sample {}", channel.name, first + at, sample));
          const int nearest = std::clamp((sum + 128) >> 8, -128, 127) + 128;
          const int step = std::clamp((sum + 132 * 256) >> 11, 0, 31);
          ASSERT_EQ(wide[3 * at + channel.component], nearest);
          ASSERT_EQ((narrow[at] >> (5 * channel.component)) & 31, step);
          if (sum < -128 * 256 || sum >= 127 * 256) continue;
          ++compared;
          if (step != (nearest + 4) >> 3) ++differing;
        }
      }
    }
  }
  // Short of the clamps, the two roundings part where the unit rounding
  // carries into the next 5-bit step: one sum in sixteen.
  EXPECT_NEAR(static_cast<double>(differing) / compared, 1.0 / 16, 0.01);
}

TEST_F(MdecTest, UploadsFillTheQuantisationTablesAndTheTransposedMatrix) {
  std::vector<std::uint32_t> bytes(32);
  for (std::uint32_t i = 0; i < 32; ++i) bytes[i] = (4 * i) | (4 * i + 1) << 8 | (4 * i + 2) << 16 | (4 * i + 3) << 24;
  // Without bit 0 only the luminance table comes.
  command(0x40000000, {bytes.begin(), bytes.begin() + 16});
  EXPECT_EQ(status() & 0x2000FFFF, 0xFFFFu);
  EXPECT_EQ(mdec().QMatrix[0][63], 63);
  EXPECT_EQ(mdec().QMatrix[1][0], 0);
  command(0x40000001, bytes);
  for (int i = 0; i < 128; ++i) EXPECT_EQ(mdec().QMatrix[i / 64][i % 64], i);

  std::vector<std::uint32_t> matrix(32);
  for (std::uint32_t i = 0; i < 32; ++i) matrix[i] = (16 * i) | (16 * i + 8) << 16;
  command(0x60000000, matrix);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(mdec().IDCTMatrix[(i % 8) * 8 + i / 8], i) << i;
  EXPECT_EQ(status() & 0x20000000, 0u);
}

TEST_F(MdecTest, DecodeCountOfZeroTakes65536Words) {
  command(decodeCommand(2));
  // Padding words make no blocks, so no output holds the input back.
  for (int i = 0; i < 65535; ++i) data(0xFE00FE00);
  EXPECT_EQ(status() & 0x2000FFFF, 0x20000000u);
  data(0xFE00FE00);
  EXPECT_EQ(status() & 0x2000FFFF, 0x0000FFFFu);
}

TEST_F(MdecTest, UnknownCommandEndsAtOnceWithItsCount) {
  command(0x8000ABCD);
  EXPECT_EQ(status() & 0x2000FFFF, 0xABCDu);
  // The next word is a command again.
  command(0x40000001);
  EXPECT_EQ(status() & 0x2000FFFF, 0x2000001Fu);
}

TEST_F(MdecTest, ResetKeepsTheTables) {
  const Tables tables = fineTables();
  loadTables(tables);
  const ColourMacroblock macroblock = encodeColour(smoothPicture(5), tables);
  const std::vector<std::uint32_t> before = decode(decodeCommand(2), macroblock.codes);
  // Leave a decode half done.
  const std::vector<std::uint32_t> words = packCodes(macroblock.codes);
  command(decodeCommand(2) | 100, {words.begin(), words.begin() + 10});
  control(kReset);
  EXPECT_EQ(status(), 0x80040000u);
  EXPECT_EQ(decode(decodeCommand(2), macroblock.codes), before);
}

TEST_F(MdecTest, StatusShowsFifosCommandAndDmaRequests) {
  EXPECT_EQ(status(), 0x80040000u);
  control(kDmaInAndOut);
  command(decodeCommand(2) | 3);
  // In command, DMA input wanted, command bits 25 to 28, the Cr block first,
  // three words to come (less one).
  EXPECT_EQ(status(), 0xB4040002u);

  // Without DMA the CPU's words are taken as they are written: 40 padding
  // words leave 60 to come, none queued.
  control(kReset);
  data(decodeCommand(3) | 100);
  for (int i = 0; i < 40; ++i) data(0xFE00FE00);
  EXPECT_EQ(mdec().InFIFO.in_count, 0u);
  EXPECT_EQ(status(), 0xA604003Bu);
}

// The block field counts the luminance blocks 0 to 3, then Cr 4 and Cb 5,
// in the order a colour macroblock decodes them; monochrome output reads 4.
TEST_F(MdecTest, StatusNamesTheBlockInProgress) {
  constexpr std::uint32_t kFlatBlock = 0xFE000000;
  struct Case {
    std::uint32_t command;
    int blocks;  // finished before the status is read
    std::uint32_t field;
  };
  const Case cases[] = {{decodeCommand(3), 0, 4}, {decodeCommand(3), 1, 5}, {decodeCommand(3), 2, 0},
                        {decodeCommand(3), 3, 1}, {decodeCommand(3), 5, 3}, {decodeCommand(3), 6, 4},
                        {decodeCommand(2), 4, 2}, {decodeCommand(1), 0, 4}, {decodeCommand(1), 1, 4},
                        {decodeCommand(0), 3, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("command 0x{:08X} after {} blocks", c.command, c.blocks));
    control(kReset);
    // Each word holds a flat block's DC code and its end code.
    command(c.command | 100, std::vector<std::uint32_t>(static_cast<std::size_t>(c.blocks), kFlatBlock));
    for (int word = 0; word < 1000 && (status() & 0x80000000u) == 0; ++word) MDEC_Read(0, kDataPort);
    EXPECT_EQ(status() >> 16 & 7, c.field);
  }
}

// Nothing but the word itself starts a command the CPU writes: the status
// shows it running with its word count at once.
TEST_F(MdecTest, CommandWrittenByTheCpuStartsAtOnce) {
  struct Case {
    std::uint32_t command;
    std::uint32_t counter;
  };
  const Case cases[] = {{decodeCommand(2) | 5, 4}, {0x40000000, 15}, {0x40000001, 31}, {0x60000000, 31}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("command 0x{:08X}", c.command));
    control(kReset);
    data(c.command);
    EXPECT_EQ(status() & 0x2000FFFF, 0x20000000u | c.counter);
  }
}

TEST_F(MdecTest, OutputWaitsInTheFifoWhileDmaOutputIsOff) {
  const Tables tables = fineTables();
  loadTables(tables);
  const std::vector<std::uint32_t> expected = decode(decodeCommand(1), encodeMonochrome(smoothPicture(1), tables).codes);

  control(0x40000000);
  const std::vector<std::uint32_t> words = packCodes(encodeMonochrome(smoothPicture(1), tables).codes);
  command(decodeCommand(1) | static_cast<std::uint32_t>(words.size()), words);
  EXPECT_EQ(mdec().OutFIFO.in_count, 32u);
  EXPECT_FALSE(MDEC_DMACanRead());
  EXPECT_EQ(status() & 0x88000000, 0u);
  // The data port still reads them, and each read lets the rest of the
  // macroblock in behind them.
  ASSERT_EQ(expected.size(), 64u);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(MDEC_Read(0, kDataPort), expected[i]) << i;
  EXPECT_EQ(MDEC_Read(0, kDataPort), 0u);
  EXPECT_EQ(status() & 0xA000FFFF, 0x8000FFFFu) << "output empty, the command done";
}

TEST_F(MdecTest, FullInputFifoDropsWords) {
  // 8-bit blocks of a DC code alone: two fill the output FIFO and the third
  // waits for room, so the words after it stay queued.
  constexpr std::uint32_t kFlatBlock = 0xFE000000;
  command(decodeCommand(1) | 100, {kFlatBlock, kFlatBlock, kFlatBlock});
  for (std::uint32_t i = 0; i < 33; ++i) MDEC_DMAWrite(i);
  EXPECT_EQ(mdec().InFIFO.in_count, 32u);
  data(0xAAAA);
  EXPECT_EQ(mdec().InFIFO.in_count, 32u);
  EXPECT_EQ(mdec().InFIFO.data[(mdec().InFIFO.write_pos + 31) % 32], 31u);
}

TEST(MdecBinding, BindingChoosesTheBlockAndFreeingABoundBlockUnbindsIt) {
  MDEC_State* first = MDEC_NewState();
  MDEC_State* second = MDEC_NewState();
  EXPECT_EQ(MDEC_BindState(first), first);
  MDEC_Write(0, kControlPort, 0x60000000);
  EXPECT_EQ(MDEC_BindState(second), second);
  EXPECT_EQ(MDEC_Read(0, kControlPort), 0x80040000u);
  MDEC_BindState(first);
  EXPECT_EQ(first->Control, 0x60000000u);
  MDEC_FreeState(first);
  EXPECT_NE(MDEC_CurState(), first);
  EXPECT_NE(MDEC_CurState(), second);
  MDEC_FreeState(second);
  EXPECT_EQ(MDEC_BindState(nullptr), MDEC_CurState());
}

}  // namespace
