/*
 * Writes glow and sparkle records into guest memory for the render tests. placeGlow fills the
 * record at kGlow with the rim count, pointers to the rim table and the anchor, the colour, the
 * radius, a position split between anchor and record, and the depth offset. It then writes each
 * rim point as a pair of words. placeSparkle writes one 24-byte sparkle record by index.
 * placeOneSparkle leaves only record 0 alive among eight.
 */
#include "tests/titles/zolte1/render/glow_scene.h"

#include "runtime/psx/core/core.h"
#include "tests/support/native_harness.h"
#include "tests/titles/zolte1/render/effect_fixture.h"

namespace glow_test {

using test_support::poke32;

void placeGlow(Core& core, const Glow& glow) {
  // A nonzero n is written as given even when it exceeds the rim's size. The runaway-count test
  // relies on that.
  const std::uint32_t n = glow.n != 0 ? glow.n : static_cast<std::uint32_t>(glow.rim.size());
  poke32(core, kGlow, n);
  poke32(core, kGlow + 4, kRim);
  poke32(core, kGlow + 8, kAnchor);
  poke32(core, kGlow + 12, 0xFF000000u | kGlowColour);
  poke32(core, kGlow + 16, static_cast<std::uint32_t>(glow.radius));
  // Half of the anchor is in the anchor words, half in the record's offset.
  poke32(core, kAnchor, static_cast<std::uint32_t>(glow.depth / 2));
  poke32(core, kGlow + 20, static_cast<std::uint32_t>(glow.depth - glow.depth / 2));
  poke32(core, kAnchor + 4, 0);
  poke32(core, kGlow + 24, 0);
  // The value is stored negated, so up -520 is written as 520.
  poke32(core, kAnchor + 8, static_cast<std::uint32_t>(-glow.up));
  poke32(core, kGlow + 28, 0);
  poke32(core, kGlow + 32, static_cast<std::uint32_t>(glow.depthOffset));
  for (std::size_t j = 0; j < glow.rim.size(); ++j) {
    // Each coordinate sits in the low halfword under a filler high half, and negative offsets
    // truncate to 16 bits: -64 becomes 0xFFC0.
    poke32(core, kRim + 8 * j, 0xABCD0000u | static_cast<std::uint16_t>(glow.rim[j].first));
    poke32(core, kRim + 8 * j + 4, 0x12340000u | static_cast<std::uint16_t>(glow.rim[j].second));
  }
}

void placeSparkle(Core& core, std::uint32_t index, const Sparkle& s) {
  const std::uint32_t r = kSparkles + 24 * index;
  // World x is the depth, world -y the across, in quarters.
  poke32(core, r, static_cast<std::uint32_t>(4 * s.depth));
  // A sparkle whose screenX equals kCentreX gets an across of 0. Otherwise the across grows with
  // the screen distance times the depth over 256, negated and in quarters.
  poke32(core, r + 4, static_cast<std::uint32_t>(-4 * (s.screenX - effect_test::kCentreX) * s.depth / 256));
  poke32(core, r + 8, 0);
  // Packs life, full, phase and spin from the lowest byte up. Spin is masked to 8 bits before its
  // shift.
  poke32(core, r + 12, s.life | (s.full << 8) | (s.phase << 16) | (static_cast<std::uint32_t>(s.spin & 0xFF) << 24));
  poke32(core, r + 16, kSparkleColour);
  // The low byte 4 is fixed, and depthLimit goes into the second byte.
  poke32(core, r + 20, 4u | (static_cast<std::uint32_t>(s.depthLimit) << 8));
}

void placeOneSparkle(Core& core, const Sparkle& s) {
  // Records 1 to 7 get life 0, and then record 0 gets the given sparkle.
  for (std::uint32_t i = 1; i < 8; ++i) placeSparkle(core, i, {.life = 0});
  placeSparkle(core, 0, s);
}

}  // namespace glow_test
