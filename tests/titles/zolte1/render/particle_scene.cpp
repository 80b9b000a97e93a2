/*
 * Builds particle pools for the particle tests: it converts a screen position into a particle's
 * across coordinate, packs dot and textured-quad records, and writes them and an end record into
 * memory together with the camera height and one texture entry.
 */
#include "tests/titles/zolte1/render/particle_scene.h"

#include "runtime/psx/core/core.h"
#include "tests/support/native_harness.h"
#include "tests/titles/zolte1/render/effect_fixture.h"

namespace particle_test {

using test_support::poke32;

std::uint32_t acrossFor(std::int32_t screenX, std::int32_t depth) {
  // This inverts the projection for screen x. At depth 1024 and 256 pixels right of the centre it
  // gives kCameraQuarterY - 1024, and the result is kept to 16 bits.
  return static_cast<std::uint16_t>(kCameraQuarterY - (screenX - effect_test::kCentreX) * depth / 256);
}

std::uint32_t at(std::int32_t depth, std::int32_t screenX) {
  return static_cast<std::uint32_t>(depth) | (acrossFor(screenX, depth) << 16);
}

Record dot(std::int32_t depth, std::int32_t screenX, std::uint32_t bias) {
  return {kUnseen, at(depth, screenX), bias << 16, kDotColour, 0, 0};
}

Record textured(std::uint32_t shape, std::uint32_t position, std::uint32_t z, std::uint32_t size, std::uint32_t angle,
                std::uint32_t bias) {
  // The kind is shape << 8 with bit 0 set, plus the seen byte 0x77. Word 2 packs z in bits 0-15,
  // size in bits 16-23 and angle from bit 24, and word 4 packs the entry with the bias above it.
  return {(shape << 8) | 1 | kUnseen, position, z | (size << 16) | (angle << 24), kQuadColour, kEntry | (bias << 8)};
}

void placePool(Core& core, const std::vector<Record>& records) {
  // acrossFor measures y in quarters from kCameraQuarterY, so the camera word stores that value
  // times four.
  poke32(core, effect_test::kCameraPosition + 4, 4 * kCameraQuarterY);
  poke32(core, kPoolWord, kPool);
  for (std::uint32_t i = 0; i < records.size(); ++i) {
    // Only the six words of each 32-byte record are written; the rest of the slot keeps whatever
    // memory held.
    for (std::uint32_t w = 0; w < records[i].size(); ++w) poke32(core, kPool + 32 * i + 4 * w, records[i][w]);
  }
  poke32(core, kPool + 32 * static_cast<std::uint32_t>(records.size()), 0xFF00);
}

void placeTextures(Core& core) {
  poke32(core, kGroupTable + 4, kGroup);
  // Texture entries are 8 bytes long, and the two texture words sit at +4 and +8 of the entry.
  poke32(core, kGroup + 4 + 8 * kEntry, kUvA);
  poke32(core, kGroup + 8 + 8 * kEntry, kUvB);
}

}  // namespace particle_test
