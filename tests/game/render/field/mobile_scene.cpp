/*
 * Builds the guest RAM the mobile renderer tests run on and writes mobile records into it. The
 * Scene constructor stores the render globals, an identity camera, a sine table and a fully
 * visible sector map, then ends the record array at record 0. placeMobile fills one 88-byte record
 * and moves the end marker to the record after it, so records have to be placed in rising index
 * order.
 */
#include "tests/game/render/field/mobile_scene.h"

#include <cmath>

#include "runtime/psx/present/guest_presentation_state.h"
#include "runtime/psx/present/render_path.h"
#include "tests/support/native_harness.h"

namespace mobile_test {

using test_support::poke16;
using test_support::poke32;
using test_support::poke8;

Scene::Scene() {
  poke32(core, kWorkAreaTopWord, kWorkAreaTop);
  poke32(core, kPrimitiveCursorWord, kPackets);
  poke32(core, kFirstBinWord, kBins);
  // The bin range holds 300 bins of 8 bytes each.
  poke32(core, kLastBinWord, kBins + 8 * 300);
  // 0x1000 is 1.0 on the diagonal, so the camera rotation is the identity.
  const std::uint32_t identity[] = {0x1000, 0, 0x1000, 0, 0x1000};
  test_support::pokeWords(core, kCameraRotation, identity);
  // 321 entries at 256 steps per turn, scaled so that 4096 is 1, leave the quarter turn past entry
  // 255 readable for cosine lookups.
  for (std::uint32_t i = 0; i <= 320; ++i) {
    const double radians = 2.0 * 3.14159265358979323846 * i / 256.0;
    poke16(core, kAngleTable + 2 * i, static_cast<std::uint16_t>(std::lround(4096.0 * std::sin(radians))));
  }
  for (std::uint32_t s = 0; s < 256; ++s) poke8(core, kSectorVisibility + s, 1);
  poke32(core, kMobilesWord, kRecords);
  poke32(core, kGteWord, 0x00000123);
  // With record 0 marked as the end, a fresh scene has no mobiles.
  endMobiles(core, 0);
}

void Scene::presentWide() {
  psx::present::GuestProjectionPlan& plan = game.guestPresentation().plan;
  plan.native.width = 320;
  plan.picture.width = 426;
  plan.projection.width = 320;
  plan.widenedProjection.width = 426;
  // The margin is half of the 106 extra columns: (426 - 320) / 2 = 53.
  plan.projectionMargin = 53;
  core.renderPath = psx::present::RenderPath::kRecord;
}

void placeMobile(Core& core, unsigned index, const Mobile& mobile) {
  const std::uint32_t m = record(index);
  // Zeroing the whole record first leaves every field that Mobile does not name at zero.
  for (std::uint32_t offset = 0; offset < kMobileBytes; offset += 4) poke32(core, m + offset, 0);
  poke32(core, m + 12, static_cast<std::uint32_t>(mobile.x));
  poke32(core, m + 16, static_cast<std::uint32_t>(mobile.y));
  poke32(core, m + 20, static_cast<std::uint32_t>(mobile.z));
  poke32(core, m + 28, mobile.closeFlag);
  poke16(core, m + 54, mobile.mobileClass);
  poke32(core, m + 60, mobile.animation);
  poke8(core, m + 64, mobile.tween);
  poke32(core, m + 68, mobile.angles);
  poke8(core, m + 76, static_cast<std::uint8_t>(mobile.distance));
  poke8(core, m + 77, mobile.visibility);
  poke16(core, m + 78, mobile.nearScale);
  poke8(core, m + 82, mobile.zone);
  poke32(core, m + 84, mobile.flags);
  // Byte 72 of the next record set to 0xFF ends the array there; placing that record later zeroes
  // it again.
  poke8(core, record(index + 1) + 72, 0xFF);
}

void endMobiles(Core& core, unsigned index) { poke8(core, record(index) + 72, 0xFF); }

}  // namespace mobile_test
