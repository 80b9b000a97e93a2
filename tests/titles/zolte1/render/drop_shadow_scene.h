#pragma once
#include <array>
#include <cstdint>

class Core;

// A drop-shadow scene of the first title in guest RAM: the camera above the
// shadow centre, the ground heights, the player model's animation frames
// with their radii, the ring directions, the packet buffer and the bins.
namespace shadow_test {

inline constexpr std::uint32_t kRoutine = 0x80059A48;
inline constexpr std::uint32_t kPackets = 0x80120000;
inline constexpr std::uint32_t kBins = 0x80130000;
inline constexpr std::uint32_t kModelTable = 0x80100000;
inline constexpr std::uint32_t kHeaders = 0x80100100;    // animation a's header at + 0x40 a
inline constexpr std::uint32_t kFrameData = 0x80110000;  // frame f's data at + 0x20 f

struct ShadowSetup {
  std::uint32_t weight = 0;
  std::array<std::uint8_t, 8> radii{64, 64, 64, 64, 64, 64, 64, 64};
  std::array<std::uint8_t, 8> nextRadii{};
  std::array<std::int8_t, 8> heights{};
  bool shrink = false;
  std::uint8_t yaw = 0;
  std::int32_t binOffset = 3;
};

// A camera 1,024 units straight above the shadow centre (world x runs down
// the screen, world y across it), so that with H = 1,024 every point on the
// ground projects exactly to its view x and y: the centre to (20, 10).
// Ring directions point around the circle at 4,096 = 1.0. The default setup
// draws the ring into bin 5.
void placeShadow(Core& core, const ShadowSetup& setup);

}  // namespace shadow_test
