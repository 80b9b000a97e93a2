#include "tests/titles/zolte1/render/paired_actor_fixture.h"

#include <cmath>
#include <numbers>

#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/gte.h"
#include "runtime/psx/cpu/vertex_places.h"
#include "tests/support/native_harness.h"
#include "titles/zolte1/render/paired_actor.h"

namespace paired_test {

using test_support::poke16;
using test_support::poke32;
using test_support::poke8;
namespace mem = zolte1::actors::paired_memory;

const std::array<std::array<Vertex, 3>, 3> kVertices = {{
    // The last vertex's delta and word are added as whole words: c's field
    // carries into b's, giving b 5 and c 0 where fieldwise sums give 4 and 0.
    {{{100, 20, 30}, {110, 10, 20}, {60, 5, 20}}},
    // The second halfword's fields overlap: z + 1, x - 33, y - 32.
    {{{20, 0, 0}, {21, -35, -36}, {26, -30, -30}}},
    // The absolute pair ignores its word; x's top four bits come from the
    // first halfword, its lowest bit is y's sign bit.
    {{{7, 0, 0}, {300, -201, 50}, {301, -202, 48}}},
}};

std::uint32_t pack(std::int32_t a, std::int32_t b, std::int32_t c) {
  return (static_cast<std::uint32_t>(a) << 21) | ((static_cast<std::uint32_t>(b) & 0x7FF) << 10) |
         (static_cast<std::uint32_t>(c / 2) & 0x3FF);
}

namespace {

std::uint32_t frameWord(std::uint32_t data) { return dataOf(data) / 2; }

void placeHeader(Core& core, std::uint32_t header) {
  poke16(core, header + 2, 2);
  poke8(core, header + 8, 3);
  poke8(core, header + 9, 6);
  poke8(core, header + 10, 9);
  poke8(core, header + 11, 1);
  poke32(core, header + 0x10, kWords);
  poke32(core, header + 0x14, kPolygons);
  poke32(core, header + 0x18, kColours);
  // Part 1's current frame starts in the halfword stream (bit 22).
  poke32(core, header + 0x24, frameWord(kCurrent) | (1u << 22));
  poke32(core, header + 0x28, frameWord(kNext) | (1u << 22));
}

// One frame: part 0's bytes at +0, part 1's bytes at +0x10 and halfwords at
// +0x20, part 2's byte at +0x18 and halfwords at +0x30.
void placeFrame(Core& core, std::uint32_t data, const std::array<std::uint8_t, 3>& partZero,
                std::uint32_t offset1, std::uint32_t offset2) {
  const std::uint32_t area = data + 0x18;
  poke32(core, data + 8, (0x10u << 10) | 0x18);
  poke32(core, data + 12, (0x20u << 16) | 0x30);
  poke32(core, data + 0x10, offset1);
  poke32(core, data + 0x14, offset2);
  for (std::uint32_t i = 0; i < 3; ++i) poke8(core, area + i, partZero[i]);
  poke8(core, area + 0x10, 4 << 1);
  poke16(core, area + 0x20, 0x4000);
  poke16(core, area + 0x22, 0x0084);
  poke8(core, area + 0x18, 0x01);
  poke16(core, area + 0x30, 0xC961);  // absolute: z 300, x field 201 (top four bits 1)
  poke16(core, area + 0x32, 0x93E7);  // x field's low seven bits 73, y field -25
  poke16(core, area + 0x34, 0x0000);
}

}  // namespace

void placeSine(Core& core) {
  for (std::uint32_t a = 0; a < 320; ++a) {
    const double s = std::sin(2.0 * std::numbers::pi * a / 256.0);
    poke16(core, mem::kSine + 2 * a, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(4096 * s))));
  }
}

void placeTriangle(Core& core) {
  constexpr std::uint32_t kTwoSided = 1;
  const std::uint32_t record[] = {0u << 22 | 3u << 13 | 6u << 4 | kTwoSided, 0u << 19 | 1u << 10 | 0u << 1,
                                  0x7F001020, 0x00230030, 0x60504000};
  poke32(core, kPolygons, sizeof record);
  test_support::pokeWords(core, kPolygons + 4, record);
}

void placeModel(Core& core) {
  poke32(core, mem::kModelTable, kTable);
  poke32(core, kTable + 0x38, kHeader);
  poke32(core, kTable + 0x38 + 4 * 255, kFarHeader);
  placeHeader(core, kHeader);
  placeHeader(core, kFarHeader);
  poke32(core, kFarHeader + 0x24 + 4 * 255, frameWord(kFarFrame));
  poke32(core, kPolygons, 0);
  poke32(core, kColours, 0x00102030);
  poke32(core, kColours + 4, 0x00F0E0D0);

  const std::uint32_t words[] = {0, 0, pack(0, 0, -2), pack(20, 0, 0), pack(0, 2, 4), 0, pack(7, 0, 0), pack(500, 500, 500),
                                 pack(1, 1, 2), 0};
  test_support::pokeWords(core, kWords, words);
  const std::uint32_t deltas[] = {0, pack(100, -20, -30), pack(10, 10, 10), pack(-50, 4, 2), pack(5, -5, -6),
                                  pack(116, -36, -46)};
  test_support::pokeWords(core, mem::kDeltaTable, deltas);
  placeFrame(core, kCurrent, {1 << 1, 2 << 1, 3 << 1}, pack(10, -20, 30), pack(-16, 8, -4));
  placeFrame(core, kNext, {5 << 1, 2 << 1, 3 << 1}, pack(42, 12, 62), pack(-32, -8, -20));
  placeFrame(core, kFarFrame, {1 << 1, 2 << 1, 3 << 1}, pack(10, -20, 30), pack(-16, 8, -4));
  placeSine(core);

  for (std::uint32_t i = 0; i < 6; ++i) poke8(core, mem::kAnimations + i, 0);
  for (std::uint32_t p = 0; p < 3; ++p) {
    poke8(core, mem::kFrames + 2 * p, 0);
    poke8(core, mem::kFrames + 2 * p + 1, 1);
    poke8(core, mem::kWeights + p, 0);
  }
  poke8(core, mem::kDepthCap, 255);
  poke32(core, mem::kTint, 0);
  poke32(core, mem::kCutLevel, 0);
  for (std::uint32_t i = 0; i < 3; ++i) poke32(core, mem::kAngles + 4 * i, 0);
  poke8(core, mem::kKeepFlameRotation, 0);
  for (std::uint32_t i = 0; i < 5; ++i) poke32(core, mem::kCameraRotation + 4 * i, kIdentity[i]);
  for (std::uint32_t i = 0; i < 3; ++i) poke32(core, mem::kCameraPosition + 4 * i, 0);
  // View x is -player y, view y -player z, view z player x.
  poke32(core, mem::kPosition, 1000);
  poke32(core, mem::kPosition + 4, 0);
  poke32(core, mem::kPosition + 8, 0);
  poke32(core, mem::kPrimitiveCursor, kPackets);
  poke32(core, mem::kFirstBin, kGameBins);

  core.vertexPlaces().track(true);
  psx::cpu::Gte& gte = core.gte();
  gte.writeControl(24, 256u << 16);
  gte.writeControl(25, 128u << 16);
  gte.writeControl(26, 1000);
}

}  // namespace paired_test
