/*
 * Binds the shared draw renderers to one title through template parameters that reference its
 * constant RenderFacts record. Each instantiation is therefore a plain function taking only Core&,
 * which can be stored as a native override entry. Each wrapper reads the parts of the record its
 * renderer needs. engineOverridesOf collects the twelve wrappers, and
 * registerEngineRenderOverrides hands them, with the same record, to the registration code, which
 * pairs them with the record's sites by index.
 */
#pragma once
#include "game/render/engine/engine_registration.h"
#include "game/render/engine/render_facts.h"
#include "game/render/field/mobile_overrides.h"
#include "game/render/terrain/terrain_drawer.h"
#include "game/render/terrain/terrain_image.h"

class Core;

// The shared overrides of the second and third titles' draw routines, each
// bound to one title's constant render facts record: every title gets its
// own entry functions, which forward to the shared renderers.
namespace zolte::engine_render {

// One terrain image per title, with static storage, so the pointers it keeps into the record stay
// valid for every terrain draw.
template <const auto& kRenderFacts>
inline constexpr guest_terrain::EngineTerrainImage kTerrainImage{&kRenderFacts.terrain, &kRenderFacts.globals};

template <const auto& kRenderFacts>
void drawTerrain(Core& core) {
  guest_terrain::draw(core, kTerrainImage<kRenderFacts>);
}

template <const auto& kRenderFacts>
void drawMobiles(Core& core) {
  // The terrain sector table word doubles as the generation word, and the same title's
  // margin-deferred mobile renderer is passed as a function pointer.
  guest_mobile_drawer::draw(core, {.drawer = kRenderFacts.mobileDrawer,
                                   .walk = kRenderFacts.mobileWalk,
                                   .globals = kRenderFacts.globals,
                                   .generationWord = kRenderFacts.terrain.sectorTable,
                                   .shadowsSite = kRenderFacts.mobileShadows.site,
                                   .deferredSite = kRenderFacts.mobileDeferred.site,
                                   .marginDeferred = &drawMarginDeferredMobiles<kRenderFacts>});
}

template <const auto& kRenderFacts>
void drawMobileShadows(Core& core) {
  guest_mobile_shadows::draw(core, {kRenderFacts.mobileShadows, kRenderFacts.terrain, kRenderFacts.globals});
}

template <const auto& kRenderFacts>
void drawSky(Core& core) {
  guest_sky::draw(core, kRenderFacts.sky, kRenderFacts.terrain, kRenderFacts.globals);
}

template <const auto& kRenderFacts>
void flatten(Core& core) {
  flattenDepthBins(core, kRenderFacts.depthBins, kRenderFacts.globals, kRenderFacts.wholeFrameUi);
}

template <const auto& kRenderFacts>
void letterboxOverride(Core& core) {
  screen_overlays::drawLetterbox(core, kRenderFacts.letterbox);
}

template <const auto& kRenderFacts>
void linkOverride(Core& core) {
  overlay_pair::link(core, kRenderFacts.overlay);
}

template <const auto& kRenderFacts, unsigned kLayout>
void textOverride(Core& core) {
  // kLayout 0 and 1 select the record's two text entries; each instantiation passes its own
  // entry's site to the shared text routine.
  overlay_pair::layText(core, kRenderFacts.overlay, kRenderFacts.overlay.text[kLayout].site);
}

template <const auto& kRenderFacts>
void drawZolte(Core& core) {
  zolte_drawer_depth::draw(core, kRenderFacts.zolteDepth);
}

// The title's overrides in installation order.
template <const auto& kRenderFacts>
EngineOverrides engineOverridesOf() {
  // The order here must match the site order in engineOverrides, since sites and functions are
  // paired by position; swapping two installs a renderer at the wrong routine.
  return engineOverrides(kRenderFacts,
                         {&drawTerrain<kRenderFacts>, &walkMobiles<kRenderFacts>, &drawMobiles<kRenderFacts>,
                          &drawMobileShadows<kRenderFacts>, &drawDeferredMobiles<kRenderFacts>,
                          &drawSky<kRenderFacts>, &flatten<kRenderFacts>, &letterboxOverride<kRenderFacts>,
                          &linkOverride<kRenderFacts>, &textOverride<kRenderFacts, 0>,
                          &textOverride<kRenderFacts, 1>, &drawZolte<kRenderFacts>});
}

}  // namespace zolte::engine_render

namespace zolte {

// Installs the engine's render overrides bound to the title's record; once
// per machine.
template <const auto& kRenderFacts>
void registerEngineRenderOverrides(Core& core) {
  engine_render::registerEngineOverrides(core, kRenderFacts, engine_render::engineOverridesOf<kRenderFacts>());
}

}  // namespace zolte
