/*
 * Answers SYSCALL for a game's machine. handleSyscall checks the selector in a0, then passes COP0
 * through the exception entry. Selectors 1 and 2 turn the HLE's interrupt flag and the saved
 * interrupt enable off or on, and the mode stack is then popped back. enter,
 * setReturnInterruptEnabled and leave must run in that order, because the enable is written into
 * the pushed slot that leave restores.
 */
#include "runtime/psx/hle/syscall.h"

#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/side_effect_journal.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/hle/guest_registers.h"
#include "runtime/psx/hle/hle.h"

namespace psx::syscall_exception {
namespace {

constexpr unsigned kSr = 12;
constexpr unsigned kCause = 13;
constexpr unsigned kEpc = 14;
// CAUSE bits 8 to 15, the pending interrupts, survive the entry while the exception code is
// replaced.
constexpr std::uint32_t kCausePendingBits = 0xFF00;
// Code 8 in the field that starts at bit 2, giving 0x20.
constexpr std::uint32_t kSyscallCode = 8 << 2;
constexpr std::uint32_t kReturnInterruptEnable = 1u << 2;

}  // namespace

void enter(Cop0& cop0, std::uint32_t pc) {
  cop0[kEpc] = pc;
  cop0[kCause] = kSyscallCode | (cop0[kCause] & kCausePendingBits);
  const std::uint32_t sr = cop0[kSr];
  // Push: the low four bits move up two and the low two clear, so low bits 0x05 become 0x14.
  cop0[kSr] = (sr & ~0x3Fu) | ((sr & 0xFu) << 2);
}

void setReturnInterruptEnabled(Cop0& cop0, bool enabled) {
  if (enabled) {
    cop0[kSr] |= kReturnInterruptEnable;
  } else {
    cop0[kSr] &= ~kReturnInterruptEnable;
  }
}

void leave(Cop0& cop0) {
  const std::uint32_t sr = cop0[kSr];
  // Pop: bits 2 to 5 move down into 0 to 3 while bits 4 and 5 stay, so 0x14 becomes 0x15.
  cop0[kSr] = (sr & ~0xFu) | ((sr >> 2) & 0xFu);
}

}  // namespace psx::syscall_exception

namespace psx::cpu {

int handleSyscall(Core& core, std::uint32_t pc) {
  if (core.game == nullptr) return 2;
  const std::uint32_t selector = core.gpr[psx::hle::kA0];
  // A refusal from the journal returns 0 with no register or COP0 change.
  if (core.journal != nullptr && !core.journal->admitSyscall(selector, pc)) return 0;
  // Checked before enter, so an unsupported selector leaves COP0 untouched.
  if (selector > 2) return 1;
  Hle& hle = core.game->hle();
  psx::syscall_exception::enter(core.cop0, pc);
  std::uint32_t& v0 = core.gpr[psx::hle::kV0];
  switch (selector) {
    case 1:
      // v0 reports whether interrupts were enabled before this call.
      v0 = hle.interruptsEnabled != 0 ? 1 : 0;
      hle.interruptsEnabled = 0;
      psx::syscall_exception::setReturnInterruptEnabled(core.cop0, false);
      break;
    case 2:
      hle.interruptsEnabled = 1;
      psx::syscall_exception::setReturnInterruptEnabled(core.cop0, true);
      v0 = 0;
      break;
    default:
      v0 = 0;
      break;
  }
  psx::syscall_exception::leave(core.cop0);
  return 0;
}

}  // namespace psx::cpu
