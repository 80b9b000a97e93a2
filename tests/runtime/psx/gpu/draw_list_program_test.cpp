/*
 * Runs a small guest program under the recompiling executor against an ordering table registered
 * at kTable with eight buckets walked in descending order. The program must stop at a "break" host
 * service. The test then checks a cleared bucket's link, the draw list head, sample pixels, a
 * SHA-256 of all of VRAM, and that sealing the frame records one slot start per bucket without
 * latching a render fault.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>

#include "quorin/digest.h"
#include "runtime/psx/cpu/mrec_executor.h"
#include "runtime/psx/gpu/ot_tables.h"
#include "runtime/psx/present/frame_record.h"
#include "runtime/psx/render/render_device.h"
#include "tests/runtime/psx/cpu/cpu_machine.h"
#include "tests/runtime/psx/gpu/gpu_machine.h"

namespace {

constexpr std::uint32_t kTable = 0x80100000;
constexpr std::uint32_t kBuckets = 8;

TEST(DrawListProgram, ClearsByChannelSixAndDrawsByChannelTwo) {
  gpu_test::Machine machine;
  machine.core.otTables().name(1, kTable, kBuckets, 4, psx::gpu::OtWalk::kDescending);
  const cpu_test::GuestImage program = cpu_test::loadGuest(machine.core, "psx_gpu_draw_list.exe");
  const psx::cpu::ExecutionResult result =
      machine.core.mrecExecutor().executeUntilExit(program.entry, {1'000'000, 100});
  ASSERT_EQ(result.reason, psx::cpu::ExecutionExitReason::kHostService) << result.message;
  EXPECT_EQ(result.message, "break");

  // Buckets are four bytes each, so bucket 6 is at +24. Its link 0x00100014 is kTable's low 24
  // bits plus 20, which is bucket 5.
  EXPECT_EQ(machine.core.mem_r32(kTable + 24), 0x00100014u) << "bucket 6 was cleared to link to 5";
  EXPECT_EQ(machine.core.lastDrawListHead, 0x10001Cu);
  EXPECT_EQ(machine.pixel(60, 0), 0x1000);
  EXPECT_EQ(machine.pixel(20, 10), 0x001F);
  EXPECT_EQ(machine.pixel(20, 5), 0x03E0);
  EXPECT_EQ(machine.pixel(41, 21), 0x1234);
  EXPECT_EQ(machine.pixel(45, 21), 0x1234);
  EXPECT_EQ(machine.pixel(40, 30), 0x7FE0);
  EXPECT_EQ(machine.pixel(10, 25), 0x1842);
  const std::span<const std::uint16_t> vram = machine.gpu.vram();
  const std::string digest = quorin::content::sha256_hex(quorin::content::sha256(
      {reinterpret_cast<const std::uint8_t*>(vram.data()), vram.size_bytes()}));
  // The digest pins every VRAM pixel, not only the sampled ones above.
  EXPECT_EQ(digest, "70dafc653fcd5e3e412c3542a4a617c495a94e377e6601634de4b475e6219443");

  const psx::present::FrameRecord record = machine.seal();
  EXPECT_EQ(record.slotStarts().size(), kBuckets);
  EXPECT_FALSE(machine.game.renderDevice.faultLatched());
}

}  // namespace
