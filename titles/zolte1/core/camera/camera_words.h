#pragma once
#include <cstdint>

// The first title's camera words that its camera natives share.
namespace zolte1::camera {

inline constexpr std::uint32_t kPosition = 0x80076DF8;         // P, also the sound listener
inline constexpr std::uint32_t kWorkingPosition = 0x80076E04;  // Q
inline constexpr std::uint32_t kRotation = 0x80076E1C;         // three halfwords
inline constexpr std::uint32_t kMode = 0x80076E28;
inline constexpr std::uint32_t kTarget = 0x80076E30;     // six words
inline constexpr std::uint32_t kSpherical = 0x80076E48;  // θ, φ, r, then three further words
inline constexpr std::uint32_t kFollow = 0x80076E60;     // yaw, pitch, distance, three differences
inline constexpr std::uint32_t kCountdown = 0x80076E94;
// Updates without a view of the player; while non-zero the player cannot
// turn the camera either.
inline constexpr std::uint32_t kBlindUpdates = 0x80076E98;
inline constexpr std::uint32_t kMovedFreely = 0x80076E9C;
inline constexpr std::uint32_t kFollowedPoint = 0x80076EA0;
inline constexpr std::uint32_t kYawBase = 0x80076EA4;
inline constexpr std::uint32_t kModeRecord = 0x80076EA8;
inline constexpr std::uint32_t kFlipped = 0x80076EB8;
inline constexpr std::uint32_t kManualYaw = 0x80075924;
inline constexpr std::uint32_t kPlayer = 0x80078A58;  // T
inline constexpr std::uint32_t kLockWord = 0x80078C4C;
inline constexpr std::uint32_t kLockBit = 0x1000;
inline constexpr std::uint32_t kHeldButtons = 0x80077380;

// The one camera mode that the follow's flip and the countdown single out.
inline constexpr std::uint32_t kModeBehind = 0x80000009;

}  // namespace zolte1::camera
