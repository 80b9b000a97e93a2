#pragma once
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <span>

#include "runtime/psx/present/motion_track.h"

class Core;
namespace psx::present {
class GuestRedraw;
}

// The games' effect pools (particles and the like) as in-between frames
// sample and blend them. Stand-in until the shared native renderers land:
// nothing is read and nothing written.
namespace zolte {

struct EffectPoolFacts {
  // The word holding the particle pool's base address.
  std::uint32_t baseWord = 0;
  // The guest routine that allocates a particle and answers its address.
  std::uint32_t particleAllocator = 0;
};

namespace effect_pools {

inline constexpr std::size_t kSampleBytes = 13000;
// One bit per 32-byte particle slot of the pool.
using SpawnSet = std::bitset<256>;

struct Sample {
  std::span<const std::uint8_t> records;
  // The particles allocated during the logic frame the records were read at.
  const SpawnSet& spawned;
};

inline void read(Core&, const EffectPoolFacts&, std::span<std::uint8_t> /*records*/) {}

inline psx::present::MotionCount writeBetween(psx::present::GuestRedraw&, const EffectPoolFacts&,
                                              const Sample& /*older*/, const Sample& /*newer*/, float /*t*/) {
  return {};
}

}  // namespace effect_pools

}  // namespace zolte
