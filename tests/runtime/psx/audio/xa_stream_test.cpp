/*
 * Checks XaStream, which decodes XA audio sectors into a frame ring and hands frames out one at a
 * time through pullSample. Sectors are either pushed directly or, once attachSource gives the
 * stream a Disc and a CdController, read from a synthetic disc by the stream itself as pulls
 * consume the ring. The tests cover how full the ring may get, the start gate that holds audio
 * until enough is queued, the read step against the fill, binding to the CD audio sample call, and
 * the disc-read rules for end of file, channel clips, fresh history and a per-field scan budget.
 */
#include "runtime/psx/audio/xa_stream.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "runtime/psx/cd/cd_controller.h"
#include "runtime/psx/cd/disc.h"
#include "tests/runtime/psx/audio/xa_sector.h"
#include "tests/runtime/psx/cd/disc_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

using audio_test::audioSector;
using psx::audio::XaStream;

struct Frame {
  std::int32_t left = 0;
  std::int32_t right = 0;
  bool operator==(const Frame&) const = default;
};
// Pulls one stereo frame and returns it as a pair.
Frame pull(XaStream& xa) {
  std::int32_t frame[2];
  xa.pullSample(frame);
  return {frame[0], frame[1]};
}

// Each pushed sector carries its own index as its lba; stereo sectors give 2,016 frames each.
std::unique_ptr<XaStream> pushedStream(int sectors, std::uint8_t coding = audio_test::kStereo) {
  auto xa = std::make_unique<XaStream>();
  xa->reset();
  for (int i = 0; i < sectors; ++i) xa->pushAudioSector(audioSector(coding, 0x11, i).data(), i);
  return xa;
}

TEST(XaStream, PushedSectorsNeverOverfillTheRingAndWarnAtThinningIntervals) {
  test_support::LogCapture log;
  auto xa = std::make_unique<XaStream>();
  xa->reset();
  for (int i = 0; i < 40; ++i) {
    xa->pushAudioSector(audioSector(0x00, 0x11, i).data(), i);
    // Fill is the write index minus the whole part of the fractional read position.
    const auto fill = xa->writeIndex() - static_cast<std::uint32_t>(xa->readPosition());
    ASSERT_LE(fill, XaStream::kRingFrames) << "push " << i;
  }
  // Each mono sector gives 4,032 frames; 16 fit in the ring, and the other 24 of the 40 are
  // dropped and counted.
  EXPECT_EQ(xa->overflows(), 24u) << "every push after the 16th drops";
  int warnings = 0;
  for (const std::string& body : log.bodies()) warnings += body.rfind("[xa:warn] ring overflow", 0) == 0 ? 1 : 0;
  // Warnings thin out at powers of two, so 24 overflows give five.
  EXPECT_EQ(warnings, 5) << "the 1st, 2nd, 4th, 8th and 16th overflow";
}

TEST(XaStream, StartGateHoldsPushedAudioUntilEnoughIsQueued) {
  struct Case {
    int sectors;  // 2,016 frames each
    std::uint32_t silentPulls;
  };
  // One or two stereo sectors (2,016 or 4,032 frames) keep the gate shut for all kGatePulls pulls;
  // three open it at the first pull.
  const Case cases[] = {{1, XaStream::kGatePulls}, {2, XaStream::kGatePulls}, {3, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sectors << " sector(s)");
    auto xa = pushedStream(c.sectors);
    std::uint32_t silent = 0;
    while (pull(*xa).left == 0 && silent <= XaStream::kGatePulls) ++silent;
    EXPECT_EQ(silent, c.silentPulls);
  }
}

TEST(XaStream, EmptyRingClosesTheGateAgain) {
  auto xa = pushedStream(3);
  while (xa->writeIndex() - static_cast<std::uint32_t>(xa->readPosition()) > 0) pull(*xa);
  EXPECT_EQ(pull(*xa).left, 0);
  xa->pushAudioSector(audioSector(audio_test::kStereo, 0x11, 9).data(), 9);
  // After the ring ran empty, one new sector waits out kGatePulls silent pulls before it sounds.
  for (std::uint32_t i = 0; i < XaStream::kGatePulls; ++i) ASSERT_EQ(pull(*xa).left, 0) << i;
  EXPECT_EQ(pull(*xa).left, 4096);
}

TEST(XaStream, ReaderStepFollowsTheRateAndTheFill) {
  struct Case {
    int sectors;
    std::uint8_t coding;
    double step;
  };
  // After one pull readPosition equals one step, which rises with the frames queued: 8,064 to
  // 36,288 frames give about 0.860 to 0.882.
  const Case cases[] = {
      {2, 0x00, 0.8602566964285714},  // 8,064 frames queued
      {4, 0x00, 0.8665848214285714},  // 16,128
      {9, 0x00, 0.8824051339285715},  // 36,288: close to 3 % over the bare rate
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sectors << " sector(s)");
    auto xa = pushedStream(c.sectors, c.coding);
    pull(*xa);
    EXPECT_DOUBLE_EQ(xa->readPosition(), c.step);
  }
}

TEST(XaStream, NothingBoundPullsSilence) {
  auto xa = pushedStream(3);
  xa->releaseSamplePull();
  // Seeded with 7 so the zeros below show that the call wrote the frame.
  std::int32_t frame[2] = {7, 7};
  CDC_GetCDAudioSample(frame);
  EXPECT_EQ(frame[0], 0);
  EXPECT_EQ(frame[1], 0);
  xa->bindSamplePull();
  CDC_GetCDAudioSample(frame);
  EXPECT_EQ(frame[0], 4096);
  // The unbound call did not reach the stream, so only one pull is counted.
  EXPECT_EQ(xa->pulls(), 1u);
}

// Disc-read mode over a synthetic disc: the stream reads the disc itself.
class XaDiscRead : public testing::Test {
 protected:
  void build(const std::vector<test_support::XaSector>& sectors) {
    const test_support::DiscSpec spec{.xaFiles = {{"XA/SONG.XA", sectors}}};
    ASSERT_TRUE(disc.openImage(cd_test::makeDisc(dir, spec)));
    const auto file = disc.findFile("XA/SONG.XA");
    ASSERT_TRUE(file);
    first = file->lba;
    cd.reset();
    // Mode 0x40 lets start() stream audio; StartWithoutXaPlaybackIsADataRead shows mode 0x00
    // leaving the stream inactive.
    cd.setMode(0x40);
    xa.reset();
    // Reset before attaching, so each build starts from an empty ring.
    xa.attachSource(&disc, &cd);
  }
  static test_support::XaSector audio(std::uint8_t channel = 0, std::uint8_t extraSubmode = 0,
                                      std::uint8_t unitHeader = 0x00) {
    test_support::Subheader h = audio_test::audioSubheader(audio_test::kStereo, channel);
    h.submode |= extraSubmode;
    return {h, audio_test::xaPayload(unitHeader, 0x11)};
  }
  // A data sector with an empty payload, which the stream skips over.
  static test_support::XaSector data() { return {{.file = 1, .submode = test_support::kSubmodeData}, {}}; }
  // Pulls until the stream stops (or a bound); answers the pulls.
  int drain() {
    int pulls = 0;
    // The cap keeps a stream that never stops from hanging the test.
    while (xa.isActive() && pulls < 100'000) {
      pull(xa);
      ++pulls;
    }
    return pulls;
  }

  test_support::TempDir dir;
  psx::cd::Disc disc;
  psx::cd::CdController cd;
  XaStream xa;
  std::int32_t first = 0;
};

TEST_F(XaDiscRead, StreamedReadPlaysAudioSectorsUpToTheEndOfFile) {
  // Sector 1 is data and sector 3 ends the file, so three audio sectors decode and sector 4 is
  // never read.
  build({audio(), data(), audio(), audio(0, test_support::kSubmodeEndOfFile), audio()});
  xa.setLoc(first);
  xa.start();
  ASSERT_TRUE(xa.isActive());
  drain();
  EXPECT_EQ(xa.sectorsDecoded(), 3u) << "the sector after the end of file is not read";
  EXPECT_EQ(xa.writeIndex(), 3u * 2016);
  // The read position ends one past the end-of-file sector.
  EXPECT_EQ(xa.lba(), first + 4);
}

TEST_F(XaDiscRead, StartWithoutXaPlaybackIsADataRead) {
  build({audio()});
  cd.setMode(0x00);
  xa.setLoc(first);
  xa.start();
  EXPECT_FALSE(xa.isActive());
}

TEST_F(XaDiscRead, ClipPlaysOneChannelAndEnds) {
  build({audio(0), audio(1), audio(0), audio(1), audio(1)});
  // A clip of channel 1 over sectors 0 to 3: sectors 1 and 3 decode, and sector 4 lies outside the
  // bounds.
  xa.play(1, first, first + 3, false);
  drain();
  EXPECT_EQ(xa.sectorsDecoded(), 2u) << "channel 1 within the clip's bounds";
  EXPECT_FALSE(xa.isActive());
}

// Filtered units lean on the samples before them: a second playback of the
// same clip starts from silence again, as the first did.
TEST_F(XaDiscRead, SecondPlaybackDecodesAsTheFirst) {
  // Filter 1, shift 8 makes the first sample 16 from a zero history, so any history left by the
  // first playback would change the second.
  build({audio(0, 0, 0x18)});  // filter 1, shift 8
  std::vector<Frame> heard[2];
  for (std::vector<Frame>& frames : heard) {
    xa.play(0, first, first, false);
    for (int i = 0; i < 64 && xa.isActive(); ++i) frames.push_back(pull(xa));
    ASSERT_EQ(frames.size(), 64u);
    // Drains the rest so the next play starts after this one has ended.
    drain();
  }
  EXPECT_EQ(heard[0].front().left, 16) << "the first sample of a fresh history";
  EXPECT_EQ(heard[1], heard[0]);
}

TEST_F(XaDiscRead, OneFieldScansAtMostItsBudgetOfSectors) {
  std::vector<test_support::XaSector> sectors(100, data());
  sectors.push_back(audio());
  build(sectors);
  xa.setLoc(first);
  xa.start();
  xa.beginField();
  int sounding = 0;
  // 735 pulls make one field's worth; across them the scan passes only kScanSectorsPerField of the
  // 100 data sectors.
  for (int i = 0; i < 735; ++i) sounding += pull(xa).left != 0;
  EXPECT_EQ(sounding, 0);
  EXPECT_EQ(xa.lba(), first + XaStream::kScanSectorsPerField) << "the field's pulls share one budget";
  EXPECT_TRUE(xa.isActive()) << "and the next field goes on from there";
  // A new field renews the budget, and the scan reaches the audio sector at index 100.
  xa.beginField();
  EXPECT_EQ(pull(xa).left, 4096);
  EXPECT_EQ(xa.sectorsDecoded(), 1u);
  EXPECT_EQ(xa.lba(), first + 101);
}

}  // namespace
