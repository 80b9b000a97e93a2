/*
 * Provides the CPU tests' machine. It loads the shared runtime guest program and reads routine
 * addresses from the table of words at the image's base. A routine can then run from the current
 * state or be called with arguments and a return address. setUpProjection gives the geometry
 * coprocessor a fixed camera.
 */
#include "tests/runtime/psx/cpu/cpu_machine.h"

#include "runtime/psx/cpu/gte.h"
#include "runtime/psx/cpu/guest_call.h"
#include "runtime/psx/cpu/mrec_executor.h"

namespace cpu_test {

GuestImage loadGuest(Core& core, const std::string& name) {
  // The file name serves both as the path under GUEST_DIR and as the code image's name.
  return core_test::loadGuestImage(core, std::string(GUEST_DIR) + "/" + name, name);
}

// The geometry coprocessor on, as a program's start-up leaves it.
Machine::Machine() : image(loadGuest(core, "psx_cpu_guest.exe")) { core.cop0[12] = 0x40000000; }

psx::cpu::ExecutionResult Machine::run(unsigned index, psx::cpu::ExecutionBudget budget) {
  return core.mrecExecutor().executeUntilExit(routine(index), budget);
}

psx::cpu::ExecutionResult Machine::call(unsigned index, std::initializer_list<std::uint32_t> arguments,
                                        psx::cpu::ExecutionBudget budget) {
  // Pointing the return address register at the halt routine means the called routine's return
  // ends the run there.
  core.gpr[31] = routine(ROUTINE_HALT);
  const std::vector<std::uint32_t> words(arguments);
  return psx::cpu::dispatchGuestWithArguments(core, routine(index), words, budget);
}

void setUpProjection(psx::cpu::Gte& gte) {
  const std::uint32_t rotation[5] = {0x1000, 0, 0x1000, 0, 0x1000};
  gte.loadRotation(rotation);
  const std::uint32_t translation[3] = {0, 0, 0x400};
  gte.loadTranslation(translation);
  // The offsets are shifted left 16, which puts the centre at (160, 120).
  gte.writeControl(24, 160 << 16);
  gte.writeControl(25, 120 << 16);
  gte.writeControl(26, 0x200);
}

}  // namespace cpu_test
