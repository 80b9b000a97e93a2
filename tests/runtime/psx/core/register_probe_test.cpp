/*
 * Runs a guest program that probes SPU, timer, GPU and DMA register behaviour and leaves one
 * 32-bit result per probe in consecutive words at kOut. The test then checks each word against the
 * console's answer. The program must end in a break that reaches the host. Any other exit stops
 * the test at once with the executor's message.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/execution_result.h"
#include "runtime/psx/cpu/mrec_executor.h"
#include "tests/runtime/psx/core/machine_fixture.h"

namespace {

using core_test::Machine;

constexpr std::uint32_t kOut = 0x80080000;
// Timer findings pass only when the recorded read count is below this, meaning the wait ended
// before it gave up.
constexpr std::uint32_t kTries = 1000;

// A guest program probes the registers as the console answers them; each of
// its waits gives up after kTries reads, which the test sees.
TEST(RegisterProbe, GuestSeesTheConsolesRegisterBehaviour) {
  Machine machine;
  Core& core = machine.core;
  const core_test::GuestImage program =
      core_test::loadGuestImage(core, std::string(GUEST_DIR) + "/psx_core_register_probe.exe", "register probe");
  // The budget goes straight to the executor. If it runs out, the exit reason is not kHostService
  // and the assertion ends the test here.
  const psx::cpu::ExecutionResult result = core.mrecExecutor().executeUntilExit(program.entry, {2'000'000, 100});
  ASSERT_EQ(result.reason, psx::cpu::ExecutionExitReason::kHostService) << result.message;
  EXPECT_EQ(result.message, "break");

  struct Finding {
    const char* what;
    bool ok;
  };
  // Word i lives at kOut + 4 * i, so word 20 is at 0x80080050.
  const auto out = [&](std::uint32_t index) { return core.mem_r32(kOut + 4 * index); };
  const Finding findings[] = {
      {"SPU status follows control 0xC000 at once", out(0) == 0},
      {"SPU status follows control 0xC02A at once", out(1) == 0},
      {"SPU status follows control 0x8015 at once", out(2) == 0},
      {"SPU status follows control 0x0000 at once", out(3) == 0},
      {"timer 2 reaches its target", out(4) < kTries},
      {"the mode read cleared the reached flags", out(5) == 0},
      {"timer 0 counts", out(6) < kTries},
      {"GPUSTAT bit 25 with the FIFO direction", out(7) == 1},
      {"GPUSTAT bit 25 with no direction", out(8) == 0},
      {"texture disable refused without GP1(09h)", out(9) == 0},
      {"texture disable taken with GP1(09h)", out(10) == 1},
      {"DICR flag without the master enable", out(11) == 0x40400000},
      {"DICR flag written as 1 is cleared", out(12) == 0x00400000},
      {"an armed completion's flag stays for the program", out(13) == 0xC0C00000},
      {"until the program acknowledges it", out(14) == 0x00C00000},
      {"a polygon's texture disable refused without GP1(09h)", out(15) == 0},
      {"a polygon's texture disable taken with GP1(09h)", out(16) == 1},
      {"GP0(E1h) clears it when allowed", out(17) == 0},
      {"a channel DPCR disables does not run", out(18) == 0x12345678},
      {"and keeps its request", out(19) == 0x11000002},
      {"it runs once DPCR enables it", out(20) == 0x000A0008},
      {"and drops its start and trigger bits", out(21) == 0x00000002},
      {"the ordering-table clear needs its trigger", out(22) == 0x12345678},
      {"a start without it stays", out(23) == 0x01000002},
      {"the ordering-table channel stores bits 24, 28 and 30", out(24) == 0x40000002},
      {"an address register reads back 24 bits", out(25) == 0x00FFFFFF},
  };
  // Each mismatch is reported on its own with its index and raw value, such as " (word 11 =
  // 0x00400000)", so one run shows every failing finding.
  for (std::uint32_t i = 0; i < std::size(findings); ++i) {
    EXPECT_TRUE(findings[i].ok) << findings[i].what << fmt::format(" (word {} = 0x{:08X})", i, out(i));
  }
}

}  // namespace
