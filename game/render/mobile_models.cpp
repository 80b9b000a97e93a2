/*
 * Reads a model's mesh table to answer two keyframe questions: whether two animation slots share a
 * layout, and how many frames a slot's animation loops over.
 */
#include "game/render/mobile_models.h"

#include "game/render/keyframe_blend.h"
#include "runtime/psx/core/core.h"

namespace zolte::mobile_models {

namespace {

// The model's mesh table: one word per animation slot.
constexpr std::uint32_t kMeshes = 60;

}  // namespace

bool slotsShareLayout(Core& core, std::uint32_t models, std::uint32_t mobileClass, std::uint32_t slots) {
  const std::uint32_t model = core.mem_r32(models + 4 * mobileClass);
  // A model word that is positive as a signed value is not read as a pointer, and the slots are
  // then reported as not sharing a layout.
  if (static_cast<std::int32_t>(model) > 0) return false;
  const std::uint32_t first = core.mem_r32(model + kMeshes + 4 * (slots & 0xFF));
  const std::uint32_t second = core.mem_r32(model + kMeshes + 4 * ((slots >> 8) & 0xFF));
  return core.mem_r16(first + 4) == core.mem_r16(second + 4);
}

std::optional<keyframe_blend::Loop> animationLoop(Core& core, std::uint32_t models, std::uint32_t mobileClass,
                                                  std::uint32_t slot) {
  const std::uint32_t model = core.mem_r32(models + 4 * mobileClass);
  if (static_cast<std::int32_t>(model) > 0) return std::nullopt;
  // The first byte of the slot's mesh is its frame count; the loop runs from frame 0 up to that
  // count, and a count of 0 gives no loop.
  const std::uint32_t frames = core.mem_r8(core.mem_r32(model + kMeshes + 4 * slot));
  if (frames == 0) return std::nullopt;
  return keyframe_blend::Loop{0, frames};
}

}  // namespace zolte::mobile_models
