#pragma once
#include "game/render/field/guest_mobile.h"
#include "game/render/field/guest_mobile_deferred.h"

class Core;

// The overrides of the mobile walk and the deferred drawer, instantiated
// over a title's render facts record, whose members `mobileWalk`,
// `mobileDeferred`, `terrain` and `globals` they forward.
namespace zolte::engine_render {

template <const auto& kRenderFacts>
void walkMobiles(Core& core) {
  guest_mobile::walk(core, kRenderFacts.mobileWalk, kRenderFacts.globals, guest_mobile::Selection{});
}

template <const auto& kRenderFacts>
inline constexpr guest_mobile_deferred::Image kDeferredImage{&kRenderFacts.mobileDeferred, &kRenderFacts.mobileWalk,
                                                             &kRenderFacts.terrain, &kRenderFacts.globals};

template <const auto& kRenderFacts>
void drawDeferredMobiles(Core& core) {
  guest_mobile_deferred::draw(core, kDeferredImage<kRenderFacts>, guest_mobile_deferred::Selection::kGamePass);
}

// Not installed: the mobile drawer's margin pass runs it in place of the
// deferred routine.
template <const auto& kRenderFacts>
void drawMarginDeferredMobiles(Core& core) {
  guest_mobile_deferred::draw(core, kDeferredImage<kRenderFacts>, guest_mobile_deferred::Selection::kMarginPass);
}

}  // namespace zolte::engine_render
