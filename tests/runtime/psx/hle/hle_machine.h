#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/execution_budget.h"
#include "runtime/psx/cpu/execution_result.h"
#include "tests/runtime/psx/core/machine_fixture.h"
#include "tests/runtime/psx/hle/guest/hle_guest.h"
#include "tests/support/temp_dir.h"

namespace hle_test {

inline constexpr std::uint32_t kStack = core_test::kGuestStack;
inline constexpr psx::cpu::ExecutionBudget kBudget{1'000'000, 1'000};
inline constexpr std::uint32_t kResults = RESULTS_ADDRESS;
// Free RAM for the strings and buffers a test hands the BIOS.
inline constexpr std::uint32_t kData = 0x80060000;

// A machine wired into its Game with the BIOS test program loaded as a code
// image and a stack below kStack.
struct Machine : core_test::Machine {
  Machine();

  std::uint32_t routine(unsigned index) { return core.mem_r32(base + 4 * index); }
  // Calls a routine the way guest code would, returning to the halt routine.
  psx::cpu::ExecutionResult call(unsigned index, std::initializer_list<std::uint32_t> arguments);
  // Jumps to a BIOS vector from guest code with the call number in t1;
  // answers v0 and fails the test when the call did not come back.
  std::uint32_t bios(char vector, std::uint32_t number, std::initializer_list<std::uint32_t> arguments);

  std::uint32_t word(std::uint32_t address) { return core.mem_r32(address); }
  void setWord(std::uint32_t address, std::uint32_t value);
  void putBytes(std::uint32_t address, std::string_view bytes);
  // The text and its terminator.
  void putString(std::uint32_t address, std::string_view text);
  std::string string(std::uint32_t address);
  std::string bytes(std::uint32_t address, std::uint32_t count);

  std::uint32_t base = 0;
};

// A machine whose card is a file in a fresh directory, with one event slot
// open for each card outcome.
struct CardMachine : Machine {
  CardMachine();
  ~CardMachine();

  // Which card events were delivered since the last look: "ok", "error", "".
  std::string events();
  // Opens the named card file from guest memory at kData.
  std::uint32_t open(std::string_view name, std::uint32_t mode);
  std::string file();
  std::string frame(std::uint32_t index);

  test_support::TempDir dir;
  std::string path;
  Hle& hle = game.hle();
  Memcard& card = game.memcard();
};

using core_test::ChannelLog;
using Lines = std::vector<std::string>;

// The lines of a log taken, kept only when they begin with the prefix.
Lines withPrefix(const Lines& lines, std::string_view prefix);

}  // namespace hle_test
