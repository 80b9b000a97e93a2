/*
 * Tests the hunk reader, which keeps decoded CHD hunks in slots and queues read-ahead for its
 * worker threads. The fixture builds a disc of one frame per hunk and opens it with libchdr for
 * this thread, while the reader's workers read through an ImageFile. Tests look up hunks, look at
 * slot states through held(), and check each returned frame's header against the hunk's MSF.
 * waitForReadAhead polls until every held slot is ready, so the hits expected after it do not
 * depend on how fast the workers run.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <libchdr/chd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

#include "runtime/psx/cd/bcd.h"
#include "runtime/psx/cd/disc.h"
#include "runtime/psx/cd/hunk_reader.h"
#include "runtime/psx/cd/image_file.h"
#include "tests/runtime/psx/cd/disc_fixture.h"
#include "tests/support/log_capture.h"

namespace {

using psx::cd::HunkReader;
using State = HunkReader::SlotState;

// Enough fill for 240 one-frame hunks; SetUp asserts that the image holds at least this many.
constexpr std::uint32_t kHunks = 240;

// A disc of one frame a hunk, so hunk n holds LBA n; the handle the
// looking-up thread reads through.
class HunkReaderTest : public testing::Test {
 protected:
  void SetUp() override {
    path_ = cd_test::makeDisc(dir_, {.hunkBytes = psx::cd::kFrameBytes},
                              {{"FILL.BIN", cd_test::pattern(kHunks * 2048, 8)}});
    ASSERT_EQ(chd_open(path_.c_str(), CHD_OPEN_READ, nullptr, &chd_), CHDERR_NONE);
    // totalhunks counts every hunk in the image, so it can exceed kHunks; the reader is given this
    // count as the end of the disc.
    hunkCount_ = chd_get_header(chd_)->totalhunks;
    ASSERT_GE(hunkCount_, kHunks);
  }
  void TearDown() override {
    if (chd_) chd_close(chd_);
  }

  // The reader's workers read `image`; this thread reads the image the
  // fixture opened.
  std::unique_ptr<HunkReader> reader(const psx::cd::ImageFile& image) {
    // The reader shares this fixture's chd_ handle for lookups on the calling thread, while its
    // workers decode from `image`.
    return std::make_unique<HunkReader>(chd_, image, psx::cd::kFrameBytes, hunkCount_);
  }
  std::unique_ptr<psx::cd::ImageFile> image(const std::string& path) {
    std::string error;
    auto opened = psx::cd::ImageFile::open(path, error);
    if (!opened) ADD_FAILURE() << error;
    return opened;
  }

  // Once the workers have decoded everything queued.
  static void waitForReadAhead(const HunkReader& reader) {
    // On timeout the loop just returns, and the hit expectations that follow fail instead.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      const auto states = held(reader);
      // held() leaves out empty slots, so a reader holding nothing counts as finished at once.
      if (std::all_of(states.begin(), states.end(), [](const auto& s) { return s.second == State::kReady; })) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // The frame holds the sector of LBA `hunk`: its header says so.
  static void expectHolds(const HunkReader::Lookup& lookup, std::uint32_t hunk) {
    ASSERT_NE(lookup.buffer, nullptr) << "hunk " << hunk;
    // LBA n is frame n + 150: hunk 5 gives frame 155 = 2 * 75 + 5, so minute 0, second 2, frame 5.
    // Bytes 12 to 14 of a raw frame are its header's minute, second and frame.
    const psx::cd::Msf msf = psx::cd::msfOf(hunk + 150);
    EXPECT_EQ(lookup.buffer[12], msf.minute) << "hunk " << hunk;
    EXPECT_EQ(lookup.buffer[13], msf.second) << "hunk " << hunk;
    EXPECT_EQ(lookup.buffer[14], msf.frame) << "hunk " << hunk;
  }

  // Maps each non-empty slot's hunk to its state, ordered by hunk.
  static std::map<std::uint32_t, State> held(const HunkReader& reader) {
    std::map<std::uint32_t, State> states;
    for (const HunkReader::SlotView& slot : reader.slots()) {
      if (slot.state != State::kEmpty) states[slot.hunk] = slot.state;
    }
    return states;
  }

  test_support::TempDir dir_;
  std::string path_;
  chd_file* chd_ = nullptr;
  std::uint32_t hunkCount_ = 0;
};

TEST_F(HunkReaderTest, ReadsTheNextTwelveHunksAhead) {
  const auto opened = image(path_);
  const auto hunks = reader(*opened);
  // The first lookup misses and is decoded on this thread. It queues the twelve hunks after it, 6
  // to 17, and nothing at 18.
  const HunkReader::Lookup first = hunks->hunk(5);
  EXPECT_FALSE(first.hit);
  expectHolds(first, 5);
  const auto states = held(*hunks);
  for (std::uint32_t next = 6; next <= 17; ++next) EXPECT_TRUE(states.count(next)) << next;
  EXPECT_FALSE(states.count(18));

  // Once the workers have caught up, hunk 5 and every queued hunk are answered from slots as hits.
  waitForReadAhead(*hunks);
  const HunkReader::Lookup again = hunks->hunk(5);
  EXPECT_TRUE(again.hit);
  expectHolds(again, 5);
  for (std::uint32_t next = 6; next <= 17; ++next) {
    const HunkReader::Lookup ahead = hunks->hunk(next);
    EXPECT_TRUE(ahead.hit) << next;
    expectHolds(ahead, next);
  }
}

// A file put in the image's place once it is open is not read: the workers
// decode the image that was opened, through its own descriptor.
TEST_F(HunkReaderTest, WorkersReadTheOpenedImageAfterItsPathNamesAnother) {
  const auto opened = image(path_);
  const std::string other = cd_test::makeDisc(dir_, {.hunkBytes = psx::cd::kFrameBytes},
                                              {{"FILL.BIN", cd_test::pattern(kHunks * 2048, 9)}}, "other.chd");
  // Renames a disc with different fill over the path after it was opened. Bytes matching what chd_
  // reads show that the workers kept the original file.
  ASSERT_EQ(std::rename(other.c_str(), path_.c_str()), 0);
  const auto hunks = reader(*opened);
  hunks->hunk(5);
  waitForReadAhead(*hunks);
  std::vector<std::uint8_t> expected(psx::cd::kFrameBytes);
  for (std::uint32_t next = 6; next <= 17; ++next) {
    const HunkReader::Lookup ahead = hunks->hunk(next);
    ASSERT_NE(ahead.buffer, nullptr) << next;
    EXPECT_TRUE(ahead.hit) << next;
    ASSERT_EQ(chd_read(chd_, next, expected.data()), CHDERR_NONE);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), ahead.buffer)) << "hunk " << next;
  }
}

TEST_F(HunkReaderTest, StopsReadingAheadAtTheLastHunk) {
  const auto opened = image(path_);
  const auto hunks = reader(*opened);
  // A lookup three from the end can queue only the last two hunks, so three slots are held in all.
  expectHolds(hunks->hunk(hunkCount_ - 3), hunkCount_ - 3);
  const auto states = held(*hunks);
  EXPECT_EQ(states.size(), 3u);
  EXPECT_TRUE(states.count(hunkCount_ - 1));
}

// Without workers nothing moves behind the test's back: the eviction order
// is exact.
TEST_F(HunkReaderTest, EvictsTheLeastRecentlyUsedWhenNoWorkerCanOpenTheImage) {
  test_support::LogCapture log;
  const std::string garbage = dir_.file("garbage.chd");
  // 100000 bytes that are not a CHD: every worker fails to open them and logs one warning, so
  // queued hunks are never decoded behind the test's back.
  test_support::writeText(garbage, cd_test::pattern(100'000, 6));
  const auto notChd = image(garbage);
  auto hunks = reader(*notChd);
  const HunkReader::Lookup first = hunks->hunk(0);
  expectHolds(first, 0);
  // Hunk 1 was queued by the first lookup, but with no working workers it is still queued, so this
  // lookup decodes it here and reports a miss.
  const HunkReader::Lookup queued = hunks->hunk(1);
  EXPECT_FALSE(queued.hit) << "still queued: this thread decodes it";
  expectHolds(queued, 1);
  expectHolds(hunks->hunk(100), 100);
  expectHolds(hunks->hunk(200), 200);
  const auto states = held(*hunks);
  EXPECT_EQ(states.size(), HunkReader::kSlots);
  // The lookups at 0, 1, 100 and 200, each queuing twelve ahead, touch more hunks than there are
  // slots; the least recently used, 0 to 7, are expected gone.
  for (std::uint32_t gone = 0; gone <= 7; ++gone) EXPECT_FALSE(states.count(gone)) << gone;
  for (std::uint32_t kept : {8u, 13u, 100u, 112u, 200u, 212u}) EXPECT_TRUE(states.count(kept)) << kept;
  // Hunk 200 was decoded by this thread's lookup, while 13 was only queued.
  EXPECT_EQ(states.at(200), State::kReady);
  EXPECT_EQ(states.at(13), State::kQueued);

  // Destroying the reader joins its workers, so every warning is logged before the scan.
  hunks.reset();  // the workers have all given up once they are joined
  std::vector<std::string> warnings;
  for (const std::string& line : log.bodies()) {
    if (line.find("cannot open") != std::string::npos) warnings.push_back(line);
  }
  EXPECT_EQ(warnings.size(), HunkReader::kWorkers);
  EXPECT_EQ(warnings.front().rfind("[disc:warn] hunk worker ", 0), 0u) << warnings.front();
}

TEST_F(HunkReaderTest, SequentialAndRandomLookupsGetTheirOwnHunks) {
  const auto opened = image(path_);
  const auto hunks = reader(*opened);
  for (int pass = 0; pass < 2; ++pass) {
    for (std::uint32_t hunk = 0; hunk < kHunks; ++hunk) expectHolds(hunks->hunk(hunk), hunk);
  }
  // A fixed seed makes the random lookups the same on every run.
  std::mt19937 random(27);
  std::uniform_int_distribution<std::uint32_t> pick(0, kHunks - 1);
  for (int i = 0; i < 3000; ++i) {
    const std::uint32_t hunk = pick(random);
    expectHolds(hunks->hunk(hunk), hunk);
  }
}

TEST_F(HunkReaderTest, DiscCountsEveryLookupAsAHitOrAFill) {
  psx::cd::Disc disc;
  ASSERT_TRUE(disc.openImage(path_));
  std::uint8_t data[2048];
  for (std::int32_t lba = 0; lba < static_cast<std::int32_t>(kHunks); ++lba) ASSERT_TRUE(disc.readSector(lba, data));
  const psx::cd::DiscReadStats& stats = disc.stats();
  EXPECT_EQ(stats.lookups, kHunks);
  EXPECT_EQ(stats.hits + stats.fills, stats.lookups);
  EXPECT_GT(stats.hits, 0u) << "reading ahead answers some sequential reads";
  // The total wait over all fills is at least the longest single fill.
  EXPECT_GE(stats.fillWaitNs, stats.worstFillNs);
}

}  // namespace
