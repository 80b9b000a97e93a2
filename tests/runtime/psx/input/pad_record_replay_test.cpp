/*
 * Tests PadRecordReplay, the session that records each serviced pad field and may instead replay
 * or resume a recorded run, checking which file it opens as its sink, what it logs, and which mask
 * service() returns. Each test runs inside its own temporary directory, so the default sink's
 * relative path and its rotated predecessors land there. configure() reads the settings and any
 * playback file first; service(phase, live) is then called once per field and returns the recorded
 * mask while playback drives, otherwise the live one. The fixture's card snapshot is fixed, so
 * card checks compare against cardOf(0x11).
 */
#include "runtime/psx/input/pad_record_replay.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "quorin/digest.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace psx::input {
namespace {

using Lines = std::vector<std::string>;
using Bytes = std::vector<std::uint8_t>;

// Two masks that differ from kNone, which has every bit set, so replayed frames can be told from
// live ones.
constexpr std::uint16_t kA = 0xBFFF;
constexpr std::uint16_t kB = 0xFFF7;
constexpr std::uint16_t kNone = 0xFFFF;
// Relative, so it lands inside the test's own directory.
constexpr const char* kSink = "scratch/bin/pad_session.pad";

// A card identity whose digest bytes all equal fill; different fills give different cards for the
// mismatch checks.
CardIdentity cardOf(std::uint8_t fill) {
  CardIdentity card{CardIdentity::kSha256, {}};
  card.digest.fill(fill);
  return card;
}

Bytes fileBytes(const std::string& path) {
  const std::string text = test_support::readText(path);
  return Bytes(text.begin(), text.end());
}

// Creates missing parent directories first, so rotated paths under scratch/bin can be seeded.
void writeBytes(const std::string& path, const Bytes& bytes) {
  if (const auto parent = std::filesystem::path(path).parent_path(); !parent.empty()) {
    std::filesystem::create_directories(parent);
  }
  test_support::writeText(path, std::string(bytes.begin(), bytes.end()));
}

// Builds an in-memory recording in frame order; tests encode it and write it out as a playback
// file.
PadRecording recordingOf(const CardIdentity& card, std::initializer_list<PadFrame> frames) {
  PadRecording recording(card);
  for (const PadFrame& frame : frames) recording.append(frame);
  return recording;
}

bool contains(const Lines& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Each test runs in a directory of its own, where the default sink's
// relative path lands.
class PadRecordReplayTest : public testing::Test {
 protected:
  // The working directory is process-wide, so TearDown restores it before the temporary directory
  // member is destroyed.
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
  }
  void TearDown() override { std::filesystem::current_path(previous_); }

  PadSessionConfig config(bool windowShown = false) {
    PadSessionConfig result;
    result.windowShown = windowShown;
    // The snapshot reports the fixture's card and the image bytes 1, 2, 3, which cardImage later
    // returns.
    result.cardSnapshot = [this] { return CardSnapshot{card_, {1, 2, 3}}; };
    return result;
  }
  // Services fields with the same phase and live mask.
  std::vector<std::uint16_t> fields(std::uint64_t phase, std::uint16_t live, int count) {
    std::vector<std::uint16_t> masks;
    for (int i = 0; i < count; ++i) masks.push_back(session_.service(phase, live));
    return masks;
  }

  test_support::TempDir dir_;
  std::filesystem::path previous_;
  CardIdentity card_ = cardOf(0x11);
  PadRecordReplay session_;
};

// Seeds the sink with '0' and each rotated slot n with the digit n; configuring with the window
// shown moves each file down one, so slot 1 holds '0' and slot 5 '4', the old fifth being
// replaced, and then a fresh sink takes the new fields.
TEST_F(PadRecordReplayTest, WindowedRunRotatesFivePredecessorsAndRecordsToTheDefaultSink) {
  for (int n = 0; n <= 5; ++n)
    writeBytes(n == 0 ? kSink : PadRecordReplay::rotatedSinkPath(n), {std::uint8_t('0' + n)});
  test_support::LogCapture log;
  session_.configure(config(true));
  EXPECT_EQ(log.bodies(), Lines{"[padrec] recording -> scratch/bin/pad_session.pad (phase-keyed v1, card "
                                "sha256 " +
                                quorin::content::sha256_hex(card_.digest) +
                                ") (prev rotated to pad_session.1..5.pad; use replays/<cat>/<name>.pad to keep a "
                                "repro)"});
  for (int n = 1; n <= 5; ++n) {
    EXPECT_EQ(fileBytes(PadRecordReplay::rotatedSinkPath(n)), Bytes{std::uint8_t('0' + n - 1)}) << n;
  }
  EXPECT_EQ(fields(3, kA, 2), (std::vector<std::uint16_t>{kA, kA}));
  // The sink already equals the encoding of both frames while the session is still live.
  EXPECT_EQ(fileBytes(kSink), session_.recording().encode());
  EXPECT_EQ(session_.cardImage(), (Bytes{1, 2, 3}));
}

// A hidden window, a record path of "0" or a replay request each leave the directory empty, yet
// the serviced field is still kept in memory.
TEST_F(PadRecordReplayTest, ChoosesNoSinkWhenNoneIsWanted) {
  struct Case {
    const char* name;
    bool window;
    const char* record;
    const char* replay;
  };
  const Case cases[] = {
      {"hidden window", false, "", ""},
      {"record path 0", true, "0", ""},
      {"replay requested", true, "", "missing.pad"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PadRecordReplay session;
    PadSessionConfig settings = config(c.window);
    settings.recordPath = c.record;
    settings.replayPath = c.replay;
    session.configure(settings);
    session.service(kUnkeyedPhase, kA);
    EXPECT_EQ(test_support::entryNames(dir_.path()), Lines{});
    EXPECT_EQ(session.recording().totalFrames(), 1u) << "the session records in memory regardless";
  }
}

// liveInputOnly overrides both paths: the live mask comes back and rec.pad is never created.
TEST_F(PadRecordReplayTest, LiveInputOnlyNeitherRecordsNorReplays) {
  writeBytes("r.pad", recordingOf(card_, {{kUnkeyedPhase, kB}}).encode());
  PadSessionConfig settings = config(true);
  settings.liveInputOnly = true;
  settings.recordPath = "rec.pad";
  settings.replayPath = "r.pad";
  test_support::LogCapture log;
  session_.configure(settings);
  EXPECT_EQ(log.bodies(),
            Lines{"[padrec] live input only: no recording sink, no replay, no resume (host-only screen)"});
  EXPECT_EQ(session_.service(kUnkeyedPhase, kA), kA);
  EXPECT_FALSE(std::filesystem::exists("rec.pad"));
}

// A rename that fails with its file present would let the next rename or the
// new sink replace a recording; the rotation stops and nothing is recorded.
TEST_F(PadRecordReplayTest, FailedRotationKeepsEveryRecording) {
  // A directory at slot 5's path makes renaming slot 4 onto it fail.
  writeBytes(kSink, {'n', 'e', 'w'});
  writeBytes(PadRecordReplay::rotatedSinkPath(4), {'4'});
  writeBytes(PadRecordReplay::rotatedSinkPath(5) + "/inside", {'x'});
  test_support::LogCapture log;
  session_.configure(config(true));
  ASSERT_EQ(log.bodies().size(), 1u);
  EXPECT_EQ(log.bodies()[0].rfind("[padrec:error] recording sink NOT opened: cannot rotate "
                                  "scratch/bin/pad_session.4.pad to scratch/bin/pad_session.5.pad (",
                                  0),
            0u)
      << log.bodies()[0];
  // After the failure, later fields touch neither the current sink nor slot 4.
  fields(1, kA, 3);
  EXPECT_EQ(fileBytes(kSink), (Bytes{'n', 'e', 'w'}));
  EXPECT_EQ(fileBytes(PadRecordReplay::rotatedSinkPath(4)), Bytes{'4'});
}

// A plain file named blocker cannot be used as a directory, so the sink fails to open, the reason
// is logged, and service returns the live mask.
TEST_F(PadRecordReplayTest, SinkThatCannotOpenLeavesTheRunOnLiveInput) {
  writeBytes("blocker", {'x'});
  PadSessionConfig settings = config();
  settings.recordPath = "blocker/rec.pad";
  test_support::LogCapture log;
  session_.configure(settings);
  EXPECT_EQ(log.bodies(),
            Lines{"[padrec:error] recording sink NOT opened: cannot start blocker/rec.pad: could not create the "
                  "directory blocker: Not a directory"});
  EXPECT_EQ(session_.service(1, kA), kA);
}

// The three recorded frames play first whatever the live mask is, then live kA comes back; the
// replayed run is also written to rec.pad.
TEST_F(PadRecordReplayTest, ReplayDrivesThePadThenHandsBackLiveInput) {
  writeBytes("r.pad", recordingOf(card_, {{kUnkeyedPhase, kB}, {kUnkeyedPhase, kB}, {kUnkeyedPhase, kNone}}).encode());
  PadSessionConfig settings = config();
  settings.replayPath = "r.pad";
  settings.recordPath = "rec.pad";
  test_support::LogCapture log;
  session_.configure(settings);
  EXPECT_TRUE(session_.replayDriving());
  EXPECT_FALSE(session_.resuming());
  EXPECT_EQ(fields(kUnkeyedPhase, kA, 5), (std::vector<std::uint16_t>{kB, kB, kNone, kA, kA}));
  EXPECT_FALSE(session_.replayDriving());
  EXPECT_TRUE(
      contains(log.bodies(), "[padrec] replaying 3 frame(s) in 1 UNKEYED (absolute from boot) segment(s) <- r.pad"));
  EXPECT_EQ(fileBytes("rec.pad"), session_.recording().encode()) << "the replayed run is recorded too";
}

// With both paths set, resume wins with a warning naming both files, and the session reports
// resuming.
TEST_F(PadRecordReplayTest, ResumeWinsOverReplayAndSaysSo) {
  writeBytes("resume.pad", recordingOf(card_, {{4, kB}}).encode());
  PadSessionConfig settings = config();
  settings.replayPath = "replay.pad";
  settings.resumePath = "resume.pad";
  test_support::LogCapture log;
  session_.configure(settings);
  EXPECT_EQ(log.bodies(),
            (Lines{"[padrec:warn] both CORVANE_PAD_RESUME and CORVANE_PAD_REPLAY are set — using RESUME (resume.pad) "
                   "and IGNORING REPLAY (replay.pad); they are two different intentions",
                   "[padrec] RESUMING from 1 frame(s) in 1 phase-keyed segment(s) <- resume.pad (fast-forward: "
                   "unpaced, muted, FMVs uncapped — control is handed over when the recording runs out)"}));
  EXPECT_TRUE(session_.resuming());
}

// The recording's card digest differs from the run's: a replay is refused and live input passes
// through, while a resume only warns and plays the recorded kB.
TEST_F(PadRecordReplayTest, CardMismatchRefusesAReplayButOnlyWarnsAResume) {
  writeBytes("other.pad", recordingOf(cardOf(0x22), {{1, kB}}).encode());
  const std::string recorded = cardOf(0x22).describe();
  const std::string current = card_.describe();
  {
    PadSessionConfig settings = config();
    settings.replayPath = "other.pad";
    test_support::LogCapture log;
    PadRecordReplay session;
    session.configure(settings);
    EXPECT_EQ(log.bodies(),
              Lines{"[padrec:error] replay REFUSED: other.pad was recorded against card " + recorded +
                    ", this run's card is " + current +
                    ". The title's front end branches on what the card holds, so the same presses would answer a "
                    "different screen. Point CORVANE_CARD at a copy of the recorded card, or re-record"});
    EXPECT_EQ(session.service(1, kA), kA);
  }
  PadSessionConfig settings = config();
  settings.resumePath = "other.pad";
  test_support::LogCapture log;
  session_.configure(settings);
  ASSERT_FALSE(log.bodies().empty());
  EXPECT_EQ(log.bodies()[0], "[padrec:warn] resume: other.pad was recorded against card " + recorded +
                                 ", this run's card is " + current +
                                 " (the session saved since). Resuming anyway; the phase report says where the route "
                                 "departs if it does");
  EXPECT_EQ(session_.service(1, kA), kB);
}

// Playback of a recording made with a default-constructed card identity warns about the missing
// card but still drives the pad.
TEST_F(PadRecordReplayTest, RecordingWithoutACardWarnsAndPlays) {
  writeBytes("old.pad", recordingOf({}, {{kUnkeyedPhase, kB}}).encode());
  PadSessionConfig settings = config();
  settings.replayPath = "old.pad";
  test_support::LogCapture log;
  session_.configure(settings);
  EXPECT_EQ(log.bodies().front(),
            "[padrec:warn] replay old.pad does not record which memory card it started from (a migrated raw "
            "recording); a route that branches on the card's contents may not follow it");
  EXPECT_EQ(session_.service(kUnkeyedPhase, kA), kB);
}

// A missing file and a header cut to 20 bytes are refused; as a resume the cut file also logs that
// the run starts from boot, and in every case resuming is false and service returns the live mask.
TEST_F(PadRecordReplayTest, UnreadableOrMalformedPlaybackIsRefused) {
  Bytes truncated = recordingOf(card_, {{1, kB}}).encode();
  truncated.resize(20);
  writeBytes("cut.pad", truncated);
  struct Case {
    const char* path;
    bool resume;
    Lines lines;
  };
  const Case cases[] = {
      {"none.pad", false, {"[padrec:error] replay REFUSED: cannot open 'none.pad' for reading"}},
      {"cut.pad", false, {"[padrec:error] replay REFUSED: cut.pad: truncated header: 20 of 48 bytes"}},
      {"cut.pad",
       true,
       {"[padrec:error] resume REFUSED: cut.pad: truncated header: 20 of 48 bytes",
        "[padrec:error] CORVANE_PAD_RESUME=cut.pad produced no replay — this run starts from BOOT with no replayed "
        "input. Not fast-forwarding"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The conditional on the next line picks which path to assign, so one table covers both replay
    // and resume.
    PadSessionConfig settings = config();
    (c.resume ? settings.resumePath : settings.replayPath) = c.path;
    PadRecordReplay session;
    test_support::LogCapture log;
    session.configure(settings);
    EXPECT_EQ(log.bodies(), c.lines);
    EXPECT_FALSE(session.resuming());
    EXPECT_EQ(session.service(1, kA), kA);
  }
}

// A recording keyed to phase 1 loads as a resume, but the first service with kUnkeyedPhase shows
// the title declares no phases, so playback is dropped there, the refusal logged, and the live
// mask returned.
TEST_F(PadRecordReplayTest, KeyedRecordingIsDroppedInATitleWithoutPhases) {
  writeBytes("keyed.pad", recordingOf(card_, {{1, kB}}).encode());
  PadSessionConfig settings = config();
  settings.resumePath = "keyed.pad";
  session_.configure(settings);
  EXPECT_TRUE(session_.resuming());
  test_support::LogCapture log;
  EXPECT_EQ(session_.service(kUnkeyedPhase, kA), kA);
  EXPECT_FALSE(session_.resuming());
  EXPECT_FALSE(session_.replayDriving());
  EXPECT_EQ(log.bodies(), Lines{"[padrec:error] replay REFUSED: the recording is phase-keyed but this title declares "
                                "no input phase (GameRuntime::inputPhase), so no segment could ever be matched"});
}

// Resuming plays kB, kB on phase 1 and kA on phase 2; the last recorded frame ends the resume,
// live 0x7FFF is then recorded after the played frames, and the hand-over is logged once at pad
// frame 3. Saving and resuming that result replays all five frames and ends with resuming false.
TEST_F(PadRecordReplayTest, ResumedSessionRecordsOnAndResumesToTheSamePoint) {
  writeBytes("first.pad", recordingOf(card_, {{1, kB}, {1, kB}, {2, kA}}).encode());
  PadSessionConfig settings = config();
  settings.resumePath = "first.pad";
  session_.configure(settings);
  EXPECT_EQ(fields(1, kNone, 2), (std::vector<std::uint16_t>{kB, kB}));
  EXPECT_TRUE(session_.resuming());
  EXPECT_EQ(fields(2, kNone, 1), (std::vector<std::uint16_t>{kA}));
  EXPECT_FALSE(session_.resuming()) << "the last recorded frame hands over";
  test_support::LogCapture log;
  EXPECT_EQ(fields(2, 0x7FFF, 2), (std::vector<std::uint16_t>{0x7FFF, 0x7FFF}));
  EXPECT_EQ(log.bodies(),
            Lines{"[padrec] RESUME handed over at pad frame 3 — real-time pacing, sound and control are yours. This "
                  "session keeps recording, so you can resume from here too"});
  EXPECT_EQ(session_.recording().encode(),
            recordingOf(card_, {{1, kB}, {1, kB}, {2, kA}, {2, 0x7FFF}, {2, 0x7FFF}}).encode());

  // A count of 0 saves every frame.
  ASSERT_TRUE(session_.saveRecording("second.pad", 0));
  PadRecordReplay again;
  PadSessionConfig resumeAgain = config();
  resumeAgain.resumePath = "second.pad";
  again.configure(resumeAgain);
  std::vector<std::uint16_t> masks;
  for (std::uint64_t phase : {1, 1, 2, 2, 2}) masks.push_back(again.service(phase, kNone));
  EXPECT_EQ(masks, (std::vector<std::uint16_t>{kB, kB, kA, 0x7FFF, 0x7FFF}));
  EXPECT_FALSE(again.resuming());
}

// The last session is the file a developer resumes from most often, and the
// default sink's rotation moves it: it is read before the sink opens.
TEST_F(PadRecordReplayTest, ResumeFromTheDefaultSinkKeepsItAsTheFirstPredecessor) {
  // Resuming from the default sink reads it before rotation, so slot 1 keeps the old bytes while
  // the sink restarts with this run's recording.
  const Bytes last = recordingOf(card_, {{1, kB}}).encode();
  writeBytes(kSink, last);
  PadSessionConfig settings = config(true);
  settings.resumePath = kSink;
  session_.configure(settings);
  EXPECT_TRUE(session_.resuming());
  EXPECT_EQ(fileBytes(PadRecordReplay::rotatedSinkPath(1)), last);
  EXPECT_EQ(session_.service(1, kNone), kB);
  EXPECT_EQ(fileBytes(kSink), session_.recording().encode());
}

// "./same.pad" is recognised as the playback file despite its spelling, so no sink opens; both
// frames play, then live kNone, and the file is left as it was.
TEST_F(PadRecordReplayTest, NeverRecordsOverThePlaybackFile) {
  const Bytes original = recordingOf(card_, {{1, kB}, {1, kA}}).encode();
  writeBytes("same.pad", original);
  PadSessionConfig settings = config();
  settings.resumePath = "same.pad";
  settings.recordPath = "./same.pad";
  test_support::LogCapture log;
  session_.configure(settings);
  EXPECT_TRUE(contains(log.bodies(),
                       "[padrec:error] recording sink NOT opened: ./same.pad is the recording this run "
                       "plays back; recording would overwrite it"));
  EXPECT_EQ(fields(1, kNone, 3), (std::vector<std::uint16_t>{kB, kA, kNone}));
  EXPECT_EQ(fileBytes("same.pad"), original);
}

// saveRecording fails with no frames and with an empty path, writes all frames for a count of 0 or
// the first three for a count of 3, creates a missing parent directory, and fails with one logged
// error when the path is a directory.
TEST_F(PadRecordReplayTest, SavesTheRecordingOrItsFirstFrames) {
  session_.configure(config());
  EXPECT_FALSE(session_.saveRecording("empty.pad", 0)) << "no frames yet";
  fields(1, kA, 2);
  fields(2, kB, 2);
  EXPECT_FALSE(session_.saveRecording("", 0));
  ASSERT_TRUE(session_.saveRecording("all.pad", 0));
  ASSERT_TRUE(session_.saveRecording("sub/three.pad", 3));
  EXPECT_EQ(fileBytes("all.pad"), session_.recording().encode());
  EXPECT_EQ(fileBytes("sub/three.pad"), session_.recording().encode(3));
  std::filesystem::create_directory("taken");
  writeBytes("taken/x", {1});
  test_support::LogCapture log;
  EXPECT_FALSE(session_.saveRecording("taken", 0));
  ASSERT_EQ(log.bodies().size(), 1u);
  EXPECT_EQ(log.bodies()[0].rfind("[padrec:error] writing ", 0), 0u) << log.bodies()[0];
}

}  // namespace
}  // namespace psx::input
