#pragma once
#include <cstdint>

#include "quorin/log.h"

class Core;

namespace psx::debug {

// Logs a listing of the draw list at head on "scene". Stand-in: one line
// naming the head.
inline void logScene(Core&, std::uint32_t head) { quorin::info("scene", "draw list at 0x{:08X}", head); }

}  // namespace psx::debug
