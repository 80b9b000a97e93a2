/*
 * Tests host audio on SDL's dummy driver. HostAudioFeed primes the queue before playing, drops
 * fields past a threshold, re-primes after the device drains it, and derives a consumption ratio
 * from the queue level. HostAudioOutput::Stream opens, clears and closes the device queue, and
 * HostAudioOutput decides from its claim whether a session may open.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "runtime/psx/audio/host_audio_feed.h"
#include "runtime/psx/audio/host_audio_output.h"

namespace {

using psx::audio::HostAudioFeed;
using psx::audio::HostAudioOutput;

// CI has no sound card: SDL's dummy driver consumes the stream in real time.
class HostAudio : public testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_AUDIO_DRIVER", "dummy", 1);
    ASSERT_TRUE(stream.open(44'100));
  }
  // One field is 737 stereo 16-bit frames, so each unmuted and undropped feed queues 737 × 2 × 2 =
  // 2948 bytes.
  void feedField(bool muted = false) { feed.feed(stream, field.data(), 737, muted); }

  HostAudioOutput::Stream stream;
  HostAudioFeed feed;
  std::vector<std::int16_t> field = std::vector<std::int16_t>(2 * 737, 100);
};

TEST_F(HostAudio, PrimesBeforePlayingDropsWhenFullAndReprimesWhenEmpty) {
  // Five fields (14,740 bytes) are not enough to start playback; the sixth is.
  for (int i = 0; i < 5; ++i) {
    feedField();
    ASSERT_FALSE(feed.playing()) << "priming, " << stream.queuedBytes() << " bytes queued";
  }
  feedField();  // 6 fields: 17,688 bytes
  ASSERT_TRUE(feed.playing());
  EXPECT_EQ(feed.level(), stream.queuedBytes() + 0.0) << "the level starts at the queue";

  // Far faster than the device drains: the queue passes 180 ms and fields drop.
  for (int i = 0; i < 20; ++i) feedField();
  EXPECT_GT(feed.drops(), 0u);
  // After drops, the queue stays below kDropBytes plus at most one field.
  EXPECT_LT(stream.queuedBytes(), HostAudioFeed::kDropBytes + 2948);

  // The device's rate correction leaves a few resampled bytes behind; back at
  // the plain rate the device drains the queue to nothing.
  stream.setConsumptionRatio(1.0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (stream.queuedBytes() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(stream.queuedBytes(), 0) << "the dummy device drained the queue";
  feedField();
  // Feeding a drained, playing queue counts one re-prime and queues only this field.
  EXPECT_EQ(feed.reprimes(), 1u);
  EXPECT_FALSE(feed.playing()) << "paused until primed again";
  EXPECT_EQ(stream.queuedBytes(), 2948);
}

TEST_F(HostAudio, MutedFieldsQueueNothing) {
  feedField(true);
  EXPECT_EQ(stream.queuedBytes(), 0);
  EXPECT_EQ(feed.drops(), 0u);
}

TEST_F(HostAudio, SameRateKeepsTheStreamAndAnotherReopensIt) {
  feedField();
  // Reopening at the same rate keeps the queued field. A new rate starts an empty queue. A closed
  // stream reports -1 bytes and a ratio of 1.0.
  ASSERT_TRUE(stream.open(44'100));
  EXPECT_EQ(stream.queuedBytes(), 2948);
  ASSERT_TRUE(stream.open(48'000));
  EXPECT_EQ(stream.rate(), 48'000u);
  EXPECT_EQ(stream.queuedBytes(), 0);
  stream.close();
  EXPECT_EQ(stream.queuedBytes(), -1);
  EXPECT_EQ(stream.consumptionRatio(), 1.0);
}

TEST_F(HostAudio, ClearDropsTheQueueAndKeepsTheStream) {
  feedField();
  feedField();
  ASSERT_EQ(stream.queuedBytes(), 2 * 2948) << "paused until primed, so nothing drains";
  stream.clear();
  EXPECT_EQ(stream.queuedBytes(), 0);
  feedField();
  EXPECT_EQ(stream.queuedBytes(), 2948) << "the stream still takes frames";
  stream.close();
  stream.clear();
  EXPECT_EQ(stream.queuedBytes(), -1) << "a closed stream has nothing to clear";
}

TEST(HostAudioFeedRatio, ConsumesFasterWhenFullerWithinHalfAPercent) {
  struct Case {
    double level;
    double ratio;
  };
  // The cases pin the mapping: 15,876 bytes gives 1.0, twice that or more gives the 1.005 ceiling,
  // half gives 0.9975, and zero or below gives the 0.995 floor.
  const Case cases[] = {{15'876, 1.0},         {31'752, 1.005}, {100'000, 1.005},
                        {7'938, 0.9975},       {0, 0.995},      {-20'000, 0.995}};
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(HostAudioFeed::ratioFor(c.level), c.ratio) << c.level;
}

TEST(HostAudioOutputClaim, OnlyAClaimedShownSessionMayOpen) {
  HostAudioOutput output;
  EXPECT_TRUE(output.claimed());
  EXPECT_TRUE(output.mayOpen(true));
  EXPECT_FALSE(output.mayOpen(false));
  output.setClaimed(false);
  EXPECT_FALSE(output.mayOpen(true));
}

}  // namespace
