#include "tests/game/core/motion_machine.h"

#include <string>

#include "runtime/psx/cpu/executable_write.h"

namespace motion_test {

Machine::Machine()
    : image(core_test::loadGuestImage(core, std::string(GUEST_DIR) + "/game_core_guest.exe", "game_core_guest.exe")) {
  core.gpr[31] = routine(ROUTINE_HALT);
}

std::vector<std::uint32_t> Machine::log() {
  std::vector<std::uint32_t> words(core.mem_r32(GUEST_LOG));
  for (std::size_t i = 0; i < words.size(); ++i) words[i] = core.mem_r32(GUEST_LOG + 4 + 4 * static_cast<std::uint32_t>(i));
  return words;
}

void Machine::clearLog() { write32(GUEST_LOG, 0); }

void Machine::write32(std::uint32_t address, std::uint32_t value) {
  core.mem_w32(address, value, psx::cpu::ExecutableWriteSource::kMappedStore);
}

}  // namespace motion_test
