/*
 * Checks the WAV writer and the capture built on it against real files in temporary directories.
 * WavWriter writes a 44-byte header at once, appends interleaved 16-bit stereo frames, patches the
 * RIFF and data sizes on syncSizes and on close, and stops after a failed write. WavCapture opens
 * a writer, making its folder first, adds fields of frames, syncs about once a second and stops at
 * a byte limit. Failed writes come from a file size limit set on the process, and the log is read
 * through LogCapture.
 */
#include "runtime/psx/audio/wav_writer.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "runtime/psx/audio/wav_capture.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

using psx::audio::WavCapture;
using psx::audio::WavWriter;

// Reads the whole file; a file that cannot be opened gives no bytes.
std::vector<std::uint8_t> fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
std::uint32_t le32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  std::uint32_t value = 0;
  // Copies four bytes in host order, which matches the file's little-endian fields on a
  // little-endian host.
  std::memcpy(&value, bytes.data() + at, 4);
  return value;
}
// The two size fields: RIFF (data + 36) and data.
std::pair<std::uint32_t, std::uint32_t> sizes(const std::string& path) {
  const auto bytes = fileBytes(path);
  // A file shorter than the 44-byte header gives ~0u for both, which no expected pair uses.
  if (bytes.size() < 44) return {~0u, ~0u};
  // Bytes 4 and 40 hold the RIFF size and the data size.
  return {le32(bytes, 4), le32(bytes, 40)};
}

std::vector<std::int16_t> frames(std::uint32_t count) {
  std::vector<std::int16_t> samples(2 * count);
  // Two samples for each frame, sample i being i * 31 cast to int16_t.
  for (std::uint32_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>(i * 31);
  return samples;
}

int countContaining(const test_support::LogCapture& log, const std::string& text) {
  int n = 0;
  // Counts bodies, not occurrences: a body holding the text twice counts once.
  for (const std::string& body : log.bodies()) n += body.find(text) != std::string::npos ? 1 : 0;
  return n;
}

TEST(WavWriter, HeaderDescribesTheFormatAndThenTheSyncedBytes) {
  const test_support::TempDir dir;
  const std::string path = dir.file("a.wav");
  {
    WavWriter wav(path, 44'100);
    ASSERT_TRUE(wav.isOpen());
    const auto bytes = fileBytes(path);
    ASSERT_EQ(bytes.size(), 44u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
    EXPECT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(std::string(bytes.begin() + 36, bytes.begin() + 40), "data");
    EXPECT_EQ(le32(bytes, 16), 16u);
    // Format tag 1 in the low 16 bits, channel count 2 in the high.
    EXPECT_EQ(le32(bytes, 20), 1u | 2u << 16) << "PCM, two channels";
    EXPECT_EQ(le32(bytes, 24), 44'100u);
    // Byte rate: 44,100 frames × 4 bytes = 176,400.
    EXPECT_EQ(le32(bytes, 28), 176'400u);
    EXPECT_EQ(le32(bytes, 32), 4u | 16u << 16) << "4 bytes a frame, 16 bits a sample";
    EXPECT_EQ(sizes(path), std::make_pair(0u, 0u)) << "0 until the first sync";

    ASSERT_TRUE(wav.append(frames(737).data(), 737));
    EXPECT_EQ(sizes(path), std::make_pair(0u, 0u));
    // 737 frames × 4 bytes = 2,948 data bytes; the RIFF size adds 36 for the rest of the header,
    // giving 2,984.
    ASSERT_TRUE(wav.syncSizes());
    EXPECT_EQ(sizes(path), std::make_pair(2984u, 2948u));
    // Killed here, the file would hold a valid header for these bytes.
    ASSERT_TRUE(wav.append(frames(10).data(), 10));
    // Appends after a sync leave the header at its last synced sizes.
    EXPECT_EQ(sizes(path), std::make_pair(2984u, 2948u));
  }
  // Ten more frames add 40 bytes: 2,988 data, 3,024 RIFF.
  EXPECT_EQ(sizes(path), std::make_pair(3024u, 2988u)) << "the close patches the rest";
  EXPECT_EQ(fileBytes(path).size(), 44u + 2988u);
}

TEST(WavWriter, ClosedWithoutFramesLeavesAnEmptyPlayableFile) {
  const test_support::TempDir dir;
  const std::string path = dir.file("empty.wav");
  { WavWriter wav(path, 44'100); }
  EXPECT_EQ(fileBytes(path).size(), 44u);
  // Closing without frames still patches the RIFF size to 36, the header past its first 8 bytes.
  EXPECT_EQ(sizes(path), std::make_pair(36u, 0u));
}

TEST(WavWriter, UnstartableFileIsSaidOnceWithItsReasonAndEveryCallDoesNothing) {
  const test_support::TempDir dir;
  struct Case {
    std::string path;
    std::string said;
  };
  // A directory and /dev/full are both refused as not regular files before anything is written,
  // and each gives exactly one error line.
  const Case cases[] = {
      {dir.path(), "cannot start " + dir.path() + ": will not replace " + dir.path() + ": it is not a regular file"},
      {"/dev/full", "cannot start /dev/full: will not replace /dev/full: it is not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    test_support::LogCapture log;
    {
      WavWriter wav(c.path, 44'100);
      EXPECT_FALSE(wav.isOpen());
      // Every call on the unopened writer returns false.
      EXPECT_FALSE(wav.append(frames(4).data(), 4));
      EXPECT_FALSE(wav.syncSizes());
    }
    EXPECT_EQ(log.bodies(), std::vector<std::string>{"[wav:error] " + c.said});
  }
}

// Where the folder can be made the capture goes there; where it cannot, the
// system's reason is said and nothing claims a capture.
TEST(WavCapture, MakesItsFolderOrSaysWhyWithoutClaimingACapture) {
  const test_support::TempDir dir;
  {
    test_support::LogCapture log;
    WavCapture capture;
    capture.open(dir.file("new/folder/cap.wav"), 44'100);
    EXPECT_TRUE(capture.isOpen());
    // Missing parent folders are made, and the start is logged once.
    EXPECT_EQ(countContaining(log, "capturing SPU output -> " + dir.file("new/folder/cap.wav")), 1);
  }
  EXPECT_EQ(fileBytes(dir.file("new/folder/cap.wav")).size(), 44u);
  // A plain file where a folder is needed makes the folder step fail with the system's reason.
  std::ofstream(dir.file("plain")) << "a file, not a folder";
  test_support::LogCapture log;
  WavCapture capture;
  capture.open(dir.file("plain/cap.wav"), 44'100);
  EXPECT_FALSE(capture.isOpen());
  EXPECT_EQ(countContaining(log, "capturing"), 0);
  EXPECT_EQ(countContaining(log, "cannot start " + dir.file("plain/cap.wav") + ": could not create the directory " +
                                     dir.file("plain") + ": Not a directory"),
            1);
}

// A disk that fills up part way: a file size limit makes the kernel refuse
// writes past it, as a full disk does.
class FileSizeLimit {
 public:
  // Ignores SIGXFSZ first, so a write past the limit fails with an error instead of the signal
  // ending the test process.
  explicit FileSizeLimit(rlim_t bytes) {
    previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit limit = previous_;
    // Only the soft limit drops, so the destructor can put previous_ back.
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    // Restores the limit before the handler, the reverse of the constructor.
    setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previousHandler_);
  }

 private:
  rlimit previous_{};
  void (*previousHandler_)(int) = nullptr;
};

TEST(WavWriter, WriteFailureIsSaidStopsTheCaptureAndCountsOnlyWrittenBytes) {
  const test_support::TempDir dir;
  const std::string path = dir.file("full.wav");
  test_support::LogCapture log;
  {
    // Room for the header and 4,000 data bytes: the first 2,948 fit, the second append only 1,052.
    const FileSizeLimit limit(44 + 4000);
    WavWriter wav(path, 44'100);
    ASSERT_TRUE(wav.isOpen());
    EXPECT_TRUE(wav.append(frames(737).data(), 737));
    EXPECT_FALSE(wav.append(frames(737).data(), 737)) << "only 1,052 of 2,948 bytes fit";
    EXPECT_FALSE(wav.isOpen()) << "the capture stopped";
    EXPECT_FALSE(wav.append(frames(737).data(), 737));
    // dataBytes counts the partial write, so the header describes the bytes really in the file:
    // 4,000 data, 4,036 RIFF, 4,044 in all.
    EXPECT_EQ(wav.dataBytes(), 4000u);
  }
  EXPECT_EQ(sizes(path), std::make_pair(4036u, 4000u)) << "the header counts what reached the file";
  EXPECT_EQ(fileBytes(path).size(), 4044u);
  EXPECT_EQ(countContaining(log, "[wav:error] write to " + path + " failed after 4000 PCM bytes"), 1);
}

TEST(WavCapture, StopsAtItsLimitSaysSoOnceAndDescribesEveryWrittenByte) {
  const test_support::TempDir dir;
  const std::string path = dir.file("cap.wav");
  test_support::LogCapture log;
  // A limit of 9,999 bytes: three fields make 8,844, under it; the fourth makes 11,792 and is
  // kept, and the later six are dropped.
  WavCapture capture(10'000 - 1);
  capture.open(path, 44'100);
  ASSERT_TRUE(capture.isOpen());
  const auto field = frames(737);
  for (int i = 0; i < 10; ++i) capture.add(field.data(), 737);
  EXPECT_EQ(capture.writer()->dataBytes(), 4u * 2948) << "appends stop once past the limit";
  EXPECT_EQ(sizes(path), std::make_pair(4u * 2948 + 36, 4u * 2948)) << "patched when the limit was reached";
  // Reaching the limit is logged once however many adds follow.
  EXPECT_EQ(countContaining(log, "reached its"), 1);
  capture.close();
  EXPECT_EQ(fileBytes(path).size(), 44u + 4 * 2948);
}

TEST(WavCapture, SyncsAboutOnceASecond) {
  const test_support::TempDir dir;
  const std::string path = dir.file("sync.wav");
  WavCapture capture;
  capture.open(path, 44'100);
  const auto field = frames(737);
  std::uint32_t synced = 0;
  for (int i = 0; i < 200; ++i) {
    capture.add(field.data(), 737);
    // The data size in the header changes only when the capture syncs.
    const std::uint32_t now = sizes(path).second;
    if (now != synced) {
      // Each sync jumps by more than kSyncBytes and by at most one field (2,948 bytes) more, since
      // syncs fall on whole adds.
      EXPECT_GT(now - synced, WavCapture::kSyncBytes);
      EXPECT_LE(now - synced, WavCapture::kSyncBytes + 2948);
      synced = now;
    }
  }
  // At least one sync must have happened within 200 fields.
  EXPECT_GT(synced, 0u);
}

TEST(WavCapture, WriteFailureEndsTheCapture) {
  const test_support::TempDir dir;
  const std::string path = dir.file("fail.wav");
  WavCapture capture;
  // Room for one field and 100 bytes of the next.
  const FileSizeLimit limit(44 + 2948 + 100);
  capture.open(path, 44'100);
  const auto field = frames(737);
  capture.add(field.data(), 737);
  EXPECT_TRUE(capture.isOpen());
  capture.add(field.data(), 737);
  EXPECT_FALSE(capture.isOpen());
  // The partial second write is counted: 2,948 + 100 = 3,048.
  EXPECT_EQ(sizes(path).second, 3048u);
}

}  // namespace
