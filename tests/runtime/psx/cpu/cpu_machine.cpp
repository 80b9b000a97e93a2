#include "tests/runtime/psx/cpu/cpu_machine.h"

#include <gtest/gtest.h>

#include "runtime/psx/core/code_module.h"
#include "runtime/psx/cpu/guest_call.h"
#include "runtime/psx/cpu/mrec_executor.h"
#include "tests/support/mips_guest.h"

namespace cpu_test {

GuestImage loadGuest(Core& core, const std::string& name) {
  std::string error;
  const auto program = test_support::readGuestExe(std::string(GUEST_DIR) + "/" + name, error);
  if (!program) {
    ADD_FAILURE() << error;
    return {};
  }
  core.mem_write(program->address, program->bytes, psx::cpu::ExecutableWriteSource::kModuleLoad);
  const std::uint32_t physical = program->address & 0x1FFFFFFFu;
  const auto size = static_cast<std::uint32_t>(program->bytes.size());
  psx::code_module::activate(core, name, {physical, physical + size}, psx::code_module::digest(program->bytes));
  core.gpr[29] = kStack;
  return {program->address, size, program->entry};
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
