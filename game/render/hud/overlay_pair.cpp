/*
 * Stands in for the overlay-bin append routine and wraps the text routines, so that what they add
 * to the overlay bin is also reported to the session's packet layers. The bin's pair is found
 * through a pointer word: its first word is the tail, and its second is set to the head when the
 * bin was empty. Text routines run unchanged, and then the span from the old cursor to the new
 * tail is handed over.
 */
#include "game/render/hud/overlay_pair.h"

#include <algorithm>

#include "game/core/session.h"
#include "game/render/guest_memory.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/guest_call.h"
#include "runtime/psx/cpu/native_override.h"
#include "runtime/psx/present/emit_memory.h"

namespace zolte::overlay_pair {
namespace {

// MIPS register numbers for at, v1, a0 and ra.
constexpr unsigned kAt = 1;
constexpr unsigned kV1 = 3;
constexpr unsigned kA0 = 4;
constexpr unsigned kRa = 31;

}  // namespace

void install(Core& core, const Facts& facts, psx::cpu::NativeFunction function) {
  psx::cpu::installNativeOverride(core, facts.site, facts.name, function, psx::cpu::NativeReturn::Value);
}

void installText(Core& core, const TextLayout& layout, psx::cpu::NativeFunction function) {
  if (layout.site == 0) return;
  psx::cpu::installNativeOverride(core, layout.site, layout.name, function, psx::cpu::NativeReturn::Value);
}

Appended append(const psx::present::EmitMemory& emit, std::uint32_t overlayBin, std::uint32_t primitive) {
  const std::uint32_t pair = emit.mem_r32(overlayBin);
  const std::uint32_t last = emit.mem_r32(pair);
  emit.mem_w32(pair, primitive);
  // A non-empty bin gets its old tail's tag pointed at the new primitive, and an empty one takes
  // it as its head; the new primitive's own tag is not written here.
  if (last != 0) {
    guest_memory::linkAfter(emit, last, primitive);
  } else {
    emit.mem_w32(pair + 4, primitive);
  }
  return {pair, last};
}

void link(Core& core, const Facts& facts) {
  const std::uint32_t primitive = core.gpr[kA0];
  const Appended appended = append(psx::present::EmitMemory{core}, facts.overlayBin, primitive);
  core.gpr[kV1] = appended.pair;
  core.gpr[kAt] = appended.previousLast;
  if (appended.previousLast != 0) core.gpr[kA0] = primitive >> 16;
  const std::uint32_t ra = core.gpr[kRa];
  // Primitives from whole-screen callers are still appended but are not reported as interface.
  if (std::find(facts.wholeScreenReturns.begin(), facts.wholeScreenReturns.end(), ra) ==
      facts.wholeScreenReturns.end()) {
    session(core).packetLayers.linked(core, primitive);
  }
}

void layText(Core& core, const Facts& facts, std::uint32_t site) {
  const psx::present::EmitMemory emit{core};
  // These are read before the call: an unchanged tail afterwards means nothing was appended.
  const std::uint32_t first = emit.mem_r32(facts.primitiveCursor);
  const std::uint32_t pair = emit.mem_r32(facts.overlayBin);
  const std::uint32_t before = emit.mem_r32(pair);
  // A text routine cut short may still have appended: its bin is compared
  // all the same.
  psx::cpu::callOriginalOrPropagate(core, site);
  const std::uint32_t after = emit.mem_r32(pair);
  if (after == before) return;
  PacketLayers& layers = session(core).packetLayers;
  layers.linkedChain(core, emit, first, after);
  layers.linkedGlyphs(emit, first, after);
}

}  // namespace zolte::overlay_pair
