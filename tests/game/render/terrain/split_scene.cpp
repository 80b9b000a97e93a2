/*
 * Builds the split passes' test scene in guest RAM and the GTE. The constructor sets the
 * projection registers from the depth, writes the sector header, four packed vertices with their
 * colours, and the texture record with its four quarter textures. quad or triangle then writes the
 * polygon record, list writes a list that points at it, and pageWord replaces the texture page
 * word.
 */
#include "tests/game/render/terrain/split_scene.h"

#include "runtime/psx/cpu/gte.h"
#include "tests/support/native_harness.h"

namespace split_test {

SplitScene::SplitScene(SplitFrame& frame, std::int32_t depth) : f(frame) {
  psx::cpu::Gte& gte = f.core.gte();
  // Origin 0: the sector's depth, horizontal and vertical terms are the
  // camera words' negated depth, and horizontal and vertical as they are.
  gte.writeControl(8, static_cast<std::uint32_t>(-depth));
  gte.writeControl(9, 1280);
  gte.writeControl(10, 768);
  gte.writeControl(11, 0);
  // A projection distance of depth / 4 makes screen = view / 4.
  gte.writeControl(26, static_cast<std::uint32_t>(depth / 4));
  test_support::poke32(f.core, kSector + 8, 0);
  test_support::poke16(f.core, kSector + 14, 0);
  test_support::poke32(f.core, kSector + 16, 0);
  test_support::poke32(f.core, kSector + 20, 4);
  // Horizontal offsets 256 or 0 (x 4), heights 64 or 0 (x 8).
  const std::uint32_t vertices[4] = {256u << 10 | 64, 0u << 10 | 64, 256u << 10 | 0, 0};
  for (std::uint32_t k = 0; k < 4; ++k) {
    test_support::poke32(f.core, kSector + 28 + 4 * k, vertices[k]);
    test_support::poke32(f.core, kSector + 44 + 4 * k, kCornerColours[k]);
  }
  test_support::poke32(f.core, kTextures, 0x7F000000);
  test_support::poke32(f.core, kTextures + 4, 0x00150000);
  for (std::uint32_t q = 0; q < 4; ++q) {
    test_support::poke32(f.core, kTextures + 16 + 8 * q, quarterLo(q));
    test_support::poke32(f.core, kTextures + 20 + 8 * q, quarterHi(q));
  }
}

void SplitScene::quad(std::uint32_t neighbours, std::uint32_t flags) const {
  // The index bytes read 0, 1, 3, 2 from the top byte down. The same word serves as both the
  // vertex and the colour indices.
  const std::uint32_t indices = 0u << 24 | 1u << 16 | 3u << 8 | 2u;
  const std::uint32_t words[4] = {indices, indices, neighbours, flags};
  test_support::pokeWords(f.core, kRecord, words);
}

void SplitScene::triangle(std::uint32_t neighbours, std::uint32_t flags) const {
  // A triangle uses only three bytes; its low byte stays 0.
  const std::uint32_t indices = 0u << 24 | 1u << 16 | 2u << 8;
  const std::uint32_t words[4] = {indices, indices, neighbours, flags};
  test_support::pokeWords(f.core, kRecord, words);
}

void SplitScene::list(std::uint32_t at, std::uint32_t polygonBits) const {
  // The list holds the sector address shifted right by 2, the record address with the polygon bits
  // ORed in, and a zero word that ends it.
  const std::uint32_t words[3] = {kSector >> 2, kRecord | polygonBits, 0};
  test_support::pokeWords(f.core, at, words);
}

// It returns the value so a test can write a page word and expect it in one expression.
std::uint32_t SplitScene::pageWord(std::uint32_t value) const {
  test_support::poke32(f.core, kTextures + 4, value);
  return value;
}

}  // namespace split_test
