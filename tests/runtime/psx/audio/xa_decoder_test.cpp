#include "runtime/psx/audio/xa_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tests/runtime/psx/audio/xa_sector.h"

namespace {

using audio_test::audioSector;
using psx::audio::decodeXaSector;
using psx::audio::kXaMaxFrames;
using psx::audio::XaFormat;

struct Decoded {
  XaFormat format;
  std::vector<std::int16_t> frames;
};
Decoded decode(const test_support::RawSector& sector) {
  std::vector<std::int16_t> frames(2 * kXaMaxFrames, 0x5555);
  std::int16_t history[2][2]{};
  const XaFormat format = decodeXaSector(sector.data(), frames.data(), history);
  frames.resize(2 * format.frames);
  return {format, frames};
}

TEST(XaDecoder, EveryCodingGivesItsRateFrameCountAndSamples) {
  struct Case {
    std::uint8_t coding;
    XaFormat format;
    std::int16_t sample;  // every sample of a plain unit (filter 0, shift 0) of data 0x11
  };
  const Case cases[] = {
      {0x00, {37'800, 4032}, 4096},
      {audio_test::kStereo, {37'800, 2016}, 4096},
      {audio_test::kEightBit, {37'800, 2016}, 0x1100},
      {audio_test::kEightBit | audio_test::kStereo, {37'800, 1008}, 0x1100},
      {audio_test::kHalfRate, {18'900, 4032}, 4096},
      {audio_test::kHalfRate | audio_test::kEightBit | audio_test::kStereo, {18'900, 1008}, 0x1100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "coding " << int{c.coding});
    const test_support::RawSector sector = audioSector(c.coding, 0x11);
    EXPECT_EQ(psx::audio::xaSectorFormat(sector.data()), c.format);
    const Decoded d = decode(sector);
    EXPECT_EQ(d.format, c.format);
    EXPECT_TRUE(std::all_of(d.frames.begin(), d.frames.end(), [&](std::int16_t s) { return s == c.sample; }));
  }
}

TEST(XaDecoder, StereoUnitsAlternateChannelsAndMonoFillsBoth) {
  // Low nibble 1 for the even (left) units, high nibble 0xF for the odd.
  const Decoded stereo = decode(audioSector(audio_test::kStereo, 0xF1));
  ASSERT_EQ(stereo.format.frames, 2016u);
  for (std::uint32_t i = 0; i < stereo.format.frames; ++i) {
    ASSERT_EQ(stereo.frames[2 * i], 4096) << i;
    ASSERT_EQ(stereo.frames[2 * i + 1], -4096) << i;
  }
  const Decoded mono = decode(audioSector(0x00, 0xF1));
  ASSERT_EQ(mono.format.frames, 4032u);
  // Units 0 and 1 share a column: unit 0's 28 samples, then unit 1's.
  EXPECT_EQ(mono.frames[0], 4096);
  EXPECT_EQ(mono.frames[1], 4096);
  EXPECT_EQ(mono.frames[2 * 28], -4096);
  EXPECT_EQ(mono.frames[2 * 28 + 1], -4096);
}

TEST(XaDecoder, FilterWeighsThePreviousSamplesAndCarriesThemOn) {
  // Filter 1 (60/64 of the newer sample), shift 8: 16, then 16 + 16 * 60 / 64...
  const Decoded d = decode(audioSector(0x00, 0x11, 0, 0x18));
  EXPECT_EQ(d.frames[0], 16);
  EXPECT_EQ(d.frames[2], 31);
  EXPECT_EQ(d.frames[4], 45);
  // The next unit starts from the last one's history, not from zero.
  EXPECT_GT(d.frames[2 * 28], 16);
}

TEST(XaDecoder, ClampsInsteadOfWrapping) {
  // Filter 4 keeps adding nearly twice the newer sample: it saturates.
  const Decoded d = decode(audioSector(0x00, 0x77, 0, 0x40));
  const auto [low, high] = std::minmax_element(d.frames.begin(), d.frames.end());
  EXPECT_EQ(*high, 32767);
  EXPECT_GE(*low, 0) << "a wrapped sum would turn negative";
}

TEST(XaDecoder, DamagedUnitHeaderGivesSilenceButKeepsTheHistory) {
  test_support::RawSector intact = audioSector(0x00, 0x11, 0, 0x18);
  test_support::RawSector damaged = intact;
  damaged[24 + 4] = 0x19;  // unit 0's copy in group 0
  const Decoded good = decode(intact);
  const Decoded bad = decode(damaged);
  for (int j = 0; j < 28; ++j) EXPECT_EQ(bad.frames[2 * j], 0) << j;
  EXPECT_TRUE(std::equal(bad.frames.begin() + 2 * 28, bad.frames.end(), good.frames.begin() + 2 * 28))
      << "unit 1 decodes from the true history of unit 0";
}

}  // namespace
