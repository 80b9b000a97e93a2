/*
 * Lays out the rescue star for the star tests: centre 1000 along the first axis, identity
 * rotation, radius 100, brightness byte 0x40 and the overlay bin pair's address.
 */
#include "tests/titles/zolte1/render/rescue_star_scene.h"

#include "tests/support/native_harness.h"
#include "tests/titles/zolte1/render/effects_scene.h"

namespace rescue_star_test {

void placeStar(Core& core, std::uint32_t overlayPair) {
  test_support::pokeWords(core, kCentre, effects_test::Words{1000, 0, 0});
  test_support::pokeWords(core, kRotation, effects_test::identityRotation());
  test_support::poke32(core, kRadius, 100);
  test_support::poke8(core, kBrightness, 0x40);
  test_support::poke32(core, kOverlayWord, overlayPair);
}

}  // namespace rescue_star_test
