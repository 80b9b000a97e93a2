/*
 * Writes the flame scene's guest data through poke helpers. placeSample packs one sample point per
 * call, and placeStage marks a part live and writes its tail and stage word. placeScene writes the
 * shared anchor, part rotation, tip colours and ribbon textures. placeFlame combines placeStage
 * and placeSample into the standard part that the flame tests expect.
 */
#include "tests/titles/zolte1/render/flame_scene.h"

#include <vector>

#include "tests/support/native_harness.h"
#include "tests/titles/zolte1/render/effects_scene.h"

namespace flame_test {

using test_support::poke32;
using test_support::poke8;

void placeSample(Core& core, std::uint32_t part, std::uint32_t index, const SamplePoint& s) {
  // Samples are 8 bytes each from the part's base. For part 5 the base is kSamples + 1024, so
  // sample 7 is at kSamples + 1080.
  const std::uint32_t at = sampleBase(part) + 8 * index;
  // The uint16 casts keep negative x and z within their own halves, so -400 becomes 0xFE70 in the
  // high half.
  poke32(core, at, static_cast<std::uint32_t>(static_cast<std::uint16_t>(s.x)) << 16 | static_cast<std::uint16_t>(s.z));
  poke32(core, at + 4, static_cast<std::uint32_t>(s.angle) << 16 | static_cast<std::uint16_t>(s.y));
}

void placeStage(Core& core, std::uint32_t part, std::uint32_t tipIndex, std::int8_t tail, std::uint32_t length,
                std::uint32_t age) {
  poke8(core, kStages + part, 1);
  // The tail is a signed byte stored raw, so the tests can place negative or large tails.
  poke8(core, kTails + part, static_cast<std::uint8_t>(tail));
  // The stage word's address depends only on which half the part lies in. A later call for another
  // part in the same half replaces the word.
  poke32(core, kStageWords + (part >= 4 ? 128 : 0) + 4, tipIndex << 24 | length << 16 | age << 8 | 0x5A);
}

void placeScene(Core& core) {
  using effects_test::Words;
  test_support::pokeWords(core, kAnchor, Words{1000, 0, 0});
  test_support::pokeWords(core, kPartRotation, effects_test::identityRotation());
  test_support::pokeWords(core, kTipColours, kTipColourWords);
  test_support::pokeWords(core, kTipColours + 16, kWideTipColours);
  test_support::pokeWords(core, kRibbonTexture, Words{kLeftUv, kRightUv, kWideLeftUv, kWideRightUv});
}

void placeFlame(Core& core, std::uint32_t part) {
  // The tip is at sample 7, the tail at 7, the length is 5 and the age is 2.
  placeStage(core, part, 7, 7, 5, 2);
  placeSample(core, part, 7, {.x = -400, .z = 1000});
  placeSample(core, part, 5, {.z = 250});
  placeSample(core, part, 3, {.z = 0});
  placeSample(core, part, 1, {.z = -200});
  placeSample(core, part, 0, {.z = -200});
}

}  // namespace flame_test
