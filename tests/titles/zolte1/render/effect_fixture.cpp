/*
 * Builds the effect-pass view the header describes: an identity camera at the origin, a 320-entry
 * sine table, an empty packet buffer and bin table, and the GTE screen centre and projection.
 * widen then sets a guest presentation plan and the record render path, and binLast and binFirst
 * read one bin's two words back.
 */
#include "tests/titles/zolte1/render/effect_fixture.h"

#include <cmath>
#include <numbers>

#include "runtime/psx/cpu/gte.h"
#include "runtime/psx/present/guest_presentation_state.h"
#include "runtime/psx/present/render_path.h"
#include "tests/support/native_harness.h"

namespace effect_test {

Machine::Machine() { placeView(core); }

void placeView(Core& core) {
  using test_support::poke32;
  // The diagonal holds 0x1000, that is 1.0, and the zero halves between the diagonal entries pack
  // into the words between them.
  const std::uint32_t identity[] = {0x1000, 0, 0x1000, 0, 0x1000};
  test_support::pokeWords(core, kCameraRotation, identity);
  for (std::uint32_t i = 0; i < 3; ++i) poke32(core, kCameraPosition + 4 * i, 0);
  // 256 steps per turn, and the quarter turn past the last for the cosines.
  for (std::uint32_t i = 0; i < 320; ++i) {
    const double turn = 2.0 * std::numbers::pi * static_cast<double>(i) / 256.0;
    // Rounded to 4,096 per unit, so entry 64, a quarter turn, holds 4,096.
    test_support::poke16(core, kAngleTable + 2 * i,
                         static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(4096.0 * std::sin(turn)))));
  }
  poke32(core, kCursorWord, kPackets);
  poke32(core, kBufferEndWord, kPacketsEnd);
  poke32(core, kFirstBinWord, kBins);
  // Each bin is a two-word pair, so 2 × 2,200 words are cleared.
  for (std::uint32_t i = 0; i < 2 * kBinCount; ++i) poke32(core, kBins + 4 * i, 0);
  psx::cpu::Gte& gte = core.gte();
  // The screen offsets are 16.16 fixed point, so the centre goes into the high half.
  gte.writeControl(24, static_cast<std::uint32_t>(kCentreX) << 16);
  gte.writeControl(25, static_cast<std::uint32_t>(kCentreY) << 16);
  gte.writeControl(26, kProjection);
}

void widen(Machine& m, std::int32_t margin) {
  // With margin 32 the picture is 352 wide and the widened projection 576, 32 more on each side of
  // 512.
  psx::present::GuestProjectionPlan& plan = m.game.guestPresentation().plan;
  plan.native.width = 320;
  plan.picture.width = 320 + margin;
  plan.projection.width = 512;
  plan.widenedProjection.width = 512 + 2 * margin;
  plan.projectionMargin = margin;
  m.core.renderPath = psx::present::RenderPath::kRecord;
}

// Bin i's last word sits at +0 and its first at +4 of its 8-byte pair.
std::uint32_t binLast(Core& core, std::uint32_t bin) { return test_support::peek32(core, kBins + 8 * bin); }
std::uint32_t binFirst(Core& core, std::uint32_t bin) { return test_support::peek32(core, kBins + 8 * bin + 4); }

}  // namespace effect_test
