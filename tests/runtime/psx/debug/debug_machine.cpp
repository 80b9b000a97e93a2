/*
 * Builds the debug test machine with the guest program loaded, and runs one command line through
 * the debug verb table, gathering each text line it emits.
 */
#include "tests/runtime/psx/debug/debug_machine.h"

#include "runtime/psx/debug/command_args.h"
#include "runtime/psx/debug/debug_commands.h"

namespace debug_test {

Machine::Machine() : image(core_test::loadGuestImage(core, std::string(GUEST_DIR) + "/psx_debug_guest.exe", "debug")) {
  // gpr[31], the MIPS return address, is set to the word at ROUTINE_HALT in the image's table.
  core.gpr[31] = routine(ROUTINE_HALT);
}

Lines Machine::run(std::string_view line) {
  Lines lines;
  const psx::debug::CommandArgs args(line);
  const CommandOutcome outcome = psx::debug::DebugCommands::run(core, args, [&lines](std::string_view text) {
    lines.emplace_back(text);
  });
  if (outcome == CommandOutcome::kUnknownVerb) lines.emplace_back("<not taken>");
  return lines;
}

}  // namespace debug_test
