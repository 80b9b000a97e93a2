#pragma once
#include <cstdint>

#include "runtime/psx/core/guest_types.h"

class Core;

// The DMA controller's registers as the I/O bus hands them over: MADR, BCR
// and CHCR of channels 0 to 4 and 6, DPCR and DICR at any byte lane.
namespace psx::dma {

std::uint32_t readRegister(Core& core, std::uint32_t address, std::uint32_t width);
void writeRegister(Core& core, const GuestStore& store);

}  // namespace psx::dma
