/*
 * Gathers into one constant RenderFacts value the guest addresses and small constants that the
 * native renderer overrides of this title read. These cover the engine globals, such as the
 * primitive cursor, the depth bins and the camera words, and the hook site and log name of each
 * drawer that is replaced. They also bring in the title's terrain, mobile and intro-card tables.
 * runtime.cpp passes the value as a template argument, so every member must stay
 * constant-evaluable.
 */
#pragma once
#include <cstdint>

#include "game/render/engine/render_facts.h"
#include "game/render/field/mobile_facts_titles.h"
#include "game/render/terrain/facts_titles.h"
#include "runtime/psx/core/guest_ram.h"

// The second title's render facts: the guest addresses every shared native
// renderer reads of this title.
namespace zolte2 {

// These are values of the state word 0x800681C8 in which the UI covers the whole frame.
// wholeFrameUi below pairs this list with that same word.
inline constexpr std::uint32_t kWholeFrameUiStates[] = {4};
// These are the return addresses of the overlay link call that mark a whole-screen overlay. Each
// one must be a guest RAM word, and the assert checks this at compile time.
inline constexpr std::uint32_t kOverlayWholeScreenReturns[] = {0x8004D710, 0x8004D794, 0x8004D7E4};
static_assert(allRamWords(kOverlayWholeScreenReturns));

// Some addresses repeat across members and must change together. The primitive cursor 0x80067030
// appears in globals, letterbox and overlay, the overlay bin 0x80067000 in globals and overlay,
// and the state word 0x800681C8 in the intro card and the whole-frame UI.
inline constexpr zolte::engine_render::RenderFacts kRenderFacts{
    .globals = {.saveArea = 0x8006A9EC,
                .workAreaTop = 0x80067034,
                .primitiveCursor = 0x80067030,
                .firstBin = 0x80066FFC,
                .lastBin = 0x80067168,
                .overlayBin = 0x80067000,
                .cameraRotation = 0x80067E84,
                .cameraPosition = 0x80067EAC,
                .cameraAngles = 0x80067EC8,
                .angleTable = 0x80061BD8,
                .sectorVisibility = 0x8006B300},
    .terrain = zolte::guest_terrain::kTitle2Facts,
    .mobileWalk = zolte::guest_mobile::kTitle2Facts,
    .mobileDrawer = {.site = 0x80044504,
                     .name = "zolte2-mobile-drawer",
                     .fieldReturn = 0x8004C56C,
                     .chains = false,
                     .introCard = {.deltaTable = 0x80062674,
                                   .stateWord = 0x800681C8,
                                   .introState = 11,
                                   .cardClass = 3,
                                   .rows = zolte::intro_card::kTitle2IntroCardRows}},
    .mobileShadows = {.site = 0x800499D4, .name = "zolte2-mobile-shadows", .shadowRecord = 0x8006820C},
    .mobileDeferred = zolte::guest_mobile_deferred::kTitle2Facts,
    .zolteDepth = {.site = 0x80041DBC, .name = "zolte2-zolte-depth", .player = 0x80069FF0, .unbinnedReturns = {}},
    .sky = {.site = 0x80029170, .name = "zolte2-sky-drawer", .preambleCall = 0x800291A8, .skyRecord = 0x800681B8},
    .depthBins = {.site = 0x8001B2A8, .name = "zolte2-depth-bins", .secondPassReturns = {}},
    .letterbox = {.site = 0x8004D604,
                  .name = "zolte2-field-letterbox",
                  .barHeight = 0x8006701C,
                  .primitiveCursor = 0x80067030,
                  .top = 12,
                  .bottom = 228,
                  .interpolates = 1},
    .overlay = {.site = 0x8001B390,
                .name = "zolte2-overlay-link",
                .overlayBin = 0x80067000,
                .wholeScreenReturns = kOverlayWholeScreenReturns,
                .primitiveCursor = 0x80067030,
                .text = {{0x8004A374, "zolte2-text"}, {0x8004A59C, "zolte2-text-quads"}}},
    .wholeFrameUi = {.stateWord = 0x800681C8, .states = kWholeFrameUiStates},
};

}  // namespace zolte2
