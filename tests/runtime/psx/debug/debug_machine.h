#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tests/runtime/psx/core/machine_fixture.h"
#include "tests/runtime/psx/debug/guest/debug_guest.h"

namespace debug_test {

using Lines = std::vector<std::string>;

// A machine wired into its Game with the debug test program loaded.
struct Machine : core_test::Machine {
  Machine();

  std::uint32_t routine(unsigned index) { return core.mem_r32(image.base + 4 * index); }
  // The lines the verb table answers, or one "<not taken>" line.
  Lines run(std::string_view line);

  core_test::GuestImage image;
};

}  // namespace debug_test
