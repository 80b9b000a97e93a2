#pragma once
#include <cstdint>

class Core;
namespace zolte::guest_render_globals {
struct Globals;
}

namespace zolte::guest_terrain {

struct Facts;
struct TerrainFrame;

// What differs between the titles' terrain draws: their constant facts and
// render globals, where their work area lies, and their list of passes.
class TerrainImage {
 public:
  virtual ~TerrainImage() = default;
  virtual const Facts& facts() const = 0;
  virtual const guest_render_globals::Globals& globals() const = 0;
  // Guest address of this frame's terrain work area.
  virtual std::uint32_t scratch(Core& core) const = 0;
  // Runs the title's passes in order; false when a guest call they make did
  // not return, and the drawer stops there.
  virtual bool drawPasses(TerrainFrame& frame) const = 0;
};

// The image of the second and third titles, over records in their render
// facts.
class EngineTerrainImage final : public TerrainImage {
 public:
  constexpr EngineTerrainImage(const Facts* facts, const guest_render_globals::Globals* globals)
      : facts_(facts), globals_(globals) {}

  const Facts& facts() const override { return *facts_; }
  const guest_render_globals::Globals& globals() const override { return *globals_; }
  // The word at the work-area top less the facts' work offset, wrapping.
  std::uint32_t scratch(Core& core) const override;
  // The guest preamble, then classification, detail, translucent, coarse
  // and fine split, resplit and far passes.
  bool drawPasses(TerrainFrame& frame) const override;

 private:
  const Facts* facts_;
  const guest_render_globals::Globals* globals_;
};

}  // namespace zolte::guest_terrain
