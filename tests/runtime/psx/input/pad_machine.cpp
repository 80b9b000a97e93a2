/*
 * Helpers for the pad test machine: key injects into window 0 through the game's host input with a
 * one-turn count, and fields services pad fields, collecting port 1's mask after each.
 */
#include "tests/runtime/psx/input/pad_machine.h"

#include <gtest/gtest.h>

#include "runtime/psx/config/runtime_override.h"
#include "runtime/psx/input/host_input.h"

namespace input_test {

void PadMachine::key(const char* name, psx::input::InjectedPress press) {
  game.hostInput().injection().key(0, name, press, 1);
}

std::vector<std::uint16_t> PadMachine::fields(int count) {
  std::vector<std::uint16_t> masks;
  for (int i = 0; i < count; ++i) {
    pad.serviceFrame();
    masks.push_back(pad.portOneMask());
  }
  return masks;
}

KnobScope::KnobScope(std::initializer_list<std::pair<const char*, std::string>> knobs) {
  for (const auto& [name, value] : knobs) {
    EXPECT_TRUE(psx::config::set_runtime(name, value)) << name;
    names_.emplace_back(name);
  }
}

// Clears every name given, including any whose set failed, since names are stored either way.
KnobScope::~KnobScope() {
  for (const std::string& name : names_) psx::config::clear_runtime(name);
}

}  // namespace input_test
