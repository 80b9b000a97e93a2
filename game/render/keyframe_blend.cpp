/*
 * Reads and blends keyframed poses stored in a mobile record: a packed animation word at offset 60
 * and a tween byte at offset 64. Coding reads the tween byte under a Progress (nibble-packed steps
 * or a fixed count) and walks frames forward through the optional loop. continues and between use
 * it to tell whether b lies ahead of a in the same animation and to place the blended pose that
 * many keyframes on. across blends towards the nearer keyframe of another animation.
 */
#include "game/render/keyframe_blend.h"

#include <algorithm>
#include <cmath>

namespace zolte::keyframe_blend {

namespace {

constexpr std::size_t kAnimationWord = 60;
constexpr std::size_t kTween = 64;

std::uint32_t slotA(std::uint32_t word) { return word & 0xFF; }
std::uint32_t slotB(std::uint32_t word) { return (word >> 8) & 0xFF; }
std::uint32_t frameA(std::uint32_t word) { return (word >> 16) & 0xFF; }
std::uint32_t frameB(std::uint32_t word) { return word >> 24; }

std::uint32_t wordOf(std::uint32_t slotA, std::uint32_t slotB, std::uint32_t frameA, std::uint32_t frameB) {
  return (slotA & 0xFF) | (slotB & 0xFF) << 8 | (frameA & 0xFF) << 16 | (frameB & 0xFF) << 24;
}

// The tween byte read through the progress coding.
class Coding {
 public:
  Coding(Progress progress, const std::optional<Loop>& loop) : progress_(progress), loop_(loop) {}

  bool nibbles() const { return progress_.count == 0; }
  std::uint32_t steps(std::uint8_t byte) const {
    if (!nibbles()) return progress_.count;
    // In nibble coding, a byte below 16 counts 16 steps and any other byte counts its high nibble
    // plus one: 0x32 is step 2 of 4 (share 0.5), and 0x07 is step 7 of 16.
    return byte < 16 ? 16 : (byte >> 4) + 1u;
  }
  std::uint32_t step(std::uint8_t byte) const { return nibbles() ? byte & 0xFu : byte; }
  double share(std::uint8_t byte) const { return static_cast<double>(step(byte)) / steps(byte); }
  // The step count a nibble-coded byte carries over into a new tween.
  std::uint8_t kept(std::uint8_t byte) const { return nibbles() ? byte & 0xF0 : 0; }

  std::uint32_t next(std::uint32_t frame) const {
    // Without a loop, frames only count up; with one, a frame reaching end wraps to first.
    if (loop_ && frame + 1 >= loop_->end) return loop_->first;
    return frame + 1;
  }
  std::uint32_t advanced(std::uint32_t frame, std::uint32_t times) const {
    for (std::uint32_t i = 0; i < times; ++i) frame = next(frame);
    return frame;
  }

  // Requires the same word with b no earlier; in nibble coding, both bytes must also count the
  // same number of steps.
  bool samePair(Pose a, Pose b) const {
    if (a.word != b.word) return false;
    if (!nibbles()) return b.tween >= a.tween;
    return steps(a.tween) == steps(b.tween) && step(b.tween) >= step(a.tween);
  }

  // Whole keyframes b starts past a's target, required only when b's slot A is a's slot B. The
  // result is 0 when b starts at a's frame B; otherwise both must share slot A and a must be a
  // single forward step. Loop example: loop 0 to 8, from 6, to 2 gives 8 - 0 - 6 + 2 = 4.
  std::optional<std::uint32_t> framesPast(Pose a, Pose b) const {
    if (slotA(b.word) != slotB(a.word)) return std::nullopt;
    const std::uint32_t from = frameB(a.word);
    const std::uint32_t to = frameA(b.word);
    if (to == from) return 0;
    if (slotA(a.word) != slotA(b.word) || from != next(frameA(a.word))) return std::nullopt;
    if (loop_) {
      const auto inLoop = [&](std::uint32_t frame) { return frame >= loop_->first && frame < loop_->end; };
      if (!inLoop(from) || !inLoop(to)) return std::nullopt;
      return to >= from ? to - from : (loop_->end - loop_->first) - from + to;
    }
    if (to < from) return std::nullopt;
    return to - from;
  }

  // The pair (frame f, next(f)) of a's current animation.
  std::uint32_t pairAt(Pose a, std::uint32_t frame) const {
    return wordOf(slotA(a.word), slotA(a.word), frame, next(frame));
  }

 private:
  Progress progress_;
  std::optional<Loop> loop_;
};

}  // namespace

Pose poseOf(const mobile_record::Record& record) {
  return {mobile_record::wordAt(record, kAnimationWord), record[kTween]};
}

void setPose(mobile_record::Record& record, Pose pose) {
  mobile_record::setWordAt(record, kAnimationWord, pose.word);
  record[kTween] = pose.tween;
}

bool continues(Pose a, Pose b, Progress progress, const std::optional<Loop>& loop) {
  const Coding coding(progress, loop);
  return coding.samePair(a, b) || coding.framesPast(a, b).has_value();
}

Pose between(Pose a, Pose b, float t, Progress progress, const std::optional<Loop>& loop) {
  const Coding coding(progress, loop);
  // base -1 marks the same pair; otherwise b's pair lies base + 1 keyframes past a's.
  std::int64_t base = -1;
  if (!coding.samePair(a, b)) {
    const std::optional<std::uint32_t> past = coding.framesPast(a, b);
    if (!past) return b;
    base = *past;
  }
  const double fa = coding.share(a.tween);
  const double fb = coding.share(b.tween);
  // d is the position in keyframes from a's pair, and its whole part e is the number of keyframes
  // crossed. Example: count 8, a at step 4 (share 0.5), b one pair on (base 0) at step 2 (share
  // 0.25), t 0.8 gives d 1.1 and e 1, so the result is b with step lround(0.8) = 1.
  const double d = fa + static_cast<double>(t) * (fb + 1.0 + static_cast<double>(base) - fa);
  const auto e = static_cast<std::uint32_t>(std::max(d, 0.0));
  const bool reachedB = e > base;

  Pose chosen = a;
  // Short of b, the pair is a's frame A advanced e times, borrowing b's tween for its step count.
  if (e != 0) chosen = reachedB ? b : Pose{coding.pairAt(a, coding.advanced(frameA(a.word), e)), b.tween};
  const std::uint32_t steps = coding.steps(chosen.tween);
  const auto step = static_cast<std::uint32_t>(std::lround(steps * std::max(d - e, 0.0)));
  // Example within one pair: nibble coding, a 0x32, b 0x33 and t 0.5 give d 0.625 and step
  // lround(2.5) = 3, so the tween is 0x33.
  if (step < steps) return {chosen.word, static_cast<std::uint8_t>(step | coding.kept(chosen.tween))};

  // Rounded up into the next keyframe.
  if (e != 0 && reachedB) return {b.word, static_cast<std::uint8_t>((coding.steps(b.tween) - 1) | coding.kept(b.tween))};
  // Otherwise a step that rounds up lands on the next pair at step 0, which is b itself once that
  // pair passes base.
  if (e + 1 > base) return {b.word, coding.kept(b.tween)};
  return {coding.pairAt(a, coding.advanced(frameA(a.word), e + 1)), coding.kept(b.tween)};
}

Pose across(Pose a, Pose b, float t, Progress progress) {
  // Keeps a's slot A and frame A and aims at b's slot B and frame B when b is at least halfway,
  // otherwise at b's slot A and frame A. The step is clamped below the count, so the pose never
  // fully reaches the target.
  if (t >= 1.0f) return b;
  const Coding coding(progress, std::nullopt);
  const bool towardsB = coding.share(b.tween) >= 0.5;
  const std::uint32_t slot = towardsB ? slotB(b.word) : slotA(b.word);
  const std::uint32_t frame = towardsB ? frameB(b.word) : frameA(b.word);
  const double fa = coding.share(a.tween);
  const double o = fa + static_cast<double>(t) * (1.0 - fa);
  const std::uint32_t steps = coding.steps(b.tween);
  const auto rounded = static_cast<std::uint32_t>(std::lround(steps * std::max(o, 0.0)));
  const std::uint32_t step = std::min(steps - 1, rounded);
  return {wordOf(slotA(a.word), slot, frameA(a.word), frame), static_cast<std::uint8_t>(step | coding.kept(b.tween))};
}

}  // namespace zolte::keyframe_blend
