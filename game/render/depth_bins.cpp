#include "game/render/depth_bins.h"

#include <algorithm>

#include <fmt/format.h>

#include "game/render/guest_memory.h"
#include "game/render/guest_render_globals.h"
#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/gpu/ordering_table.h"
#include "runtime/psx/gpu/ot_tables.h"
#include "runtime/psx/present/emit_memory.h"

namespace zolte::depth_bins {
namespace {

constexpr std::uint32_t kNodeOffset = 0x1FFFFC;

bool endsChain(std::uint32_t link) {
  const std::uint32_t field = link & 0xFFFFFF;
  return field == 0 || field == 0xFFFFFF;
}

bool inRam(Core& core, std::uint32_t address, std::uint32_t bytes) {
  return core.host_ptr(GuestSpan{address, bytes}) != nullptr;
}

// A run's bins in guest RAM; a count from guest data is too large for RAM
// before its byte size can wrap.
bool binsInRam(Core& core, const Bins& bins) {
  return bins.count <= Core::kRamBytes / 8 && inRam(core, bins.base, 8 * bins.count);
}

// Guest data decides where bins and chains lie; a run that leaves mapped
// memory is refused rather than read through the device map.
void refuseUnmapped(std::uint32_t address, std::string_view what) {
  static bool reported = false;
  if (reported) return;
  reported = true;
  quorin::warn("render", "depth bins: {} at 0x{:08X} lies outside guest RAM and is skipped (reported once)", what,
               address);
}

// Brent's cycle check: the saved node moves to the walker at every power of
// two, so a loop of any length meets it within a bounded number of steps.
void assignChain(Core& core, std::uint32_t pair, psx::present::OtSlot slot) {
  const std::uint32_t last = core.mem_r32(pair);
  std::uint32_t node = core.mem_r32(pair + 4);
  if (!inRam(core, node, 4)) {
    refuseUnmapped(node, "the first primitive of a bin");
    return;
  }
  psx::gpu::OtTables& tables = core.otTables();
  std::uint32_t power = 1;
  std::uint32_t steps = 0;
  std::uint32_t saved = 1;  // no node offset has its low bits set
  for (;;) {
    if (steps + 1 == power) {
      saved = node & kNodeOffset;
      power *= 2;
      steps = 0;
    } else {
      ++steps;
    }
    tables.assign(node, slot);
    if (node == last) return;
    const std::uint32_t link = core.mem_r32(node);
    if (endsChain(link)) return;
    const std::uint32_t next = (link & kNodeOffset) | 0x80000000u;
    if ((next & kNodeOffset) == saved) {
      psx::gpu::refuseDrawListCycle(
          core, next, "render/terrain/guest_depth_bins:assignPair",
          fmt::format("the chain of bin pair 0x{:08X} (slot {}:{}) returns to it", pair, slot.table, slot.bucket));
      return;
    }
    node = next;
  }
}

}  // namespace

Bins publishedBins(Core& core, const guest_render_globals::Globals& globals) {
  const std::uint32_t base = core.mem_r32(globals.firstBin);
  const std::uint32_t count = (core.mem_r32(globals.lastBin) - base + 8) >> 3;
  return {0, base, kPublishedCapacity, std::min(count, kPublishedCapacity)};
}

Bins overlayBins(Core& core, const guest_render_globals::Globals& globals) {
  return {1, core.mem_r32(globals.overlayBin), 1, 1};
}

void assignBins(Core& core, const Bins& bins) {
  core.otTables().name(bins.table, bins.base, bins.capacity, 8, psx::gpu::OtWalk::kDescending);
  if (!binsInRam(core, bins)) {
    refuseUnmapped(bins.base, "a run of depth bins");
    return;
  }
  for (std::uint32_t i = 0; i < bins.count; ++i) {
    const std::uint32_t pair = bins.base + 8 * i;
    if (core.mem_r32(pair + 4) == 0) continue;
    assignChain(core, pair, {bins.table, i});
  }
}

void assignOverlay(Core& core, const Bins& bins, const Bins& overlay) {
  assignBins(core, overlay);
  if (!inRam(core, overlay.base, 8) || core.mem_r32(overlay.base + 4) != 0) return;
  if (!binsInRam(core, bins)) return;
  for (std::uint32_t i = 0; i < bins.count; ++i) {
    const std::uint32_t last = core.mem_r32(bins.base + 8 * i);
    if (last != 0) {
      core.otTables().placeEmpty({overlay.table, 0}, last);
      return;
    }
  }
}

std::uint32_t linkIntoBin(const psx::present::EmitMemory& emit, std::uint32_t pair, std::uint32_t first,
                          std::uint32_t last) {
  const std::uint32_t old = emit.mem_r32(pair);
  emit.mem_w32(pair, last);
  if (old != 0) {
    guest_memory::linkAfter(emit, old, first);
  } else {
    emit.mem_w32(pair + 4, first);
  }
  return old;
}

}  // namespace zolte::depth_bins
