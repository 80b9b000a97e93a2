#include "tests/runtime/psx/cpu/cpu_machine.h"

#include "runtime/psx/cpu/guest_call.h"
#include "runtime/psx/cpu/mrec_executor.h"

namespace cpu_test {

GuestImage loadGuest(Core& core, const std::string& name) {
  return core_test::loadGuestImage(core, std::string(GUEST_DIR) + "/" + name, name);
}

Machine::Machine() : image(loadGuest(core, "psx_cpu_guest.exe")) {}

psx::cpu::ExecutionResult Machine::run(unsigned index, psx::cpu::ExecutionBudget budget) {
  return core.mrecExecutor().executeUntilExit(routine(index), budget);
}

psx::cpu::ExecutionResult Machine::call(unsigned index, std::initializer_list<std::uint32_t> arguments,
                                        psx::cpu::ExecutionBudget budget) {
  core.gpr[31] = routine(ROUTINE_HALT);
  const std::vector<std::uint32_t> words(arguments);
  return psx::cpu::dispatchGuestWithArguments(core, routine(index), words, budget);
}

}  // namespace cpu_test
