#include "game/core/right_stick_camera.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string_view>

#include "game/core/boot_prefix_runtime.h"
#include "quorin/cvar.h"
#include "runtime/psx/config/enhancement_gate.h"
#include "runtime/psx/config/registration.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/executable_write.h"
#include "runtime/psx/cpu/guest_call.h"
#include "runtime/psx/cpu/native_override.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/game/title_int_setting.h"
#include "runtime/psx/input/pad.h"

namespace zolte {

namespace {

// Off or on: the menu's values, and the range the settings file is held to.
constexpr std::int64_t kOff = 0;
constexpr std::int64_t kOn = 1;

quorin::cvar::Var<long> g_rightStickCamera{"right_stick_camera", kOn,
                                           {.run_only = false, .range = {{kOff, kOn}}}};
const psx::config::Registration g_registration{g_rightStickCamera};

constexpr std::array<std::string_view, 2> kOffOn = {"Off", "On"};
const psx::game::TitleIntSetting kSetting{
    .key = "right_stick_camera",
    .label = "Right-stick camera",
    .help = "",
    .knob = &g_rightStickCamera,
    .minimum = kOff,
    .maximum = kOn,
    .step = 1,
    .valueNames = kOffOn,
};

constexpr std::int32_t kDeadZone = 8000;
constexpr double kTravel = 32767 - kDeadZone;

// Camera record words.
constexpr std::uint32_t kMode = 76;
constexpr std::uint32_t kPitch = 148;
constexpr std::uint32_t kPitchOverflow = 156;
constexpr std::uint32_t kBusy = 308;
constexpr std::uint32_t kManualYaw = 336;
constexpr std::uint32_t kManualYawFlag = 340;

constexpr auto kStore = psx::cpu::ExecutableWriteSource::kMappedStore;

bool on() { return psx::config::enh_int(g_rightStickCamera) != 0; }

// Both stick inputs are off while the game is in the named state, a look
// button is held or the block word is set.
bool lookBlocked(Core& core, const FollowCameraFacts& facts) {
  if (facts.stateWord != 0 && core.mem_r32(facts.stateWord) == facts.stateValue) return true;
  if ((core.mem_r32(facts.inputWord) & facts.lookBlockMask) != 0) return true;
  return core.mem_r32(facts.blockWord) != 0;
}

void shoulderCameraPollOverride(Core& core) {
  shoulderCameraPoll(core, bootPrefixRuntime(core).followCamera(), rightStickCamera(core));
}

void cameraErrorOverride(Core& core) {
  cameraError(core, bootPrefixRuntime(core).followCamera(), rightStickCamera(core));
}

}  // namespace

void registerFollowCamera(Core& core, const FollowCameraFacts& facts) {
  psx::cpu::installNativeOverride(core, facts.shoulderPoll, "zolte-shoulder-camera-poll", shoulderCameraPollOverride,
                                  psx::cpu::NativeReturn::Value);
  psx::cpu::installNativeOverride(core, facts.cameraError, "zolte-camera-error", cameraErrorOverride,
                                  psx::cpu::NativeReturn::Value);
}

const psx::game::TitleIntSetting& rightStickCameraSetting() { return kSetting; }

double stickAxis(std::int16_t axis) {
  const std::int32_t a = std::max<std::int32_t>(axis, -32767);
  const std::int32_t m = std::abs(a);
  if (m <= kDeadZone) return 0;
  const double deflection = (m - kDeadZone) / kTravel;
  return a < 0 ? -deflection : deflection;
}

StickInput stickInput(const psx::input::StickAxes& axes) { return {stickAxis(axes.x), -stickAxis(axes.y)}; }

StickInput rightStickCamera(const Core& core) {
  if (!on() || core.game == nullptr) return {};
  return stickInput(core.game->pad().rightStick());
}

std::int32_t scaledBy(double x, std::int32_t n) { return static_cast<std::int32_t>(x * n); }

StickLook stickLook(const Core& core, std::int32_t pitch) { return lookFor(rightStickCamera(core).y, pitch); }

StickLook lookFor(double y, std::int32_t pitch) {
  const std::int32_t c = scaledBy(-y, y >= 0 ? 976 : 1280);
  if (c < -320) return {-320, c + 320};
  return {std::min(c, pitch >= 1024 ? 0 : 1024 - pitch), 0};
}

void shoulderCameraPoll(Core& core, const FollowCameraFacts& facts, StickInput stick) {
  const auto yawRate = static_cast<std::int32_t>(core.gpr[4]);
  if (!psx::cpu::callOriginalOrPropagate(core, facts.shoulderPoll)) return;
  if (lookBlocked(core, facts) || (core.mem_r32(facts.inputWord) & facts.yawBlockMask) != 0) return;
  const std::int32_t yaw = scaledBy(stick.x, yawRate);
  if (yaw == 0) return;
  core.mem_w32(facts.camera + kManualYaw, static_cast<std::uint32_t>(yaw), kStore);
  core.mem_w32(facts.camera + kManualYawFlag, 1, kStore);
}

void cameraError(Core& core, const FollowCameraFacts& facts, StickInput stick) {
  const std::uint32_t mode = core.mem_r32(facts.camera + kMode);
  const bool suppressed = (mode != 0 && mode != 1 && mode != 6) || core.mem_r32(facts.camera + kBusy) != 0 ||
                          lookBlocked(core, facts);
  const StickLook look =
      suppressed ? StickLook{} : lookFor(stick.y, static_cast<std::int32_t>(core.mem_r32(facts.camera + kPitch)));
  // The bias only shapes the error the routine computes: the words are put
  // back whatever the routine did with them.
  const auto bias = [&](std::int32_t sign) {
    core.mem_w32(facts.camera + kPitch,
                 core.mem_r32(facts.camera + kPitch) + static_cast<std::uint32_t>(sign * look.offset), kStore);
    core.mem_w32(facts.camera + kPitchOverflow,
                 core.mem_r32(facts.camera + kPitchOverflow) + static_cast<std::uint32_t>(sign * look.overflow),
                 kStore);
  };
  bias(1);
  psx::cpu::callOriginalOrPropagate(core, facts.cameraError);
  bias(-1);
}

}  // namespace zolte
