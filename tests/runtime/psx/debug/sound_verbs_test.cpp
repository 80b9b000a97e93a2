/*
 * Tests the sound verbs of the debug endpoint. xadump decodes one XA channel of a disc file into a
 * 44.1 kHz WAV, wav starts a capture file, and spu writes the SPU section of a state. SoundVerbs
 * builds a disc image whose XA/SONG.XA file holds the sectors asked for. wavFacts reads back a
 * written WAV's header so the tests can check its format and that its sizes match the file.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/psx/cd/disc.h"
#include "runtime/psx/cd/track_metadata.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/state/veruro_device_state.h"
#include "tests/runtime/psx/audio/xa_sector.h"
#include "tests/runtime/psx/cd/disc_fixture.h"
#include "tests/runtime/psx/debug/endpoint_client.h"
#include "tests/support/temp_dir.h"

namespace {

using debug_test::Lines;
using debug_test::VerbTest;

// What a WAV file's header says, checked against the file's length.
struct WavFacts {
  // The fields keep these defaults when the header cannot be parsed, so a bad file reads as no
  // format, disagreeing sizes and silence.
  std::uint32_t rate = 0;
  std::uint16_t channels = 0;
  std::uint16_t bits = 0;
  std::uint32_t frames = 0;
  bool sizesAgree = false;
  bool silent = true;
};

WavFacts wavFacts(const std::string& path) {
  const std::string bytes = test_support::readText(path);
  WavFacts facts;
  // Only the canonical 44-byte layout is read, with the fmt chunk at offset 12 and the data chunk
  // header at 36.
  if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 8, "WAVEfmt ") != 0 ||
      bytes.compare(36, 4, "data") != 0) {
    return facts;
  }
  const auto u32 = [&](std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
  };
  const auto u16 = [&](std::size_t at) {
    std::uint16_t v;
    std::memcpy(&v, bytes.data() + at, 2);
    return v;
  };
  facts.channels = u16(22);
  facts.rate = u32(24);
  facts.bits = u16(34);
  // The data chunk size at offset 40 is divided by 4 bytes per frame, which takes the data as
  // 16-bit stereo.
  facts.frames = u32(40) / 4;
  // The sizes agree only when the RIFF size at offset 4 equals the file length minus 8 and the
  // data size equals the file length minus the 44-byte header.
  facts.sizesAgree = u32(4) == bytes.size() - 8 && u32(40) == bytes.size() - 44;
  // Silent means every byte after the header is zero, which also holds when there is no data at
  // all.
  facts.silent = bytes.find_first_not_of('\0', 44) == std::string::npos;
  return facts;
}

class SoundVerbs : public VerbTest {
 protected:
  std::int32_t lastSector() {
    const psx::cd::DiscTrackInfo& track = machine.game.disc().tracks().back();
    // The last sector of the disc's last track, which the LBA refusal quotes.
    return track.start + track.frames - 1;
  }

  // A disc whose file XA/SONG.XA holds stereo audio sectors of the given
  // channels, `sectors` of channel 1 when none are given; answers the
  // file's first sector.
  std::int32_t insertDisc(int sectors, std::vector<std::uint8_t> channels = {}) {
    // With no channels given, all `sectors` sectors are channel 1.
    if (channels.empty()) channels.assign(static_cast<std::size_t>(sectors), 1);
    std::vector<test_support::XaSector> song;
    for (const std::uint8_t channel : channels) {
      song.push_back({audio_test::audioSubheader(audio_test::kStereo, channel), audio_test::xaPayload(0x00, 0x11)});
    }
    psx::cd::Disc& disc = machine.game.disc();
    EXPECT_TRUE(disc.openImage(cd_test::makeDisc(dir, {.xaFiles = {{"XA/SONG.XA", song}}})));
    const auto file = disc.findFile("XA/SONG.XA");
    EXPECT_TRUE(file);
    // If the file is missing, the EXPECT above has already failed the test and 0 is returned.
    return file ? static_cast<std::int32_t>(file->lba) : 0;
  }
};

TEST_P(SoundVerbs, XaDumpWritesAWholeWavOfTheChannel) {
  // Before any disc is inserted, xadump refuses.
  EXPECT_EQ(run("xadump 1 0 song.wav"), (Lines{"xadump: no disc is open"}));
  const std::int32_t first = insertDisc(60);
  struct Case {
    std::string words;
    std::uint32_t frames;
  };
  // 60 sectors of 37.8 kHz stereo outlast three seconds at 44.1 kHz.
  const Case cases[] = {{"", 132'300}, {" 0", 132'300}, {" 1", 44'100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    EXPECT_EQ(run(fmt::format("xadump 1 {} song.wav{}", first, c.words)),
              (Lines{fmt::format("xadump -> scratch/audio/song.wav ({} frames @ 44100 Hz)", c.frames)}));
    const WavFacts facts = wavFacts("scratch/audio/song.wav");
    EXPECT_EQ(facts.rate, 44'100u);
    EXPECT_EQ(facts.channels, 2u);
    EXPECT_EQ(facts.bits, 16u);
    EXPECT_EQ(facts.frames, c.frames);
    EXPECT_TRUE(facts.sizesAgree);
    EXPECT_FALSE(facts.silent);
  }
  // Each case overwrites song.wav, and it is the only file left behind.
  EXPECT_EQ(test_support::entryNames("scratch/audio"), std::vector<std::string>{"song.wav"}) << "no partial file left";
}

// A long run of another channel's sectors before the asked one's is
// skipped, however far it reaches; the dump ends with the disc.
TEST_P(SoundVerbs, XaDumpSkipsOtherChannelsAndEndsAtTheDiscsEnd) {
  // 200 sectors of channel 2 come before the 4 of channel 1, so the dump has to read past them to
  // the disc's end.
  std::vector<std::uint8_t> channels(200, 2);
  channels.insert(channels.end(), 4, 1);
  const std::int32_t first = insertDisc(0, channels);
  const Lines answer = run(fmt::format("xadump 1 {} late.wav", first));
  ASSERT_EQ(answer.size(), 1u);
  // The expected length is 4 × 2016 × 44100 / 37800 = 9408 frames, within 8 frames either way.
  const WavFacts facts = wavFacts("scratch/audio/late.wav");
  EXPECT_EQ(answer[0], fmt::format("xadump -> scratch/audio/late.wav ({} frames @ 44100 Hz)", facts.frames));
  EXPECT_TRUE(facts.sizesAgree);
  EXPECT_FALSE(facts.silent);
  // Four sectors of 2,016 frames at 37.8 kHz, give or take the resampler's edge.
  EXPECT_NEAR(facts.frames, 4 * 2016 * 44'100 / 37'800, 8);
}

TEST_P(SoundVerbs, XaDumpRefusesOversizedOrMalformedRequests) {
  const std::int32_t first = insertDisc(2);
  const std::string usage = "usage: xadump <channel> <lba> <name> [seconds]";
  // Missing arguments and a non-numeric channel get the usage line. A length over 60 seconds is
  // refused with its value as typed, 4294967295 included. An LBA past the last sector is refused
  // with that sector's number.
  expectAnswers({
      {"xadump", {usage}},
      {"xadump 1", {usage}},
      {fmt::format("xadump 1 {}", first), {usage}},
      {fmt::format("xadump x {} a.wav", first), {usage}},
      {fmt::format("xadump 1 {} a.wav 61", first), {"xadump refused: 61 seconds is more than 60"}},
      {fmt::format("xadump 1 {} a.wav 4294967295", first), {"xadump refused: 4294967295 seconds is more than 60"}},
      {"xadump 1 4000000000 a.wav", {"xadump refused: LBA 4000000000 is past the disc's last sector " +
                                     std::to_string(lastSector())}},
  });
  // A name with a directory part is refused, and nothing is written under scratch/audio.
  const Lines traversal = run(fmt::format("xadump 1 {} ../a.wav", first));
  ASSERT_EQ(traversal.size(), 1u);
  EXPECT_TRUE(traversal[0].starts_with("xadump refused: '../a.wav' is not a file name")) << traversal[0];
  EXPECT_FALSE(std::filesystem::exists("scratch/audio/a.wav"));
}

TEST_P(SoundVerbs, WavCaptureStartsANewFileAndClosesTheOld) {
  // Starting two.wav closes one.wav, whose header then carries its full sizes. two.wav is still
  // open, so it holds only its 44-byte header.
  expectAnswers({
      {"wav", {"usage: wav <name>"}},
      {"wav one.wav", {"wav -> scratch/audio/one.wav"}},
      {"wav two.wav", {"wav -> scratch/audio/two.wav"}},
  });
  // The closed capture's sizes are whole; the open one has its header.
  const WavFacts closed = wavFacts("scratch/audio/one.wav");
  EXPECT_EQ(closed.rate, 44'100u);
  EXPECT_EQ(closed.channels, 2u);
  EXPECT_TRUE(closed.sizesAgree);
  const WavFacts open = wavFacts("scratch/audio/two.wav");
  EXPECT_EQ(open.rate, 44'100u);
  EXPECT_EQ(open.channels, 2u);
  EXPECT_EQ(std::filesystem::file_size("scratch/audio/two.wav"), 44u);
}

TEST_P(SoundVerbs, SpuSectionIsWrittenWholeAndLoadsBack) {
  EXPECT_EQ(run("spu"), (Lines{"usage: spu <name>"}));
  // On a fresh machine the sample counts are all zero, and the reported byte count is the file's
  // size.
  const Lines answer = run("spu spu.bin");
  ASSERT_EQ(answer.size(), 1u);
  const std::uintmax_t size = std::filesystem::file_size("scratch/bin/spu.bin");
  EXPECT_EQ(answer[0], fmt::format("spu -> scratch/bin/spu.bin bytes={} samples=0 nonzero=0 peak=0", size));
  const std::string bytes = test_support::readText("scratch/bin/spu.bin");
  std::string error;
  // check has to accept the written bytes as an SPU section for this core.
  EXPECT_TRUE(psx::state::VeruroDeviceState::check(
      core, psx::state::VeruroDevice::kSpu,
      {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, error))
      << error;
}

INSTANTIATE_VERB_ROUTES(SoundVerbs);

}  // namespace
