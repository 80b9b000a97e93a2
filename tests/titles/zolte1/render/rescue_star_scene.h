#pragma once
#include <cstdint>

class Core;

// A rescue-star scene of the first title in guest RAM, over the effects
// view: the star's centre, rotation, radius and brightness, and the overlay
// bin it is appended to.
namespace rescue_star_test {

inline constexpr std::uint32_t kRoutine = 0x80058864;
inline constexpr std::uint32_t kCentre = 0x8007624C;
inline constexpr std::uint32_t kRotation = 0x80076258;
inline constexpr std::uint32_t kRadius = 0x8007626C;
inline constexpr std::uint32_t kBrightness = 0x80076273;
inline constexpr std::uint32_t kOverlayWord = 0x8007581C;
inline constexpr std::uint32_t kOverlayPair = 0x80140000;

// The star 1000 ahead of the camera in the identity rotation (its plane is
// the view's x-z plane, seen edge on), radius 100, brightness 0x40, its
// overlay bin the pair at `overlayPair`.
void placeStar(Core& core, std::uint32_t overlayPair);

}  // namespace rescue_star_test
