/*
 * Helpers for the renderer tests: one places a guest test program and fails the test if it cannot,
 * the other reads routine N's address from word N of the routine table.
 */
#include "tests/game/render/render_machine.h"

#include <gtest/gtest.h>

#include "tests/support/native_harness.h"

namespace render_test {

std::uint32_t placeProgram(Core& core, const std::string& file) {
  std::string error;
  const auto entry = test_support::placeGuestProgram(core, std::string(GUEST_DIR) + "/" + file, file, error);
  if (!entry) {
    ADD_FAILURE() << error;
    return 0;
  }
  return *entry;
}

std::uint32_t routine(Core& core, std::uint32_t table, unsigned index) {
  return test_support::peek32(core, table + 4 * index);
}

}  // namespace render_test
