/*
 * Drives the pad from a recording one field at a time, keyed by the phase the game reports. next()
 * is the only entry point. It plays the open segment's runs while that segment's phase holds,
 * closes the segment when the phase changes, and otherwise searches forward for a segment of the
 * new phase. emit(), wait(), enter() and close() share the cursor current_, run_ and intoRun_ and
 * the inSegment_ flag. Every field with nothing to play adds to waited_ until the limit stalls the
 * replay, and once the state leaves kRunning every call answers none.
 */
#include "runtime/psx/input/phase_replay.h"

#include "quorin/log.h"

namespace psx::input {
namespace {

constexpr std::string_view kChannel = "padphase";
constexpr std::uint16_t kNeutral = 0xFFFF;
const quorin::Channel padphaseLog{kChannel};

// A segment keyed with kUnkeyedPhase plays in any phase, so it never closes on a phase change; it
// can only finish and then wait.
bool matches(std::uint64_t segmentPhase, std::uint64_t phase) {
  return segmentPhase == kUnkeyedPhase || segmentPhase == phase;
}

}  // namespace

PhaseReplay::PhaseReplay(PadRecording recording, std::uint32_t neutralWaitLimit)
    : recording_(std::move(recording)),
      neutralWaitLimit_(neutralWaitLimit),
      segmentCount_(recording_.segments().size()),
      totalFrames_(recording_.totalFrames()) {
  // An empty recording is complete from the start, so next() returns before it ever indexes
  // segments().
  if (segmentCount_ == 0) state_ = State::kComplete;
}

std::optional<std::uint16_t> PhaseReplay::next(std::uint64_t phase) {
  if (state_ != State::kRunning) return std::nullopt;
  if (inSegment_) {
    if (matches(current().phase, phase)) {
      if (run_ < current().runs.size()) return emit();
      // The open segment is used up but the game is still in its phase, so neutral frames are held
      // and they count toward the stall limit.
      return wait(phase);
    }
    // close() moves current_ to the next segment, or ends the replay after the last one.
    close();
    if (state_ != State::kRunning) return std::nullopt;
  }
  // The scan starts at current_, so a segment already closed is never replayed.
  for (std::size_t i = current_; i < segmentCount_; ++i) {
    const PadSegment& segment = recording_.segments()[i];
    if (matches(segment.phase, phase)) {
      enter(i, phase);
      return emit();
    }
    // A segment that held input is never skipped: the route would depart.
    if (segment.inputFramesFrom(0) != 0) break;
  }
  // No segment can start in this phase yet; wait() reports against current_, the first segment
  // still expected.
  return wait(phase);
}

std::uint16_t PhaseReplay::emit() {
  const PadSegment& segment = current();
  const std::uint16_t mask = segment.runs[run_].mask;
  // A run of n frames yields its mask n times, then the cursor steps to the next run.
  if (++intoRun_ == segment.runs[run_].frames) {
    ++run_;
    intoRun_ = 0;
  }
  ++deliveredInSegment_;
  ++delivered_;
  // Completion is decided on the frame that empties the last segment, not when its phase later
  // ends.
  if (current_ + 1 == segmentCount_ && run_ == segment.runs.size()) {
    state_ = State::kComplete;
    quorin::info(kChannel, "replay COMPLETE: all {} segment(s) consumed, {} of {} recorded frame(s) delivered",
                 segmentCount_, delivered_, totalFrames_);
  }
  return mask;
}

std::optional<std::uint16_t> PhaseReplay::wait(std::uint64_t phase) {
  // With a limit of 3, three calls answer kNeutral and the fourth stalls; a limit of 0 stalls on
  // the first wait.
  if (waited_ < neutralWaitLimit_) {
    ++waited_;
    return kNeutral;
  }
  state_ = State::kStalled;
  const PadSegment& segment = current();
  quorin::error(kChannel,
                "replay STALLED at segment {} of {}: the recording {} phase {} ({} recorded frame(s), {} delivered) "
                "but the game has been in phase {} for {} frame(s). The replay stops driving the pad here, so nothing "
                "after this point follows the recording",
                current_ + 1, segmentCount_, inSegment_ ? "had finished" : "expects", describePhase(segment.phase),
                segment.frames(), deliveredInSegment_, describePhase(phase), waited_);
  return std::nullopt;
}

void PhaseReplay::enter(std::size_t index, std::uint64_t phase) {
  if (const std::size_t passed = index - current_; passed != 0) {
    quorin::info(kChannel,
                 "{} neutral-only segment(s) before segment {} were never observed; they held no input, so nothing "
                 "recorded was lost",
                 passed, index + 1);
  }
  current_ = index;
  deliveredInSegment_ = 0;
  run_ = 0;
  intoRun_ = 0;
  inSegment_ = true;
  if (waited_ != 0) {
    quorin::info(kChannel, "entered phase {} (segment {} of {}) after holding neutral input for {} frame(s)",
                 describePhase(phase), index + 1, segmentCount_, waited_);
  }
  if (padphaseLog.enabled()) {
    quorin::debug(padphaseLog, "segment {} of {}: phase {}, {} recorded frame(s)", index + 1, segmentCount_,
                  describePhase(current().phase), current().frames());
  }
  // The wait counter is reset only here, so neutral frames held after a segment finished add up
  // with those held before the next one starts.
  waited_ = 0;
}

void PhaseReplay::close() {
  const PadSegment& segment = current();
  // Undelivered frames that hold a button are only logged; the replay still moves on.
  if (const std::uint64_t lost = segment.inputFramesFrom(deliveredInSegment_); lost != 0) {
    quorin::warn(kChannel,
                 "phase {} (segment {} of {}) ended after {} of {} recorded frame(s); {} recorded frame(s) holding a "
                 "button were never delivered",
                 describePhase(segment.phase), current_ + 1, segmentCount_, deliveredInSegment_, segment.frames(),
                 lost);
  }
  if (current_ + 1 < segmentCount_) {
    ++current_;
    deliveredInSegment_ = 0;
    inSegment_ = false;
    return;
  }
  state_ = State::kComplete;
  quorin::info(kChannel, "replay COMPLETE: the last phase ended; {} of {} recorded frame(s) delivered", delivered_,
               totalFrames_);
}

}  // namespace psx::input
