#pragma once
#include <cstdint>

#include "runtime/psx/gpu/gpu_device.h"

class Core;

namespace psx::gpu {

// Stand-in: logged on "gpu-device".
inline void gp1Write(Core&, std::uint32_t value) { quorin::debug(GpuDevice::channel(), "gp1 {:08X}", value); }

}  // namespace psx::gpu
