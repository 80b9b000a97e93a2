/*
 * Native handlers for small guest routines, each taking its arguments from guest registers. One
 * swaps a word and returns the old value, and one estimates the octagonal distance between two
 * points in guest RAM. The third is the primitive link, which runs the shared overlay-pair link
 * and then passes the primitive to the inventory band.
 */
#include "titles/zolte1/core/execution/native_util.h"

#include <cstdlib>

#include "game/render/hud/overlay_pair.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/core/guest_ram.h"
#include "titles/zolte1/core/execution/guest_access.h"
#include "titles/zolte1/core/native_contract.h"
#include "titles/zolte1/render/hud_fixups.h"

namespace zolte1 {

namespace {

using namespace guest;

constexpr std::uint32_t kG3c30Word = 0x80074E38;

void setg3c30(Core& core) {
  const std::uint32_t old = core.mem_r32(kG3c30Word);
  store32(core, kG3c30Word, core.gpr[kA0]);
  core.gpr[kV0] = old;
  core.gpr[kAt] = 0x80070000;
}

std::uint32_t absoluteDifference(std::uint32_t a, std::uint32_t b) {
  // Computes b-a with wraparound, reads it as signed and negates it when negative: a 10 and b 3
  // give -7, which is returned as 7.
  const auto d = static_cast<std::int32_t>(b - a);
  return d < 0 ? 0u - static_cast<std::uint32_t>(d) : static_cast<std::uint32_t>(d);
}

// The longer leg plus three eighths of the shorter.
void dist2d(Core& core) {
  // a0 and a1 each point at a point whose x and y are consecutive words.
  const std::uint32_t a = core.gpr[kA0];
  const std::uint32_t b = core.gpr[kA1];
  const std::uint32_t dx = absoluteDifference(core.mem_r32(a), core.mem_r32(b));
  const std::uint32_t dy = absoluteDifference(core.mem_r32(a + 4), core.mem_r32(b + 4));
  // E.g. dx 8 and dy 20: x is the shorter leg, so a2 = 3, a3 = 20 and v0 = 23.
  const bool xShorter = static_cast<std::int32_t>(dx - dy) < 0;
  if (xShorter) {
    core.gpr[kA2] = (3 * dx) >> 3;
    core.gpr[kA3] = dy;
    core.gpr[kAt] = 2 * dx;
  } else {
    core.gpr[kA2] = dx;
    core.gpr[kA3] = (3 * dy) >> 3;
    core.gpr[kAt] = 2 * dy;
  }
  core.gpr[kV0] = core.gpr[kA2] + core.gpr[kA3];
}

// Callers that link whole-screen primitives (fades, backdrops), which are
// not interface.
constexpr std::uint32_t kWholeScreenLinks[] = {0x8001A738, 0x8001A784, 0x80019120,
                                               0x80019170, 0x8001904C, 0x800190A8};
static_assert(allRamWords(kWholeScreenLinks));
constexpr zolte::overlay_pair::Facts kOverlayLink{
    .site = 0x800168DC, .name = "dllink", .overlayBin = 0x8007581C, .wholeScreenReturns = kWholeScreenLinks};

void dllink(Core& core) {
  // The primitive is taken from a0 before link runs, so the band gets the one that was passed in.
  const std::uint32_t primitive = core.gpr[kA0];
  zolte::overlay_pair::link(core, kOverlayLink);
  inventory_band::linked(core, primitive);
}

}  // namespace

void registerNativeUtil(Core& core) {
  installNative(core, 0x80063C30, "setg3c30", &setg3c30);
  installNative(core, 0x80017990, "dist2d", &dist2d);
  zolte::overlay_pair::install(core, kOverlayLink, &dllink);
}

}  // namespace zolte1
