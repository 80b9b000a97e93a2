#include "runtime/psx/audio/spu_audio.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "runtime/psx/audio/spu_field_cadence.h"
#include "runtime/psx/audio/wav_writer.h"
#include "tests/runtime/psx/core/machine_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(SpuFieldCadence, NtscFieldsFollowTheExactRatio) {
  SpuFieldCadence cadence;
  const std::uint32_t ticks[] = {566'203, 566'204, 566'204, 566'204, 566'203, 566'204, 566'204, 566'204};
  const std::uint32_t frames[] = {737, 737, 737, 737, 738, 737, 737, 737};
  for (int i = 0; i < 8; ++i) {
    const SpuFieldCadence::Counts counts = cadence.step(false);
    EXPECT_EQ(counts.ticks, ticks[i]) << i;
    EXPECT_EQ(counts.frames, frames[i]) << i;
  }
}

TEST(SpuFieldCadence, FrameTotalNeverDrifts) {
  struct Case {
    bool pal;
    std::uint64_t master;
    std::uint64_t perField;
  };
  for (const Case& c : {Case{false, 53'693'175, 897'619}, Case{true, 53'203'425, 1'069'484}}) {
    SpuFieldCadence cadence;
    std::uint64_t total = 0;
    for (std::uint64_t k = 1; k <= 200'000; ++k) {
      const SpuFieldCadence::Counts counts = cadence.step(c.pal);
      ASSERT_LE(counts.frames, c.pal ? 887u : 738u);
      total += counts.frames;
      ASSERT_EQ(total, k * c.perField * 44'100 / c.master) << "pal " << c.pal << " field " << k;
    }
  }
}

TEST(SpuFieldCadence, SwitchingStandardStartsTheRemaindersAfresh) {
  SpuFieldCadence cadence;
  for (int i = 0; i < 4; ++i) cadence.step(false);
  const SpuFieldCadence::Counts pal = cadence.step(true);
  EXPECT_EQ(pal.ticks, 680'823u);
  EXPECT_EQ(pal.frames, 886u);
  for (int i = 0; i < 3; ++i) cadence.step(true);
  EXPECT_EQ(cadence.step(false).frames, 737u) << "NTSC again from a zero remainder";
}

TEST(SpuAudio, EachFieldCapturesItsShareOfFrames) {
  const test_support::TempDir dir;
  const std::string path = dir.file("spu.wav");
  std::uint32_t total = 0;
  {
    core_test::Machine machine;
    SpuAudio& audio = machine.game.spuAudio();
    audio.output().setClaimed(false);
    audio.init();
    audio.wavOpen(path);
    ASSERT_TRUE(audio.capture().isOpen());
    for (int field = 0; field < 8; ++field) {
      audio.frame();
      EXPECT_GE(audio.rendered(), 737u);
      EXPECT_LE(audio.rendered(), 738u + 1);
      EXPECT_EQ(audio.nonzero(), 0u) << "a silent SPU";
      total += audio.rendered();
      // The guest's time of the field passes.
      core_test::jumpClock(machine.game, 566'204);
    }
    EXPECT_EQ(audio.capture().writer()->dataBytes(), 4 * total);
    EXPECT_EQ(audio.state(), 1);
  }
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  ASSERT_EQ(bytes.size(), 44u + 4 * total);
  std::uint32_t dataSize = 0;
  std::memcpy(&dataSize, bytes.data() + 40, 4);
  EXPECT_EQ(dataSize, 4 * total) << "the Game's end closes the capture";
}

TEST(SpuAudio, HiddenWindowLeavesTheSessionSilent) {
  setenv("SDL_AUDIO_DRIVER", "dummy", 1);
  core_test::Machine machine;
  SpuAudio& audio = machine.game.spuAudio();
  audio.init();
  EXPECT_EQ(audio.state(), -1) << "no window is shown";
  EXPECT_FALSE(audio.stream().isOpen());
  audio.frame();
  EXPECT_GE(audio.rendered(), 737u);
}

}  // namespace
