#pragma once
#include <cstdint>
#include <span>
#include <string_view>

class Core;
namespace zolte {
struct WholeFrameUi;
}
namespace zolte::guest_render_globals {
struct Globals;
}

// The game's routine that turns its depth bins into the ordering table:
// before it runs, every bin's primitives are named in the ordering-table
// registry and the frame's packet layers are sealed; after it, the
// vegetation blades are spliced in.
namespace zolte::engine_render {

struct DepthBinFacts {
  std::uint32_t site = 0;
  std::string_view name;
  // Callers that flatten a second scene into the same frame: their bins were
  // named by the first flatten, and the blades belong to the first scene.
  std::span<const std::uint32_t> secondPassReturns;
};

// The override body; runs the game's routine itself.
void flattenDepthBins(Core& core, const DepthBinFacts& bins, const guest_render_globals::Globals& globals,
                      const WholeFrameUi& wholeFrameUi);

}  // namespace zolte::engine_render
