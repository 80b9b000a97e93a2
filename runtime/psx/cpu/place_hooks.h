#pragma once
#include <cstdint>

class Core;

namespace psx::cpu {

// The executor's vertex-place hooks: they carry the places of packed GTE
// screen words through guest registers, so that guest code copying vertex
// words keeps their places. Each does nothing while tracking is off, except
// that a TRZ write always ends the projection adjustments and the open face.

// After a guest load, with the address and the value loaded.
void loadedPlace(Core& core, std::uint32_t instruction, std::uint32_t address, std::uint32_t value);
// After an aligned word store (SW, SWC2), with the address and the value stored.
void storedPlace(Core& core, std::uint32_t instruction, std::uint32_t address, std::uint32_t value);
// After a COP2 register transfer, with the value transferred.
void transferredPlace(Core& core, std::uint32_t instruction, std::uint32_t value);

}  // namespace psx::cpu
