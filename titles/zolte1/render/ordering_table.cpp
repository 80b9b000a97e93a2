/*
 * Hooks the guest routine that flattens the depth bins into the ordering table. The native wrapper
 * first attributes each bin to its slot and resets the packet layers' flattened state. It then
 * runs the guest routine, and only if that routine returns does it splice the vegetation in,
 * passing on the routine's v0 result.
 */
#include "titles/zolte1/render/ordering_table.h"

#include "game/core/session.h"
#include "game/render/depth_bins.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/guest_call.h"
#include "runtime/psx/cpu/native_override.h"
#include "titles/zolte1/render/terrain_facts.h"

namespace zolte1 {

namespace {

constexpr std::uint32_t kFlatten = 0x80016784;
constexpr unsigned kV0 = 2;
constexpr unsigned kA0 = 4;

void flatten(Core& core) {
  OrderingTable::assignSlots(core, core.gpr[kA0]);
  // Slot assignment has to come before this call, because the guest routine consumes the bins.
  if (!psx::cpu::callOriginalOrPropagate(core, kFlatten)) return;
  zolte::session(core).vegetation.link(core, core.gpr[kV0]);
}

}  // namespace

void OrderingTable::registerOverrides(Core& core) {
  psx::cpu::installNativeOverride(core, kFlatten, "zolte1-ordering-table", flatten, psx::cpu::NativeReturn::Value);
}

void OrderingTable::assignSlots(Core& core, std::uint32_t binCount) {
  const zolte::depth_bins::Bins bins{0, core.mem_r32(terrain::kRenderGlobals.firstBin), binCount, binCount};
  zolte::depth_bins::assignBins(core, bins);
  zolte::depth_bins::assignOverlay(core, bins, zolte::depth_bins::overlayBins(core, terrain::kRenderGlobals));
  zolte::session(core).packetLayers.flattened(false);
}

}  // namespace zolte1
