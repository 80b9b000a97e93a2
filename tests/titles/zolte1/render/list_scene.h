#pragma once
#include <cstdint>

class Core;

// An object-list scene of the first title in guest RAM: the camera at the
// origin with the identity rotation, one object class of two models, and
// object records at a test place, for the object list build to walk.
namespace title1_list_test {

inline constexpr std::uint32_t kPrimaryObjects = 0x8006FCF4;
inline constexpr std::uint32_t kSecondaryObjects = 0x80071EF4;
inline constexpr std::uint32_t kModelSet = 0x80110000;
inline constexpr std::uint32_t kModelA = 0x80110100;
inline constexpr std::uint32_t kModelB = 0x80110200;
inline constexpr std::uint32_t kObjects = 0x80140000;
inline constexpr std::uint32_t kObjectBytes = 88;
inline constexpr std::uint32_t kRecordBytes = 56;
inline constexpr std::uint32_t kRadius = 10;

struct ObjectSetup {
  // View space with the identity camera at the origin: depth from x,
  // across from y, up from z.
  std::int32_t depth = 1000;
  std::int32_t across = 0;
  std::int32_t up = 0;
  // Byte 81 is last frame's visibility, whose bit 0 adds 512: 16 x 256 +
  // 512 = 4608; a visibility of 3 shows whether the walk reached the object.
  std::uint16_t distance = 0x310;
  bool castsShadow = false;
  std::uint8_t tween = 0;
  std::uint8_t scale = 0;
  std::uint32_t angle = 0;
  std::uint32_t reflection = 0;
  // Slots 0 and 1, frames 2 and 3.
  std::uint32_t animation = 0x03020100;
};

constexpr std::uint32_t objectAt(std::uint32_t i) { return kObjects + kObjectBytes * i; }

// The camera at the origin with the identity rotation; one class whose
// slot 0 is model A (radius 10, depth shift 3) and slot 1 model B (depth
// shift 5); frame entries with shadow bytes; the near list empty.
void placeScene(Core& core);
// An object record of LOD distance 5 x 256.
void placeObject(Core& core, std::uint32_t object, const ObjectSetup& s);
// `count` objects alike from objectAt(0), listed at `list` and ended by 0.
void placeList(Core& core, std::uint32_t list, std::uint32_t count, const ObjectSetup& s);
// The records of the draw list before its first 0 word (at most 100).
std::uint32_t recordCount(Core& core);

}  // namespace title1_list_test
