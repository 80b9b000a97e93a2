/*
 * Builds a small disc image once per suite and checks how the guest's loader and stream read
 * routines at kLoader and kStream fill memory from it and fill the read-queue words. Its only
 * file, WAD.WAD, spans kSectors sectors. SetUp opens the image, finds the archive's first sector
 * and places recorders on the position, completion and retry-step routines so their calls can be
 * counted. It also fills the queue words with 0xEEEEEEEE, so any word a read leaves alone keeps
 * that value. Each test then calls a read routine with (archive base sector, destination, length,
 * byte offset) and checks the return value, the queue words, the recorded calls, the copied bytes
 * and the log.
 */
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "runtime/psx/cd/disc.h"
#include "runtime/psx/cpu/execution_control.h"
#include "tests/support/disc_image.h"
#include "tests/support/log_capture.h"
#include "tests/support/native_harness.h"
#include "tests/support/temp_dir.h"
#include "tests/titles/zolte1/core/natives_machine.h"

namespace {

using test_support::peek32;
using test_support::poke32;
using natives_test::Machine;

// Only the first two are called directly. The last three get recorders in SetUp, so tests read
// their calls through m.calls.
constexpr std::uint32_t kLoader = 0x80016500;
constexpr std::uint32_t kStream = 0x80016698;
constexpr std::uint32_t kRetryStep = 0x800163E4;
constexpr std::uint32_t kPositionRoutine = 0x80064094;
constexpr std::uint32_t kCompletion = 0x80016490;

// kPosition is only checked as the second argument passed to the position routine. The other five
// words are the queue that queueWords reads back.
constexpr std::uint32_t kPosition = 0x80076B98;
constexpr std::uint32_t kSectorCount = 0x80076B94;
constexpr std::uint32_t kDestination = 0x80076B9C;
constexpr std::uint32_t kGate = 0x80076BB8;
constexpr std::uint32_t kRetryCount = 0x8007588C;
constexpr std::uint32_t kToken = 0x800756E0;
// Stored at call stack + 16, the caller's fifth argument slot. The stream case expects it copied
// into the token word, while the loader cases expect zero there.
constexpr std::uint32_t kCallerToken = 0xCAFE;
constexpr std::uint32_t kSectors = 8;
constexpr std::uint32_t kSectorBytes = 2048;

// The archive's sector s holds the byte s + 1 throughout.
class CdQueueTest : public testing::Test {
 protected:
  // A failed build is reported with ADD_FAILURE and leaves built_ false, so each test then stops
  // at the ASSERT_TRUE in SetUp instead of running against a missing image.
  static void SetUpTestSuite() {
    dir_ = std::make_unique<test_support::TempDir>();
    std::string archive(kSectors * kSectorBytes, '\0');
    // The byte value is the sector index plus one: byte 2047 holds 1, byte 2048 holds 2 and byte
    // 6143 holds 3.
    for (std::size_t i = 0; i < archive.size(); ++i) archive[i] = static_cast<char>(i / kSectorBytes + 1);
    test_support::writeTree(dir_->file("tree"), {{"WAD.WAD", archive}});
    std::string error;
    built_ = test_support::buildDisc({.tree = dir_->file("tree")}, dir_->file("disc.chd"), error);
    if (!built_) ADD_FAILURE() << error;
  }
  static void TearDownTestSuite() { dir_.reset(); }

  void SetUp() override {
    ASSERT_TRUE(built_);
    ASSERT_TRUE(m.game.disc().openImage(dir_->file("disc.chd")));
    const auto file = m.game.disc().findFile("WAD.WAD");
    ASSERT_TRUE(file);
    // Both read routines get this base, and the expected position call is base plus offset / 2048.
    base = static_cast<std::uint32_t>(file->lba);
    for (const std::uint32_t routine : {kPositionRoutine, kCompletion, kRetryStep}) m.placeRecorder(routine);
    poke32(m.core, test_support::kCallStack + 16, kCallerToken);
    for (const std::uint32_t word : {kSectorCount, kDestination, kGate, kRetryCount, kToken}) {
      poke32(m.core, word, 0xEEEEEEEE);
    }
  }

  // The order matches Case::queue: count, destination, gate, retries, token.
  std::vector<std::uint32_t> queueWords() {
    std::vector<std::uint32_t> words;
    for (const std::uint32_t word : {kSectorCount, kDestination, kGate, kRetryCount, kToken}) {
      words.push_back(peek32(m.core, word));
    }
    return words;
  }

  static std::unique_ptr<test_support::TempDir> dir_;
  static bool built_;
  Machine m;
  std::uint32_t base = 0;
};

std::unique_ptr<test_support::TempDir> CdQueueTest::dir_;
bool CdQueueTest::built_ = false;

TEST_F(CdQueueTest, QueuesAWholeReadAsTheLibraryWouldHaveStartedIt) {
  struct Case {
    const char* name;
    std::uint32_t routine;
    std::uint32_t destination, length, offset;
    std::uint32_t v0;
    std::vector<std::uint32_t> queue;  // count, destination, gate, retries, token
  };
  // In the stream case, 4096 bytes at offset 6144 span two sectors starting at base + 3. The
  // destination then holds 4 and, 2048 bytes on, 5. The one-byte loader read still counts as one
  // sector and the empty read as zero.
  const Case cases[] = {
      {"loader of one byte", kLoader, 0x80040000, 1, 0, 2, {1, 0x80040000, 0, 0, 0}},
      {"stream of two sectors", kStream, 0x80050000, 4096, 6144, 1, {2, 0x80050000, 1, 0, kCallerToken}},
      {"loader of nothing", kLoader, 0x80060000, 0, 2048, 2, {0, 0x80060000, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one Machine, whose recorder log grows across them, so each case compares
    // against the count it started with.
    const std::uint32_t positionsBefore = static_cast<std::uint32_t>(m.calls(kPositionRoutine).size());
    // The sentinel sits just past the read's end, so a one-byte read that wrote a whole sector
    // would be caught at the check below.
    poke32(m.core, c.destination + c.length, 0xEEEEEEEE);
    m.callSeeded(c.routine, {base, c.destination, c.length, c.offset});
    EXPECT_EQ(m.core.gpr[2], c.v0);
    EXPECT_EQ(queueWords(), c.queue);
    const auto positions = m.calls(kPositionRoutine);
    ASSERT_EQ(positions.size(), positionsBefore + 1);
    EXPECT_EQ(positions.back().a0, base + c.offset / kSectorBytes);
    EXPECT_EQ(positions.back().a1, kPosition);
    // Stepping by 1024 samples two bytes per sector. With a zero length nothing is checked here,
    // and with length 1 only byte 0 is.
    for (std::uint32_t i = 0; i < c.length; i += kSectorBytes / 2) {
      EXPECT_EQ(test_support::peek8(m.core, c.destination + i), (c.offset + i) / kSectorBytes + 1) << i;
    }
    EXPECT_EQ(test_support::peek8(m.core, c.destination + c.length), 0xEE) << "the byte past the read";
  }
}

// A stream read completes at once, and the guest hears of it on the next
// retry step, exactly once; a loader read leaves nothing to deliver.
TEST_F(CdQueueTest, DeliversAStreamCompletionOnTheNextRetryStepOnce) {
  // A loader read leaves nothing for the retry step to deliver, so one recorded retry step and no
  // completion follow.
  m.callSeeded(kLoader, {base, 0x80040000, 16, 0});
  m.callSeeded(kRetryStep, {});
  EXPECT_EQ(m.calls(kRetryStep).size(), 1u);
  EXPECT_TRUE(m.calls(kCompletion).empty());

  m.callSeeded(kStream, {base, 0x80040000, 16, 0});
  m.callSeeded(kRetryStep, {});
  m.callSeeded(kRetryStep, {});
  // The recorder count is cumulative: one from the loader half plus two here.
  EXPECT_EQ(m.calls(kRetryStep).size(), 3u) << "the guest step runs every time";
  const auto completions = m.calls(kCompletion);
  ASSERT_EQ(completions.size(), 1u);
  EXPECT_EQ(completions[0].a0, 2u);
}

// A cut-short image cannot give the archive's sectors: the loader says so to
// the guest, which keeps its queue, its memory and its run.
TEST_F(CdQueueTest, ReportsAnUnreadableSectorToTheGuest) {
  const std::string cut = dir_->file("cut.chd");
  std::filesystem::copy_file(dir_->file("disc.chd"), cut, std::filesystem::copy_options::overwrite_existing);
  // Halving the file leaves the archive's sectors unreadable.
  std::filesystem::resize_file(cut, std::filesystem::file_size(cut) / 2);
  // The result of the open is discarded. The test only checks what the loader does afterwards.
  static_cast<void>(m.game.disc().openImage(cut));
  const std::uint32_t length = kSectors * kSectorBytes;

  // This RAM snapshot is compared after the call to show that the failed read wrote nothing.
  const std::vector<std::uint8_t> ram(m.core.ram.begin(), m.core.ram.end());
  test_support::LogCapture log;
  m.callSeeded(kLoader, {base, 0x80040000, length, 0});
  // A failed loader returns 0 where a successful one returns 2.
  EXPECT_EQ(m.core.gpr[2], 0u);
  EXPECT_TRUE(m.calls(kPositionRoutine).empty());
  // No pending execution-control request means the guest's run goes on.
  EXPECT_FALSE(m.core.executionControl().pending().has_value());
  EXPECT_TRUE(std::equal(ram.begin(), ram.end(), m.core.ram.begin()));
  const auto bodies = log.bodies();
  // The read is expected to log a line tagged "[cdq" that reports three failed attempts. On
  // failure every captured line is printed.
  EXPECT_TRUE(std::any_of(bodies.begin(), bodies.end(), [](const std::string& line) {
    return line.find("[cdq") != std::string::npos && line.find("unreadable after 3 attempts") != std::string::npos;
  })) << fmt::format("{}", fmt::join(bodies, "\n"));
}

}  // namespace
