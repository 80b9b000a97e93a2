/*
 * Native versions of two player effect routines, the flame burst and the ground shadow. They write
 * guest RAM and registers directly and call the guest's own vector, matrix, random and fill
 * helpers from the original call sites. The burst is a state machine in kBurstState, with a timer
 * advanced on each call: idle until the flame button is pressed, then active through its emit
 * window, then restarting or stopping. Any helper call that does not return ends the routine at
 * that point.
 */
#include "titles/zolte1/core/effect/native_effect_state.h"

#include <atomic>

#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/guest_call.h"
#include "titles/zolte1/core/execution/guest_access.h"
#include "titles/zolte1/core/guest_words.h"
#include "titles/zolte1/core/native_contract.h"
#include "titles/zolte1/core/player/player_layout.h"

namespace zolte1::native {

namespace {

using namespace guest;
using namespace player;

constexpr std::uint32_t kZero3 = 0x800176F0;
constexpr std::uint32_t kCopy3 = 0x80017700;
constexpr std::uint32_t kVadd = 0x80017758;
constexpr std::uint32_t kMvmva = 0x80017048;
constexpr std::uint32_t kMvmvaResident = 0x800170C0;
constexpr std::uint32_t kFill = 0x80016914;
constexpr std::uint32_t kRand = 0x8006272C;
constexpr std::uint32_t kSmoothHeadLook = 0x80049880;

// The flame burst.
constexpr std::uint32_t kBurstState = 0x80078BF0;
constexpr std::uint32_t kBurstTimer = 0x80078BF8;
constexpr std::uint32_t kBurstVector = 0x80078BFC;
constexpr std::uint32_t kRunning = 0x80078760;
constexpr std::uint32_t kCleared = 0x80078761;
constexpr std::uint32_t kJustStarted = 0x80078762;
constexpr std::uint32_t kParity = 0x80078763;
constexpr std::uint32_t kVariant = 0x80078764;
constexpr std::uint32_t kVariantSource = 0x80078768;
constexpr std::uint32_t kScratch = 0x800786E8;
constexpr std::uint32_t kAnimationRequest = 0x80078AB8;
constexpr std::uint32_t kFlameAnimation = 0x80078ABC;
constexpr std::uint32_t kBurstAnimations = 0x80075268;
constexpr std::uint32_t kButtons = 0x80077378;
constexpr std::uint32_t kFlameButton = 0x20;
constexpr std::uint32_t kCameraMode = 0x80076E28;
// Emitters fire only while the load stage is negative, that is in play.
constexpr std::uint32_t kEmitterGate = kLoadStageWord;
constexpr std::uint32_t kSpawnRoutine = 0x800758E4;
constexpr std::uint32_t kEmitterOffsets = 0x8006E238;
constexpr std::uint32_t kEmitterDirections = 0x8006E250;
// Call sites of each emitter's placement: rotate, offset, direction.
constexpr std::uint32_t kEmitterPlacements[2][3] = {{0x80049B88, 0x80049B98, 0x80049BA8},
                                                    {0x80049C00, 0x80049C10, 0x80049C20}};
constexpr std::uint32_t kEmitterReturns[2] = {0x80049BE8, 0x80049C60};

// Returns are the call sites' return addresses (the site plus 8). Here and
// in the steps below, false when a call did not return: the burst stops there.
bool callReturningTo(Core& core, std::uint32_t ra, std::uint32_t entry, std::initializer_list<std::uint32_t> arguments,
                     std::string_view label) {
  return callGuestFrom(core, ra - 8, entry, arguments, label);
}

constexpr std::string_view kBurstLabel = "update_flame_burst";

bool zeroBurstVector(Core& core, std::uint32_t ra) {
  return callReturningTo(core, ra, kZero3, {kBurstVector}, kBurstLabel);
}

// The flags of a burst that begins (or begins again), with its random
// parity and emitter variant.
bool beginBurst(Core& core, std::uint32_t randReturn, std::uint32_t fillReturn) {
  // The flags are written before the random call, so they stand even if that call does not return.
  store8(core, kRunning, 1);
  store8(core, kCleared, 0);
  store8(core, kJustStarted, 1);
  if (!callReturningTo(core, randReturn, kRand, {core.gpr[kA0]}, kBurstLabel)) return false;
  // Parity is the low bit of the random result. The variant is 1 whenever its source word is
  // nonzero.
  store8(core, kParity, core.gpr[kV0] & 1);
  store32(core, kVariant, core.mem_r32(kVariantSource) != 0 ? 1 : 0);
  return callReturningTo(core, fillReturn, kFill, {kScratch, 0, 8}, kBurstLabel);
}

// Places both emitters from the player's matrix and hands each to the
// level's particle spawn routine.
bool fireEmitters(Core& core, const GuestFrame& frame) {
  static std::atomic<bool> logged{false};
  // Slots 16 and 32 of the 64-byte frame hold the placed point and the direction, which are shared
  // by both emitters.
  const std::uint32_t place = frame.at(16);
  const std::uint32_t direction = frame.at(32);
  const std::uint32_t spawn = core.mem_r32(kSpawnRoutine);
  // Emitter k reads its offset and direction three words (12 bytes) past emitter 0's. s0 and s1
  // are set to the values the guest holds at those call sites.
  for (std::uint32_t k = 0; k < 2; ++k) {
    if (k == 0) {
      core.gpr[kS0] = kEmitterOffsets;
    } else {
      core.gpr[kS0] = kMatrix;
      core.gpr[kS1] = kEmitterOffsets + 12;
    }
    if (!callGuestFrom(core, kEmitterPlacements[k][0], kMvmva, {kMatrix, kEmitterOffsets + 12 * k, place},
                       kBurstLabel) ||
        !callGuestFrom(core, kEmitterPlacements[k][1], kVadd, {place, place, kPosition}, kBurstLabel)) {
      return false;
    }
    core.gpr[kS0] = direction;
    if (!callGuestFrom(core, kEmitterPlacements[k][2], kMvmvaResident, {kEmitterDirections + 12 * k, direction},
                       kBurstLabel)) {
      return false;
    }
    // With no spawn routine, the emitter is still placed but nothing is spawned, and the loop goes
    // on to the second emitter.
    if (spawn == 0) {
      guestDataFault(logged, "update_flame_burst: the level names no particle spawn routine; no flame emitted");
      continue;
    }
    if (!callReturningTo(core, kEmitterReturns[k], spawn,
                         {1, core.mem_r32(kVariant) != 0 ? 1u : 0u, place, direction}, kBurstLabel)) {
      return false;
    }
  }
  return true;
}

// The active burst: emits every fourth field from 12 to 28 while emitters
// may fire, then either restarts on a held button or stops.
bool activeBurst(Core& core, const GuestFrame& frame) {
  auto timer = static_cast<std::int32_t>(core.mem_r32(kBurstTimer));
  // At 16 the just-started flag clears, and the timer is read again before the window test.
  if (timer == 16) {
    store8(core, kJustStarted, 0);
    timer = static_cast<std::int32_t>(core.mem_r32(kBurstTimer));
  }
  // The emitter fires at timer values 12, 16, 20, 24 and 28, and only while the load stage is
  // negative. Emitting returns at once, which cannot skip the restart check since that starts at
  // 44.
  const bool emitting = timer % 4 == 0 && timer >= 12 && timer <= 28;
  if (emitting && static_cast<std::int32_t>(core.mem_r32(kEmitterGate)) < 0) return fireEmitters(core, frame);
  const bool held = (core.mem_r32(kButtons) & kFlameButton) != 0;
  // Holding the button from 44 restarts the burst. The timer is set to −1, so the increment at the
  // end of update_flame_burst makes it 0.
  if (timer >= 44 && held) {
    store32(core, kBurstTimer, 0xFFFFFFFF);
    store32(core, kAnimationRequest, 2);
    store8(core, 0x80078A7D, 4);
    store8(core, 0x80078A79, 0);
    return beginBurst(core, 0x80049CE4, 0x80049D2C);
  }
  // Without the button, the burst stops at 48. The state returns to 0 and the timer goes back to
  // −1, so it reads 0 after the increment.
  if (timer >= 48) {
    core.gpr[kS0] = kBurstTimer;
    store8(core, kRunning, 0);
    if (!callReturningTo(core, 0x80049D68, kFill, {kScratch, 0, 8}, kBurstLabel)) return false;
    store32(core, kBurstState, 0);
    store32(core, kBurstTimer, 0xFFFFFFFF);
    // A stopping burst takes its animation through the first burst animation byte. Beginning from
    // idle uses the second.
    store32(core, kFlameAnimation, core.mem_r8(animationByte(core.mem_r8(kBurstAnimations), kFlameRequest)));
    return zeroBurstVector(core, 0x80049DC4);
  }
  return true;
}

bool idleBurst(Core& core) {
  store8(core, kJustStarted, 0);
  core.gpr[kA0] = kJustStarted;
  // Only a press while no burst is running begins one. Otherwise just the cleared flag and a0 are
  // left behind.
  if ((core.mem_r32(kButtons) & kFlameButton) == 0 || core.mem_r8(kRunning) != 0) return true;
  core.gpr[kS0] = 1;
  store32(core, kBurstState, 1);
  store32(core, kBurstTimer, 0xFFFFFFFF);
  store32(core, kAnimationRequest, 0);
  store32(core, kFlameAnimation, core.mem_r8(animationByte(core.mem_r8(kBurstAnimations + 1), kFlameRequest)));
  return beginBurst(core, 0x80049AD8, 0x80049B20) && zeroBurstVector(core, 0x80049DC4);
}

void update_flame_burst(Core& core) {
  GuestFrame frame(core, 64);
  const std::uint32_t animation = core.mem_r8(kStateAnimation + core.mem_r32(kState));
  // A nonzero tail lock for the current state's animation forces the burst idle and skips the
  // timer increment.
  if (core.mem_r8(kFlameTailLock + animation) != 0) {
    store32(core, kBurstState, 0);
    if (!zeroBurstVector(core, 0x80049A10)) return;
  } else {
    core.gpr[kS1] = kBurstState;
    const std::uint32_t state = core.mem_r32(kBurstState);
    bool returned = true;
    if (state == 1) {
      returned = activeBurst(core, frame);
    } else if (state == 0) {
      returned = idleBurst(core);
    } else if (core.mem_r32(kCameraMode) != 0x80000009) {
      returned = zeroBurstVector(core, 0x80049DC4);
    }
    if (!returned) return;
    // v1 and v0 are left as the guest leaves them: the timer's address and its new value.
    core.gpr[kV1] = kBurstTimer;
    const std::uint32_t timer = core.mem_r32(kBurstTimer) + 1;
    store32(core, kBurstTimer, timer);
    core.gpr[kV0] = timer;
  }
  // The head look runs on both branches unless an earlier call did not return.
  static_cast<void>(callReturningTo(core, 0x80049DE4, kSmoothHeadLook, {core.gpr[kA0]}, kBurstLabel));
}

// The player's ground shadow: placed below the player, and with the measure
// flag one of eight probes a field measures the ground under its corner,
// hiding the shadow where the ground falls away.
void update_ground_shadow(Core& core) {
  constexpr std::string_view kLabel = "update_ground_shadow";
  constexpr std::uint32_t kShadowMatrix = 0x80078A8C;
  constexpr std::uint32_t kShadowPosition = 0x8007AA20;
  constexpr std::uint32_t kShadowHeight = 0x8007AA28;
  constexpr std::uint32_t kSizeClass = 0x8007AA2C;
  constexpr std::uint32_t kSlot = 0x8007AA30;
  constexpr std::uint32_t kVisible = 0x8007AA34;
  constexpr std::uint32_t kShade = 0x8007AA10;
  constexpr std::uint32_t kHidden = 0x8007AA18;
  constexpr std::uint32_t kProbeOffsets = 0x8006E2A8;
  constexpr std::uint32_t kGroundProbe = 0x8004D5EC;
  constexpr std::uint32_t kLevelFloors = 0x8006E9A4;
  // The measure flag is taken from a0 before the frame or any call can change it.
  const std::uint32_t measure = core.gpr[kA0];
  GuestFrame frame(core, 48);
  const std::uint32_t v = frame.at(16);
  core.gpr[kS0] = kShadowMatrix;
  core.gpr[kS2] = measure;
  store32(core, v, 0);
  store32(core, v + 4, 0);
  // The point (0, 0, −356) is rotated by the shadow matrix and added to the player position. The
  // result is copied to the shadow position.
  store32(core, v + 8, static_cast<std::uint32_t>(-356));
  if (!callGuest(core, kMvmva, {kShadowMatrix, v, v}, kLabel) || !callGuest(core, kVadd, {v, v, kPosition}, kLabel) ||
      !callGuest(core, kCopy3, {kShadowPosition, v}, kLabel)) {
    return;
  }
  if (core.mem_r8(0x80078A7F) < 127) store8(core, 0x80078A7F, 5);
  const auto height = static_cast<std::int32_t>(core.mem_r32(0x80078AF8));
  store32(core, kShadowHeight, static_cast<std::uint32_t>(height));
  // The guest's SUBU: the difference wraps as the console's does.
  const auto rise = static_cast<std::int32_t>(core.mem_r32(kPosition + 8) - static_cast<std::uint32_t>(height));
  // For example, a position word of 2000 over a height of 1000 gives a rise of 1000, which is
  // above 868, so the size class is 5.
  store32(core, kSizeClass, rise > 868 ? 5 : 3);
  const auto floor = static_cast<std::int32_t>(core.mem_r32(kLevelFloors + 4 * core.mem_r32(0x80075964)));
  // The shadow is visible when the flag word is nonzero or the height is at or below this level's
  // floor entry.
  store32(core, kVisible, core.mem_r32(0x80078BC8) != 0 || height <= floor ? 1 : 0);
  core.gpr[kS1] = kSlot;
  // The slot cycles through eight probes, with 7 wrapping to 0, so each call measures one corner.
  const std::uint32_t n = (core.mem_r32(kSlot) + 1) & 7;
  store32(core, kSlot, n);
  // Without the flag, the slot's hidden and shade bytes are cleared and no probe runs.
  if (measure == 0) {
    store8(core, kHidden + n, 0);
    store8(core, kShade + n, 0);
    core.gpr[kV0] = kShade + n;
    core.gpr[kV1] = kShade;
    return;
  }
  if (!callGuest(core, kMvmva, {kShadowMatrix, kProbeOffsets + 12 * n, v}, kLabel) ||
      !callGuest(core, kVadd, {v, v, kPosition}, kLabel)) {
    return;
  }
  const std::uint32_t depth = core.mem_r32(v + 8);
  // The probe point's third word is offset by 512 for the ground probe, which takes 1024 as its
  // second argument. The word is then restored.
  store32(core, v + 8, depth + 512);
  if (!callReturningTo(core, 0x8004A120, kGroundProbe, {v, 1024}, kLabel)) return;
  const std::uint32_t ground = core.gpr[kV0];
  store32(core, v + 8, depth);
  const auto drop = static_cast<std::int32_t>(depth - ground);
  // A drop within a signed byte keeps the shadow, shaded by (shadow height − ground) × 194 / 512
  // through the guest divide. For example, a difference of 256 gives 97. A larger drop hides this
  // corner.
  if (drop >= -128 && drop <= 127) {
    store8(core, kHidden + n, 0);
    psx::cpu::divide(core, {(core.mem_r32(kShadowHeight) - ground) * 194, 512});
    store8(core, kShade + n, core.lo);
    core.gpr[kV0] = core.lo;
    core.gpr[kV1] = kShade + n;
  } else {
    store8(core, kHidden + n, 1);
    store8(core, kShade + n, 0);
    core.gpr[kV0] = kShade + n;
    core.gpr[kV1] = kShade;
  }
}

}  // namespace

// Both routines are replaced at their guest entry addresses.
void registerEffectStateOverrides(Core& core) {
  installNative(core, 0x800499C0, "update_flame_burst", &update_flame_burst);
  installNative(core, 0x80049FAC, "update_ground_shadow", &update_ground_shadow);
}

}  // namespace zolte1::native
