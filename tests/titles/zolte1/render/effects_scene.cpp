/*
 * Sets up the flame, star and shadow effect scene and helpers to build inputs and read results.
 * placeView writes a 321-entry sine table, an identity camera at the origin, the packet cursor and
 * first-bin words, and the GTE's centre and projection plane. rotationWords, screen and project
 * build expected guest words; bin and chain read a bin's pair and walk its linked primitives;
 * placeRoutines loads the guest program the tests run.
 */
#include "tests/titles/zolte1/render/effects_scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "runtime/psx/cpu/gte.h"
#include "tests/support/native_harness.h"

namespace effects_test {

using test_support::poke16;
using test_support::poke32;

Machine::Machine() { placeView(core); }

void placeView(Core& core) {
  // 256 entries a turn, with the cosine's 64 more and one to interpolate.
  for (std::uint32_t i = 0; i <= 320; ++i) {
    // Rounds half away from zero, at 4,096 per unit.
    const double value = std::round(4096.0 * std::sin(2.0 * std::numbers::pi * i / 256.0));
    poke16(core, kSine + 2 * i, static_cast<std::uint16_t>(static_cast<std::int16_t>(value)));
  }
  test_support::pokeWords(core, kCameraRotation, identityRotation());
  test_support::pokeWords(core, kCameraPosition, Words{0, 0, 0});
  poke32(core, kCursorWord, kPackets);
  poke32(core, kFirstBinWord, kBins);
  psx::cpu::Gte& gte = core.gte();
  gte.writeControl(24, kCentreX << 16);
  gte.writeControl(25, kCentreY << 16);
  gte.writeControl(26, kProjectionPlane);
}

// The nine entries are packed row by row, two 16-bit halves a word, low half first, so the fifth
// word holds r[2][2] alone.
Words rotationWords(const std::int16_t (&r)[3][3]) {
  const auto pack = [](std::int16_t low, std::int16_t high) {
    return static_cast<std::uint32_t>(static_cast<std::uint16_t>(low)) |
           static_cast<std::uint32_t>(static_cast<std::uint16_t>(high)) << 16;
  };
  return {pack(r[0][0], r[0][1]), pack(r[0][2], r[1][0]), pack(r[1][1], r[1][2]), pack(r[2][0], r[2][1]),
          static_cast<std::uint32_t>(static_cast<std::uint16_t>(r[2][2]))};
}

Words identityRotation() { return rotationWords({{4096, 0, 0}, {0, 4096, 0}, {0, 0, 4096}}); }

std::uint32_t screen(std::int32_t x, std::int32_t y) {
  // Two 16-bit halves, as the GTE packs them.
  const auto half = [](std::int32_t v) { return static_cast<std::uint32_t>(static_cast<std::uint16_t>(v)); };
  // Coordinates are relative to the screen centre; each sum is cut to 16 bits, so a negative
  // result keeps only its two's-complement low half.
  return half(static_cast<std::int32_t>(kCentreY) + y) << 16 | half(static_cast<std::int32_t>(kCentreX) + x);
}

std::uint32_t project(std::int32_t x, std::int32_t y, std::int32_t z) {
  const auto scaled = [z](std::int32_t v) {
    const std::int32_t n = v * static_cast<std::int32_t>(kProjectionPlane);
    // z must be positive. For negative products this rounds down, not toward zero as / does: n =
    // -5 with z = 2 gives -((5 + 1) / 2) = -3.
    return n >= 0 ? n / z : -((-n + z - 1) / z);
  };
  return screen(scaled(x), scaled(y));
}

Words bin(Core& core, std::uint32_t index) { return test_support::peekWords(core, kBins + 8 * index, 2); }

Words chain(Core& core, std::uint32_t index, std::size_t limit) {
  Words primitives;
  // The walk starts from the bin's first word and follows links of 24 bits.
  std::uint32_t p = test_support::peek32(core, kBins + 8 * index + 4);
  while (p != 0 && primitives.size() < limit) {
    primitives.push_back(p);
    const std::uint32_t link = test_support::peek32(core, p) & 0xFFFFFF;
    // It stops at the 0xFFFFFF end marker, at a primitive linking to itself, or after the bin's
    // last primitive, so a loop cannot run past limit.
    if (link == 0xFFFFFF || (0x80000000 | link) == p || primitives.back() == bin(core, index)[0]) break;
    // Adds 0x80000000 back to the 24-bit link to form the next address.
    p = 0x80000000 | link;
  }
  return primitives;
}

void placeRoutines(Core& core) {
  std::string error;
  // Loads the guest program and checks its entry address, so a wrong or missing image stops the
  // test here.
  const auto entry = test_support::placeGuestProgram(core, std::string(GUEST_DIR) + "/zolte1_flame_star_shadows_guest.exe",
                                                      "flame_star_shadows_guest", error);
  ASSERT_TRUE(entry) << error;
  ASSERT_EQ(*entry, 0x80058864u);
}

}  // namespace effects_test
