/*
 * Builds a title's override table by pairing each routine's site and name from its facts record
 * with the entry function at the same index, then installs that table into the core. Installation
 * skips entries whose site is zero. It ends by adding the drawers' depth-test marks and the mobile
 * drawer's face sort, which markEngineDrawers can also add on its own.
 */
#include "game/render/engine/engine_registration.h"

#include "game/render/engine/render_facts.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/native_override.h"
#include "runtime/psx/cpu/vertex_places.h"
#include "runtime/psx/present/depth_test.h"

namespace zolte::engine_render {
namespace {

// The drawer's load of each face's sort word: lw s0, 4(s8).
constexpr std::uint32_t kFaceWordLoad = 0x8FD00004;
constexpr float kTerrainDepthMark = 32.0f;

void markOnce(Core& core, std::uint32_t pc, std::uint8_t kind, float value) {
  core.depthTest().markOnce({.pc = pc, .kind = kind, .value = value, .reserved = 0});
}

}  // namespace

EngineOverrides engineOverrides(const RenderFacts& facts,
                                const std::array<psx::cpu::NativeFunction, kEngineOverrides>& functions) {
  // This order is the contract with the functions array: entry i receives functions[i], so a
  // caller must list its functions in exactly this order.
  const EngineOverrides sites{{{facts.terrain.drawerSite, facts.terrain.name},
                               {facts.mobileWalk.site, facts.mobileWalk.name},
                               {facts.mobileDrawer.site, facts.mobileDrawer.name},
                               {facts.mobileShadows.site, facts.mobileShadows.name},
                               {facts.mobileDeferred.site, facts.mobileDeferred.name},
                               {facts.sky.site, facts.sky.name},
                               {facts.depthBins.site, facts.depthBins.name},
                               {facts.letterbox.site, facts.letterbox.name},
                               {facts.overlay.site, facts.overlay.name},
                               {facts.overlay.text[0].site, facts.overlay.text[0].name},
                               {facts.overlay.text[1].site, facts.overlay.text[1].name},
                               {facts.zolteDepth.site, facts.zolteDepth.name}}};
  EngineOverrides overrides = sites;
  for (std::size_t i = 0; i < kEngineOverrides; ++i) overrides[i].function = functions[i];
  return overrides;
}

void registerEngineOverrides(Core& core, const RenderFacts& facts, const EngineOverrides& overrides) {
  for (const EngineOverride& entry : overrides) {
    // A zero site counts as absent for any entry, not only for the text routines.
    if (entry.site == 0) continue;
    psx::cpu::installNativeOverride(core, entry.site, entry.name, entry.function, psx::cpu::NativeReturn::Value);
  }
  markEngineDrawers(core, facts);
}

void markEngineDrawers(Core& core, const RenderFacts& facts) {
  markOnce(core, facts.terrain.drawerSite, 0, kTerrainDepthMark);
  markOnce(core, facts.mobileDrawer.site, 2, 0.0f);
  // Faces are sorted at the mobile drawer's site, at its load of each face's sort word;
  // drawerFaceSlots turns that word into a slot offset.
  core.vertexPlaces().sortFaces({.site = facts.mobileDrawer.site,
                                 .instruction = kFaceWordLoad,
                                 .step = 0.0f,
                                 .slots = &guest_mobile::drawerFaceSlots});
  zolte_drawer_depth::markDepth(core, facts.zolteDepth);
}

}  // namespace zolte::engine_render
