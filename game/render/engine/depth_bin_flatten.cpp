/*
 * Runs the game's depth-bin flatten in place of its hook. A call returning to one of the listed
 * second-pass callers only advances the packet layers; any other call publishes the bins and
 * assigns every bin and the overlay. Both then seal the layers before the game's routine runs.
 */
#include "game/render/engine/depth_bin_flatten.h"

#include <algorithm>

#include "game/core/session.h"
#include "game/render/depth_bins.h"
#include "game/render/whole_frame_ui.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/guest_call.h"

namespace zolte::engine_render {
namespace {
// Indices of the MIPS v0 and ra registers in the register file.
constexpr unsigned kV0 = 2;
constexpr unsigned kRa = 31;
}  // namespace

void flattenDepthBins(Core& core, const DepthBinFacts& bins, const guest_render_globals::Globals& globals,
                      const WholeFrameUi& wholeFrameUi) {
  Session& session = zolte::session(core);
  const bool second = std::ranges::find(bins.secondPassReturns, core.gpr[kRa]) != bins.secondPassReturns.end();
  if (second) {
    session.packetLayers.secondPass();
  } else {
    const depth_bins::Bins published = depth_bins::publishedBins(core, globals);
    depth_bins::assignBins(core, published);
    depth_bins::assignOverlay(core, published, depth_bins::overlayBins(core, globals));
  }
  session.packetLayers.flattened(wholeFrameUi.covers(core));
  const bool ok = psx::cpu::callOriginalOrPropagate(core, bins.site);
  // Blades are spliced only after a first-pass flatten that succeeded, using the value the routine
  // left in v0.
  if (!second && ok) session.vegetation.link(core, core.gpr[kV0]);
}

}  // namespace zolte::engine_render
