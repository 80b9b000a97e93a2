#pragma once
#include <cstdint>

// The first title's object records ("mobiles"), their side pool, class table
// and spatial grid, as its guest code lays them out.
namespace zolte1::mobile {

inline constexpr std::uint32_t kRecordBytes = 88;
inline constexpr std::uint32_t kPoolRecordBytes = 24;

// Record fields (byte offsets).
inline constexpr std::uint32_t kPoolRecord = 0;
inline constexpr std::uint32_t kGridLink = 4;
inline constexpr std::uint32_t kPartHeader = 8;
inline constexpr std::uint32_t kPosition = 12;
inline constexpr std::uint32_t kHitFlags = 24;
inline constexpr std::uint32_t kShade = 28;
inline constexpr std::uint32_t kMatrix = 32;
inline constexpr std::uint32_t kGridBucket = 52;
inline constexpr std::uint32_t kClass = 54;
inline constexpr std::uint32_t kAnimation = 60;
inline constexpr std::uint32_t kFrame = 62;
inline constexpr std::uint32_t kFraction = 64;
inline constexpr std::uint32_t kSpeed = 65;
inline constexpr std::uint32_t kAngles = 68;
inline constexpr std::uint32_t kState = 72;
inline constexpr std::uint32_t kVisibility = 74;
inline constexpr std::uint32_t kHidden = 81;

inline constexpr std::uint8_t kStateDead = 253;
inline constexpr std::uint8_t kStateFree = 254;
inline constexpr std::uint8_t kStateEnd = 255;

inline constexpr std::uint32_t kClassTable = 0x80076378;
// Class header fields.
inline constexpr std::uint32_t kClassSounds = 4;
inline constexpr std::uint32_t kClassParts = 20;
inline constexpr std::uint32_t kClassAnimations = 56;
// Animation record fields.
inline constexpr std::uint32_t kAnimationFrames = 0;
inline constexpr std::uint32_t kAnimationSpeed = 12;
inline constexpr std::uint32_t kAnimationFrameWords = 36;
inline constexpr std::uint32_t kAnimationSoundEvents = 39;

inline constexpr std::uint32_t kGridBase = 0x80075778;
inline constexpr std::uint32_t kSecondGridBank = 1024;

inline constexpr std::uint32_t kSineTable = 0x8006CBF8;
inline constexpr std::uint32_t kCosineTable = 0x8006CC78;
inline constexpr std::uint32_t kFieldsPerFrame = 0x800756C4;

// No walk over records, pool records or chains can pass more entries than
// main RAM holds; one that would is following corrupt links.
inline constexpr std::uint32_t kMainRamBytes = 0x200000;
inline constexpr std::uint32_t kMostRecords = kMainRamBytes / kRecordBytes;
inline constexpr std::uint32_t kMostPoolRecords = kMainRamBytes / kPoolRecordBytes;

}  // namespace zolte1::mobile
