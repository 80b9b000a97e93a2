#pragma once
#include <array>
#include <cstdint>

namespace psx::gpu {

// Where a game keeps its GPU packet buffers: up to two windows of KSEG0
// addresses, end exclusive, and the RAM words they were read from (0 for an
// absent window). Stand-in: the computed windows alone; nothing reads them
// from a game yet.
struct PacketPoolExtent {
  std::array<std::uint32_t, 2> begin{};
  std::array<std::uint32_t, 2> end{};
  std::uint32_t windows = 0;
  std::array<std::uint32_t, 4> sourceWords{};
};

}  // namespace psx::gpu
