#pragma once
#include <cstdint>
#include <optional>

#include "runtime/psx/input/pad_recording.h"

namespace psx::input {

// Plays a pad recording back against a running game without assuming that
// the game reaches each screen on the same field as when it was recorded: a
// segment's frames are delivered only while the game reports the segment's
// phase, neutral input is held while the next phase is awaited, segments
// that held no input are passed over when the game never enters their
// phase, and the replay gives up (stalls) when the game stays elsewhere for
// longer than the neutral-wait limit. Loading times may therefore differ
// between recording and replay without breaking the route.
class PhaseReplay {
 public:
  enum class State : std::uint8_t { kRunning = 0, kComplete = 1, kStalled = 2 };

  PhaseReplay(PadRecording recording, std::uint32_t neutralWaitLimit);

  // The mask to drive the pad with for a field spent in `phase`, or none
  // when the replay no longer drives it (complete or stalled, for good).
  std::optional<std::uint16_t> next(std::uint64_t phase);

  State state() const { return state_; }
  bool running() const { return state_ == State::kRunning; }
  std::uint64_t framesDelivered() const { return delivered_; }
  const PadRecording& recording() const { return recording_; }

 private:
  const PadSegment& current() const { return recording_.segments()[current_]; }
  std::uint16_t emit();
  std::optional<std::uint16_t> wait(std::uint64_t phase);
  void enter(std::size_t index, std::uint64_t phase);
  void close();

  PadRecording recording_;
  std::uint32_t neutralWaitLimit_;
  State state_ = State::kRunning;
  std::size_t segmentCount_;
  std::uint64_t totalFrames_;
  std::uint64_t delivered_ = 0;
  std::size_t current_ = 0;
  std::uint32_t deliveredInSegment_ = 0;
  bool inSegment_ = false;
  std::uint32_t waited_ = 0;
  // Where the next frame lies among the current segment's runs, so that a
  // long segment plays in constant time per field.
  std::size_t run_ = 0;
  std::uint32_t intoRun_ = 0;
};

}  // namespace psx::input
