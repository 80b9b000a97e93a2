#pragma once
#include <cstdint>

namespace psx::gpu {

// The GPU's VRAM in halfword pixels: rows of kVramWidth, kVramHeight rows.
inline constexpr std::int32_t kVramWidth = 1024;
inline constexpr std::int32_t kVramHeight = 512;

}  // namespace psx::gpu
