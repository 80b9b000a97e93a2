/*
 * Runs the custom exception exit a game installs with HookEntryInt, from tracing its jump buffer
 * to running its continuation and ending it. dispatchInterruptCustomExit loads the buffer's saved
 * registers through enterInterruptHandlerContext, sets v0 to 1, clears
 * hle.returnFromExceptionTaken and runs the continuation through the supplied callback.
 * returnFromException sets that flag and requests an execution exit, so the run returns and the
 * dispatcher can tell a ReturnFromException apart from a plain return or a stop. The flag is the
 * only state the two share, and it must read 0 before each run.
 */
#include "runtime/psx/hle/exception_exit.h"

#include <cstddef>

#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/execution_control.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/hle/guest_registers.h"
#include "runtime/psx/hle/hle.h"

namespace psx::hle {
namespace {

const quorin::Channel biosLog{"bios"};

}  // namespace

void traceInterruptCustomExit(Core& core, std::uint32_t buffer) {
  // Returning here when the channel is off skips all twelve guest reads. The offsets follow
  // kJmpBufRegisters: ra at 0, sp at 4, fp at 8, s0 to s7 at 12 to 40, and gp at 44.
  if (buffer == 0 || !biosLog.enabled()) return;
  quorin::debug(biosLog, "B0:0x19 custom-exit buf=0x{:08X}: ra=0x{:08X} sp=0x{:08X} fp=0x{:08X} gp=0x{:08X}", buffer,
                core.mem_r32(buffer), core.mem_r32(buffer + 4), core.mem_r32(buffer + 8), core.mem_r32(buffer + 44));
  for (std::uint32_t s = 0; s < 8; ++s) {
    quorin::debug(biosLog, "  s{} = 0x{:08X}", s, core.mem_r32(buffer + 12 + 4 * s));
  }
}

bool enterInterruptHandlerContext(Core& core, std::uint32_t buffer) {
  if (buffer == 0) return false;
  // Index 0, ra, is skipped because it is the continuation's entry, which is handed to run rather
  // than loaded. For example, i = 1 loads sp from buffer + 4, and i = 11 loads gp from buffer +
  // 44.
  for (std::size_t i = 1; i < kJmpBufRegisters.size(); ++i) {
    core.gpr[kJmpBufRegisters[i]] = core.mem_r32(buffer + 4 * static_cast<std::uint32_t>(i));
  }
  return true;
}

int dispatchInterruptCustomExit(Core& core, std::uint32_t buffer, CustomExitRun run) {
  if (buffer == 0) return 0;
  const std::uint32_t entry = core.mem_r32(buffer);
  // An exit whose saved ra is 0 has nowhere to go, so no register is touched.
  if (entry == 0) return 0;
  Hle& hle = core.requireGame().hle();
  enterInterruptHandlerContext(core, buffer);
  // What longjmp hands the setjmp continuation.
  core.gpr[kV0] = 1;
  // The flag is cleared before the run, so a value left over from an earlier dispatch cannot count
  // as this exit's ReturnFromException.
  hle.returnFromExceptionTaken = 0;
  const psx::cpu::ExecutionResult result = run(core, entry);
  // Only returnFromException sets the flag during the run. It is reset here so the next dispatch
  // starts at 0.
  if (hle.returnFromExceptionTaken != 0) {
    hle.returnFromExceptionTaken = 0;
    return 1;
  }
  // A fault or an exit of the continuation is the interrupted run's own.
  if (!psx::cpu::completeOrPropagate(core, result)) return 3;
  return 2;
}

void returnFromException(Core& core, bool active) {
  if (!active) {
    // No exception context to return to: the guest stops as a fault of its
    // own, and its run ends, not the host.
    quorin::error("irq", "B0:0x17 ReturnFromException called without an active custom exit; the guest stops here");
    psx::cpu::requestExecutionExit(
        core, psx::cpu::ExecutionResult{psx::cpu::ExecutionExitReason::kFault, core.pc, 0,
                                        "B0:0x17 ReturnFromException outside an exception"});
    return;
  }
  // The flag is what dispatchInterruptCustomExit checks once run returns. The exit request is what
  // makes run return at all.
  core.requireGame().hle().returnFromExceptionTaken = 1;
  psx::cpu::requestExecutionExit(
      core, psx::cpu::ExecutionResult{psx::cpu::ExecutionExitReason::kInterruptOrException, 0, 0, "ReturnFromException"});
}

}  // namespace psx::hle
