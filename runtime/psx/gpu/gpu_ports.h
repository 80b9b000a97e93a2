#pragma once
#include <cstdint>

#include "runtime/psx/core/core.h"
#include "runtime/psx/gpu/gpu_device.h"

namespace psx::gpu {

inline void gp1Write(Core& core, std::uint32_t value) { core.gpu->gp1(value); }

// DMA channel 2. Stand-in: the transfers move nothing and are logged on
// "gpu-device"; a linked list records where it started.
inline void dma2Block(Core&, GuestSpan span, std::uint32_t blockWords, bool fromRam) {
  quorin::debug(GpuDevice::channel(), "dma2Block {:08X}+{:X} block {} fromRam {}", span.address, span.size,
                blockWords, fromRam);
}

inline void dma2LinkedList(Core& core, std::uint32_t madr) {
  quorin::debug(GpuDevice::channel(), "dma2LinkedList {:08X}", madr);
  core.lastDrawListHead = madr;
}

}  // namespace psx::gpu
