#pragma once

class Core;
namespace zolte {
struct StickInput;
}

// The player's hand on the first title's camera: the shoulder buttons turn
// it, and with the right-stick camera on the stick turns and tilts it.
namespace zolte1::native {

// "camera_shoulder_rotation_input" and "camera_target_from_mode".
void registerCameraInputOverrides(Core& core);

// Their bodies over the stick as read.
void cameraShoulderRotationInput(Core& core, const zolte::StickInput& stick);
void cameraTargetFromMode(Core& core, const zolte::StickInput& stick);

}  // namespace zolte1::native
