/*
 * Wraps the letterbox routine so that its bars move by fractions of a line on in-between frames.
 * The original runs first and writes its primitives at the packet cursor. When the bar height has
 * changed, the four edge vertices it wrote are stored again with their guest words but with y
 * blended between the old and new heights at the replay time.
 */
#include "game/render/hud/screen_overlays.h"

#include <optional>

#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/guest_call.h"
#include "runtime/psx/cpu/native_override.h"
#include "runtime/psx/game/game_runtime.h"
#include "runtime/psx/present/emit_memory.h"
#include "runtime/psx/present/replay_frame.h"

namespace zolte::screen_overlays {

void installLetterbox(Core& core, const LetterboxFacts& facts, psx::cpu::NativeFunction function) {
  psx::cpu::installNativeOverride(core, facts.site, facts.name, function, psx::cpu::NativeReturn::Value);
}

void drawLetterbox(Core& core, const LetterboxFacts& facts) {
  const psx::present::EmitMemory emit{core};
  const std::uint32_t cursor = emit.mem_r32(facts.primitiveCursor);
  const auto before = static_cast<std::int32_t>(emit.mem_r32(facts.barHeight));
  if (!psx::cpu::callOriginalOrPropagate(core, facts.site)) return;
  const auto after = static_cast<std::int32_t>(emit.mem_r32(facts.barHeight));
  // Nothing is blended when the bars are gone, when the title does not interpolate, or when the
  // height stayed the same.
  if (after == 0 || facts.interpolates != 1 || after == before) return;
  const psx::present::ReplayFrame* replay = core.runtime.replayFrame(core);
  const std::optional<float> t = replay != nullptr ? replay->replayTime() : std::nullopt;
  if (!t) return;
  // Before 10, after 20 and t 0.5 give h 15, so the top edge sits at top + 15 and the bottom edge
  // at bottom - 15.
  const float h = static_cast<float>(before) + static_cast<float>(after - before) * *t;
  const float topY = static_cast<float>(facts.top) + h;
  const float bottomY = static_cast<float>(facts.bottom) - h;
  // The guest words keep their whole lines; only the places move.
  const struct {
    std::uint32_t offset;
    float y;
  } edges[] = {{16, topY}, {20, topY}, {40, bottomY}, {44, bottomY}};
  for (const auto& edge : edges) {
    const std::uint32_t address = cursor + edge.offset;
    const std::uint32_t word = emit.mem_r32(address);
    emit.storeVertex(address, {.screen = word, .x = static_cast<float>(word & 0xFFFF), .y = edge.y});
  }
}

}  // namespace zolte::screen_overlays
