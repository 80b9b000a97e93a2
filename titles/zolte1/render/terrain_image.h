#pragma once
#include <cstdint>

#include "game/render/guest_camera.h"
#include "game/render/terrain/terrain_image.h"

class Core;

// The first title's terrain draw: the shared driver over this image, whose
// pass list lists the sectors itself (there is no guest preamble), then
// draws the far, detail and split passes and the shared resplit.
namespace zolte1::terrain {

class TerrainImage final : public zolte::guest_terrain::TerrainImage {
 public:
  const zolte::guest_terrain::Facts& facts() const override;
  const zolte::guest_render_globals::Globals& globals() const override;
  // The fixed work area.
  std::uint32_t scratch(Core& core) const override;
  bool drawPasses(zolte::guest_terrain::TerrainFrame& frame) const override;

  // The camera words the game's camera code builds for `angles`.
  static zolte::guest_camera::CameraWords camera(Core& core, const zolte::guest_camera::Angles& angles);
  // The game's camera angles, each times 16.
  static zolte::guest_camera::Angles cameraAngles(Core& core);
};

inline constinit const TerrainImage kTerrainImage{};

// The first title's camera: the axis matrices composed as (Y Z) X, the
// second row scaled by 320 / 512.
class CameraBuilder final : public zolte::guest_camera::Builder {
 public:
  explicit CameraBuilder(Core& core);
  zolte::guest_camera::Rotation compose(const zolte::guest_camera::Rotation& a, const zolte::guest_camera::Rotation& b,
                                        const zolte::guest_camera::Rotation& c) const override;
  std::int32_t scaleVertical(std::int32_t value) const override;
};

// Installs the terrain drawer override and its depth-test mark.
void registerOverrides(Core& core);

}  // namespace zolte1::terrain
