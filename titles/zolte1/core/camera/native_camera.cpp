/*
 * Replaces six of the first title's camera routines with host code. Each one reads its arguments
 * from a0 and a1, calls the guest's vector, trigonometry and collision helpers, writes its results
 * into the shared camera words, and sets v0 and v1 itself. GuestFrame reserves each routine's
 * stack frame, so scratch vectors live at fixed offsets below the entry stack pointer. A helper
 * call that does not return stops the routine before any later store. The collision update walks
 * the working position Q toward the wanted one and checks its view of the player with two rays.
 * When the player is not seen, it tries presets and then a three-pass row search.
 */
#include "titles/zolte1/core/camera/native_camera.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <initializer_list>
#include <string_view>

#include "runtime/psx/core/core.h"
#include "runtime/psx/core/guest_ram.h"
#include "runtime/psx/cpu/guest_call.h"
#include "titles/zolte1/core/camera/camera_words.h"
#include "titles/zolte1/core/execution/guest_access.h"
#include "titles/zolte1/core/frame_driver.h"
#include "titles/zolte1/core/native_contract.h"

namespace zolte1::native {

namespace {

using namespace guest;
using namespace camera;

constexpr std::uint32_t kCopy3 = 0x80017700;
constexpr std::uint32_t kVadd = 0x80017758;
constexpr std::uint32_t kVsub = 0x8001778C;
constexpr std::uint32_t kVeclen = 0x800171FC;
constexpr std::uint32_t kVscale = 0x800175B8;
constexpr std::uint32_t kCosine = 0x80016CB0;
constexpr std::uint32_t kSine = 0x80016C58;
constexpr std::uint32_t kAlongVector = 0x8001729C;
constexpr std::uint32_t kAngleOf = 0x80016AB4;
constexpr std::uint32_t kStepBlocked = 0x8004AE38;
constexpr std::uint32_t kWallContact = 0x8004BE4C;
constexpr std::uint32_t kPushedPoint = 0x80076B80;
constexpr std::uint32_t kScreenPosition = 0x80017AA4;

constexpr std::uint32_t kRotationFromSphere = 0x800342F8;
constexpr std::uint32_t kSphericalToCartesian = 0x80034204;
constexpr std::uint32_t kSphericalFollow = 0x80033F08;
constexpr std::uint32_t kRayIsClear = 0x80033E40;
constexpr std::uint32_t kPresetReset = 0x80034358;
constexpr std::uint32_t kTargetFromMode = 0x80034198;

// Tables of five 24-byte records. The row search adds each row's first three words to the follow
// yaw, pitch and distance; presets are passed whole to the preset reset.
constexpr std::uint32_t kRows = 0x8006C82C;
constexpr std::uint32_t kPresets = 0x8006CAB4;
constexpr std::uint32_t kTableRecord = 24;
constexpr std::uint32_t kTableRecords = 5;
// The call sites of each pass of the row search: placement, offset, wall
// test, and the two rays.
constexpr std::array<std::array<std::uint32_t, 5>, 3> kRowCallSites = {{
    {0x800348DC, 0x800348EC, 0x800348FC, 0x80034918, 0x80034928},
    {0x800349CC, 0x800349DC, 0x800349EC, 0x800349FC, 0x80034A0C},
    {0x80034AB0, 0x80034AC0, 0x80034AD0, 0x80034AE0, 0x80034AF0},
}};

// Updates without a view of the player before the presets are tried.
constexpr std::int32_t kBlindBeforePresets = 31;
// Words the game keeps beside the camera and the player.
constexpr std::uint32_t kViewWord = 0x800756B8;
constexpr std::uint32_t kViewWordToo = 0x8007AA2C;
constexpr std::uint32_t kPlayerSightByte = 0x80078A7F;
// Words zeroed at the end of every preset reset that completes all its calls.
constexpr std::uint32_t kResetClears[] = {0x800756DC, 0x8007590C};
static_assert(allRamWords(kResetClears));

// The widest level spans 32 buckets of 8,192 units; a walk of more steps
// than that could need comes from broken guest vectors, and each step runs
// guest code.
constexpr std::int32_t kMostWalkSteps = 2048;

std::int32_t word(Core& core, std::uint32_t address) { return static_cast<std::int32_t>(core.mem_r32(address)); }

// A 12-bit angle as a turn from -2,047 to 2,048.
std::int32_t signedTurn(std::uint32_t angle) {
  // Example: 0xFFF gives 4095 - 4096 = -1, 0x800 stays 2048, and 0x801 gives -2047.
  const auto a = static_cast<std::int32_t>(angle & 0xFFF);
  return a > 2048 ? a - 4096 : a;
}

// Counts at or under the cap pass unchanged, including zero and negative ones. Longer walks are
// cut to the cap, and both callers share one flag for the single report.
std::int32_t walkSteps(std::int32_t steps, std::string_view name) {
  static std::atomic<bool> logged{false};
  if (steps <= kMostWalkSteps) return steps;
  guestDataFault(logged, "{}: a walk of {} steps; only the first {} are taken", name, steps, kMostWalkSteps);
  return kMostWalkSteps;
}

// Example: a sixth spherical word of 0x100 and a follow yaw of 0x200 give a last rotation halfword
// of (0x800 - 0x300) & 0xFFF = 0x500. The middle halfword is the follow pitch plus the fifth
// spherical word, also wrapped to 12 bits.
void camera_rotation_from_sphere(Core& core) {
  store16(core, kRotation + 2, (core.mem_r32(kFollow + 4) + core.mem_r32(kSpherical + 16)) & 0xFFF);
  store16(core, kRotation, core.mem_r32(kSpherical + 12));
  const std::uint32_t further = core.mem_r32(kSpherical + 20);
  const std::uint32_t yaw = (0x800 - (further + core.mem_r32(kFollow))) & 0xFFF;
  store16(core, kRotation + 4, yaw);
  core.gpr[kV0] = yaw;
  core.gpr[kV1] = further;
}

// The product of the guest's MULT left in hi:lo, and its low word >> 12.
std::uint32_t fixedProduct(Core& core, std::int32_t a, std::int32_t b) {
  // Example: 4096 * 2048 = 8,388,608, and >> 12 gives 2048. Only the low word is shifted, so any
  // part of the product above 32 bits is lost.
  leaveProduct(core, std::int64_t{a} * std::int64_t{b});
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(core.lo) >> 12);
}

// Writes x = r·cosφ·cosθ, y = -(r·cosφ)·sinθ and z = sinφ·r to out, each product shifted right by
// 12. cos φ is looked up again before y, not reused.
void camera_spherical_to_cartesian(Core& core) {
  constexpr std::string_view kName = "camera_spherical_to_cartesian";
  const std::uint32_t out = core.gpr[kA0];
  const std::uint32_t theta = core.mem_r32(kSpherical);
  const std::uint32_t phi = core.mem_r32(kSpherical + 4);
  const std::uint32_t r = core.mem_r32(kSpherical + 8);
  // After a table call that did not return, none is made and nothing stored.
  bool returned = true;
  const auto trig = [&](std::uint32_t table, std::uint32_t angle) {
    returned = returned && callGuest(core, table, {angle}, kName);
    return static_cast<std::int32_t>(core.gpr[kV0]);
  };
  const auto flat = [&](std::uint32_t cosinePhi) {
    // r times cos φ is multiplied unsigned and only then read as signed, so it wraps at 32 bits
    // before the shift. Example: r 1000 with cos 4096 gives 4,096,000 >> 12 = 1000.
    return static_cast<std::int32_t>(r * static_cast<std::uint32_t>(cosinePhi)) >> 12;
  };
  const std::int32_t reach = flat(trig(kCosine, phi));
  const std::int32_t cosineTheta = trig(kCosine, theta);
  // Each component is stored only after all of its table calls have returned, so a failure leaves
  // only earlier components written.
  if (!returned) return;
  store32(core, out, fixedProduct(core, reach, cosineTheta));
  const std::int32_t reachAgain = flat(trig(kCosine, phi));
  const auto negated = static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(reachAgain));
  const std::int32_t sineTheta = trig(kSine, theta);
  if (!returned) return;
  store32(core, out + 4, fixedProduct(core, negated, sineTheta));
  const std::int32_t sinePhi = trig(kSine, phi);
  if (!returned) return;
  const std::uint32_t z = fixedProduct(core, sinePhi, static_cast<std::int32_t>(r));
  store32(core, out + 8, z);
  core.gpr[kV0] = z;
  core.gpr[kV1] = r;
}

// v holds the point minus the followed point. Its length, and then the along-vector result, go to
// the follow distance; the along result and v's third word give the pitch, and v's first word with
// the negated second give the direction.
void camera_spherical_follow(Core& core) {
  constexpr std::string_view kName = "camera_spherical_follow";
  const std::uint32_t point = core.gpr[kA0];
  GuestFrame frame(core, 40);
  // v sits 24 bytes below the entry stack pointer, inside the 40-byte frame.
  const std::uint32_t v = frame.at(40) - 24;
  // After a call that did not return, none is made and nothing stored.
  bool returned = true;
  const auto call = [&](std::uint32_t entry, std::initializer_list<std::uint32_t> arguments) {
    returned = returned && callGuest(core, entry, arguments, kName);
    return core.gpr[kV0];
  };
  call(kVsub, {v, point, core.mem_r32(kFollowedPoint)});
  const std::uint32_t first = call(kVeclen, {v, 1});
  if (!returned) return;
  store32(core, kFollow + 8, first);
  // v0 here still holds the length just returned, so it is passed as the second argument.
  const std::uint32_t firstAlong = call(kAlongVector, {v, core.gpr[kV0], 1});
  if (!returned) return;
  store32(core, kFollow + 8, firstAlong);
  const std::uint32_t length = call(kVeclen, {v, 0});
  const std::uint32_t along = call(kAlongVector, {v, length, 0});
  const std::uint32_t pitch = call(kAngleOf, {along, core.mem_r32(v + 8), 1});
  if (!returned) return;
  store32(core, kFollow + 4, pitch);
  const std::uint32_t direction = call(kAngleOf, {core.mem_r32(v), 0u - core.mem_r32(v + 4), 1});
  if (!returned) return;

  // The camera flips to the opposite direction when that turn is shorter, but only in the behind
  // mode or while already flipped. Example: a delta of 0x700 turns 1792, while 0x700 ^ 0x800 =
  // 0xF00 turns -256, so it flips.
  const std::uint32_t delta = (direction - core.mem_r32(kFollow)) & 0xFFF;
  const bool flip = std::abs(signedTurn(delta ^ 0x800)) < std::abs(signedTurn(delta)) &&
                    (core.mem_r32(kMode) == kModeBehind || core.mem_r32(kFlipped) != 0);
  // The yaw follows the new direction only when v's first or second word exceeds 128 in size;
  // otherwise the spherical θ is kept.
  const auto away = [](std::uint32_t c) { return std::abs(std::int64_t{static_cast<std::int32_t>(c)}) > 128; };
  std::uint32_t yaw = core.mem_r32(kSpherical);
  if (away(core.mem_r32(v)) || away(core.mem_r32(v + 4))) yaw = flip ? (direction & 0xFFF) ^ 0x800 : direction;
  store32(core, kFollow, yaw);
  // A flip also mirrors the pitch across 0x800. v0 reports the flip, and the preset reset and
  // collision update store it in kFlipped.
  if (flip) store32(core, kFollow + 4, (0x800 - pitch) & 0xFFF);
  core.gpr[kV0] = flip ? 1 : 0;

  // The fourth follow word copies the first rotation halfword, sign-extended. The fifth and sixth
  // are signed turns between the rotation's other halfwords and the new pitch and yaw.
  store32(core, kFollow + 12, static_cast<std::uint32_t>(loadSigned16(core, kRotation)));
  store32(core, kFollow + 16, static_cast<std::uint32_t>(signedTurn(core.mem_r16(kRotation + 2) - pitch)));
  const auto turn = static_cast<std::uint32_t>(signedTurn(0x800 - (yaw + core.mem_r16(kRotation + 4))));
  store32(core, kFollow + 20, turn);
  core.gpr[kV1] = turn;
}

// Walks from a toward b in length >> 10 steps and returns v0 0 at the first blocked step, or 1
// otherwise. Example: length 5000 gives 4 steps; a length under 1024, or one that reads as
// negative, takes no step and counts as clear. s0 to s3 are left holding the step index, p, q and
// the step count.
void ray_between_points_is_clear(Core& core) {
  constexpr std::string_view kName = "ray_between_points_is_clear";
  const std::uint32_t a = core.gpr[kA0];
  const std::uint32_t b = core.gpr[kA1];
  GuestFrame frame(core, 96);
  const std::uint32_t sp0 = frame.at(96);
  const std::uint32_t step = sp0 - 80;
  const std::uint32_t p = sp0 - 64;
  const std::uint32_t q = sp0 - 48;
  if (!callGuestFrom(core, 0x80033E60, kVsub, {step, b, a}, kName)) return;
  if (!callGuestFrom(core, 0x80033E6C, kVeclen, {step, 1}, kName)) return;
  const std::uint32_t length = core.gpr[kV0];
  const std::int32_t steps = static_cast<std::int32_t>(length) >> 10;
  core.gpr[kS3] = static_cast<std::uint32_t>(steps);
  if (!callGuestFrom(core, 0x80033E80, kVscale, {step, length, 1024}, kName)) return;
  core.gpr[kS1] = p;
  if (!callGuestFrom(core, 0x80033E90, kCopy3, {p, a}, kName)) return;
  core.gpr[kS0] = 0;
  const std::int32_t taken = walkSteps(steps, kName);
  for (std::int32_t i = 0; i < taken; ++i) {
    core.gpr[kS2] = q;
    if (!callGuestFrom(core, 0x80033EAC, kVadd, {q, p, step}, kName)) return;
    core.gpr[kS0] = static_cast<std::uint32_t>(i);
    // The step test gets the current and next point; a non-zero v0 ends the walk with v0 0.
    if (!callGuestFrom(core, 0x80033EB8, kStepBlocked, {p, q}, kName)) return;
    if (core.gpr[kV0] != 0) {
      core.gpr[kV0] = 0;
      return;
    }
    if (!callGuestFrom(core, 0x80033ECC, kCopy3, {p, q}, kName)) return;
  }
  core.gpr[kV0] = 1;
}

// Resets the camera from its mode's target. It clears the six words at 0x80076E78, the countdown
// and the blind count, copies the six target words into the spherical words, and puts Q at the
// followed point plus the spherical offset. It then copies Q to P, recomputes the follow and its
// flip, and rebuilds the rotation. markDrawCut runs before any call that could fail.
void camera_spherical_preset_reset(Core& core) {
  constexpr std::string_view kName = "camera_spherical_preset_reset";
  markDrawCut(core);
  GuestFrame frame(core, 32);
  if (!callGuest(core, kTargetFromMode, {}, kName)) return;
  core.gpr[kS0] = kSpherical;
  core.gpr[kS1] = kWorkingPosition;
  for (std::uint32_t i = 0; i < 6; ++i) store32(core, 0x80076E78 + 4 * i, 0);
  store32(core, kCountdown, 0);
  store32(core, kBlindUpdates, 0);
  for (std::uint32_t i = 0; i < 6; ++i) store32(core, kSpherical + 4 * i, core.mem_r32(kTarget + 4 * i));
  if (!callGuest(core, kSphericalToCartesian, {kWorkingPosition}, kName)) return;
  if (!callGuest(core, kVadd, {kWorkingPosition, kWorkingPosition, core.mem_r32(kFollowedPoint)}, kName)) return;
  core.gpr[kS0] = kPosition;
  if (!callGuest(core, kCopy3, {kPosition, kWorkingPosition}, kName)) return;
  if (!callGuest(core, kSphericalFollow, {kPosition}, kName)) return;
  store32(core, kFlipped, core.gpr[kV0]);
  if (!callGuest(core, kRotationFromSphere, {kPosition, kWorkingPosition, core.mem_r32(kFollowedPoint)}, kName)) {
    return;
  }
  // Reached only when every call above returned.
  for (const std::uint32_t address : kResetClears) store32(core, address, 0);
}

// One collision update in a 104-byte guest frame. d_ and s_ are scratch vectors 72 and 88 bytes
// below the entry stack pointer. far_ records whether Q started at least 8,193 from the player,
// and failed_ makes every later call a no-op that returns 0.
class CollisionUpdate {
 public:
  explicit CollisionUpdate(Core& core) : core_(core), frame_(core, 104) {}

  void run() {
    const std::uint32_t sp0 = frame_.at(104);
    call(0x800344C0, kVsub, {d_, kWorkingPosition, kPlayer});
    far_ = static_cast<std::int32_t>(call(0x800344CC, kVeclen, {d_, 1})) >= 8193;
    // s_ keeps Q from before the walk, so a stuck step can put Q back there.
    call(0x800344E0, kCopy3, {s_, kWorkingPosition});
    if (failed_) return;
    walk();
    call(0x80034728, kSphericalFollow, {kPosition});
    if (failed_) return;
    store32(core_, kFlipped, core_.gpr[kV0]);
    call(0x80034744, kCopy3, {d_, kPlayer});
    if (failed_) return;
    // The sighted point is the player's position with 308 taken off its third word.
    store32(core_, d_ + 8, core_.mem_r32(d_ + 8) - 308);
    // The player counts as seen only when the ray is clear in both directions; the second ray is
    // skipped when the first is blocked.
    const bool seen = ray(0x8003475C, kPosition, d_) && ray(0x8003476C, d_, kPosition);
    if (failed_) return;
    if (seen) {
      inView();
      return;
    }
    if (core_.mem_r8(kPlayerSightByte) < 127) store8(core_, kPlayerSightByte, 2);
    store32(core_, kViewWord, 0);
    store32(core_, kViewWordToo, 0);
    const std::uint32_t blind = core_.mem_r32(kBlindUpdates) + 1;
    store32(core_, kBlindUpdates, blind);
    // Example: once the blind count reaches 31 the presets are tried. If none sees the player, or
    // the count is still under 31, the row search runs.
    if (static_cast<std::int32_t>(blind) >= kBlindBeforePresets && presetSees()) return;
    if (failed_) return;
    rowSearch(sp0 - 56);
  }

 private:
  static constexpr std::string_view kName = "camera_collision_update";

  // After a call that did not return, none is made; the steps stop there.
  std::uint32_t call(std::uint32_t site, std::uint32_t entry, std::initializer_list<std::uint32_t> arguments) {
    failed_ = failed_ || !callGuestFrom(core_, site, entry, arguments, kName);
    return failed_ ? 0 : core_.gpr[kV0];
  }
  bool ray(std::uint32_t site, std::uint32_t from, std::uint32_t to) {
    return call(site, kRayIsClear, {from, to}) != 0;
  }
  bool wallFree(std::uint32_t site) { return call(site, kWallContact, {kWorkingPosition, 256, 256}) == 0; }

  // Moves Q from P toward the wanted position in steps of at most 256
  // units, pushed out of walls at each; P follows unless a step stays stuck.
  void walk() {
    // d_ is split into g + 1 equal parts, where g is the number of whole 256-unit lengths, so no
    // step exceeds 256. Example: length 1000 gives g 3 and four steps of 250; a length under 256
    // keeps d_ whole for one step.
    call(0x800344F4, kVsub, {d_, kWorkingPosition, kPosition});
    const auto length = static_cast<std::int32_t>(call(0x80034500, kVeclen, {d_, 1}));
    if (failed_) return;
    const std::int32_t g = length / 256;
    if (g > 0) {
      std::array<std::uint32_t, 3> quotients{};
      for (std::uint32_t c = 0; c < 3; ++c) {
        // The quotient is read from lo. a0, v1 and v0 are then left holding the three quotients.
        psx::cpu::divide(core_, {core_.mem_r32(d_ + 4 * c), static_cast<std::uint32_t>(g + 1)});
        quotients[c] = core_.lo;
        store32(core_, d_ + 4 * c, quotients[c]);
      }
      core_.gpr[kA0] = quotients[0];
      core_.gpr[kV1] = quotients[1];
      core_.gpr[kV0] = quotients[2];
    }
    call(0x800345D4, kCopy3, {kWorkingPosition, kPosition});
    bool pushed = false;
    bool stuck = false;
    const std::int32_t steps = walkSteps(g + 1, kName);
    for (std::int32_t step = 0; step < steps && !stuck && !failed_; ++step) {
      call(0x800345F0, kVadd, {kWorkingPosition, kWorkingPosition, d_});
      // Each step allows up to six wall tests, and each contact moves Q to the pushed point. A
      // contact on the sixth test marks the walk stuck, puts Q back at s_ and stops the walk.
      for (int push = 0; push < 6; ++push) {
        if (call(0x80034604, kWallContact, {kWorkingPosition, 256, 256}) == 0) break;
        call(0x8003461C, kCopy3, {kWorkingPosition, kPushedPoint});
        pushed = true;
        stuck = push == 5;
      }
      if (stuck) call(0x80034644, kCopy3, {kWorkingPosition, s_});
    }
    if (failed_) return;
    // kMovedFreely becomes 1 only when no step touched a wall; a stuck walk leaves P where it was.
    store32(core_, kMovedFreely, 0);
    if (stuck) return;
    if (!pushed) {
      call(0x80034710, kCopy3, {kPosition, kWorkingPosition});
      if (failed_) return;
      store32(core_, kMovedFreely, 1);
      return;
    }
    // Pushed: P moves as far as the walk got, ignoring jitter under 32 units.
    call(0x80034684, kVsub, {s_, kWorkingPosition, kPosition});
    if (failed_) return;
    // Example: a component of 20 becomes 0, while -40 is kept.
    for (std::uint32_t c = 0; c < 3; ++c) {
      if (std::abs(std::int64_t{word(core_, s_ + 4 * c)}) < 32) store32(core_, s_ + 4 * c, 0);
    }
    call(0x800346FC, kVadd, {kPosition, kPosition, s_});
  }

  void inView() {
    store32(core_, kViewWord, 1);
    const std::uint32_t mode = core_.mem_r32(kMode);
    const std::uint32_t countdown = core_.mem_r32(kCountdown);
    // The countdown runs down only in a mode other than 0 and the behind mode, or while flipped. A
    // negative mode clears the blind count with no screen test.
    if (countdown != 0 && ((mode != 0 && mode != kModeBehind) || core_.mem_r32(kFlipped) != 0)) {
      store32(core_, kCountdown, countdown - 1);
    }
    if (static_cast<std::int32_t>(mode) < 0) {
      store32(core_, kBlindUpdates, 0);
      return;
    }
    call(0x80034B94, kScreenPosition, {d_, kPlayer});
    if (failed_) return;
    const std::int32_t x = word(core_, d_);
    const std::int32_t y = word(core_, d_ + 4);
    // The player must project within x 33 to 479 and y 25 to 215, and Q must not have started far,
    // or the blind count grows.
    const bool onScreen = x >= 33 && x <= 479 && y >= 25 && y <= 215 && !far_;
    store32(core_, kBlindUpdates, onScreen ? 0 : core_.mem_r32(kBlindUpdates) + 1);
  }

  // Points the mode record at each of the five presets in turn and resets the camera from it. The
  // first preset whose Q is clear of walls and sees the player both ways ends the search. If none
  // does, the last preset's reset stays in place and false is returned.
  bool presetSees() {
    for (std::uint32_t k = 0; k < kTableRecords; ++k) {
      const std::uint32_t preset = kPresets + kTableRecord * k;
      store32(core_, kModeRecord, preset);
      call(0x800347E4, kPresetReset, {preset});
      if (wallFree(0x800347F4) && ray(0x80034804, kWorkingPosition, d_) && ray(0x80034814, d_, kWorkingPosition)) {
        return !failed_;
      }
      if (failed_) return false;
    }
    return false;
  }

  // Each row's offsets from the follow parameters, doubled in the second
  // pass and quadrupled in the third; later passes only retry the rows
  // that were clear of walls in the first.
  void rowSearch(std::uint32_t saved) {
    // saved is 56 bytes below the entry stack pointer, inside the frame.
    for (std::uint32_t i = 0; i < 6; ++i) store32(core_, saved + 4 * i, core_.mem_r32(kFollow + 4 * i));
    std::array<bool, kTableRecords> wallFreeRows{};
    for (std::uint32_t pass = 0; pass < kRowCallSites.size(); ++pass) {
      const std::array<std::uint32_t, 5>& sites = kRowCallSites[pass];
      for (std::uint32_t j = 0; j < kTableRecords; ++j) {
        if (pass > 0 && !wallFreeRows[j]) continue;
        const std::uint32_t row = kRows + kTableRecord * j;
        store32(core_, kSpherical, (core_.mem_r32(kFollow) + (core_.mem_r32(row) << pass)) & 0xFFF);
        store32(core_, kSpherical + 4, (core_.mem_r32(kFollow + 4) + (core_.mem_r32(row + 4) << pass)) & 0xFFF);
        store32(core_, kSpherical + 8, core_.mem_r32(kFollow + 8) + (core_.mem_r32(row + 8) << pass));
        call(sites[0], kSphericalToCartesian, {kWorkingPosition});
        call(sites[1], kVadd, {kWorkingPosition, kWorkingPosition, core_.mem_r32(kFollowedPoint)});
        const bool free = wallFree(sites[2]);
        if (failed_) return;
        if (!free) continue;
        if (pass == 0) wallFreeRows[j] = true;
        const bool clear = ray(sites[3], kWorkingPosition, d_) && ray(sites[4], d_, kWorkingPosition);
        if (failed_) return;
        if (!clear) continue;
        // The first row that is wall-free and sees the player both ways wins. The countdown
        // becomes 5, and the follow is recomputed from Q so its first three words can go into the
        // target. The saved follow words are then put back.
        store32(core_, kCountdown, 5);
        call(0x80034BE8, kSphericalFollow, {kWorkingPosition});
        if (failed_) return;
        for (std::uint32_t i = 0; i < 3; ++i) store32(core_, kTarget + 4 * i, core_.mem_r32(kFollow + 4 * i));
        for (std::uint32_t i = 0; i < 6; ++i) store32(core_, kFollow + 4 * i, core_.mem_r32(saved + 4 * i));
        return;
      }
      // With no wall-free row in the first pass there is nothing to retry, so the later passes are
      // skipped.
      if (pass == 0 && std::none_of(wallFreeRows.begin(), wallFreeRows.end(), [](bool free) { return free; })) {
        return;
      }
    }
  }

  Core& core_;
  GuestFrame frame_;
  // Declared after frame_, so both are initialized once the frame exists.
  const std::uint32_t d_ = frame_.at(104) - 72;
  const std::uint32_t s_ = frame_.at(104) - 88;
  bool far_ = false;
  bool failed_ = false;
};

void camera_collision_update(Core& core) { CollisionUpdate(core).run(); }

}  // namespace

void registerCameraOverrides(Core& core) {
  installNative(core, kRotationFromSphere, "camera_rotation_from_sphere", &camera_rotation_from_sphere);
  installNative(core, kSphericalFollow, "camera_spherical_follow", &camera_spherical_follow);
  installNative(core, kRayIsClear, "ray_between_points_is_clear", &ray_between_points_is_clear);
  installNative(core, kSphericalToCartesian, "camera_spherical_to_cartesian", &camera_spherical_to_cartesian);
  installNative(core, 0x80034480, "camera_collision_update", &camera_collision_update);
  installNative(core, kPresetReset, "camera_spherical_preset_reset", &camera_spherical_preset_reset);
}

}  // namespace zolte1::native
