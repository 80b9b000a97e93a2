#pragma once
#include <optional>

#include "game/render/terrain/terrain_frame.h"

class Core;
namespace psx::present {
struct EmitMemory;
}

namespace zolte::guest_terrain {

class TerrainImage;

// The whole terrain draw of any title: spill, frame, the image's passes,
// vegetation, cursor write-back and the result registers. The titles'
// override functions call it with their image and nothing else.
void draw(Core& core, const TerrainImage& image);

// One terrain draw; lives for one call of the override.
class Drawer {
 public:
  Drawer(Core& core, const TerrainImage& image, const psx::present::EmitMemory* emit)
      : core_(core), image_(image), emit_(emit) {}
  // The frame it built, alive as long as the drawer.
  const TerrainFrame& run();

 private:
  Core& core_;
  const TerrainImage& image_;
  const psx::present::EmitMemory* emit_;
  std::optional<TerrainFrame> frame_;
};

}  // namespace zolte::guest_terrain
