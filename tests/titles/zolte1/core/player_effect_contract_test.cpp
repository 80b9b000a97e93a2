/*
 * Runs player and effect natives side by side with the guest routines they replace, through the
 * contract checker. For each case a fresh runtime loads the guest program, registers four groups
 * of overrides over it, and seeds the shared particle bytes and then the case's own words and
 * bytes. checkNativeContract then runs the routine and the native from that start, and the report
 * must be empty. Case data drives every scenario: body animation, transitions, rotation settle,
 * head look, tail, particle allocation, group reset, sparkle search and glow clearing.
 */
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/psx/core/core.h"
#include "runtime/psx/game/game.h"
#include "tests/support/native_contract.h"
#include "tests/support/native_harness.h"
#include "titles/zolte1/core/effect/glow_pools.h"
#include "titles/zolte1/core/effect/native_particle_alloc.h"
#include "titles/zolte1/core/player/native_player_animation.h"
#include "titles/zolte1/core/player/native_player_physics.h"
#include "titles/zolte1/core/runtime.h"

namespace {

using test_support::poke32;
using test_support::poke8;

// Routine entry points in the game's code; the guest program places its routines at these same
// addresses.
constexpr std::uint32_t kAdvanceBody = 0x8003CB24;
constexpr std::uint32_t kAdvanceWithTransitions = 0x8003CBB8;
constexpr std::uint32_t kSettle = 0x8003DA08;
constexpr std::uint32_t kHeadLook = 0x80049880;
// The one callee the checker watches; the tail cases reach it.
constexpr std::uint32_t kTailRoutine = 0x80049DFC;
constexpr std::uint32_t kTail = 0x80049E8C;
constexpr std::uint32_t kTailLock = 0x80049F3C;
constexpr std::uint32_t kAllocateParticle = 0x80053570;
constexpr std::uint32_t kResetGroup = 0x800536A4;
constexpr std::uint32_t kFindSparkle = 0x8005882C;
constexpr std::uint32_t kClearGlows = 0x80058B68;

// Scratch areas: a 256-slot, 32-byte-per-slot particle array and one particle group.
constexpr std::uint32_t kParticles = 0x80090000;
constexpr std::uint32_t kGroup = 0x80092000;

// A run of bytes written one by one upward from address.
struct Bytes {
  std::uint32_t address;
  std::vector<std::uint8_t> values;
};

// One scenario: the routine, its arguments (a0 on), then 32-bit words and byte runs seeded before
// the check.
struct Case {
  const char* name;
  std::uint32_t address;
  std::vector<std::uint32_t> arguments;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> words;
  std::vector<Bytes> bytes;
};

// Body animation bytes: current, next (0x80078A70); frame, next frame
// (0x80078A76); fraction (0x80078A7C). Animation 3 loops back to frame 2
// after 5 frames and ends its transition after 4.
Bytes body(std::uint8_t next, std::uint8_t nextFrame, std::uint8_t fraction) {
  // Thirteen bytes from 0x80078A70: index 1 lands at 0x80078A71, index 7 at 0x80078A77 and index
  // 12 at 0x80078A7C; the rest are zero.
  return {0x80078A70, {0, next, 0, 0, 0, 0, 0, nextFrame, 0, 0, 0, 0, fraction}};
}
// At four bytes per animation, animation 3 starts at offset 12, so the eight bytes fill animations
// 3 and 4.
const Bytes kAnimations = {0x8006C4A0 + 4 * 3, {2, 5, 4, 9, 6, 8, 3, 0}};  // animations 3 and 4
// Player state 7 shows animation 4; from state 1 to 7 the switch is direct,
// from state 2 it restarts.
const Bytes kStateAnimations = {0x8006C470 + 7, {4}};
// Rows of 45 bytes indexed by the previous state, then by the new state: 45 · 1 + 7 = 52 and 45 ·
// 2 + 7 = 97.
const Bytes kDirect = {0x8006BC84 + 45 * 1 + 7, {10}};
const Bytes kRestart = {0x8006BC84 + 45 * 2 + 7, {3}};

// Gives each of the three axes its own target, current value and velocity. head(300, 100, 40)
// writes axis 2 as target 1700, current -1300 and velocity -40, so the axes differ in distance and
// in sign.
std::vector<std::pair<std::uint32_t, std::uint32_t>> head(std::int32_t target, std::int32_t current,
                                                          std::int32_t velocity) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> words;
  for (std::uint32_t axis = 0; axis < 3; ++axis) {
    const auto spread = static_cast<std::int32_t>(axis) * 700;
    words.emplace_back(0x80078BFC + 4 * axis, static_cast<std::uint32_t>(target + spread));
    words.emplace_back(0x80078C08 + 4 * axis, static_cast<std::uint32_t>(current - spread));
    words.emplace_back(0x80078C14 + 4 * axis, static_cast<std::uint32_t>(velocity * (1 - static_cast<int>(axis))));
  }
  return words;
}

// Player and effect natives against the guest routines they replace (guest/
// player_effect_routines.S at the game's own addresses): from the same start
// both must leave the same registers, memory, stack scratch and sub-calls.
TEST(PlayerEffectContract, EachNativeLeavesWhatItsRoutineLeaves) {
  // Eight 24-byte records whose first bytes are 1 to 8; the variants zero the first byte of record
  // 7 or of record 2.
  std::vector<std::uint8_t> sparklesUsed(8 * 24, 0);
  for (std::size_t i = 0; i < 8; ++i) sparklesUsed[24 * i] = static_cast<std::uint8_t>(i + 1);
  std::vector<std::uint8_t> sparklesLastFree = sparklesUsed;
  sparklesLastFree[24 * 7] = 0;
  std::vector<std::uint8_t> sparklesThirdFree = sparklesUsed;
  sparklesThirdFree[24 * 2] = 0;
  // Particle cases point the table word at kParticles and the cursor word at 0x80075738 to a
  // chosen slot.
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> particleBase = {{0x80075824, kParticles}};
  auto particles = [&](std::uint32_t cursor) {
    auto words = particleBase;
    words.emplace_back(0x80075738, cursor);
    return words;
  };
  // kParticles + 64 is slot 2 and + 8160 is slot 255, the last one; each marker sits in byte 1 of
  // a slot, and the scanning run puts its markers 32 bytes apart.
  const Case cases[] = {
      {"body inside a frame", kAdvanceBody, {3}, {}, {body(3, 1, 9), kAnimations}},
      {"body onto the next frame", kAdvanceBody, {4}, {}, {body(3, 1, 12), kAnimations}},
      {"body loops back", kAdvanceBody, {6}, {}, {body(3, 4, 12), kAnimations}},
      {"transition inside a frame", kAdvanceWithTransitions, {1}, {}, {body(3, 1, 3), kAnimations}},
      {"transition still running", kAdvanceWithTransitions, {4}, {}, {body(3, 2, 12), kAnimations}},
      {"transition switches directly", kAdvanceWithTransitions, {4}, {{0x80078AD0, 7}, {0x80078AB4, 1}},
       {body(3, 3, 12), kAnimations, kStateAnimations, kDirect}},
      {"transition restarts", kAdvanceWithTransitions, {20}, {{0x80078AD0, 7}, {0x80078AB4, 2}},
       {body(3, 3, 12), kAnimations, kStateAnimations, kRestart}},
      {"settle near zero", kSettle, {},
       {{0x80078B7C, 100}, {0x80078B78, 4000}, {0x80078CB0, 0xFFFFFFF0}, {0x80078CB4, 77}}, {}},
      {"settle past half a turn", kSettle, {},
       {{0x80078B7C, 0x12345}, {0x80078B78, 2048}, {0x80078CB0, 0x0FFFFFFF}}, {}},
      {"head look", kHeadLook, {}, head(300, 100, 40), {}},
      {"head look half a turn", kHeadLook, {}, head(2048, 0, -64), {}},
      {"head look past half a turn", kHeadLook, {}, head(2049, 0, 9000), {}},
      {"tail follows", kTail, {}, {}, {{0x80078A70, {1, 2, 0, 0, 0, 0, 3, 4, 0, 0, 0, 0, 5}}}},
      {"tail gated", kTail, {}, {{0x80078AC4, 1}}, {}},
      {"tail in its own state", kTail, {}, {{0x80078ACC, 6}}, {}},
      {"tail locked", kTail, {5, 6, 7, 8}, {{0x80078C40, 2}, {0x80078ACC, 2}, {0x80078AC8, 0x1234}}, {}},
      {"flame tail unlocked", kTailLock, {}, {{0x80078C44, 41}}, {{0x80078A70, {1, 2}}}},
      {"flame tail locked by the next animation", kTailLock, {}, {{0x80078C40, 9}},
       {{0x80078A70, {1, 2}}, {0x8006C558 + 2, {6}}}},
      {"particle at the end marker", kAllocateParticle, {0x21}, particles(kParticles + 64),
       {{kParticles + 65, {0xFF}}}},
      {"particle scanning", kAllocateParticle, {0x22}, particles(kParticles + 64),
       {{kParticles + 65, {3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                           0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                           0, 0, 0, 0, 0, 0xFE}}}},
      {"particle filling the array", kAllocateParticle, {0x23}, particles(kParticles + 8160),
       {{kParticles + 8161, {0xFE}}}},
      {"particle end marker in the last slot", kAllocateParticle, {0x24}, particles(kParticles + 8160),
       {{kParticles + 8161, {0xFF}}}},
      {"particle group", kResetGroup, {kGroup}, {{kGroup + 12, 0xABCD}, {kGroup + 200, 5}}, {}},
      {"sparkle slot free early", kFindSparkle, {}, {}, {{0x80077114, sparklesThirdFree}}},
      {"sparkle slot free last", kFindSparkle, {}, {}, {{0x80077114, sparklesLastFree}}},
      {"no sparkle slot free", kFindSparkle, {}, {}, {{0x80077114, sparklesUsed}}},
      {"glows and sparkles cleared", kClearGlows, {}, {{0x80078800, 7}, {0x80078800 + 36 * 15, 9}},
       {{0x80077114, sparklesUsed}}},
  };
  // A new runtime and game per case, so neither memory nor overrides carry from one case to the
  // next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zolte1::Runtime runtime;
    Game game{runtime};
    Core& core = *game.core;
    std::string error;
    ASSERT_TRUE(test_support::placeGuestProgram(
        core, std::string(GUEST_DIR) + "/zolte1_player_effect_routines.exe", "player_effect_routines", error))
        << error;
    // The overrides are registered after the guest program is placed, so the natives sit over
    // routines that are already in memory.
    zolte1::native::registerPlayerAnimationOverrides(core);
    zolte1::native::registerPlayerPhysicsOverrides(core);
    zolte1::native::registerParticleAllocOverrides(core);
    zolte1::glows::registerPoolOverrides(core);
    // Byte 1 of each of the 256 slots is set to 0x10 first; the particle cases then overwrite the
    // slots they test.
    for (std::uint32_t slot = 0; slot < 256; ++slot) poke8(core, kParticles + 32 * slot + 1, 0x10);
    for (const auto& [address, word] : c.words) poke32(core, address, word);
    for (const Bytes& b : c.bytes) {
      for (std::uint32_t i = 0; i < b.values.size(); ++i) poke8(core, b.address + i, b.values[i]);
    }
    const std::uint32_t callees[] = {kTailRoutine};
    const test_support::ContractReport report =
        test_support::checkNativeContract(core, {.address = c.address, .arguments = c.arguments, .callees = callees});
    // An empty report means registers, memory, stack scratch and sub-calls all matched the
    // routine's.
    EXPECT_EQ(report.faults, "");
  }
}

}  // namespace
