#pragma once
#include <cstdint>
#include <optional>

#include "game/render/mobile_record.h"

// The keyframed pose of a game object and its blend between two frames,
// advanced along the animation's own frame order, loop included.
namespace zolte::keyframe_blend {

// The animation word (byte 0 slot A, byte 1 slot B, byte 2 frame A, byte 3
// frame B) and the tween byte: how far the pose has moved from (slot A,
// frame A) towards (slot B, frame B).
struct Pose {
  std::uint32_t word = 0;
  std::uint8_t tween = 0;

  bool operator==(const Pose&) const = default;
};

// How the tween byte counts: 0 codes the step count in its high nibble and
// the step in its low one; a count n means n steps and the byte is the step.
struct Progress {
  std::uint32_t count = 0;
};

// The frames an animation cycles through: first, and end (exclusive).
struct Loop {
  std::uint32_t first = 0;
  std::uint32_t end = 0;

  bool operator==(const Loop&) const = default;
};

Pose poseOf(const mobile_record::Record& record);
void setPose(mobile_record::Record& record, Pose pose);

// Whether b is reached from a by playing the animation forward.
bool continues(Pose a, Pose b, Progress progress, const std::optional<Loop>& loop);
// The pose at fraction t from a to b; b itself when b does not continue a.
Pose between(Pose a, Pose b, float t, Progress progress, const std::optional<Loop>& loop);
// A pose that keeps a's current keyframe and tweens towards b's nearer one,
// for a jump to another animation.
Pose across(Pose a, Pose b, float t, Progress progress);

}  // namespace zolte::keyframe_blend
