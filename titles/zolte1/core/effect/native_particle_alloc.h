#pragma once

class Core;

namespace zolte1::native {

// "allocate_particle_slot", "reset_particle_group".
void registerParticleAllocOverrides(Core& core);

}  // namespace zolte1::native
