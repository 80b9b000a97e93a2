#pragma once
#include <cstdint>

class Core;
namespace psx::game {
struct TitleIntSetting;
}
namespace psx::input {
struct StickAxes;
}

// Right-stick camera on top of the games' own camera code: the stick's
// horizontal axis feeds the yaw the shoulder buttons would, the vertical
// axis biases the pitch error the camera chases.
namespace zolte {

struct StickInput {
  double x = 0;
  double y = 0;
};

struct StickLook {
  std::int32_t offset = 0;
  std::int32_t overflow = 0;
};

// Constant per title: where the guest's camera code and words live.
struct FollowCameraFacts {
  std::uint32_t shoulderPoll = 0;  // polls the shoulder buttons for yaw
  std::uint32_t cameraError = 0;   // the camera's error toward its target
  std::uint32_t camera = 0;        // the camera record
  std::uint32_t inputWord = 0;     // held buttons
  std::uint32_t yawBlockMask = 0;
  std::uint32_t lookBlockMask = 0;
  std::uint32_t blockWord = 0;  // not 0: both stick inputs are off
  std::uint32_t stateWord = 0;  // 0: not used
  std::uint32_t stateValue = 0;
};

// The menu row of the `right_stick_camera` setting.
const psx::game::TitleIntSetting& rightStickCameraSetting();

// One signed 16-bit axis in -1..1 with a dead zone of 8,000 units.
double stickAxis(std::int16_t axis);
// Both axes, y positive with the stick pushed up.
StickInput stickInput(const psx::input::StickAxes& axes);
// The machine's right stick; (0, 0) while the setting reads 0.
StickInput rightStickCamera(const Core& core);
// x * n truncated toward 0.
std::int32_t scaledBy(double x, std::int32_t n);
// The pitch bias of a stick at `y` for a camera at `pitch`: up to 320 units
// down, the rest as overflow, and up never past a pitch of 1,024.
StickLook lookFor(double y, std::int32_t pitch);
StickLook stickLook(const Core& core, std::int32_t pitch);

// Installs "zolte-shoulder-camera-poll" and "zolte-camera-error" around the
// guest's two camera routines; they take the facts from the boot-prefix
// runtime they run under.
void registerFollowCamera(Core& core, const FollowCameraFacts& facts);
// Their bodies, over the title's facts and the stick as read.
void shoulderCameraPoll(Core& core, const FollowCameraFacts& facts, StickInput stick);
void cameraError(Core& core, const FollowCameraFacts& facts, StickInput stick);

}  // namespace zolte
