/*
 * Native replacements for two guest camera routines, installed at fixed guest addresses, that
 * combine the game's own inputs with the right stick. The shoulder routine clears the manual yaw
 * word and then writes a turn from the shoulder buttons or the stick. The target routine copies
 * the active mode record into the target words and may then tilt the copied pitch from the stick.
 * Both stop early while the lock bit is set or the blind-update word is nonzero. Both also leave
 * values in guest registers as part of their result.
 */
#include "titles/zolte1/core/camera/native_camera_input.h"

#include <algorithm>
#include <array>

#include "game/core/right_stick_camera.h"
#include "runtime/psx/core/core.h"
#include "titles/zolte1/core/camera/camera_words.h"
#include "titles/zolte1/core/execution/guest_access.h"
#include "titles/zolte1/core/native_contract.h"

namespace zolte1::native {

namespace {

using namespace guest;
using namespace camera;

// The camera modes that leave the pitch to the game.
constexpr std::array<std::uint32_t, 6> kNoManualModes = {0x80000009, 0x80000007, 0x80000012,
                                                         0x8000000B, 0x8000000E, 3};
// Turn written while a shoulder button is held, and the scale that scaledBy applies to the stick's
// x.
constexpr std::int32_t kShoulderTurn = 1024;

// Thin adapters that read the right-stick state on each call and forward it to the bodies below.
void camera_shoulder_rotation_input(Core& core) { cameraShoulderRotationInput(core, zolte::rightStickCamera(core)); }

void camera_target_from_mode(Core& core) { cameraTargetFromMode(core, zolte::rightStickCamera(core)); }

}  // namespace

// Manual yaw is zeroed first, so every early return leaves no turn. Bit 0x2 of the held buttons
// wins and turns by -1024. Otherwise bit 0x1 turns by +1024, and failing that the negated stick x
// is scaled.
void cameraShoulderRotationInput(Core& core, const zolte::StickInput& stick) {
  store32(core, kManualYaw, 0);
  // A set lock bit returns with that masked bit still in v0.
  core.gpr[kV0] = core.mem_r32(kLockWord) & kLockBit;
  if (core.gpr[kV0] != 0) return;
  core.gpr[kV0] = core.mem_r32(kBlindUpdates);
  if (core.gpr[kV0] != 0) return;
  const std::uint32_t held = core.mem_r32(kHeldButtons);
  core.gpr[kV1] = held;
  std::int32_t input = 0;
  if ((held & 0x2) != 0) {
    input = -kShoulderTurn;
    core.gpr[kV0] = static_cast<std::uint32_t>(input);
  } else {
    core.gpr[kV0] = kShoulderTurn;
    input = (held & 0x1) != 0 ? kShoulderTurn : zolte::scaledBy(-stick.x, kShoulderTurn);
    // No button and a centred stick return here, leaving yaw at the 0 written above.
    if (input == 0) return;
  }
  store32(core, kManualYaw, static_cast<std::uint32_t>(input));
}

void cameraTargetFromMode(Core& core, const zolte::StickInput& stick) {
  const std::uint32_t record = core.mem_r32(kModeRecord);
  const std::uint32_t base = core.mem_r32(kYawBase);
  // Yaw is made relative to the base and wrapped to 12 bits. For example, record yaw 100 and base
  // 4000 give (100 - 4000) & 0xFFF = 196.
  store32(core, kTarget, (core.mem_r32(record) - base) & 0xFFF);
  // The other five words, from record+4 to record+20, are copied unchanged.
  for (std::uint32_t i = 1; i < 6; ++i) store32(core, kTarget + 4 * i, core.mem_r32(record + 4 * i));
  core.gpr[kA0] = record;
  core.gpr[kAt] = 0x80070000;
  core.gpr[kV0] = core.mem_r32(record + 20);
  core.gpr[kV1] = base;
  const std::uint32_t mode = core.mem_r32(kMode);
  // In these modes the stick is ignored and the target stays a plain copy of the record.
  if (std::find(kNoManualModes.begin(), kNoManualModes.end(), mode) != kNoManualModes.end()) return;
  if ((core.mem_r32(kLockWord) & kLockBit) != 0 || core.mem_r32(kBlindUpdates) != 0) return;
  const std::uint32_t pitch = core.mem_r32(kTarget + 4);
  const zolte::StickLook look = zolte::lookFor(stick.y, static_cast<std::int32_t>(pitch));
  // When the stick gives neither an offset nor an overflow, nothing is written past the copy.
  if (look.offset == 0 && look.overflow == 0) return;
  store32(core, kTarget + 4, pitch + static_cast<std::uint32_t>(look.offset));
  // The overflow is added to the word at target+16, apart from the pitch offset.
  store32(core, kTarget + 16, core.mem_r32(kTarget + 16) + static_cast<std::uint32_t>(look.overflow));
}

void registerCameraInputOverrides(Core& core) {
  installNative(core, 0x80035F58, "camera_shoulder_rotation_input", &camera_shoulder_rotation_input);
  installNative(core, 0x80034198, "camera_target_from_mode", &camera_target_from_mode);
}

}  // namespace zolte1::native
