#pragma once

class Core;

// The first title's follow camera: spherical parameters around a followed
// point, the position derived from them and pushed out of walls, the view
// turned to the player, and presets and offset rows tried when the player
// has been out of sight too long.
namespace zolte1::native {

// "camera_rotation_from_sphere", "camera_spherical_follow",
// "ray_between_points_is_clear", "camera_spherical_to_cartesian",
// "camera_collision_update" and "camera_spherical_preset_reset".
void registerCameraOverrides(Core& core);

}  // namespace zolte1::native
