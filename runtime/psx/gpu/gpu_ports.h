#pragma once
#include <cstdint>

#include "runtime/psx/core/guest_types.h"

class Core;

// The guest's GPU traffic that does not go word by word through the I/O
// map: GP1 stores and DMA channel 2.
namespace psx::gpu {

void gp1Write(Core& core, std::uint32_t word);
// span.size / 4 words from span.address towards GP0, or from GPUREAD into
// RAM; a presentation that fell due is shown every showEvery words (never
// when 0).
void dma2Block(Core& core, GuestSpan span, std::uint32_t showEvery, bool toGpu);
// Walks the guest's draw list from head into the GPU.
void dma2LinkedList(Core& core, std::uint32_t head);

}  // namespace psx::gpu
