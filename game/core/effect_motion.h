#pragma once
#include <array>
#include <cstdint>
#include <string_view>

#include "game/render/effect_pools.h"
#include "runtime/psx/present/motion_track.h"

// The effect pools: sampled into one of two buffers per logic frame, with
// the set of particles the guest allocated during that frame, so that an
// in-between does not blend a new particle from its slot's old occupant.
namespace zolte {

class EffectMotion final : public psx::present::MotionSource {
 public:
  // Each bit covers one 32-byte particle from the pool's base.
  static constexpr std::uint32_t kPoolBytes = 8192;

  explicit EffectMotion(const effect_pools::Facts& facts) : facts_(facts) {}

  std::string_view name() const override { return "effects"; }
  void sample(Core& core) override;
  psx::present::MotionCount write(psx::present::GuestRedraw& redraw, float t) const override;
  // Marks the particle the guest allocated at `address`; false, logged once,
  // when it lies outside the pool.
  bool spawned(Core& core, std::uint32_t address);

 private:
  const effect_pools::Facts& facts_;
  // Each snapshot carries the spawns of the logic frame it was taken at.
  std::array<effect_pools::Records, 2> records_;
  unsigned newer_ = 0;
  effect_pools::SpawnSet spawned_;
  bool refusalLogged_ = false;
};

// Installs "zolte-particle-spawn" at the guest particle allocator; it marks
// in the effects of the boot-prefix frame driver it runs under.
void installEffectSpawns(Core& core, const effect_pools::Facts& facts);
// Its body: the guest allocator
// runs, and the particle it answers is marked unless an in-between is being
// redrawn; whether it was marked.
bool particleSpawn(Core& core, const effect_pools::Facts& facts, EffectMotion& effects);

}  // namespace zolte
