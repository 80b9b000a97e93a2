/*
 * Samples the effect pools into two alternating record buffers and writes the blend between them.
 * A native override at the guest particle allocator marks each particle allocated since the last
 * sample. particleSpawn runs the original allocator, skips marking while a replay frame is being
 * redrawn, and hands the returned address to spawned, which sets one bit of spawned_. sample
 * stores that set with the newest snapshot and clears it.
 */
#include "game/core/effect_motion.h"

#include "game/core/boot_prefix_frame_driver.h"
#include "game/core/boot_prefix_runtime.h"
#include "game/core/draw_motion.h"
#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/guest_call.h"
#include "runtime/psx/cpu/native_override.h"
#include "runtime/psx/game/game_runtime.h"
#include "runtime/psx/present/replay_frame.h"

namespace zolte {

namespace {

void particleSpawnOverride(Core& core) {
  // The facts come from the runtime and the EffectMotion from the driver's DrawMotion; both
  // accessors abort on a machine of another kind.
  particleSpawn(core, bootPrefixRuntime(core).drawMotion().effects, bootPrefixDriver(core).motion().effects());
}

}  // namespace

void EffectMotion::sample(Core& core) {
  // Flips between records 0 and 1, so the snapshot overwritten is always the older one.
  newer_ ^= 1;
  effect_pools::read(core, facts_, records_[newer_]);
  records_[newer_].spawned = spawned_;
  spawned_.reset();
}

psx::present::MotionCount EffectMotion::write(psx::present::GuestRedraw& redraw, float t) const {
  // Blends from the previous sample toward the latest one by t.
  const unsigned older = newer_ ^ 1;
  return effect_pools::writeBetween(redraw, facts_, records_[older], records_[newer_], t);
}

bool EffectMotion::spawned(Core& core, std::uint32_t address) {
  const std::uint32_t base = core.mem_r32(facts_.particleBlockWord);
  // Below the base wraps to a distance past the pool too.
  const std::uint32_t distance = address - base;
  if (distance >= kPoolBytes) {
    // Guest data, not a broken contract: the spawn goes unmarked and the
    // particle may blend from its slot's old occupant for one frame.
    if (!refusalLogged_) {
      refusalLogged_ = true;
      quorin::warn("motion", "particle 0x{:08X} lies outside the effect pool at 0x{:08X}; its spawn is not marked",
                   address, base);
    }
    return false;
  }
  // One bit per 32-byte particle: address base+0x1A0 gives bit 13, and the 8192-byte limit keeps
  // the bit below 256.
  spawned_.set(distance / 32);
  return true;
}

void installEffectSpawns(Core& core, const effect_pools::Facts& facts) {
  psx::cpu::installNativeOverride(core, facts.particleAllocator, "zolte-particle-spawn", particleSpawnOverride,
                                  psx::cpu::NativeReturn::Value);
}

bool particleSpawn(Core& core, const effect_pools::Facts& facts, EffectMotion& effects) {
  // When the original allocator does not return, nothing is marked and false is returned.
  if (!psx::cpu::callOriginalOrPropagate(core, facts.particleAllocator)) return false;
  const psx::present::ReplayFrame* replay = core.runtime.replayFrame(core);
  // Allocations made while an in-between is redrawn are not counted as spawns of the logic frame.
  if (replay != nullptr && replay->replayTime()) return false;
  return effects.spawned(core, psx::cpu::guestReturnValue(core));
}

}  // namespace zolte
