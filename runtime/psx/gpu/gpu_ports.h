#pragma once
#include <cstdint>

#include "runtime/psx/core/core.h"
#include "runtime/psx/gpu/gpu_device.h"

namespace psx::gpu {

inline void gp1Write(Core& core, std::uint32_t value) { core.gpu->gp1(value); }

}  // namespace psx::gpu
