#pragma once
#include <cstdint>

class Core;

// Objects casting the first title's blob shadows, in the view of
// effects_scene.h with the camera lifted so that the objects stand across
// from it: the shadow textures, and the near list the shadow pass walks,
// with an object record of 88 bytes from kObjects for each entry.
namespace mobile_shadow_test {

inline constexpr std::uint32_t kTextureA = 0x80075EF8;
inline constexpr std::uint32_t kTextureB = 0x80075EFC;
inline constexpr std::uint32_t kObjects = 0x80140000;
inline constexpr std::uint32_t kA = 0x7C402000;
inline constexpr std::uint32_t kB = 0x00181F1F;
// The camera's y / 4: objects lie across from it.
inline constexpr std::int32_t kAcross = 1000;

struct Shadow {
  std::int32_t depth = 1000;    // view z of the centre
  std::int32_t across = 0;      // view x of the centre
  std::uint32_t word = 0xFFCE;  // ground height -50 quarter units below the camera: view y 50
  std::uint32_t size = 100;
  std::int8_t bias = 0;
};

// The camera's place, the textures and an empty near list.
void placeObjects(Core& core);

// Lists an object casting the shadow; answers its record.
std::uint32_t list(Core& core, const Shadow& shadow);

}  // namespace mobile_shadow_test
