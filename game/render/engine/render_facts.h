#pragma once
#include "game/render/engine/depth_bin_flatten.h"
#include "game/render/field/guest_mobile.h"
#include "game/render/field/guest_mobile_deferred.h"
#include "game/render/field/guest_mobile_drawer.h"
#include "game/render/field/guest_mobile_shadows.h"
#include "game/render/field/guest_sky.h"
#include "game/render/field/zolte_drawer_depth.h"
#include "game/render/guest_render_globals.h"
#include "game/render/hud/overlay_pair.h"
#include "game/render/hud/screen_overlays.h"
#include "game/render/terrain/terrain_facts.h"
#include "game/render/whole_frame_ui.h"

namespace zolte::engine_render {

// Everything the shared draw-routine overrides of the second and third
// titles need of one title; each title keeps one constant record.
struct RenderFacts {
  guest_render_globals::Globals globals;
  guest_terrain::Facts terrain;
  guest_mobile::Facts mobileWalk;
  guest_mobile_drawer::Facts mobileDrawer;
  guest_mobile_shadows::Facts mobileShadows;
  guest_mobile_deferred::Facts mobileDeferred;
  zolte_drawer_depth::Facts zolteDepth;
  guest_sky::Facts sky;
  DepthBinFacts depthBins;
  screen_overlays::LetterboxFacts letterbox;
  overlay_pair::Facts overlay;
  WholeFrameUi wholeFrameUi;
};

}  // namespace zolte::engine_render
