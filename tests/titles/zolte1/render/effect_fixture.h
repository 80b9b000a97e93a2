#pragma once
#include <cstdint>

#include "runtime/psx/core/core.h"
#include "runtime/psx/game/game.h"
#include "tests/support/bare_title.h"

// A machine set up as the first title leaves it for its effect passes: the
// camera at the origin looking down its rotation's identity, a projection
// of H 256 centred on (256, 128), an angle table, an empty ordering table
// and packet buffer. With the identity rotation a camera-relative point
// (across, up, depth) enters the GTE as VX = across, VY = up, VZ = depth and
// lands at screen (256 + across * 256 / depth, 128 + up * 256 / depth).
namespace effect_test {

inline constexpr std::uint32_t kPackets = 0x80120000;
inline constexpr std::uint32_t kPacketsEnd = 0x80140000;
inline constexpr std::uint32_t kBins = 0x80150000;
inline constexpr std::uint32_t kBinCount = 2200;
inline constexpr std::uint32_t kCameraRotation = 0x80076DD0;
inline constexpr std::uint32_t kCameraPosition = 0x80076DF8;
inline constexpr std::uint32_t kCursorWord = 0x800757B0;
inline constexpr std::uint32_t kFirstBinWord = 0x80075820;
inline constexpr std::uint32_t kBufferEndWord = 0x80075780;
inline constexpr std::uint32_t kAngleTable = 0x8006CBF8;
inline constexpr std::uint32_t kProjection = 256;
inline constexpr std::int32_t kCentreX = 256;
inline constexpr std::int32_t kCentreY = 128;

// Sets the camera, angle table, packet buffer, bins and projection above.
void placeView(Core& core);

struct Machine {
  Machine();
  test_support::BareTitle runtime;
  Game game{runtime};
  Core& core = *game.core;
};

// Presents the picture widened by `margin` guest units on each side.
void widen(Machine& m, std::int32_t margin);

// The packed screen word of (x, y).
constexpr std::uint32_t screenWord(std::int32_t x, std::int32_t y) {
  return (static_cast<std::uint32_t>(y) << 16) | (static_cast<std::uint32_t>(x) & 0xFFFF);
}

// The bin pair {last, first} of bin i.
std::uint32_t binLast(Core& core, std::uint32_t bin);
std::uint32_t binFirst(Core& core, std::uint32_t bin);

}  // namespace effect_test
