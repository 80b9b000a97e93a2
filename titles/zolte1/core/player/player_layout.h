#pragma once
#include <cstdint>

// The first title's player character as its guest code keeps it: the body
// animation bytes, the head look, the player state and the per-animation
// tables that the player, tail and flame routines share.
namespace zolte1::player {

// Body animation: current and next animation, frame, and the fraction in
// sixteenths of a frame.
inline constexpr std::uint32_t kAnimation = 0x80078A70;
inline constexpr std::uint32_t kNextAnimation = 0x80078A71;
inline constexpr std::uint32_t kFrame = 0x80078A76;
inline constexpr std::uint32_t kNextFrame = 0x80078A77;
inline constexpr std::uint32_t kFraction = 0x80078A7C;

inline constexpr std::uint32_t kState = 0x80078AD0;
inline constexpr std::uint32_t kPreviousState = 0x80078AB4;
inline constexpr std::uint32_t kPosition = 0x80078A58;
inline constexpr std::uint32_t kMatrix = 0x80078C20;
inline constexpr std::uint32_t kTailLock = 0x80078C40;

// Four bytes per body animation: loop-back frame, frame count, transition
// frame count, and the animation the flame burst requests.
inline constexpr std::uint32_t kAnimationTable = 0x8006C4A0;
inline constexpr std::uint32_t kLoopFrame = 0;
inline constexpr std::uint32_t kFrameCount = 1;
inline constexpr std::uint32_t kTransitionFrames = 2;
inline constexpr std::uint32_t kFlameRequest = 3;
// The body animation of each player state.
inline constexpr std::uint32_t kStateAnimation = 0x8006C470;
// Nonzero where a body animation locks the flame tail.
inline constexpr std::uint32_t kFlameTailLock = 0x8006C558;

inline constexpr std::uint32_t animationByte(std::uint32_t animation, std::uint32_t field) {
  return kAnimationTable + 4 * animation + field;
}

}  // namespace zolte1::player
