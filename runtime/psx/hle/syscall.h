#pragma once
#include <cstdint>

#include "runtime/psx/core/core.h"

namespace psx::cpu {

// The SYSCALL at pc, selector in a0: 0 when handled, 1 for an unsupported
// selector, 2 when the machine belongs to no Game. Stand-in: it answers
// without entering the exception or touching the critical-section state.
inline int handleSyscall(Core& core, std::uint32_t) {
  if (core.game == nullptr) return 2;
  return core.gpr[4] > 2 ? 1 : 0;
}

}  // namespace psx::cpu
