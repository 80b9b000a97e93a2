/*
 * Checks MachineSnapshot. capture copies registers, RAM and scratchpad from a core.
 * differingRanges lists the byte runs where two snapshots differ. restoreInto writes back only the
 * differing runs and counts each run as one savestate invalidation of compiled code.
 */
#include "runtime/psx/cpu/machine_snapshot.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <vector>

#include "runtime/psx/cpu/executable_write.h"
#include "runtime/psx/cpu/mrec_executor.h"
#include "tests/runtime/psx/cpu/cpu_machine.h"

namespace {

using cpu_test::Machine;
using psx::cpu::MachineSnapshot;

// kSavestate is that source's index into the executor's per-source invalidation counters.
constexpr auto kNative = psx::cpu::ExecutableWriteSource::kNative;
constexpr auto kSavestate = static_cast<std::size_t>(psx::cpu::ExecutableWriteSource::kSavestate);

std::uint64_t savestateInvalidations(Core& core) {
  return core.mrecExecutor().counters().invalidationsBySource[kSavestate];
}

TEST(MachineSnapshot, RestoringAnUnchangedMachineRestoresNothing) {
  Machine m;
  MachineSnapshot snapshot;
  snapshot.capture(m.core);
  // Restored holds the number of ranges and of bytes written back; an unchanged machine gives {0,
  // 0}.
  EXPECT_EQ(snapshot.restoreInto(m.core), (MachineSnapshot::Restored{0, 0}));
  EXPECT_EQ(savestateInvalidations(m.core), 0u);
}

TEST(MachineSnapshot, FindsEachRunOfDifferingBytes) {
  struct Write {
    std::uint32_t address;
    std::uint8_t value;
  };
  struct Case {
    const char* name;
    std::vector<Write> writes;
    std::vector<GuestAddressRange> ranges;
  };
  // A run is a stretch of contiguous differing bytes. One equal byte between them splits two runs,
  // but the edge at 0x40 does not. RAM runs are listed before scratchpad runs whatever order the
  // writes came in.
  const Case cases[] = {
      {"one byte", {{0x80000100, 1}}, {{0x100, 0x101}}},
      {"two runs apart by one equal byte",
       {{0x80000140, 1}, {0x80000141, 1}, {0x80000143, 1}},
       {{0x140, 0x142}, {0x143, 0x144}}},
      {"a run across a block edge", {{0x8000003F, 1}, {0x80000040, 1}}, {{0x3F, 0x41}}},
      {"the last bytes of RAM and of the scratchpad",
       {{0x1F8003FF, 1}, {0x801FFFFF, 1}},
       {{0x1FFFFF, 0x200000}, {0x1F8003FF, 0x1F800400}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    MachineSnapshot before;
    before.capture(m.core);
    for (const Write& w : c.writes) m.core.mem_w8(w.address, w.value, kNative);
    MachineSnapshot after;
    after.capture(m.core);
    EXPECT_EQ(MachineSnapshot::differingRanges(before, after), c.ranges);

    std::uint64_t bytes = 0;
    for (const GuestAddressRange& range : c.ranges) bytes += range.end - range.begin;
    // The byte count is the sum of the run lengths; in the second case it is 2 + 1 = 3.
    EXPECT_EQ(before.restoreInto(m.core), (MachineSnapshot::Restored{c.ranges.size(), bytes}));
    EXPECT_EQ(savestateInvalidations(m.core), c.ranges.size());
    for (const Write& w : c.writes) EXPECT_EQ(m.core.mem_r8(w.address), 0) << fmt::format("{:08X}", w.address);
  }
}

TEST(MachineSnapshot, RestoresRegistersWithRegisterZeroAtZero) {
  Machine m;
  m.core.gpr[4] = 0x1234;
  m.core.hi = 5;
  m.core.pc = 0x80010000;
  m.core.cop0[12] = 0x401;
  m.core.gte().writeData(0, 0x00200010);
  MachineSnapshot snapshot;
  snapshot.capture(m.core);
  // Register zero is corrupted in the snapshot to show that restoreInto forces it back to 0.
  snapshot.registers.gpr[0] = 99;

  m.core.gpr[4] = 0;
  m.core.hi = 0;
  m.core.pc = 0;
  m.core.cop0[12] = 0;
  m.core.gte().writeData(0, 0);
  snapshot.restoreInto(m.core);
  EXPECT_EQ(m.core.gpr[0], 0u);
  EXPECT_EQ(m.core.gpr[4], 0x1234u);
  EXPECT_EQ(m.core.hi, 5u);
  EXPECT_EQ(m.core.pc, 0x80010000u);
  EXPECT_EQ(m.core.cop0[12], 0x401u);
  EXPECT_EQ(m.core.gte().readData(0), 0x00200010u);
}

TEST(MachineSnapshot, RestoredCodeRunsAgainInsteadOfItsCompiledReplacement) {
  Machine m;
  MachineSnapshot snapshot;
  snapshot.capture(m.core);
  // double_it is "jr ra; sll v0, a0, 1": make the shift 2.
  const std::uint32_t shift = m.routine(ROUTINE_DOUBLE) + 4;
  // Adding 1 << 6 raises the shift-amount field (bits 6-10) from 1 to 2, so double now returns 5 *
  // 4 = 20.
  m.core.mem_w32(shift, m.core.mem_r32(shift) + (1u << 6), kNative);
  ASSERT_TRUE(m.call(ROUTINE_DOUBLE, {5}).returned());
  ASSERT_EQ(m.core.gpr[2], 20u);

  // The restore puts back the one changed word. Its savestate invalidation drops the compiled code
  // built from the edit, so the original shift runs again.
  EXPECT_EQ(snapshot.restoreInto(m.core).ranges, 1u);
  ASSERT_TRUE(m.call(ROUTINE_DOUBLE, {5}).returned());
  EXPECT_EQ(m.core.gpr[2], 10u);
}

}  // namespace
