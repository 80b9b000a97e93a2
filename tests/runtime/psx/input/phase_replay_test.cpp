/*
 * Tests PhaseReplay, which answers each field with a recorded pad mask chosen by the phase the
 * game reports. Helpers expand segments into per-frame recordings and collect the answers from a
 * run of fields. A recording is split into segments, each tied to a phase or to kUnkeyedPhase.
 * next(phase) gives a segment's frames while the game is in its phase, kNone while it waits for
 * that phase, and nullopt once the replay is complete or stalled. The tests also pin the exact log
 * lines for entering a phase after a wait, passing over neutral-only segments, dropping frames
 * that hold a button, completion and stalls.
 */
#include "runtime/psx/input/phase_replay.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/log_capture.h"

namespace psx::input {
namespace {

using Answers = std::vector<std::optional<std::uint16_t>>;
using Lines = std::vector<std::string>;

// kA and kB are two distinct recorded masks. kNone, with every bit set, is the neutral answer
// given while the replay waits for a phase.
constexpr std::uint16_t kA = 0xBFFF;
constexpr std::uint16_t kB = 0xFFF7;
constexpr std::uint16_t kNone = 0xFFFF;
// The answer once the replay no longer drives the pad, whether complete or stalled.
constexpr std::optional<std::uint16_t> kOff = std::nullopt;
// The number of frames the replay waits for an expected phase before it stalls; 3600 appears in
// the stall message below.
constexpr std::uint32_t kLimit = 3600;

// Appends one frame per run frame, tagged with the segment's phase, so {5, {{kA, 2}}} becomes two
// frames of (5, kA).
PadRecording recordingOf(std::initializer_list<PadSegment> segments) {
  PadRecording recording;
  for (const PadSegment& segment : segments) {
    for (const PadRun& run : segment.runs) {
      for (std::uint32_t i = 0; i < run.frames; ++i) recording.append({segment.phase, run.mask});
    }
  }
  return recording;
}

// The answers for a game that spends `fields` fields in each phase in turn.
Answers play(PhaseReplay& replay, std::initializer_list<std::pair<std::uint64_t, int>> stays) {
  Answers answers;
  for (const auto& [phase, fields] : stays) {
    // Makes one next call per field, in the given order; the replay keeps its position between
    // calls, so several plays on one replay continue where the last one stopped.
    for (int i = 0; i < fields; ++i) answers.push_back(replay.next(phase));
  }
  return answers;
}

Answers repeated(std::optional<std::uint16_t> answer, int count) { return Answers(count, answer); }

// Concatenates expected sequences, such as 100 neutral answers followed by the recorded ones.
Answers joined(std::initializer_list<Answers> parts) {
  Answers all;
  for (const Answers& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST(PhaseReplay, UnkeyedRecordingPlaysFromTheFirstFieldAndCompletes) {
  // The unkeyed segment ignores phases 7 and 8: its three frames play from the first field, and
  // the fourth call gets kOff.
  PhaseReplay replay(recordingOf({{kUnkeyedPhase, {{kA, 2}, {kB, 1}}}}), kLimit);
  test_support::LogCapture log;
  EXPECT_EQ(play(replay, {{7, 1}, {8, 3}}), (Answers{kA, kA, kB, kOff}));
  EXPECT_EQ(replay.state(), PhaseReplay::State::kComplete);
  EXPECT_EQ(log.bodies(), Lines{"[padphase] replay COMPLETE: all 1 segment(s) consumed, 3 of 3 recorded frame(s) "
                                "delivered"});
}

TEST(PhaseReplay, EmptyRecordingIsCompleteAtOnce) {
  PhaseReplay replay(PadRecording{}, kLimit);
  EXPECT_EQ(replay.state(), PhaseReplay::State::kComplete);
  EXPECT_EQ(replay.next(kUnkeyedPhase), kOff);
}

TEST(PhaseReplay, HoldsNeutralUntilTheGameReachesThePhase) {
  // Phase 4 never matches segment phase 5, so the first 100 answers are kNone, then both kA
  // frames, then kOff; the wait count appears in the "entered" line.
  PhaseReplay replay(recordingOf({{5, {{kA, 2}}}}), kLimit);
  test_support::LogCapture log;
  EXPECT_EQ(play(replay, {{4, 100}, {5, 3}}), joined({repeated(kNone, 100), {kA, kA, kOff}}));
  EXPECT_EQ(log.bodies(),
            (Lines{"[padphase] entered phase 0x5 (segment 1 of 1) after holding neutral input for 100 frame(s)",
                   "[padphase] replay COMPLETE: all 1 segment(s) consumed, 2 of 2 recorded frame(s) delivered"}));
}

TEST(PhaseReplay, PassesOverNeutralOnlySegmentsTheGameNeverEnters) {
  // The game starts in phase 3, and segments 1 and 2 hold only kNone, so they are passed over; 6 =
  // 4 + 1 + 1 frames were recorded and 1 was delivered.
  PhaseReplay replay(recordingOf({{1, {{kNone, 4}}}, {2, {{kNone, 1}}}, {3, {{kB, 1}}}}), kLimit);
  test_support::LogCapture log;
  EXPECT_EQ(play(replay, {{3, 1}}), (Answers{kB}));
  EXPECT_EQ(log.bodies(), (Lines{"[padphase] 2 neutral-only segment(s) before segment 3 were never observed; they "
                                 "held no input, so nothing recorded was lost",
                                 "[padphase] replay COMPLETE: all 3 segment(s) consumed, 1 of 6 recorded frame(s) "
                                 "delivered"}));
}

TEST(PhaseReplay, NeverSkipsASegmentThatHeldInput) {
  PhaseReplay replay(recordingOf({{1, {{kNone, 4}, {kA, 1}}}, {2, {{kB, 1}}}}), kLimit);
  // Segment 1 holds kA, so phase 2 cannot skip to segment 2: three waiting kNone answers, then in
  // phase 1 the segment's own first recorded frame, which is also kNone; the replay keeps running.
  EXPECT_EQ(play(replay, {{2, 3}, {1, 1}}), (Answers{kNone, kNone, kNone, kNone}));
  EXPECT_EQ(replay.state(), PhaseReplay::State::kRunning);
}

TEST(PhaseReplay, DropsTheRestOfAPhaseTheGameLeavesEarly) {
  struct Case {
    const char* name;
    PadSegment first;
    Lines lines;
  };
  // In the first case 3 of 5 frames are left when phase 2 begins, two of them kB, so the warning
  // counts 2; in the second case the 3 leftover frames are kNone, and nothing is logged.
  const Case cases[] = {
      {"buttons left",
       {1, {{kA, 2}, {kNone, 1}, {kB, 2}}},
       {"[padphase:warn] phase 0x1 (segment 1 of 2) ended after 2 of 5 recorded frame(s); 2 recorded frame(s) holding "
        "a button were never delivered"}},
      {"only neutral left", {1, {{kA, 2}, {kNone, 3}}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PhaseReplay replay(recordingOf({c.first, {2, {{kB, 1}, {kA, 1}}}}), kLimit);
    EXPECT_EQ(play(replay, {{1, 2}}), (Answers{kA, kA}));
    // The log is captured only from here, so only the lines from leaving phase 1 are compared.
    test_support::LogCapture log;
    EXPECT_EQ(play(replay, {{2, 1}}), (Answers{kB}));
    EXPECT_EQ(log.bodies(), c.lines);
  }
}

TEST(PhaseReplay, LastPhaseEndingCompletesTheReplay) {
  PhaseReplay replay(recordingOf({{1, {{kA, 3}}}}), kLimit);
  EXPECT_EQ(play(replay, {{1, 1}}), (Answers{kA}));
  test_support::LogCapture log;
  // Leaving phase 1 with no segment after it ends the replay at once, so the very first phase-2
  // call already returns kOff.
  EXPECT_EQ(play(replay, {{2, 2}}), (Answers{kOff, kOff}));
  EXPECT_EQ(replay.state(), PhaseReplay::State::kComplete);
  EXPECT_EQ(
      log.bodies(),
      (Lines{"[padphase:warn] phase 0x1 (segment 1 of 1) ended after 1 of 3 recorded frame(s); 2 recorded frame(s) "
             "holding a button were never delivered",
             "[padphase] replay COMPLETE: the last phase ended; 1 of 3 recorded frame(s) delivered"}));
}

TEST(PhaseReplay, StallsWhenTheGameNeverReachesThePhase) {
  PhaseReplay replay(recordingOf({{1, {{kA, 1}}}, {9, {{kB, 2}}}}), kLimit);
  EXPECT_EQ(play(replay, {{1, 1}}), (Answers{kA}));
  test_support::LogCapture log;
  // Phase 3 matches neither remaining segment: there are kLimit kNone answers, then the next call
  // stalls and every later call returns kOff.
  EXPECT_EQ(play(replay, {{3, kLimit + 2}}), joined({repeated(kNone, kLimit), {kOff, kOff}}));
  EXPECT_EQ(replay.state(), PhaseReplay::State::kStalled);
  // Even the phase that segment 2 expects gets kOff once the replay has stalled.
  EXPECT_EQ(play(replay, {{9, 1}}), (Answers{kOff})) << "a stall is final";
  EXPECT_EQ(log.bodies(),
            Lines{"[padphase:error] replay STALLED at segment 2 of 2: the recording expects phase 0x9 (2 recorded "
                  "frame(s), 0 delivered) but the game has been in phase 0x3 for 3600 frame(s). The replay stops "
                  "driving the pad here, so nothing after this point follows the recording"});
}

TEST(PhaseReplay, WaitsInAFinishedPhaseAgainstTheSameLimit) {
  // With a limit of 3, staying in phase 1 after its one-frame segment is used up also counts as
  // waiting; two kNone answers stay within the limit before phase 2 arrives.
  PhaseReplay replay(recordingOf({{1, {{kA, 1}}}, {2, {{kB, 1}}}}), 3);
  test_support::LogCapture log;
  EXPECT_EQ(play(replay, {{1, 3}, {2, 1}}), (Answers{kA, kNone, kNone, kB}));
  EXPECT_EQ(log.bodies().front(),
            "[padphase] entered phase 0x2 (segment 2 of 2) after holding neutral input for 2 frame(s)");

  PhaseReplay stuck(recordingOf({{1, {{kA, 1}}}, {2, {{kB, 1}}}}), 3);
  test_support::LogCapture stuckLog;
  // Five fields in phase 1 give kA, three waiting kNone answers that reach the limit of 3, and
  // then the stall on the fifth call.
  EXPECT_EQ(play(stuck, {{1, 5}}), (Answers{kA, kNone, kNone, kNone, kOff}));
  EXPECT_EQ(stuckLog.bodies(),
            Lines{"[padphase:error] replay STALLED at segment 1 of 2: the recording had finished phase 0x1 (1 recorded "
                  "frame(s), 1 delivered) but the game has been in phase 0x1 for 3 frame(s). The replay stops driving "
                  "the pad here, so nothing after this point follows the recording"});
}

TEST(PhaseReplay, UnkeyedSegmentMatchesEveryPhase) {
  PhaseReplay replay(recordingOf({{kUnkeyedPhase, {{kA, 1}, {kB, 1}}}}), kLimit);
  EXPECT_EQ(play(replay, {{1, 1}, {2, 1}}), (Answers{kA, kB}));
  // Counts the frames taken from the recording: both frames here, each delivered in a different
  // phase.
  EXPECT_EQ(replay.framesDelivered(), 2u);
}

}  // namespace
}  // namespace psx::input
