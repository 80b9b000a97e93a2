#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "devices/mdec/mdec.h"
#include "runtime/psx/movie/mdec_device.h"

namespace {

constexpr std::uint32_t kDataPort = 0x1F801820;
constexpr std::uint32_t kControlPort = 0x1F801824;
constexpr std::uint32_t kDecodeRgb24 = 0x30000000;
// A block with only a DC code: without tables every block is grey.
constexpr std::uint32_t kFlatBlock = 0xFE000000;

// A powered device with DMA on and a decode of `words` words sent.
class MdecDeviceTest : public testing::Test {
 protected:
  void SetUp() override {
    mdec.power();
    MDEC_Write(0, kControlPort, 0x60000000);
  }
  void decode(std::uint32_t words) { MDEC_Write(0, kDataPort, kDecodeRgb24 | words); }

  MdecDevice mdec;
};

TEST_F(MdecDeviceTest, InputStopsWhileOutputWaitsToBeRead) {
  decode(10);
  const std::vector<std::uint32_t> words(10, kFlatBlock);
  // Cr, Cb and the first luminance block fill the output; the fourth word
  // waits in the input FIFO.
  EXPECT_EQ(mdec.dmaIn(words.data(), 10), 4u);
  EXPECT_TRUE(MDEC_DMACanRead());
  const std::uint32_t status = MDEC_Read(0, kControlPort);
  EXPECT_EQ(mdec.dmaIn(words.data(), 10), 0u);
  EXPECT_EQ(MDEC_Read(0, kControlPort), status);
}

TEST_F(MdecDeviceTest, InputWithoutACommandTakesNothing) {
  const std::uint32_t word = kFlatBlock;
  EXPECT_EQ(mdec.dmaIn(&word, 1), 0u);
}

TEST_F(MdecDeviceTest, OutputLandsAsTheRowsOfEachMacroblock) {
  decode(12);
  const std::vector<std::uint32_t> words(12, kFlatBlock);
  std::vector<std::uint32_t> buffer(384, 0xDEADBEEF);
  MdecOutput out{buffer, 0};
  std::uint32_t fed = 0;
  // Bounded: an MDEC that stops taking input fails here instead of spinning.
  for (int round = 0; fed < 12 && round < 64; ++round) {
    fed += mdec.dmaIn(words.data() + fed, 12 - fed);
    mdec.dmaOut(out, 384 - static_cast<std::uint32_t>(out.read));
  }
  ASSERT_EQ(fed, 12u);
  // Output goes out as soon as the decoder has made it, short of a whole
  // FIFO at the end too: nothing is left behind.
  EXPECT_EQ(mdec.dmaOutRest(out, 384), 0u);
  EXPECT_EQ(out.read, 384u);
  for (std::size_t i = 0; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0x80808080u) << i;
}

// A transfer that begins with the second luminance block places its first
// rows before its start, and one that ends inside a macroblock places rows
// past its end: neither reaches outside the buffer.
TEST_F(MdecDeviceTest, OutputNeverLandsOutsideItsBuffer) {
  decode(6);
  const std::vector<std::uint32_t> words(6, kFlatBlock);
  std::vector<std::uint32_t> skipped(48);
  MdecOutput first{skipped, 0};
  EXPECT_EQ(mdec.dmaIn(words.data(), 6), 4u);
  EXPECT_EQ(mdec.dmaOut(first, 48), 48u);

  EXPECT_EQ(mdec.dmaIn(words.data() + 4, 2), 1u);
  std::vector<std::uint32_t> guarded(48 + 2 * 64, 0x5A5A5A5A);
  MdecOutput second{std::span<std::uint32_t>(guarded).subspan(64, 48), 0};
  EXPECT_EQ(mdec.dmaOut(second, 48), 48u);
  for (std::size_t i = 0; i < 64; ++i) {
    EXPECT_EQ(guarded[i], 0x5A5A5A5Au) << i;
    EXPECT_EQ(guarded[64 + 48 + i], 0x5A5A5A5Au) << i;
  }
  // Rows 4 to 7 of the right-hand block: 24 words from word 6 of the buffer.
  EXPECT_EQ(guarded[64 + 6], 0x80808080u);
  EXPECT_EQ(guarded[64], 0x5A5A5A5Au);
}

TEST(MdecPlacement, BoundsAWordToItsTransfer) {
  struct Case {
    std::size_t read;
    std::int32_t offset;
    std::size_t limit;
    std::optional<std::size_t> at;
  };
  const Case cases[] = {
      {0, 0, 1, 0}, {48, -42, 192, 6}, {41, -42, 192, std::nullopt}, {42, -42, 192, 0},
      {5, 42, 48, 47}, {6, 42, 48, std::nullopt}, {0, 0, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mdecPlacement(c.read, c.offset, c.limit), c.at) << c.read << " " << c.offset << " " << c.limit;
  }
}

TEST(MdecDevice, EachDeviceBindsItsOwnBlockAndFreesIt) {
  using Instance = psx::platform::VeruroDeviceInstance<MDEC_State, MDEC_NewState, MDEC_FreeState, MDEC_BindState,
                                                       MDEC_Power>;
  MDEC_State* other = nullptr;
  {
    MdecDevice first;
    MdecDevice second;
    EXPECT_FALSE(first.powered);
    first.power();
    EXPECT_TRUE(first.powered);
    EXPECT_EQ(MDEC_CurState(), first.state());
    EXPECT_EQ(Instance::bound(), &first);
    MDEC_Write(0, kDataPort, kDecodeRgb24 | 5);
    second.bind();
    EXPECT_EQ(MDEC_Read(0, kControlPort), 0x80040000u);
    first.bind();
    EXPECT_EQ(MDEC_Read(0, kControlPort) & 0x20000000, 0x20000000u);
    other = second.state();
    second.bind();
  }
  EXPECT_EQ(Instance::bound(), nullptr);
  EXPECT_NE(MDEC_CurState(), other);
}

}  // namespace
