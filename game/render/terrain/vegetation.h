#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "game/render/terrain/vegetation_facts.h"
#include "runtime/psx/cpu/gte_place.h"

class Core;
namespace psx::present {
struct EmitMemory;
}

// Grass on one grassy level of each title: tufts are scattered once per
// level layout over the polygons of the level's grass textures (away from
// its paths), and every frame the tufts near the camera become textured
// triangles drawn as host packets after the terrain. Nothing is written to
// guest RAM.
namespace zolte::guest_terrain {

struct TerrainFrame;

// What one terrain draw lends the blades: the guest's depth bins and camera.
struct VegetationView {
  Core& core;
  const psx::present::EmitMemory& emit;
  std::uint32_t bins = 0;            // the first depth-bin pair
  std::uint32_t owner = 0;           // the terrain drawer's guest address
  std::uint32_t cameraRotation = 0;  // five words in the GTE rotation layout
  std::uint32_t cameraPosition = 0;  // three signed words
};

std::uint32_t mix(std::uint32_t v);
float unit(std::uint32_t v);

// The session's vegetation, built after the frame's terrain passes.
void drawVegetation(TerrainFrame& frame);

class Vegetation {
 public:
  // One frame's blades stay within 147,456 host-packet words.
  static constexpr std::size_t kMaxBlades = 16384;
  // The density is a player's setting: bounded so that placement stays
  // small and quick whatever it says.
  static constexpr long kMaxDensity = 1000;
  static constexpr std::size_t kMaxTufts = 1u << 20;
  static constexpr std::uint32_t kMaxSectors = 4096;
  static constexpr std::uint32_t kBins = 1408;

  struct Tuft {
    std::int32_t x = 0;
    std::int32_t y = 0;  // height
    std::int32_t z = 0;
    std::uint32_t seed = 0;
    std::uint32_t colour = 0;  // 24-bit RGB
    std::uint32_t tex0 = 0;    // CLUT high, base u/v low
    std::uint32_t tex1 = 0;    // texture page high

    bool operator==(const Tuft&) const = default;
  };
  struct Built {
    std::uint32_t node = 0;  // drawn after this guest primitive
    std::array<std::uint32_t, 9> words{};
    std::array<std::optional<psx::cpu::GtePlace>, 9> places{};
  };

  void place(Core& core, const VegetationFacts& facts, const VegetationLevel& level);
  void draw(TerrainFrame& frame, const VegetationFacts& facts);
  void build(const VegetationView& view, const VegetationFacts& facts);
  // Splices the blades into the ordering table as host packets, replacing
  // the blades an earlier link left for it.
  void link(Core& core, std::uint32_t table);

  std::uint32_t level = 0xFFFFFFFFu;
  std::uint32_t generation = 0;
  std::vector<Tuft> tufts;
  std::vector<Built> built;
  std::uint32_t faces = 0;
  std::uint32_t tuftCount = 0;
  std::uint32_t besidePath = 0;
  std::uint32_t translucent = 0;
  std::uint32_t owner = 0;

 private:
  bool densityReported_ = false;
  bool tuftCapReported_ = false;
  bool sectorCapReported_ = false;
  bool poolReported_ = false;
};

}  // namespace zolte::guest_terrain
