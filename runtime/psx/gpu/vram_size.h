#pragma once
#include <cstdint>

namespace psx::gpu {

// The GPU's VRAM in halfword pixels: rows of kVramWidth, kVramHeight rows.
inline constexpr std::int32_t kVramWidth = 1024;
inline constexpr std::int32_t kVramHeight = 512;

// A position on a ring of ring places (VRAM's columns or rows), negative
// positions too: 0 to ring - 1.
constexpr std::int32_t modulo(std::int32_t value, std::int32_t ring) {
  const std::int32_t rest = value % ring;
  return rest < 0 ? rest + ring : rest;
}

}  // namespace psx::gpu
