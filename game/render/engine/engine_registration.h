#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "runtime/psx/cpu/native_key.h"

class Core;

namespace zolte::engine_render {

struct RenderFacts;

// One override of the engine's draw routines: where, under which name.
struct EngineOverride {
  std::uint32_t site = 0;
  std::string_view name;
  psx::cpu::NativeFunction function = nullptr;
};

inline constexpr std::size_t kEngineOverrides = 12;
using EngineOverrides = std::array<EngineOverride, kEngineOverrides>;

// Terrain drawer, mobile walk, mobile drawer, mobile shadows, deferred
// mobiles, sky, depth-bin flatten, letterbox, overlay link, the two text
// routines and the player drawer, in that order; the title's entry
// functions in the same order.
EngineOverrides engineOverrides(const RenderFacts& facts,
                                const std::array<psx::cpu::NativeFunction, kEngineOverrides>& functions);

// Installs the overrides in order (a text routine the title lacks is
// skipped), then the depth-test marks of the terrain and mobile drawers,
// the mobile drawer's face sort and the player drawer's mark.
void registerEngineOverrides(Core& core, const RenderFacts& facts, const EngineOverrides& overrides);
// The marks and the face sort alone; a second call adds nothing.
void markEngineDrawers(Core& core, const RenderFacts& facts);

}  // namespace zolte::engine_render
