/*
 * Checks the phase-keyed pad recording format from both sides. PadRecording groups appended frames
 * into segments, one per phase key, each holding runs of equal masks; it encodes them behind a
 * 48-byte header and decodes files back, or refuses them with a stated reason. Image builds the
 * expected files record by record. The writer tests compare the file on disk with
 * recording.encode() after each frame, handing the writer the PadAppend outcome the in-memory
 * recording returned for that frame. A mutation loop feeds near-valid files to the decoder and
 * checks that whatever it accepts round-trips.
 */
#include "runtime/psx/input/pad_recording.h"

#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "runtime/psx/input/pad_recording_writer.h"
#include "runtime/psx/platform/blob.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace psx::input {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t kA = 0xBFFF;  // CROSS
constexpr std::uint16_t kB = 0xFFF7;  // START
constexpr std::uint16_t kNone = 0xFFFF;

// A file image assembled record by record, independent of the encoder.
class Image {
 public:
  // The header is 8 magic bytes, a 32-bit version, a 32-bit kind and 32 digest bytes, 48 bytes in
  // all, so the first record always starts at byte 48. A wrong version or kind can be passed in to
  // build files the decoder must refuse.
  explicit Image(std::uint32_t kind = CardIdentity::kUnknown, std::uint32_t version = PadRecording::kVersion,
                 std::uint8_t digestByte = 0) {
    for (const char c : std::string_view("PSXPADPH")) out_.u8(static_cast<std::uint8_t>(c));
    out_.u32(version);
    out_.u32(kind);
    for (int i = 0; i < 32; ++i) out_.u8(digestByte);
  }
  // A phase record is 9 bytes: the tag 'P' and a 64-bit key.
  Image& phase(std::uint64_t key) {
    out_.u8('P');
    out_.u64(key);
    return *this;
  }
  // A run record is 7 bytes: the tag 'R', a 16-bit mask and a 32-bit frame count, so a header, one
  // phase and one run end at 48 + 9 + 7 = 64.
  Image& run(std::uint16_t mask, std::uint32_t frames) {
    out_.u8('R');
    out_.u16(mask);
    out_.u32(frames);
    return *this;
  }
  // Emits a byte with no structure, used to place an unknown tag or a lone zero where a record
  // should start.
  Image& raw(std::uint8_t byte) {
    out_.u8(byte);
    return *this;
  }
  Bytes bytes() { return out_.take(); }

 private:
  psx::platform::BlobWriter out_;
};

// Goes through the text reader and copies each character into a byte, so a file on disk can be
// compared directly with an encoding.
Bytes readFile(const std::string& path) {
  const std::string text = test_support::readText(path);
  return Bytes(text.begin(), text.end());
}

// The 64 hex digits of a digest whose 32 bytes are all `fill`.
std::string digestDigits(std::uint8_t fill) {
  std::string digits;
  for (int i = 0; i < 32; ++i) digits += fmt::format("{:02x}", fill);
  return digits;
}

CardIdentity sha256Card(std::uint8_t fill) {
  CardIdentity card{CardIdentity::kSha256, {}};
  card.digest.fill(fill);
  return card;
}

// A frame with the same phase and mask as the last one extends its run, the same phase with a new
// mask opens a run, and a new phase opens a segment. kUnkeyedPhase still gets its own segment, and
// is written as an ordinary phase record with that key.
TEST(PadRecording, AppendGroupsFramesIntoSegmentsAndRuns) {
  PadRecording recording;
  const struct {
    PadFrame frame;
    PadAppend how;
  } steps[] = {{{1, kA}, PadAppend::kNewSegment},
               {{1, kA}, PadAppend::kExtendedRun},
               {{1, kB}, PadAppend::kNewRun},
               {{2, kA}, PadAppend::kNewSegment},
               {{kUnkeyedPhase, kA}, PadAppend::kNewSegment}};
  for (const auto& step : steps) EXPECT_EQ(recording.append(step.frame), step.how);
  // Three segments: phase 1 with runs A×2 and B×1, phase 2 with A×1, and the unkeyed one with A×1,
  // five frames in all.
  ASSERT_EQ(recording.segments().size(), 3u);
  EXPECT_EQ(recording.segments()[0].runs, (std::vector<PadRun>{{kA, 2}, {kB, 1}}));
  EXPECT_EQ(recording.segments()[1].runs, (std::vector<PadRun>{{kA, 1}}));
  EXPECT_EQ(recording.totalFrames(), 5u);
  EXPECT_TRUE(recording.keyed());
  // 'P', 'R'(A,2), 'R'(B,1), 'P', 'R'(A,1), 'P' unkeyed, 'R'(A,1)
  EXPECT_EQ(recording.encode(),
            Image().phase(1).run(kA, 2).run(kB, 1).phase(2).run(kA, 1).phase(kUnkeyedPhase).run(kA, 1).bytes());
}

// inputFramesFrom(i) counts the frames from position i on whose mask is not kNone. From 0 that is
// A, A and B, so 3; from 2 through 5 only B is left, so 1. Positions past the segment's six frames
// answer kNone and 0.
TEST(PadSegment, AnswersMasksAndInputFramesByPosition) {
  const PadSegment segment{7, {{kA, 2}, {kNone, 3}, {kB, 1}}};
  EXPECT_EQ(segment.frames(), 6u);
  const std::uint16_t masks[] = {kA, kA, kNone, kNone, kNone, kB, kNone, kNone};
  const std::uint64_t input[] = {3, 2, 1, 1, 1, 1, 0, 0};
  for (std::uint64_t i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(segment.maskAt(i), masks[i]);
    EXPECT_EQ(segment.inputFramesFrom(i), input[i]);
  }
}

// The limit cuts the encoding after that many frames, even in the middle of a run: a limit of 1
// writes the three-frame A run as A×1. A limit of 0, or one past the total of five, writes
// everything.
TEST(PadRecording, EncodesTheFirstFramesUpToALimit) {
  PadRecording recording(sha256Card(0xAB));
  for (int i = 0; i < 3; ++i) recording.append({5, kA});
  recording.append({5, kB});
  recording.append({6, kB});
  // Version 1 and the 0xAB digest come from the sha256 card the recording was built with.
  auto header = [] { return Image(CardIdentity::kSha256, 1, 0xAB); };
  const struct {
    std::uint64_t limit;
    Bytes bytes;
  } cases[] = {
      {1, header().phase(5).run(kA, 1).bytes()},
      {3, header().phase(5).run(kA, 3).bytes()},
      {4, header().phase(5).run(kA, 3).run(kB, 1).bytes()},
      {5, header().phase(5).run(kA, 3).run(kB, 1).phase(6).run(kB, 1).bytes()},
      {0, header().phase(5).run(kA, 3).run(kB, 1).phase(6).run(kB, 1).bytes()},
      {99, header().phase(5).run(kA, 3).run(kB, 1).phase(6).run(kB, 1).bytes()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    EXPECT_EQ(recording.encode(c.limit), c.bytes);
  }
}

// The card's digest is filled with 0x55, yet the expected header carries 32 zero bytes, because
// only a sha256 card's digest is written.
TEST(PadRecording, WritesTheDigestOnlyForASha256Card) {
  CardIdentity noImage{CardIdentity::kNoImage, {}};
  noImage.digest.fill(0x55);
  PadRecording recording(noImage);
  recording.append({1, kA});
  EXPECT_EQ(recording.encode(), Image(CardIdentity::kNoImage).phase(1).run(kA, 1).bytes());
}

// The round trip covers an unkeyed first segment, a phase key of 0, a full 64-bit key and a frame
// with nothing pressed.
TEST(PadRecording, DecodesWhatItEncodes) {
  PadRecording recording(sha256Card(0x3C));
  const PadFrame frames[] = {{kUnkeyedPhase, kNone}, {kUnkeyedPhase, kA}, {0, kA}, {0x1234'5678'9ABC'DEF0, kB}};
  for (const PadFrame& frame : frames) recording.append(frame);
  const DecodedPadRecording decoded = PadRecording::decode(recording.encode());
  ASSERT_TRUE(decoded.recording) << decoded.error;
  EXPECT_EQ(*decoded.recording, recording);
  EXPECT_EQ(decoded.recording->card().describe(), "sha256 " + digestDigits(0x3C));
  EXPECT_EQ(decoded.recording->segments().front().phase, kUnkeyedPhase);
}

// Two adjacent runs with the same mask are accepted and kept as two runs, not merged into one, so
// their frame counts still add up to 5.
TEST(PadRecording, AcceptsAdjacentRunsWithTheSameMask) {
  const DecodedPadRecording decoded = PadRecording::decode(Image().phase(1).run(kA, 2).run(kA, 3).bytes());
  ASSERT_TRUE(decoded.recording) << decoded.error;
  EXPECT_EQ(decoded.recording->totalFrames(), 5u);
  EXPECT_EQ(decoded.recording->segments()[0].runs.size(), 2u);
}

TEST(PadRecording, RefusesMalformedFilesWithTheirReason) {
  const std::string noMagic =
      "not a phase-keyed pad recording: the file does not start with the PSXPADPH magic. A pre-v1 raw recording (one "
      "uint16 per frame from boot) carries no phase keys and no card identity, so it is refused rather than replayed "
      "blind; convert it into one explicitly unkeyed, absolute segment or re-record it";
  // Bytes with no magic at the start, like the pre-v1 mask stream the message describes, get the
  // same refusal as an empty file.
  Bytes raw = {0xFF, 0xBF, 0xFF, 0xBF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  Bytes truncatedHeader = Image().bytes();
  // One byte short of the 48-byte header, so the magic matches but the header cannot be read.
  truncatedHeader.resize(47);
  Bytes shortRun = Image().phase(1).run(kA, 1).bytes();
  // Drops the last byte of the run's frame count. The run starts at 48 + 9 = 57, which is the
  // offset the error names.
  shortRun.pop_back();
  Bytes shortPhase = Image().phase(1).run(kA, 1).phase(2).bytes();
  // Cuts the second phase record, which starts at 48 + 9 + 7 = 64, one byte short of its key.
  shortPhase.pop_back();
  const struct {
    const char* name;
    Bytes bytes;
    std::string error;
  } cases[] = {
      {"empty", {}, noMagic},
      {"short magic", {'P', 'S', 'X'}, noMagic},
      {"raw masks", raw, noMagic},
      {"truncated header", truncatedHeader, "truncated header: 47 of 48 bytes"},
      {"version 2", Image(0, 2).phase(1).run(kA, 1).bytes(),
       "pad recording format version 2 is not supported; this build reads version 1"},
      {"version 0", Image(0, 0).bytes(), "pad recording format version 0 is not supported; this build reads version 1"},
      {"kind 3", Image(3).phase(1).run(kA, 1).bytes(), "unknown card identity kind 3 in the header"},
      {"kind 0x100", Image(0x100).phase(1).run(kA, 1).bytes(), "unknown card identity kind 256 in the header"},
      {"header only", Image().bytes(), "the recording holds no frames (or ends on a phase with none)"},
      {"phase without runs", Image().phase(1).bytes(), "the recording holds no frames (or ends on a phase with none)"},
      {"ends on an empty phase", Image().phase(1).run(kA, 1).phase(2).bytes(),
       "the recording holds no frames (or ends on a phase with none)"},
      {"truncated run", shortRun, "truncated run record at byte 57"},
      {"run first", Image().run(kA, 1).bytes(), "run record at byte 48 precedes any phase record"},
      {"zero-length run", Image().phase(1).run(kA, 1).run(kB, 0).bytes(), "zero-length run record at byte 64"},
      {"truncated phase", shortPhase, "truncated phase record at byte 64"},
      {"empty phase in the middle", Image().phase(1).phase(2).run(kA, 1).bytes(),
       "phase record at byte 57 follows a phase that holds no frames"},
      {"unknown tag", Image().phase(1).run(kA, 1).raw('Q').bytes(), "unknown record tag 0x51 at byte 64"},
      {"zero tag", Image().raw(0).bytes(), "unknown record tag 0x00 at byte 48"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const DecodedPadRecording decoded = PadRecording::decode(c.bytes);
    EXPECT_FALSE(decoded.recording);
    EXPECT_EQ(decoded.error, c.error);
  }
}

TEST(CardIdentity, DescribesEachKind) {
  const struct {
    CardIdentity card;
    std::string text;
  } cases[] = {
      {{CardIdentity::kUnknown, {}}, "unknown"},
      {{CardIdentity::kNoImage, {}}, "no card image"},
      {sha256Card(0x0F), "sha256 " + digestDigits(0x0F)},
      {{7, {}}, "invalid"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.card.describe(), c.text);
}

TEST(DescribePhase, NamesTheUnkeyedValue) {
  EXPECT_EQ(describePhase(kUnkeyedPhase), "unkeyed");
  EXPECT_EQ(describePhase(0), "0x0");
  EXPECT_EQ(describePhase(0x2A), "0x2a");
}

// The decoder on inputs near valid files: it never reads outside them, and
// whatever it accepts encodes back to a file that decodes the same.
TEST(PadRecording, DecoderSurvivesMutatedFiles) {
  // The seed recording has 40 frames over the phase keys 0 to 3 (i / 10), with B on every third
  // frame and A otherwise, so it holds many segments and runs to mutate.
  std::mt19937 random(20261213);
  PadRecording seed(sha256Card(1));
  for (int i = 0; i < 40; ++i)
    seed.append({static_cast<std::uint64_t>(i / 10), static_cast<std::uint16_t>(i % 3 ? kA : kB)});
  const Bytes valid = seed.encode();
  int accepted = 0;
  for (int round = 0; round < 600000; ++round) {
    Bytes bytes = valid;
    // Between 1 and 4 edits per round, each one overwriting a byte, truncating, inserting a 'P' or
    // 'R' tag byte, or erasing a byte after the header.
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits; ++e) {
      switch (random() % 4) {
        case 0: bytes[random() % bytes.size()] = static_cast<std::uint8_t>(random()); break;
        case 1: bytes.resize(random() % (bytes.size() + 1)); break;
        case 2:
          bytes.insert(bytes.begin() + random() % (bytes.size() + 1), static_cast<std::uint8_t>("PR"[random() % 2]));
          break;
        default:
          // Erasing only at index 48 or later keeps the header intact, so these edits exercise the
          // record parser rather than ending at the magic check.
          if (bytes.size() > 48) bytes.erase(bytes.begin() + 48 + random() % (bytes.size() - 48));
          break;
      }
      // An empty buffer would make the next random() % bytes.size() a division by zero, so it is
      // given a single zero byte.
      if (bytes.empty()) bytes.push_back(0);
    }
    // Exactly sized, so that a read past the end is a sanitizer finding.
    const std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[bytes.size()]);
    std::memcpy(exact.get(), bytes.data(), bytes.size());
    const DecodedPadRecording decoded = PadRecording::decode({exact.get(), bytes.size()});
    if (!decoded.recording) {
      // Every refusal must carry a reason, even for inputs the decoder was never written to
      // expect.
      ASSERT_FALSE(decoded.error.empty());
      continue;
    }
    ++accepted;
    // Whatever the decoder accepts must encode to a file that decodes again to the same segments
    // and frame total.
    const DecodedPadRecording again = PadRecording::decode(decoded.recording->encode());
    ASSERT_TRUE(again.recording) << again.error;
    ASSERT_EQ(again.recording->segments(), decoded.recording->segments());
    ASSERT_EQ(again.recording->totalFrames(), decoded.recording->totalFrames());
  }
  // Guards against a loop that only ever exercised the refusal path.
  EXPECT_GT(accepted, 0);
}

// The path's missing directories are created by open, and the file must match the encoding at each
// point: right after open (header only) and after each of the eight frames.
TEST(PadRecordingWriter, FileEqualsTheEncodingAfterEveryField) {
  test_support::TempDir dir;
  const std::string path = dir.file("deep/er/session.pad");
  const CardIdentity card = sha256Card(0x77);
  std::string error;
  std::unique_ptr<PadRecordingWriter> writer = PadRecordingWriter::open(path, card, error);
  ASSERT_TRUE(writer) << error;
  PadRecording recording(card);
  EXPECT_EQ(readFile(path), recording.encode());
  const PadFrame frames[] = {{1, kA}, {1, kA}, {1, kB}, {2, kA}, {2, kA}, {2, kA}, {kUnkeyedPhase, kNone}, {1, kNone}};
  for (const PadFrame& frame : frames) {
    // The writer receives the PadAppend result that the in-memory recording returned for the same
    // frame, so both see the same segment and run decisions.
    ASSERT_TRUE(writer->append(frame, recording.append(frame)));
    ASSERT_EQ(readFile(path), recording.encode()) << "after frame " << recording.totalFrames();
  }
}

// Each error names the path being started and then the step that failed: creating a parent under a
// regular file, replacing a directory, or replacing a device that is not a regular file.
TEST(PadRecordingWriter, OpenNamesTheStepThatFailed) {
  test_support::TempDir dir;
  test_support::writeText(dir.file("file"), "x");
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {dir.file("file/sub/x.pad"), "cannot start " + dir.file("file/sub/x.pad") +
                                       ": could not create the directory " + dir.file("file/sub") +
                                       ": Not a directory"},
      {dir.path(), "cannot start " + dir.path() + ": will not replace " + dir.path() + ": it is not a regular file"},
      {"/dev/full", "cannot start /dev/full: will not replace /dev/full: it is not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string error;
    EXPECT_FALSE(PadRecordingWriter::open(c.path, {}, error));
    EXPECT_EQ(error, c.error);
  }
}

// A file-size limit stands in for a disk that fills up half-way through a
// record: the record is cut off, so the file still decodes, and the writer
// says so once and then accepts nothing.
TEST(PadRecordingWriter, FailedWriteLeavesTheFileDecodable) {
  test_support::TempDir dir;
  const std::string path = dir.file("full.pad");
  std::string error;
  std::unique_ptr<PadRecordingWriter> writer = PadRecordingWriter::open(path, {}, error);
  ASSERT_TRUE(writer) << error;
  // Two frames in one phase give a header, one phase and one A×2 run, which is the state the
  // failed append must leave untouched.
  PadRecording recording;
  for (const PadFrame frame : {PadFrame{1, kA}, PadFrame{1, kA}})
    ASSERT_TRUE(writer->append(frame, recording.append(frame)));
  const Bytes before = readFile(path);

  // Ignoring SIGXFSZ makes a write past the size limit fail with an error instead of ending the
  // process, so the writer sees the failure.
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit limit = old;
  limit.rlim_cur = before.size() + 10;  // the new phase fits, its run does not
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  test_support::LogCapture log;
  const PadFrame next{2, kB};
  // This frame needs a new phase record (9 bytes) and then a new run (7), 16 bytes against the 10
  // allowed.
  const bool appended = writer->append(next, recording.append(next));
  // After the failure every later append is refused, even one that would only extend a run.
  const bool later = writer->append({2, kB}, PadAppend::kExtendedRun);
  // The limit and handler are put back before any check, so later tests write without the limit.
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_FALSE(appended);
  EXPECT_FALSE(later);
  EXPECT_TRUE(writer->failed());
  EXPECT_EQ(log.bodies(),
            std::vector<std::string>{
                "[padrec:error] recording sink write FAILED; frames after this point are not in the file"});
  // The file ends exactly as it did before the failed frame: no phase record without its run, and
  // no partial bytes.
  EXPECT_EQ(readFile(path), before);
  EXPECT_TRUE(PadRecording::decode(readFile(path)).recording);
}

}  // namespace
}  // namespace psx::input
