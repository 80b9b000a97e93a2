/*
 * Packs an object's shade word from the level's light direction, installed at kRoutine. The GTE
 * squares the direction's x and z. If the word's top bit is clear, the word is stored back
 * unchanged. Otherwise a pitch and a heading are found and packed as two 6-bit angles in bits
 * 16-21 and 22-27 with the top bit set, the layout packedWord in keyframe_motion.cpp blends at the
 * same offset 0x1C. Intermediate values are left in guest registers along the way.
 */
#include "titles/zolte1/core/mobile/native_collision_shade.h"

#include "game/core/guest_magnitude.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/guest_call.h"
#include "runtime/psx/cpu/gte.h"
#include "runtime/psx/present/emit_memory.h"
#include "titles/zolte1/core/execution/guest_access.h"
#include "titles/zolte1/core/mobile/mobile_layout.h"
#include "titles/zolte1/core/native_contract.h"

namespace zolte1::native {

namespace {

using namespace guest;

constexpr std::uint32_t kRoutine = 0x800533D0;
constexpr std::uint32_t kDirection = 0x80077368;
constexpr std::uint32_t kShadeLow = 0x80076B88;
constexpr std::uint32_t kRootTable = 0x80074B84;

constexpr std::uint32_t kSqr = 0x4AA00428;
enum GteData : unsigned { kIr1 = 9, kIr3 = 11, kMac1 = 25, kMac3 = 27 };

// The angle of (p, q) in 256ths of a turn: a quadrant base plus an eighth
// of a turn scaled by the smaller leg over the larger.
std::uint32_t quadrantAngle(Core& core, std::int32_t p, std::int32_t q) {
  // Cases by which leg leads: q >= p with p + q >= 0 gives base 0 and p/q; q >= p with a negative
  // sum gives 192 and q/-p; q < p with a non-negative sum gives 64 and q/-p; otherwise 128 and
  // p/q. The sum wraps as 32-bit.
  std::uint32_t base = 0;
  std::int32_t numerator = p;
  std::int32_t denominator = q;
  const bool sumNonNegative = static_cast<std::int32_t>(static_cast<std::uint32_t>(q) + static_cast<std::uint32_t>(p)) >= 0;
  if (q >= p) {
    if (!sumNonNegative) {
      base = 192;
      numerator = q;
      denominator = static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(p));
    }
  } else if (sumNonNegative) {
    base = 64;
    numerator = q;
    denominator = static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(p));
  } else {
    base = 128;
  }
  // Scaling by 32 makes equal legs an eighth of a turn: p = q = 100 gives 3200 / 100 = 32.
  const std::uint32_t scaled = static_cast<std::uint32_t>(numerator) << 5;
  core.gpr[kA2] = scaled;
  core.gpr[kA3] = base;
  psx::cpu::divide(core, {scaled, static_cast<std::uint32_t>(denominator)});
  return base + core.lo;
}

void collision_shade_word(Core& core) {
  const std::uint32_t object = core.gpr[kA0];
  const std::uint32_t x = core.mem_r32(kDirection);
  const std::uint32_t y = core.mem_r32(kDirection + 4);
  const std::uint32_t z = core.mem_r32(kDirection + 8);
  core.gpr[kAt] = x;
  core.gpr[kV0] = y;
  core.gpr[kV1] = z;
  psx::cpu::Gte& gte = core.gte();
  gte.writeData(kIr1, x);
  gte.writeData(kIr3, z);
  gte.execute(kSqr);
  const std::uint32_t word = core.mem_r32(object + mobile::kShade);
  core.gpr[kA3] = word;
  core.gpr[kA2] = gte.readData(kMac3);
  const std::uint32_t t = gte.readData(kMac1) + gte.readData(kMac3);
  core.gpr[kA1] = t;
  if (static_cast<std::int32_t>(word) >= 0) {
    store32(core, object + mobile::kShade, word);
    return;
  }
  const zolte::guest_magnitude::Magnitude root =
      zolte::guest_magnitude::magnitude(gte, psx::present::EmitMemory{core}, kRootTable, t);
  if (t != 0) core.gpr[kT0] = static_cast<std::uint32_t>(root.index);
  // The magnitude's result is shifted down 12 bits to give u, the leg set against y.
  const std::uint32_t u = root.result >> 12;
  core.gpr[kA1] = u;
  const std::uint32_t pitch = quadrantAngle(core, static_cast<std::int32_t>(y), static_cast<std::int32_t>(u));
  const std::uint32_t heading = quadrantAngle(core, static_cast<std::int32_t>(x), static_cast<std::int32_t>(z));
  // Both angles are negated and their top six bits kept: heading 32 becomes 224, and 224 >> 2 = 56
  // lands in bits 16-21.
  const std::uint32_t headingBits = ((0u - heading) << 14) & 0x3F0000;
  const std::uint32_t pitchBits = ((0u - pitch) << 20) & 0x0FC00000;
  core.gpr[kAt] = headingBits;
  core.gpr[kV0] = pitchBits;
  // The two fields do not overlap and stay below bit 28, so the add sets bit 31 without carrying.
  core.gpr[kV1] = pitchBits + headingBits + 0x80000000;
  core.gpr[kA1] = core.mem_r32(kShadeLow) >> 2;
  core.gpr[kA3] = core.gpr[kV1] | core.gpr[kA1];
  store32(core, object + mobile::kShade, core.gpr[kA3]);
}

}  // namespace

void registerCollisionShadeOverrides(Core& core) {
  installNative(core, kRoutine, "collision_shade_word", &collision_shade_word);
}

}  // namespace zolte1::native
