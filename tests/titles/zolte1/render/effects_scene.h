#pragma once
#include <cstdint>
#include <vector>

#include "runtime/psx/core/core.h"
#include "runtime/psx/game/game.h"
#include "tests/support/bare_title.h"

// A first-title machine for the effects drawn around the world: a camera at
// the origin looking along +x of the world (view z), the game's sine table,
// a GTE projecting with H = 1000 around the screen point (256, 120), a
// packet buffer and a run of depth bins.
namespace effects_test {

inline constexpr std::uint32_t kPackets = 0x80120000;
inline constexpr std::uint32_t kBins = 0x80130000;
inline constexpr std::uint32_t kCursorWord = 0x800757B0;
inline constexpr std::uint32_t kFirstBinWord = 0x80075820;
inline constexpr std::uint32_t kCameraRotation = 0x80076DD0;
inline constexpr std::uint32_t kCameraPosition = 0x80076DF8;
inline constexpr std::uint32_t kSine = 0x8006CBF8;
inline constexpr std::uint32_t kProjectionPlane = 1000;
inline constexpr std::uint32_t kCentreX = 256;
inline constexpr std::uint32_t kCentreY = 120;

using Words = std::vector<std::uint32_t>;

// Sets the sine table, camera, packet buffer, bins and projection above.
void placeView(Core& core);

struct Machine {
  Machine();

  test_support::BareTitle runtime;
  Game game{runtime};
  Core& core = *game.core;
};

// Rotation words of a matrix given by rows, 4096 = 1.0.
Words rotationWords(const std::int16_t (&rows)[3][3]);
Words identityRotation();

// The screen word of (x, y) pixels from the screen centre, as the GTE
// packs it.
std::uint32_t screen(std::int32_t x, std::int32_t y);

// The screen word of a view point (in the identity view translation),
// rounded toward minus infinity as the projection rounds.
std::uint32_t project(std::int32_t x, std::int32_t y, std::int32_t z);

// Bin i's pair {last, first}.
Words bin(Core& core, std::uint32_t index);
// The primitives chained from a bin's first, at most `limit`.
Words chain(Core& core, std::uint32_t index, std::size_t limit = 64);

// Places the stand-in routines of the star, flame and shadows so that their
// overrides have a code image to be installed in.
void placeRoutines(Core& core);

}  // namespace effects_test
