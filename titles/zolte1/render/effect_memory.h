#pragma once
#include <cstdint>

// Guest words and the retail screen test the first title's effect passes
// (glow fans, sparkles, particles) share.
namespace zolte1::effect_memory {

// Five words in the GTE rotation-register layout.
inline constexpr std::uint32_t kCameraRotation = 0x80076DD0;
// Three signed words x, y, z.
inline constexpr std::uint32_t kCameraPosition = 0x80076DF8;
inline constexpr std::uint32_t kPacketCursor = 0x800757B0;
// The word holding the address of the ordering table's first bin pair.
inline constexpr std::uint32_t kFirstBin = 0x80075820;
// Signed 16-bit sines of 256 steps per turn; the cosine of step i is the
// entry 64 further on.
inline constexpr std::uint32_t kAngleTable = 0x8006CBF8;
inline constexpr std::uint32_t kCosineOffset = 128;

// The retail 4:3 screen does not show the packed screen word's x: what the
// game's own visibility answers keep, however wide the picture is.
inline bool retailDrops(std::uint32_t screen) {
  return static_cast<std::int16_t>(screen) <= 0 || static_cast<std::int16_t>(screen - 512) >= 0;
}

}  // namespace zolte1::effect_memory
