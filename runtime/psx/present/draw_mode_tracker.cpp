/*
 * Remembers the last GP0(E1h) word in a command stream and stamps its texture page, the word's low
 * sixteen bits, onto primitives that lack their own.
 */
#include "runtime/psx/present/draw_mode_tracker.h"

#include "runtime/psx/present/gp0_primitive.h"

namespace psx::present {

bool DrawModeTracker::take(std::span<const std::uint32_t> words) {
  if (words.empty() || words[0] >> 24 != 0xE1) return false;
  drawMode_ = words[0];
  return true;
}

void DrawModeTracker::apply(DrawPrimitive& primitive) const {
  if (primitive.kind == PrimitiveKind::kPolygon && primitive.textured) return;
  psx::gpu::applyTexPageAttribute(primitive.state, static_cast<std::uint16_t>(drawMode_));
}

}  // namespace psx::present
