#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/execution_result.h"
#include "runtime/psx/cpu/mrec_executor.h"
#include "runtime/psx/hle/stock_libraries.h"
#include "tests/runtime/psx/core/machine_fixture.h"

namespace {

using core_test::Machine;

constexpr std::uint32_t kOut = 0x80080000;
constexpr psx::hle::StockDmaCallbacks kCallbackTable{0x80090000};

// A guest program starts an ordering-table clear while it cannot take the
// DMA interrupt: the completion's flag stays in DICR and its callback waits
// until the program leaves its critical section, then until it unmasks the
// interrupt; the library's handler acknowledges the flag as it calls back.
TEST(DmaCompletion, WaitsUntilTheGuestCanTakeTheInterrupt) {
  Machine machine;
  Core& core = machine.core;
  kCallbackTable.bind(machine.game);
  const core_test::GuestImage program =
      core_test::loadGuestImage(core, std::string(GUEST_DIR) + "/psx_core_dma_completion.exe", "dma completion");
  const psx::cpu::ExecutionResult result = core.mrecExecutor().executeUntilExit(program.entry, {2'000'000, 100});
  ASSERT_EQ(result.reason, psx::cpu::ExecutionExitReason::kHostService) << result.message;
  EXPECT_EQ(result.message, "break");

  struct Finding {
    const char* what;
    std::uint32_t expected;
  };
  const Finding findings[] = {
      {"inside a critical section the flag stays", 0xC0C00000},
      {"and nothing is called back", 0},
      {"leaving it delivers the completion", 1},
      {"whose flag the library's handler acknowledged", 0x00C00000},
      {"with the interrupt masked the flag stays", 0xC0C00000},
      {"and nothing is called back", 1},
      {"unmasking it delivers the completion", 2},
      {"whose flag the handler acknowledged", 0x00C00000},
  };
  for (std::uint32_t i = 0; i < std::size(findings); ++i) {
    EXPECT_EQ(core.mem_r32(kOut + 4 * i), findings[i].expected) << findings[i].what << fmt::format(" (word {})", i);
  }
}

}  // namespace
