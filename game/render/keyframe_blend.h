#pragma once
#include <cstdint>

// Blending of the games' keyframed poses. Stand-in until the shared native
// renderers land: it holds the newer pose.
namespace zolte::keyframe_blend {

// An animation word and the frame byte within it.
struct Pose {
  std::uint32_t word = 0;
  std::uint8_t frame = 0;
};

// The frames an animation cycles through: first, and end (exclusive).
struct Loop {
  std::uint32_t first = 0;
  std::uint32_t end = 0;

  bool operator==(const Loop&) const = default;
};

inline Pose between(Pose /*older*/, Pose newer, float /*t*/) { return newer; }

}  // namespace zolte::keyframe_blend
