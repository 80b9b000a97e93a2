#pragma once
#include <cstdint>

#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/executable_write.h"

namespace test_support {

// Where a faulting routine jumps: in kseg0, but in no RAM mirror and no code
// image, so the executor ends the call there as a fault.
inline constexpr std::uint32_t kNowhere = 0x8F000000;

// Rewrites the first two words of the guest routine at `entry` into a jump to
// kNowhere and its delay slot: the guest's own code faults when called.
inline void placeGuestFault(Core& core, std::uint32_t entry) {
  constexpr std::uint32_t kJump = 0x08000000u | ((kNowhere >> 2) & 0x03FFFFFFu);
  core.mem_w32(entry, kJump, psx::cpu::ExecutableWriteSource::kDebugger);
  core.mem_w32(entry + 4, 0, psx::cpu::ExecutableWriteSource::kDebugger);
}

}  // namespace test_support
