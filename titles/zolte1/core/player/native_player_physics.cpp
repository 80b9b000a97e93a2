/*
 * Natives for three player routines: easing two rotation channels back to zero, steering toward
 * supported ground, and level-entry setup. The last two run guest helpers and stop at the first
 * call that does not return, leaving the remaining steps unrun.
 */
#include "titles/zolte1/core/player/native_player_physics.h"

#include <algorithm>
#include <atomic>
#include <initializer_list>
#include <iterator>

#include "runtime/psx/core/core.h"
#include "runtime/psx/core/guest_ram.h"
#include "titles/zolte1/core/execution/guest_access.h"
#include "titles/zolte1/core/native_contract.h"
#include "titles/zolte1/core/player/player_layout.h"

namespace zolte1::native {

namespace {

using namespace guest;
using namespace player;

// The cosine table begins 64 halfwords after the sine table. With 256 steps per turn, cos(a)
// equals sin(a+64).
constexpr std::uint32_t kSineTable = 0x8006CBF8;
constexpr std::uint32_t kCosineTable = 0x8006CC78;

constexpr std::uint32_t kZero3 = 0x800176F0;
constexpr std::uint32_t kCopy3 = 0x80017700;
constexpr std::uint32_t kVadd = 0x80017758;
constexpr std::uint32_t kVsra = 0x800176C8;

constexpr unsigned kS4 = 20;
constexpr unsigned kS5 = 21;
constexpr unsigned kS6 = 22;

std::int32_t signedWord(Core& core, std::uint32_t address) { return static_cast<std::int32_t>(core.mem_r32(address)); }

// Each channel springs back toward angle 0 the short way round; the
// differences stay in the routine's scratch words below sp.
void settle_paired_rotation_channels(Core& core) {
  struct Channel {
    std::uint32_t angle, velocity, scratch;
  };
  constexpr Channel kChannels[] = {{0x80078B7C, 0x80078CB0, 16}, {0x80078B78, 0x80078CB4, 12}};
  std::uint32_t damping = 0;
  std::uint32_t angle = 0;
  for (const Channel& channel : kChannels) {
    const std::uint32_t c = core.mem_r32(channel.angle);
    // Maps -c mod 4096 into -2048..2047. For example, c = 100 gives 3996, which becomes -100, the
    // short way back to zero.
    std::int32_t d = static_cast<std::int32_t>((0u - c) & 0xFFF);
    if (d >= 2048) d -= 4096;
    // No frame is built, so the difference goes into the routine's scratch word below sp.
    store32(core, core.gpr[kSp] - channel.scratch, static_cast<std::uint32_t>(d));
    const std::uint32_t velocity = core.mem_r32(channel.velocity);
    // Arithmetic shift gives velocity/4 after the top four bits are dropped. For example, c = 100
    // and velocity 40 give damping 10, settled = -25 + 40 - 10 = 5, and angle = 101.
    damping = static_cast<std::uint32_t>(static_cast<std::int32_t>(velocity << 4) >> 6);
    const std::uint32_t settled = static_cast<std::uint32_t>(d >> 2) + velocity - damping;
    store32(core, channel.velocity, settled);
    angle = static_cast<std::uint32_t>(static_cast<std::int32_t>(settled) >> 2) + c;
    store32(core, channel.angle, angle);
  }
  // Only the second channel's damping and angle remain in v0 and v1.
  core.gpr[kV0] = damping;
  core.gpr[kV1] = angle;
}

// Probes the ground at four diagonals around the player, two heights each,
// and nudges the steering toward the direction the supported probes give.
void steer_toward_supported_ground(Core& core) {
  constexpr std::uint32_t kGroundTest = 0x8004AE38;
  constexpr std::uint32_t kGroundTestReturn = 0x8003E9C8;
  constexpr std::uint32_t kSteeringTable = 0x8006C714;
  constexpr std::uint32_t kSteerX = 0x80078B4C;
  constexpr std::uint32_t kSteerY = 0x80078B50;
  constexpr std::string_view kLabel = "steer_toward_supported_ground";
  std::uint32_t mask = 0;
  {
    // The 88-byte frame holds two three-word probes at sp+16 and sp+32. Its scope closes before
    // the steering, so registers come back on every exit.
    GuestFrame frame(core, 88);
    const std::uint32_t near = frame.at(16);
    const std::uint32_t far = frame.at(32);
    for (std::uint32_t i = 0; i < 4; ++i) {
      // 32, 96, 160 and 224 are the four diagonals. x and y are cosine and sine shifted down by 4.
      const std::uint32_t angle = 32 + 64 * i;
      const std::uint32_t cosineAt = kSineTable + 2 * (angle + 64);
      const auto x = static_cast<std::uint32_t>(loadSigned16(core, cosineAt) >> 4);
      const auto y = static_cast<std::uint32_t>(loadSigned16(core, kSineTable + 2 * angle) >> 4);
      store32(core, near, x);
      store32(core, near + 4, y);
      // The near and far probes share x and y and differ only in height. Each is then offset by
      // the player position.
      store32(core, near + 8, static_cast<std::uint32_t>(-292));
      store32(core, far, x);
      store32(core, far + 4, y);
      store32(core, far + 8, static_cast<std::uint32_t>(-420));
      if (!callGuest(core, kVadd, {near, near, kPosition}, kLabel) ||
          !callGuest(core, kVadd, {far, far, kPosition}, kLabel)) {
        return;
      }
      // s0-s6 take the values the guest holds at its call, because the ground test runs from that
      // machine state.
      core.gpr[kS0] = angle;
      core.gpr[kS1] = i;
      core.gpr[kS2] = kSineTable;
      core.gpr[kS3] = cosineAt;
      core.gpr[kS4] = far;
      core.gpr[kS5] = mask;
      core.gpr[kS6] = kPosition;
      // ra becomes kGroundTestReturn during the test.
      if (!callGuestFrom(core, kGroundTestReturn - 8, kGroundTest, {near, far}, kLabel)) return;
      // For example, diagonals 0 and 2 supported give mask 5, which selects word 5 of the steering
      // table.
      if (core.gpr[kV0] != 0) mask |= 1u << i;
    }
  }
  core.gpr[kV0] = mask * 4;
  const std::int32_t direction = signedWord(core, kSteeringTable + 4 * mask);
  // A negative entry means that support pattern gives no steering.
  if (direction < 0) return;
  const std::uint32_t entry = 2 * static_cast<std::uint32_t>(direction);
  const std::int32_t sine = loadSigned16(core, kSineTable + entry) >> 4;
  const std::int32_t cosine = loadSigned16(core, kCosineTable + entry) >> 4;
  store32(core, kSteerX, core.mem_r32(kSteerX) + static_cast<std::uint32_t>(cosine));
  const std::uint32_t steerY = core.mem_r32(kSteerY) + static_cast<std::uint32_t>(sine);
  store32(core, kSteerY, steerY);
  core.gpr[kV0] = static_cast<std::uint32_t>(sine);
  core.gpr[kV1] = steerY;
}

// The level-entry steps run once per game field of an update. The count is
// the game's own small number; a larger one is a corrupt word, and the
// steps then stop after a whole second of fields.
constexpr std::uint32_t kFieldsPerUpdate = 0x800756CC;
constexpr std::uint32_t kMostFieldsPerUpdate = 60;

// False once a step's guest call did not return: the rest is not run.
template <typename Step>
bool perField(Core& core, Step step) {
  // Each Step type is its own instantiation with its own flag, so every lambda logs its fault
  // once.
  static std::atomic<bool> logged{false};
  // The count is re-read on every pass.
  for (std::uint32_t i = 0; i < core.mem_r32(kFieldsPerUpdate); ++i) {
    if (i == kMostFieldsPerUpdate) {
      guestDataFault(logged, "initialise_level_state: {} fields per update; entry steps stop at {}",
                     core.mem_r32(kFieldsPerUpdate), kMostFieldsPerUpdate);
      // Reaching the cap still counts as success, so the later entry steps run.
      return true;
    }
    if (!step(i)) return false;
  }
  return true;
}

void initialise_level_state(Core& core) {
  constexpr std::string_view kLabel = "initialise_level_state";
  constexpr std::uint32_t kPadHandOver = 0x80053708;
  constexpr std::uint32_t kPadRecord = 0x80077378;
  constexpr std::uint32_t kPadSpare = 0x800776D8;
  constexpr std::uint32_t kSetState = 0x8003EA68;
  constexpr std::uint32_t kEntryState = 15;
  constexpr std::uint32_t kMotion = 0x80078B58;
  constexpr std::uint32_t kAngleBytes = 0x80078A64;
  constexpr std::uint32_t kHeadAngles = 0x80078A68;
  constexpr std::uint32_t kShadowMatrix = 0x80078A8C;
  constexpr std::uint32_t kRotationMatrix = 0x80016D2C;
  constexpr std::uint32_t kMultiplyMatrix = 0x800623D8;
  constexpr std::uint32_t kFieldSteps[] = {0x8003D194, 0x800499C0, 0x80049660, 0x80049F3C, 0x80049E8C};
  const auto call = [&](std::uint32_t entry, std::initializer_list<std::uint32_t> arguments) {
    return callGuest(core, entry, arguments, kLabel);
  };
  static_assert(allRamWords(kFieldSteps));
  // Passes a0-a3 unchanged to callees that take what the previous call left there.
  const auto asTheyStand = [&](std::uint32_t entry) {
    return call(entry, {core.gpr[kA0], core.gpr[kA1], core.gpr[kA2], core.gpr[kA3]});
  };

  store8(core, 0x80075944, 0);
  if (!call(kPadHandOver, {kPadRecord, kPadSpare})) return;
  // The state is set only when it differs from the entry state.
  if (core.mem_r32(kState) != kEntryState && !call(kSetState, {kEntryState})) return;
  store32(core, 0x80078AD4, 8);
  if (signedWord(core, 0x80078C48) <= 0) store32(core, 0x80078C48, 1);
  if (!call(kZero3, {kMotion})) return;
  if (!perField(core, [&](std::uint32_t i) { return call(0x80043FE4, {i, core.gpr[kA1], core.gpr[kA2], core.gpr[kA3]}); })) {
    return;
  }
  if (!call(kVsra, {kMotion, 6}) || !call(kCopy3, {0x80078AE4, kPosition}) ||
      !call(kVadd, {kPosition, kPosition, kMotion})) {
    return;
  }
  if (!perField(core, [&](std::uint32_t) { return asTheyStand(0x8004888C); })) return;
  // all_of stops at the first failing step, and perField then stops too.
  const bool stepped = perField(core, [&](std::uint32_t) {
    return std::all_of(std::begin(kFieldSteps), std::end(kFieldSteps), asTheyStand);
  });
  if (!stepped) return;
  constexpr std::uint32_t kRotationWords[] = {0x80078B7C, 0x80078B78, 0x80078B74};
  static_assert(allRamWords(kRotationWords));
  // Each rotation word becomes a byte angle by dropping its low four bits.
  for (std::uint32_t i = 0; i < 3; ++i) store8(core, kAngleBytes + i, core.mem_r32(kRotationWords[i]) >> 4);
  // Both rotation matrices must exist before the product is written into kMatrix.
  if (!call(kRotationMatrix, {kAngleBytes, kShadowMatrix, 0, core.gpr[kA3]}) ||
      !call(kRotationMatrix, {kHeadAngles, kMatrix, 0, core.gpr[kA3]}) ||
      !call(kMultiplyMatrix, {kShadowMatrix, kMatrix, kMatrix, core.gpr[kA3]})) {
    return;
  }
  store32(core, 0x80078C4C, 0);
  // The reverse hand-over restores the pad record. Nothing follows it, so its result is not
  // checked.
  static_cast<void>(call(kPadHandOver, {kPadSpare, kPadRecord}));
}

}  // namespace

void registerPlayerPhysicsOverrides(Core& core) {
  installNative(core, 0x8003DA08, "settle_paired_rotation_channels", &settle_paired_rotation_channels);
  installNative(core, 0x8003E90C, "steer_toward_supported_ground", &steer_toward_supported_ground);
  installNative(core, 0x8004A7EC, "initialise_level_state", &initialise_level_state);
}

}  // namespace zolte1::native
