/*
 * Writes a drop-shadow scene into guest memory: ground heights, shrink flag, sine entries and yaw,
 * two animations' frame pointers and radii, sixteen ring directions, the packet cursor and bin
 * table words, and the GTE's matrix, offsets and H = 1,024. Tests call placeShadow after building
 * a machine and before running the shadow routine or DropShadow.
 */
#include "tests/titles/zolte1/render/drop_shadow_scene.h"

#include <cmath>
#include <numbers>
#include <vector>

#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/gte.h"
#include "tests/support/native_harness.h"

namespace shadow_test {

using test_support::poke32;
using test_support::poke8;
using Words = std::vector<std::uint32_t>;

void placeShadow(Core& core, const ShadowSetup& setup) {
  test_support::pokeWords(core, 0x80076DD0, Words{0x1000, 0, 0x10000000, 0x10000000, 0});
  test_support::pokeWords(core, 0x80076DF8, Words{0, 0, 1024});
  test_support::pokeWords(core, 0x8007AA20, Words{10, 0xFFFFFFEC, 0});
  poke32(core, 0x8007AA2C, static_cast<std::uint32_t>(setup.binOffset));
  poke32(core, 0x8007AA34, 0);
  std::uint32_t heightWords[2] = {};
  // The eight signed heights go in as bytes, four to a word, lowest byte first; -4 is cast to 0xFC
  // before it is shifted, so sign extension cannot spill into the other bytes.
  for (unsigned k = 0; k < 8; ++k) heightWords[k / 4] |= std::uint32_t{static_cast<std::uint8_t>(setup.heights[k])} << 8 * (k % 4);
  test_support::pokeWords(core, 0x8007AA10, Words{heightWords[0], heightWords[1], setup.shrink ? 1u : 0u, 0});
  // Sine entries 0, 64 and 128: the yaw is 0 or a quarter turn.
  test_support::poke16(core, 0x8006CBF8, 0);
  // Entries are two bytes each, so entry 64 lies at byte 128; 0x1000 is 1.0 at 4,096 to the unit.
  test_support::poke16(core, 0x8006CBF8 + 128, 0x1000);
  test_support::poke16(core, 0x8006CBF8 + 256, 0);
  poke8(core, 0x80078A66, setup.yaw);
  // Part 0 in animation 1, frame 2, blending toward animation 0, frame 3.
  poke32(core, 0x80076378, kModelTable);
  for (std::uint32_t a = 0; a < 2; ++a) {
    poke32(core, kModelTable + 0x38 + 4 * a, kHeaders + 0x40 * a);
    // Each frame pointer is stored as its address's low 22 bits halved: frame 1 at 0x80110020 is
    // stored as 0x110020 / 2 = 0x88010.
    for (std::uint32_t f = 0; f < 4; ++f) poke32(core, kHeaders + 0x40 * a + 0x24 + 4 * f, ((kFrameData + 0x20 * f) & 0x3FFFFF) / 2);
  }
  test_support::pokeWords(core, 0x80078A70, Words{0x03020001});  // animations 1, 0 (byte 2, 3: scratch)
  test_support::poke16(core, 0x80078A76, 0x0302);
  poke8(core, 0x80078A7C, static_cast<std::uint8_t>(setup.weight));
  for (unsigned k = 0; k < 8; ++k) {
    // Frame 2's data starts at kFrameData + 0x40 and frame 3's at + 0x60, matching the frames
    // named above.
    poke8(core, kFrameData + 0x40 + k, setup.radii[k]);
    poke8(core, kFrameData + 0x60 + k, setup.nextRadii[k]);
  }
  for (std::uint32_t n = 0; n < 16; ++n) {
    const double angle = std::numbers::pi * n / 8;
    const auto x = static_cast<std::int32_t>(std::lround(4096 * std::cos(angle)));
    const auto z = static_cast<std::int32_t>(std::lround(4096 * std::sin(angle)));
    // Direction n is n sixteenths of a turn, with x in the high half and z in the low half: n = 8
    // gives x -4,096 and z 0, so 0xF0000000.
    poke32(core, 0x8006E268 + 4 * n, static_cast<std::uint32_t>(x) << 16 | (static_cast<std::uint32_t>(z) & 0xFFFF));
  }
  poke32(core, 0x80075820, kBins);
  poke32(core, 0x800757B0, kPackets);
  psx::cpu::Gte& gte = core.gte();
  // Clears the rotation and translation registers and both screen offsets, and sets H to 1,024 in
  // register 26.
  for (unsigned r = 0; r < 8; ++r) gte.writeControl(r, 0);
  gte.writeControl(24, 0);
  gte.writeControl(25, 0);
  gte.writeControl(26, 1024);
}

}  // namespace shadow_test
