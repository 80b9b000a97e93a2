/*
 * Tests the SPU audio path. SpuFieldCadence splits each video field into SPU ticks and 44,100 Hz
 * frames without cumulative drift. SpuAudio renders one field per frame() call, writes it to a WAV
 * capture, hands it to the runtime's AudioListener and keeps statistics for the field. The tests
 * advance the guest clock by a field's ticks with jumpClock between calls, and they read the
 * capture after the machine is destroyed.
 */
#include "runtime/psx/audio/spu_audio.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <utility>
#include <fstream>
#include <iterator>
#include <vector>

#include "devices/spu/spu.h"
#include "devices/spu/spu_state.h"
#include "runtime/psx/audio/spu_field_cadence.h"
#include "runtime/psx/audio/xa_stream.h"
#include "runtime/psx/cpu/executable_write.h"
#include "runtime/psx/game/audio_listener.h"
#include "runtime/psx/audio/wav_writer.h"
#include "tests/runtime/psx/audio/xa_sector.h"
#include "tests/runtime/psx/core/machine_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

// NTSC averages 897,619 × 44,100 / 53,693,175 ≈ 737.24 frames per field. The running floor is 2948
// after four fields and 3686 after five, so the fifth field gets 738.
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
      // The running total must equal the exact floor after every field, and no single field may
      // exceed 738 NTSC or 887 PAL frames.
      ASSERT_EQ(total, k * c.perField * 44'100 / c.master) << "pal " << c.pal << " field " << k;
    }
  }
}

// PAL averages about 886.49 frames per field, so the first PAL step yields 886. Returning to NTSC
// restarts from a zero remainder, which gives 737.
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
    // Each frame holds two 16-bit samples, so the WAV data grows by 4 bytes per rendered frame.
    EXPECT_EQ(audio.capture().writer()->dataBytes(), 4 * total);
    EXPECT_EQ(audio.state(), 1);
  }
  // The file is read after the machine's scope ends. It should have a canonical 44-byte header
  // whose data size, at byte 40, covers every captured frame.
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  ASSERT_EQ(bytes.size(), 44u + 4 * total);
  std::uint32_t dataSize = 0;
  std::memcpy(&dataSize, bytes.data() + 40, 4);
  EXPECT_EQ(dataSize, 4 * total) << "the Game's end closes the capture";
}

// Keeps what the SPU audio hands the title runtime.
class FieldRecorder final : public psx::game::AudioListener {
 public:
  // Copies the samples out of the non-owning span and keeps the frame count beside them.
  void field(std::span<const std::int16_t> samples, std::int32_t frames) override {
    fields.emplace_back(samples.begin(), samples.end());
    frameCounts.push_back(frames);
  }
  std::vector<std::vector<std::int16_t>> fields;
  std::vector<std::int32_t> frameCounts;
};

// Voice 0 loops one ADPCM block of a loud square wave at the native rate.
void playSquareWave(core_test::Machine& machine) {
  constexpr std::uint32_t kSpu = 0x1F801C00;
  constexpr auto kNative = psx::cpu::ExecutableWriteSource::kNative;
  SPU_State& state = *SPU_CurState();
  constexpr std::uint32_t kBlock = 0x1000;  // bytes
  std::uint8_t block[16] = {0x00, 0x07};    // shift 0, filter 0; loop start, end and repeat
  for (int i = 2; i < 16; ++i) block[i] = i < 9 ? 0x77 : 0x99;
  // SPURAM is indexed in 16-bit words, so the block's bytes are packed little-endian into eight
  // words starting at byte kBlock.
  for (int i = 0; i < 8; ++i) state.SPURAM[kBlock / 2 + i] = static_cast<std::uint16_t>(block[2 * i] | block[2 * i + 1] << 8);
  const std::pair<std::uint32_t, std::uint16_t> writes[] = {
      {0x1AA, 0xC000},            // on, not muted
      {0x180, 0x3FFF}, {0x182, 0x3FFF},
      {0x000, 0x3FFF}, {0x002, 0x2000},  // voice 0: left louder than right
      {0x004, 0x1000}, {0x006, kBlock / 8},
      {0x008, 0x000F}, {0x00A, 0x0000},
      {0x188, 0x0001},
  };
  // Each pair is a register offset and a value, written as a native 16-bit store at the SPU
  // register base.
  for (const auto& [offset, value] : writes) machine.core.mem_w16(kSpu + offset, value, kNative);
}

// 32-bit FNV-1a over each sample's low byte then high byte, which is the order of the samples in
// little-endian memory.
std::uint32_t fnv1a(const std::vector<std::int16_t>& samples) {
  std::uint32_t hash = 0x811C9DC5;
  for (const std::int16_t sample : samples) {
    for (const int shift : {0, 8}) hash = (hash ^ ((static_cast<std::uint16_t>(sample) >> shift) & 0xFF)) * 16777619u;
  }
  return hash;
}

// What the runtime is handed is the field's sound as captured, and the
// field's statistics describe those samples.
TEST(SpuAudio, HandsEachFieldsSoundToTheRuntimeAndMeasuresIt) {
  const test_support::TempDir dir;
  const std::string path = dir.file("spu.wav");
  FieldRecorder recorder;
  std::vector<std::int16_t> heard;
  {
    core_test::Machine machine;
    machine.runtime.listener = &recorder;
    SpuAudio& audio = machine.game.spuAudio();
    audio.output().setClaimed(false);
    audio.init();
    audio.wavOpen(path);
    playSquareWave(machine);
    for (int field = 0; field < 3; ++field) {
      SCOPED_TRACE(field);
      audio.frame();
      ASSERT_EQ(recorder.fields.size(), static_cast<std::size_t>(field + 1));
      const std::vector<std::int16_t>& samples = recorder.fields.back();
      ASSERT_EQ(recorder.frameCounts.back(), static_cast<std::int32_t>(audio.rendered()));
      ASSERT_EQ(samples.size(), 2 * std::size_t{audio.rendered()});
      // The field's hash, its nonzero count across both channels and its peak absolute sample must
      // equal the values recomputed from the samples handed to the listener.
      EXPECT_EQ(audio.pcmHash(), fnv1a(samples));
      const auto nonzero = static_cast<std::uint32_t>(std::count_if(samples.begin(), samples.end(), [](std::int16_t s) { return s != 0; }));
      std::uint32_t peak = 0;
      for (const std::int16_t s : samples) peak = std::max<std::uint32_t>(peak, static_cast<std::uint32_t>(std::abs(int{s})));
      EXPECT_EQ(audio.nonzero(), nonzero);
      EXPECT_EQ(audio.peak(), peak);
      heard.insert(heard.end(), samples.begin(), samples.end());
      core_test::jumpClock(machine.game, 566'204);
    }
    EXPECT_GT(audio.nonzero(), audio.rendered()) << "both channels sound";
    EXPECT_GT(audio.peak(), 1000u);
    // The left channel is the louder: the listener is handed interleaved
    // pairs, left first.
    std::int64_t loudness[2] = {};
    const std::vector<std::int16_t>& last = recorder.fields.back();
    for (std::size_t i = 0; i < last.size(); ++i) loudness[i % 2] += std::abs(int{last[i]});
    // The left channel's summed magnitude must exceed the right's by more than a quarter.
    EXPECT_GT(loudness[0], loudness[1] + loudness[1] / 4);
  }
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  // The capture holds 16-bit samples, so its size is the header plus two bytes per heard sample.
  ASSERT_EQ(bytes.size(), 44 + 2 * heard.size());
  EXPECT_EQ(std::memcmp(bytes.data() + 44, heard.data(), 2 * heard.size()), 0) << "the capture holds the same sound";
}

// The "audiofield" line's XA changes are those of the call it reports: the
// sectors the drive pushed while the guest ran its field are no call's, and
// the first line's changes are not the stream's whole counts.
TEST(SpuAudio, FieldLineShowsTheStreamsChangesDuringTheCall) {
  core_test::Machine machine;
  SpuAudio& audio = machine.game.spuAudio();
  audio.output().setClaimed(false);
  audio.init();
  psx::audio::XaStream& xa = machine.game.xa();
  core_test::ChannelLog log("audiofield");
  std::int32_t lba = 0;
  for (int field = 0; field < 3; ++field) {
    SCOPED_TRACE(field);
    // The guest's field: the drive delivers enough audio to open the
    // stream's start gate.
    for (int sector = 0; sector < 3; ++sector, ++lba) {
      xa.pushAudioSector(audio_test::audioSector(audio_test::kStereo, 0x11, lba).data(), lba);
    }
    // Sectors are pushed only before frame(), so the expected line has delta_wr and delta_sectors
    // of 0. The read and pull deltas are whatever the call consumed.
    const std::uint32_t written = xa.writeIndex();
    const double read = xa.readPosition();
    const std::uint32_t pulls = xa.pulls();
    audio.frame();
    ASSERT_GT(xa.pulls(), pulls) << "the SPU pulls as it renders";
    std::vector<std::string> lines;
    // Only audiofield lines are kept, and exactly one per call is expected.
    for (std::string& line : log.take()) {
      if (line.starts_with("[audiofield")) lines.push_back(std::move(line));
    }
    ASSERT_EQ(lines.size(), 1u);
    const std::string counts = fmt::format(
        "xa_wr={} xa_rd={:.3f} xa_pulls={} xa_sectors={} delta_wr=0 delta_rd={:.3f} delta_pulls={} delta_sectors=0",
        written, xa.readPosition(), xa.pulls(), 3 * (field + 1), xa.readPosition() - read, xa.pulls() - pulls);
    EXPECT_TRUE(lines[0].ends_with(counts)) << lines[0] << "\nexpected to end with\n" << counts;
    core_test::jumpClock(machine.game, 566'204);
  }
}

// No window is shown, so the output stays closed and state() is -1. frame() still renders a full
// field.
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
