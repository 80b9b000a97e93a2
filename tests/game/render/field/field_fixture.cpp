/*
 * Prepares a machine for field rendering tests. present sets the guest projection plan to 320
 * columns, or to a picture and widened projection of 426 with a margin of 53, which is half the
 * 106 added columns, and it selects the record render path. projectFromCentre loads an identity
 * rotation, a zero translation and GTE control registers 24 to 26. screenOf projects one vertex
 * with the GTE and answers the screen word of projected entry 2.
 */
#include "tests/game/render/field/field_fixture.h"

#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/gte.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/present/guest_presentation_state.h"
#include "runtime/psx/present/render_path.h"

namespace field_test {

void present(Core& core, bool wide) {
  psx::present::GuestProjectionPlan& plan = core.game->guestPresentation().plan;
  plan.native.width = 320;
  plan.picture.width = wide ? 426 : 320;
  plan.projection.width = 320;
  plan.widenedProjection.width = wide ? 426 : 320;
  plan.projectionMargin = wide ? 53 : 0;
  core.renderPath = psx::present::RenderPath::kRecord;
}

void projectFromCentre(Core& core, std::uint32_t h) {
  psx::cpu::Gte& gte = core.gte();
  const std::uint32_t identity[5] = {0x1000, 0, 0x1000, 0, 0x1000};
  const std::uint32_t zero[3] = {0, 0, 0};
  gte.loadRotation(identity);
  gte.loadTranslation(zero);
  gte.writeControl(24, 160u << 16);
  gte.writeControl(25, 120u << 16);
  gte.writeControl(26, h);
}

}  // namespace field_test

namespace field_test {

std::uint32_t screenOf(Core& core, std::int32_t x, std::int32_t y, std::int32_t z) {
  psx::cpu::Gte& gte = core.gte();
  const psx::cpu::GteRawState saved = gte.saveRaw();
  gte.writeData(0, static_cast<std::uint32_t>(y) << 16 | (static_cast<std::uint32_t>(x) & 0xFFFF));
  gte.writeData(1, static_cast<std::uint32_t>(z));
  gte.execute(0x4A180001);
  const std::uint32_t screen = gte.projected(2).screen;
  // Restoring the raw GTE state keeps the probe from changing the state the test examines.
  gte.restoreRaw(saved);
  return screen;
}

}  // namespace field_test
