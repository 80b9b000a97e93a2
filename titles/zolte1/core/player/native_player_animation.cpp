#include "titles/zolte1/core/player/native_player_animation.h"

#include "runtime/psx/core/core.h"
#include "titles/zolte1/core/execution/guest_access.h"
#include "titles/zolte1/core/native_contract.h"
#include "titles/zolte1/core/player/player_layout.h"

namespace zolte1::native {

namespace {

using namespace guest;
using namespace player;

constexpr std::uint32_t kFractionSteps = 16;
// A transition table byte of this value switches straight to the new
// animation's loop; any other restarts it.
constexpr std::uint32_t kTransitionTable = 0x8006BC84;
constexpr std::uint32_t kTransitionRow = 45;
constexpr std::uint8_t kDirectSwitch = 10;

constexpr std::uint32_t kHeadTarget = 0x80078BFC;
constexpr std::uint32_t kHeadCurrent = 0x80078C08;
constexpr std::uint32_t kHeadVelocity = 0x80078C14;
constexpr std::uint32_t kHeadAngles = 0x80078A68;

constexpr std::uint32_t kTailGate = 0x80078AC4;
constexpr std::uint32_t kTailArgument = 0x80078AC8;
constexpr std::uint32_t kTailState = 0x80078ACC;
constexpr std::uint32_t kTailRoutine = 0x80049DFC;
constexpr std::uint32_t kTailCounter = 0x80078C44;
// Tail copies of the body animation bytes, by body byte.
constexpr std::uint32_t kTailCopies[][2] = {
    {kAnimation, 0x80078A74}, {kFrame, 0x80078A7A}, {kNextAnimation, 0x80078A75},
    {kNextFrame, 0x80078A7B}, {kFraction, 0x80078A7E},
};

// Adds the step to the fraction; answers the animation that became current
// when the step crossed a frame, nothing when it stayed inside one (v1 then
// holds the fraction).
bool crossesFrame(Core& core, std::uint32_t& animation, std::uint32_t& nextFrame) {
  const std::uint32_t fraction = core.mem_r8(kFraction) + core.gpr[kA0];
  store8(core, kFraction, fraction);
  core.gpr[kV1] = fraction;
  if ((fraction & 0xFF) < kFractionSteps) return false;
  store8(core, kFraction, fraction - kFractionSteps);
  core.gpr[kV0] = fraction - kFractionSteps;
  animation = core.mem_r8(kNextAnimation);
  const std::uint32_t frame = core.mem_r8(kNextFrame);
  store8(core, kAnimation, animation);
  store8(core, kFrame, frame);
  nextFrame = (frame + 1) & 0xFF;
  store8(core, kNextFrame, nextFrame);
  return true;
}

void advance_body_animation(Core& core) {
  std::uint32_t animation = 0;
  std::uint32_t nextFrame = 0;
  if (!crossesFrame(core, animation, nextFrame)) {
    core.gpr[kV0] = 1;
    return;
  }
  const std::uint32_t frames = core.mem_r8(animationByte(animation, kFrameCount));
  core.gpr[kV1] = frames;
  if (nextFrame < frames) {
    core.gpr[kV0] = 1;
    return;
  }
  const std::uint32_t loop = core.mem_r8(animationByte(animation, kLoopFrame));
  store8(core, kNextFrame, loop);
  core.gpr[kV0] = loop;
}

// At the end of the transition frames the body takes the animation of the
// player state, switching straight to its loop or restarting it.
void advance_body_animation_with_transitions(Core& core) {
  std::uint32_t animation = 0;
  std::uint32_t nextFrame = 0;
  if (!crossesFrame(core, animation, nextFrame)) {
    core.gpr[kV0] = 0;
    return;
  }
  const std::uint32_t frames = core.mem_r8(animationByte(animation, kTransitionFrames));
  if (nextFrame < frames) {
    core.gpr[kV0] = 0;
    core.gpr[kV1] = frames;
    return;
  }
  const std::uint32_t state = core.mem_r32(kState);
  const std::uint32_t next = core.mem_r8(kStateAnimation + state);
  store8(core, kNextAnimation, next);
  const std::uint32_t previous = core.mem_r32(kPreviousState);
  if (core.mem_r8(kTransitionTable + kTransitionRow * previous + state) == kDirectSwitch) {
    store8(core, kNextFrame, core.mem_r8(animationByte(next, kLoopFrame)));
  } else {
    store8(core, kNextFrame, 1);
    store8(core, kFraction, 4);
  }
  store32(core, kPreviousState, state);
  core.gpr[kV0] = 1;
  core.gpr[kV1] = state;
}

std::uint32_t sra(std::uint32_t value, unsigned shift) {
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(value) >> shift);
}

// A damped spring per axis toward the target, taking the shorter way round;
// half a turn exactly turns the positive way.
void smooth_head_look(Core& core) {
  std::uint32_t current = 0;
  std::uint32_t increment = 0;
  for (std::uint32_t axis = 0; axis < 3; ++axis) {
    const std::uint32_t target = core.mem_r32(kHeadTarget + 4 * axis);
    current = core.mem_r32(kHeadCurrent + 4 * axis);
    std::uint32_t velocity = core.mem_r32(kHeadVelocity + 4 * axis);
    const std::uint32_t d = (target - current) & 0xFFF;
    const std::uint32_t delta = d <= 2048 ? d : d - 4096;
    increment = sra(delta * 128 - velocity * 16, 6);
    velocity += increment;
    current += sra(velocity, 6);
    store32(core, kHeadVelocity + 4 * axis, velocity);
    store32(core, kHeadCurrent + 4 * axis, current);
    store8(core, kHeadAngles + axis, sra(current, 4));
  }
  core.gpr[kV0] = sra(current, 4);
  core.gpr[kV1] = increment;
}

// The tail follows the body unless it is gated or locked to its own
// routine, which the guest reaches by a jump with the arguments as they are.
void update_tail_animation(Core& core) {
  core.gpr[kV0] = core.mem_r32(kTailGate);
  if (core.gpr[kV0] != 0) return;
  const std::uint32_t lock = core.mem_r32(kTailLock);
  core.gpr[kV1] = lock;
  core.gpr[kV0] = core.mem_r32(kTailState);
  if (core.gpr[kV0] != lock) return;
  if (lock != 0) {
    static_cast<void>(callGuest(core, kTailRoutine,
                                {core.mem_r32(kTailArgument), core.gpr[kA1], core.gpr[kA2], core.gpr[kA3]},
                                "update_tail_animation"));
    return;
  }
  for (const auto& [body, tail] : kTailCopies) store8(core, tail, core.mem_r8(body));
  core.gpr[kV0] = core.mem_r8(kAnimation);
  core.gpr[kV1] = core.mem_r8(kFrame);
}

void update_flame_tail_lock(Core& core) {
  std::uint32_t lock = core.mem_r8(kFlameTailLock + core.mem_r8(kAnimation));
  if (lock == 0) lock = core.mem_r8(kFlameTailLock + core.mem_r8(kNextAnimation));
  if (lock != 0) {
    core.gpr[kV0] = lock;
    store32(core, kTailLock, 0);
    return;
  }
  const std::uint32_t count = core.mem_r32(kTailCounter) + 1;
  store32(core, kTailCounter, count);
  core.gpr[kV0] = count;
}

}  // namespace

void registerPlayerAnimationOverrides(Core& core) {
  installNative(core, 0x8003CB24, "advance_body_animation", &advance_body_animation);
  installNative(core, 0x8003CBB8, "advance_body_animation_with_transitions",
                &advance_body_animation_with_transitions);
  installNative(core, 0x80049880, "smooth_head_look", &smooth_head_look);
  installNative(core, 0x80049E8C, "update_tail_animation", &update_tail_animation);
  installNative(core, 0x80049F3C, "update_flame_tail_lock", &update_flame_tail_lock);
}

}  // namespace zolte1::native
