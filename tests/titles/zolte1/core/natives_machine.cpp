/*
 * Builds the natives_test::Machine fixture. A code module named ZOLTE1 is activated over a zeroed
 * image from 0x10000 to 0x70000, and then the title's core natives are registered on its core.
 * Recorders stand in for the guest routines the natives call. callSeeded, registers and
 * changedRegisters together let a test prove that a native wrote only the registers it names.
 * placeTables writes the sine and square-root tables that some natives read.
 */
#include "tests/titles/zolte1/core/natives_machine.h"

#include <cmath>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "runtime/psx/core/code_module.h"
#include "titles/zolte1/core/effect/glow_pools.h"
#include "titles/zolte1/core/effect/native_effect_state.h"
#include "titles/zolte1/core/effect/native_particle_alloc.h"
#include "titles/zolte1/core/execution/cd_queue.h"
#include "titles/zolte1/core/execution/native_angle.h"
#include "titles/zolte1/core/execution/native_gte.h"
#include "titles/zolte1/core/execution/native_leaf.h"
#include "titles/zolte1/core/execution/native_level_initialization.h"
#include "titles/zolte1/core/execution/native_rand.h"
#include "titles/zolte1/core/execution/native_random_range.h"
#include "titles/zolte1/core/execution/native_util.h"
#include "titles/zolte1/core/execution/native_vec.h"
#include "titles/zolte1/core/frame/native_draw_setup.h"
#include "titles/zolte1/core/input/native_gamepad.h"
#include "titles/zolte1/core/mobile/native_collision_shade.h"
#include "titles/zolte1/core/mobile/native_environment_light.h"
#include "titles/zolte1/core/mobile/native_level_globals_table.h"
#include "titles/zolte1/core/mobile/native_mobile_allocator.h"
#include "titles/zolte1/core/mobile/native_mobile_animation.h"
#include "titles/zolte1/core/mobile/native_mobile_collision.h"
#include "titles/zolte1/core/mobile/native_mobile_lists.h"
#include "titles/zolte1/core/mobile/native_mobile_transform.h"
#include "titles/zolte1/core/mobile/native_shaded_mobile_queue.h"
#include "titles/zolte1/core/mobile/native_shared_models.h"
#include "titles/zolte1/core/player/native_cutscene.h"
#include "titles/zolte1/core/player/native_player_animation.h"
#include "titles/zolte1/core/player/native_player_physics.h"

namespace natives_test {

namespace {

constexpr std::uint32_t kCodeStart = 0x00010000;
constexpr std::uint32_t kCodeEnd = 0x00070000;

}  // namespace

Machine::Machine() {
  // 0x60000 zero bytes; their digest, with the range, identifies the image the module is activated
  // with.
  const std::vector<std::uint8_t> code(kCodeEnd - kCodeStart, 0);
  psx::code_module::activate(core, "ZOLTE1", {kCodeStart, kCodeEnd}, psx::code_module::digest(code));
  // Each call installs natives on this core; tests that need a guest routine logged instead remove
  // its native and place a recorder there.
  zolte1::registerCdQueue(core);
  zolte1::registerNativeRand(core);
  zolte1::registerNativeLeaves(core);
  zolte1::registerNativeVec(core);
  zolte1::registerNativeGte(core);
  zolte1::registerNativeAngle(core);
  zolte1::registerNativeUtil(core);
  zolte1::native::registerRandomRangeOverrides(core);
  zolte1::native::registerMobileAllocatorOverrides(core);
  zolte1::native::registerMobileListOverrides(core);
  zolte1::native::registerShadedMobileQueueOverrides(core);
  zolte1::native::registerSharedModelOverrides(core);
  zolte1::native::registerLevelGlobalsTableOverrides(core);
  zolte1::native::registerLevelInitializationOverrides(core);
  zolte1::native::registerDrawSetupOverrides(core);
  zolte1::native::registerGamepadOverrides(core);
  zolte1::native::registerMobileTransformOverrides(core);
  zolte1::native::registerMobileAnimationOverrides(core);
  zolte1::native::registerEnvironmentLightOverrides(core);
  zolte1::native::registerMobileCollisionOverrides(core);
  zolte1::native::registerCollisionShadeOverrides(core);
  zolte1::native::registerCutsceneOverrides(core);
  zolte1::native::registerEffectStateOverrides(core);
  zolte1::glows::registerPoolOverrides(core);
  zolte1::native::registerParticleAllocOverrides(core);
  zolte1::native::registerPlayerAnimationOverrides(core);
  zolte1::native::registerPlayerPhysicsOverrides(core);
}

void Machine::placeRecorder(std::uint32_t address, std::uint32_t v0) { recorders_.place(core, address, v0); }

void Machine::placeScriptedRecorder(std::uint32_t address, const std::vector<std::uint32_t>& answers) {
  recorders_.placeScripted(core, address, answers);
}

std::vector<Machine::Call> Machine::calls(std::uint32_t address) { return recorders_.calls(core, address); }

// r0 is left alone: it reads zero on MIPS whatever is written. Every other register gets
// 0x5EED0000 + its number, so no two share a value.
Machine::Registers Machine::callSeeded(std::uint32_t address, const std::vector<std::uint32_t>& arguments) {
  for (unsigned r = 1; r < 32; ++r) core.gpr[r] = 0x5EED0000 + r;
  core.hi = 0x5EED00AA;
  core.lo = 0x5EED00BB;
  // The snapshot is taken before the call; the argument registers a0 on (4, 5, …) are then
  // overwritten with the arguments, as the call itself will load them, so they don't count as
  // changes the native made.
  Registers before = registers();
  for (std::size_t i = 0; i < arguments.size(); ++i) before[4 + i] = arguments[i];
  const auto outcome = test_support::callGuest(core, address, arguments);
  // A failed call is reported without stopping the test, and the snapshot still comes back for the
  // register checks.
  EXPECT_TRUE(outcome.result.returned()) << outcome.result.message;
  return before;
}

// Indices 0-31 are the general registers, kHi (32) is hi and kLo (33) is lo.
Machine::Registers Machine::registers() const {
  Registers r{};
  for (unsigned i = 0; i < 32; ++i) r[i] = core.gpr[i];
  r[kHi] = core.hi;
  r[kLo] = core.lo;
  return r;
}

// Starts from the snapshot, overlays the expected values and compares r1 through lo, one line per
// mismatch. For example, if r2 should be 16 but is 17, the line is "r2: expected 0x00000010, got
// 0x00000011"; hi and lo print as r32 and r33.
std::string Machine::changedRegisters(const Registers& before,
                                      const std::vector<std::pair<unsigned, std::uint32_t>>& expected) const {
  Registers want = before;
  for (const auto& [r, value] : expected) want[r] = value;
  const Registers got = registers();
  std::string out;
  for (unsigned r = 1; r < want.size(); ++r) {
    if (r == 29 || r == 31) continue;  // sp and ra: the call's own
    if (got[r] != want[r]) out += fmt::format("r{}: expected 0x{:08X}, got 0x{:08X}\n", r, want[r], got[r]);
  }
  return out;
}

// 321 halfwords from 0x8006CBF8: i = 64 gives 4096 and i = 32 gives round(4096 · 0.7071) = 2896.
// Negative sines go through int16 so they are stored in two's complement.
void Machine::placeTables() {
  for (std::uint32_t i = 0; i < 321; ++i) {
    const double value = std::round(4096.0 * std::sin(2.0 * M_PI * i / 256.0));
    test_support::poke16(core, 0x8006CBF8 + 2 * i, static_cast<std::uint16_t>(static_cast<std::int16_t>(value)));
  }
  // Entry m holds 512 times the root of m, so exact squares give exact roots.
  for (std::uint32_t m = 64; m < 256; ++m) {
    // 192 halfwords from 0x80074B84: m = 64 gives 512 · 8 = 4096, and m = 100 gives 5120 at index
    // 36.
    const double value = std::round(512.0 * std::sqrt(static_cast<double>(m)));
    test_support::poke16(core, 0x80074B84 + 2 * (m - 64), static_cast<std::uint16_t>(value));
  }
}

}  // namespace natives_test
