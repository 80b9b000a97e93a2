#pragma once
#include <cstdint>

#include "runtime/psx/cpu/execution_result.h"

class Core;

// The custom exception exit a game installs with HookEntryInt: a setjmp
// buffer whose continuation runs after interrupt handling and ends with
// ReturnFromException. That call never returns to its caller; it ends the
// guest execution the exit runs in through the ordinary exit request, so
// nothing unwinds through generated code.
namespace psx::hle {

// Runs the exit's continuation as a guest call to `entry`.
using CustomExitRun = psx::cpu::ExecutionResult (*)(Core& core, std::uint32_t entry);

// Logs the buffer's registers on "bios" (HookEntryInt).
void traceInterruptCustomExit(Core& core, std::uint32_t buffer);
// Loads sp, fp, s0 to s7 and gp from the buffer; false for buffer 0.
bool enterInterruptHandlerContext(Core& core, std::uint32_t buffer);
// 0: no exit to run (buffer 0 or its ra 0); 1: the exit ended with
// ReturnFromException; 2: it returned without it; 3: it stopped (a fault or
// an exit), which is passed on to the run it interrupted.
int dispatchInterruptCustomExit(Core& core, std::uint32_t buffer, CustomExitRun run);
// B0:17. Outside a custom exit it stops the process.
void returnFromException(Core& core, bool active);

}  // namespace psx::hle
