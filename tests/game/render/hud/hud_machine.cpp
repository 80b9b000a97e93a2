/*
 * Builds the HUD test machine. HudTitle supplies a boot-prefix runtime with an idle warp and the
 * third title's state. Machine places the guest program into its core. widen and crop adjust the
 * presentation plan that the HUD code consults. routine reads a guest routine's address from the
 * table at the program's base.
 */
#include "tests/game/render/hud/hud_machine.h"

#include <gtest/gtest.h>

#include <string>

#include "game/render/hud/zolte3_title_state.h"
#include "runtime/psx/present/guest_presentation_state.h"
#include "tests/game/render/hud/guest/hud_guest.h"
#include "tests/support/idle_warp.h"
#include "tests/support/native_harness.h"

namespace hud_test {
namespace {

zolte::BootPrefixFacts hudFacts() {
  zolte::BootPrefixFacts facts;
  facts.stepCallName = "hud-step";
  facts.frameDeltaClamp = 4;
  facts.fieldOwner = {"Hud", 0, 0};
  facts.bootFieldBound = 1024;
  return facts;
}

using test_support::IdleWarp;

}  // namespace

HudTitle::HudTitle() : BootPrefixRuntime({0}, facts_), facts_(hudFacts()) {}

std::unique_ptr<zolte::Warp> HudTitle::createWarp() { return std::make_unique<IdleWarp>(); }

std::unique_ptr<zolte::TitleState> HudTitle::createTitleState() {
  return std::make_unique<zolte3::TitleState>(textFont, atlasFont);
}

Machine::Machine() {
  std::string error;
  const std::string file = "game_render_hud_guest.exe";
  // A placement failure is reported as a test failure, but construction goes on, so later checks
  // also fail.
  if (!test_support::placeGuestProgram(core, std::string(GUEST_DIR) + "/" + file, file, error)) ADD_FAILURE() << error;
}

// A margin of 53 makes the picture 426 wide, with the native 320 x 240 and 53 columns on each
// side.
void Machine::widen(std::int32_t margin) {
  psx::present::GuestProjectionPlan& plan = game.guestPresentation().plan;
  plan.native = {320, 240};
  plan.picture = {320 + 2 * margin, 240};
  plan.pictureMargin = margin;
}

void Machine::crop() { game.guestPresentation().plan.band = psx::present::CropBand{3, 4}; }

// The table holds one 4-byte address per routine, so index 1 (letterbox) is read at base + 4.
std::uint32_t Machine::routine(unsigned index) { return test_support::peek32(core, HUD_GUEST_BASE + 4 * index); }

}  // namespace hud_test
