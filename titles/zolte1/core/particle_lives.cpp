#include "titles/zolte1/core/particle_lives.h"

#include "runtime/psx/core/core.h"

namespace zolte1 {
namespace {

// The word holding the address of the particle table.
constexpr std::uint32_t kParticleTableWord = 0x80075824;

}  // namespace

std::uint32_t ParticleLives::slotOf(Core& core, std::uint32_t record) {
  // The mask keeps a record outside the table inside the counters.
  return ((record - core.mem_r32(kParticleTableWord)) >> 5) & (kSlots - 1);
}

void ParticleLives::allocated(Core& core, std::uint32_t record) { ++counters_[slotOf(core, record)]; }

std::uint32_t ParticleLives::of(Core& core, std::uint32_t record) const { return counters_[slotOf(core, record)]; }

}  // namespace zolte1
