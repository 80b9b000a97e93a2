#pragma once
#include <array>
#include <cstdint>

class Core;

// The SYSCALL instruction as the BIOS answers it: selector 1 enters a
// critical section, 2 leaves it, 0 does nothing; each passes through the
// exception entry and return of COP0.
namespace psx::syscall_exception {

using Cop0 = std::array<std::uint32_t, 16>;

// EPC = pc, CAUSE = exception code 8 with its pending bits, SR's mode stack
// pushed.
void enter(Cop0& cop0, std::uint32_t pc);
// SR bit 2: the interrupt enable the exception return restores.
void setReturnInterruptEnabled(Cop0& cop0, bool enabled);
// SR's mode stack popped.
void leave(Cop0& cop0);

}  // namespace psx::syscall_exception

namespace psx::cpu {

// 0 when handled (continue at pc + 4), 1 for an unsupported selector, 2 when
// the machine belongs to no Game.
int handleSyscall(Core& core, std::uint32_t pc);

}  // namespace psx::cpu
