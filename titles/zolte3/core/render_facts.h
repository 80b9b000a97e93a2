/*
 * Gathers, at compile time, the guest addresses that the shared native renderers read for the
 * third title into one RenderFacts value. runtime.cpp passes that value as a template argument to
 * registerEngineRenderOverrides, so it must stay constexpr. The lists of return addresses are
 * declared as named arrays so each can be checked by a static_assert and referenced from the
 * facts. Several addresses recur across sub-records. The primitive cursor 0x8006C664 appears in
 * globals, letterbox and overlay, and the overlay bin 0x8006C638 appears in globals and overlay.
 * Changing one copy means changing every copy.
 */
#pragma once
#include <cstdint>

#include "game/render/engine/render_facts.h"
#include "game/render/field/mobile_facts_titles.h"
#include "game/render/terrain/facts_titles.h"
#include "runtime/psx/core/guest_ram.h"

// The third title's render facts: the guest addresses every shared native
// renderer reads of this title.
namespace zolte3 {

// The return addresses the overlay hook treats as whole-screen draws; the build fails unless
// allRamWords accepts every entry.
inline constexpr std::uint32_t kOverlayWholeScreenReturns[] = {0x80020068, 0x800200EC, 0x8002013C};
static_assert(allRamWords(kOverlayWholeScreenReturns));
// The calls that flatten the second scene pass of a frame.
inline constexpr std::uint32_t kSecondPassReturns[] = {0x8001EA40, 0x8001EB4C};
// The same compile-time check for the second-pass returns that depthBins points at.
static_assert(allRamWords(kSecondPassReturns));

// The depth-bins site 0x8004E664 is the draw section's flatten address, and the mobile drawer site
// 0x80031124 is the second entry of kTwindleDrawers. The intro card's state word 0x8006E344 with
// introState 11 is the game-state word and title-screen value used in runtime.cpp and warp.cpp.
// workAreaTop 0x8006C668 is the address the draw section calls poolEndWord.
inline constexpr zolte::engine_render::RenderFacts kRenderFacts{
    .globals = {.saveArea = 0x80071540,
                .workAreaTop = 0x8006C668,
                .primitiveCursor = 0x8006C664,
                .firstBin = 0x8006C634,
                .lastBin = 0x8006C7D4,
                .overlayBin = 0x8006C638,
                .cameraRotation = 0x8006DFF8,
                .cameraPosition = 0x8006E020,
                .cameraAngles = 0x8006E03C,
                .angleTable = 0x800658A0,
                .sectorVisibility = 0x80072330},
    .terrain = zolte::guest_terrain::kTitle3Facts,
    .mobileWalk = zolte::guest_mobile::kTitle3Facts,
    .mobileDrawer = {.site = 0x80031124,
                     .name = "zolte3-mobile-drawer",
                     .fieldReturn = 0x8001EC94,
                     .chains = true,
                     .introCard = {.deltaTable = 0x80066274,
                                   .stateWord = 0x8006E344,
                                   .introState = 11,
                                   .cardClass = 0,
                                   .rows = zolte::intro_card::kTitle3IntroCardRows}},
    .mobileShadows = {.site = 0x8002DDA8, .name = "zolte3-mobile-shadows", .shadowRecord = 0x8006E388},
    .mobileDeferred = zolte::guest_mobile_deferred::kTitle3Facts,
    .zolteDepth = {.site = 0x8003CDA0,
                   .name = "zolte3-zolte-depth",
                   .player = 0x80070328,
                   .unbinnedReturns = zolte::zolte_drawer_depth::kUnbinnedZolteReturns},
    .sky = {.site = 0x8001C368, .name = "zolte3-sky-drawer", .preambleCall = 0x8001C3A0, .skyRecord = 0x8006E334},
    .depthBins = {.site = 0x8004E664, .name = "zolte3-depth-bins", .secondPassReturns = kSecondPassReturns},
    .letterbox = {.site = 0x8001FF44,
                  .name = "zolte3-field-letterbox",
                  .barHeight = 0x8006C64C,
                  .primitiveCursor = 0x8006C664,
                  .top = 12,
                  .bottom = 228,
                  .interpolates = 1},
    .overlay = {.site = 0x8004E758,
                .name = "zolte3-overlay-link",
                .overlayBin = 0x8006C638,
                .wholeScreenReturns = kOverlayWholeScreenReturns,
                .primitiveCursor = 0x8006C664,
                .text = {{0x8002E748, "zolte3-text"}, {0x8002E970, "zolte3-text-quads"}}},
    .wholeFrameUi = {},
};

}  // namespace zolte3
