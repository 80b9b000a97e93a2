/*
 * Decides, once per host step, whether the last drawn frame starts a new scene or shot.
 * onFrameDrawn fills the current sample with the scene state, the level and the camera words, and
 * the scripted camera when in the scripted state. onFrameTail compares that sample with the
 * previous drawn one, uses up any forced cut, logs the verdict and moves current into previous.
 */
#include "game/core/frame_cut.h"

#include <algorithm>
#include <utility>

#include "quorin/log.h"
#include "runtime/psx/core/core.h"

namespace zolte {
namespace {

const quorin::Channel cutLog{"cut"};

// A scripted camera that moves 256 units or more, or turns by 256 of the
// 4,096 units of a whole turn, has changed shots.
constexpr std::int64_t kShotDistanceSquared = 65536;
constexpr std::uint32_t kShotAngle = 256;

}  // namespace

// The alias word is read only when aliasing is on and the state equals the alias state. A match
// with either value returns the alias result; anything else returns the raw state.
std::uint32_t FrameCut::sceneState(Core& core) const {
  const std::uint32_t state = core.mem_r32(facts_.sceneStateWord);
  if (facts_.aliasEnabled != 0 && state == facts_.aliasState) {
    const std::uint32_t alias = core.mem_r32(facts_.aliasWord);
    if (alias == facts_.aliasValues[0] || alias == facts_.aliasValues[1]) return facts_.aliasResult;
  }
  return state;
}

void FrameCut::onFrameDrawn(Core& core) {
  current_.state = sceneState(core);
  current_.level = core.mem_r32(facts_.levelWord);
  current_.drawn = true;
  if (facts_.cameraSampling != 0) {
    current_.cameraA = core.mem_r32(facts_.cameraWordA);
    current_.cameraB = core.mem_r32(facts_.cameraWordB);
  }
  // Cleared on each drawn frame, so a scripted camera from an earlier scene is never compared with
  // a frame read outside the scripted state.
  current_.scriptedValid = false;
  if (facts_.scriptedSampling != 0 && current_.state == facts_.scriptedState) {
    ScriptedCamera& camera = current_.scripted;
    camera.x = static_cast<std::int32_t>(core.mem_r32(facts_.scriptedPosition));
    camera.y = static_cast<std::int32_t>(core.mem_r32(facts_.scriptedPosition + 4));
    camera.z = static_cast<std::int32_t>(core.mem_r32(facts_.scriptedPosition + 8));
    for (std::uint32_t i = 0; i < 3; ++i) camera.angles[i] = core.mem_r16(facts_.scriptedAngles + 2 * i);
    current_.scriptedValid = true;
  }
}

// There is a cut only when the first camera word is unchanged and the second changed. Which
// changes count depends on the first word: with 10, 0x80 to 5 is a cut; with 11, only a change
// away from 0.
bool FrameCut::cameraCut() const {
  if (current_.cameraA != previous_.cameraA || current_.cameraB == previous_.cameraB) return false;
  const std::uint32_t before = previous_.cameraB;
  const std::uint32_t after = current_.cameraB;
  switch (current_.cameraA) {
    case 9:
      return (before == 0 || before == 0x80) && after != 0 && after != 0x80;
    case 10:
      return before == 0 || before == 0x80;
    case 11:
      return before == 0;
    default:
      return false;
  }
}

bool FrameCut::newShot() const {
  if (!current_.scriptedValid || !previous_.scriptedValid) return false;
  const ScriptedCamera& a = previous_.scripted;
  const ScriptedCamera& b = current_.scripted;
  const std::int64_t dx = std::int64_t{b.x} - a.x;
  const std::int64_t dy = std::int64_t{b.y} - a.y;
  const std::int64_t dz = std::int64_t{b.z} - a.z;
  if (dx * dx + dy * dy + dz * dz >= kShotDistanceSquared) return true;
  // Only the third angle is compared, on a 4,096-unit ring. From 4000 to 100 the masked difference
  // is 196 and min(196, 3900) is 196, which is under 256, so there is no new shot.
  const std::uint32_t turn = (b.angles[2] - a.angles[2]) & 0xFFFu;
  return std::min(turn, 0x1000u - turn) >= kShotAngle;
}

void FrameCut::onFrameTail(Core&) {
  // A cut forced before a step that drew nothing waits for the next drawn
  // frame.
  if (!current_.drawn) {
    verdict_ = false;
    return;
  }
  const bool shot = newShot();
  const bool forced = std::exchange(forcedCut, false);
  // The first drawn frame is always a cut, because the initial previous sample is not marked
  // drawn.
  verdict_ = forced || !previous_.drawn || current_.state != previous_.state ||
             current_.level != previous_.level || cameraCut() || shot;
  const ScriptedCamera none;
  const ScriptedCamera& camera = current_.scriptedValid ? current_.scripted : none;
  quorin::debug(cutLog, "cut={} state={} level={} camera={}/{} shot={} at=({}, {}, {}) angles=({}, {}, {})", verdict_,
                current_.state, current_.level, current_.cameraA, current_.cameraB, shot, camera.x, camera.y,
                camera.z, camera.angles[0], camera.angles[1], camera.angles[2]);
  // previous_ keeps drawn set, and the current fields other than drawn carry over until the next
  // onFrameDrawn.
  previous_ = current_;
  current_.drawn = false;
}

}  // namespace zolte
