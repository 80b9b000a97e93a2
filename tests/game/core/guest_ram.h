#pragma once
#include <cstdint>
#include <cstring>

#include "runtime/psx/core/core.h"

namespace game_core_test {

// Guest words set and read straight in RAM, as the game would have left
// them: no store booking, no device.
inline void poke32(Core& core, std::uint32_t address, std::uint32_t value) {
  std::memcpy(core.ram.data() + (address & (Core::kRamBytes - 1)), &value, sizeof value);
}

inline std::uint32_t peek32(Core& core, std::uint32_t address) {
  std::uint32_t value;
  std::memcpy(&value, core.ram.data() + (address & (Core::kRamBytes - 1)), sizeof value);
  return value;
}

}  // namespace game_core_test
