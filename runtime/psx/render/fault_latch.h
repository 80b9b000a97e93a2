#pragma once
#include <cstdint>

// The causes the render device's fault latch keeps. A fault turns the
// renderer off for the rest of the process; the host then ends the session
// and tells the player.
namespace psx::render {

enum class FaultCause : std::uint8_t { kGpuFault = 0, kDrawListCycle = 1 };

// Logs "<function> failed: <SDL's reason>" and ends the process with status
// 2: the renderer cannot start without the refused object.
[[noreturn]] void endOnRefusal(const char* function);

}  // namespace psx::render
