/*
 * Tests the recompiler's machine lifecycle and top-level controls through the public mrec_ calls.
 * It covers mrec_init refusing bad callback tables, short maps and misaligned code buffers without
 * claiming the code generator. It also covers the per-machine claim count, the shared code pool,
 * pruning when the code buffer fills, the cycle-target and exit-flag rules, dropping blocks when
 * the cost changes, segment aliasing in map lookup and the memory report. Most tests use
 * GuestMachine to build the state, while a few build a map by hand to choose which slots exist.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "recompiler/block_cache.h"
#include "recompiler/code_buffer.h"
#include "recompiler/mrec.h"
#include "recompiler/state.h"
#include "tests/recompiler/code_region.h"
#include "tests/recompiler/guest_machine.h"
#include "tests/recompiler/mips_words.h"
#include "tests/support/log_capture.h"

namespace {

using namespace mips;
using recompiler_test::CodeRegion;
using recompiler_test::GuestMachine;
using Lines = std::vector<std::string>;

// Guest address of each test program. It reduces to RAM offset 0x10000, so one test copies its
// program straight to ram + 0x10000.
constexpr std::uint32_t kCode = 0x80010000;

void cop2Nothing(mrec_state*, std::uint32_t) {}
void ramNothing(mrec_state*, bool) {}

// Fills only the two callbacks whose absence mrec_init refuses, as the first test shows; every
// other entry stays null.
mrec_ops minimalOps() {
  mrec_ops ops{};
  ops.cop2_operation = cop2Nothing;
  ops.enable_ram = ramNothing;
  return ops;
}

// A null table, and a table missing either required callback, each give the same single error line
// and leave mrec_jit_claims unchanged. So the check runs before the code generator is claimed. The
// 18-slot map makes the callbacks the only thing wrong.
TEST(Machine, RefusesCallbackTablesWithoutTheRequiredCallbacks) {
  std::vector<mrec_mem_map> map(18);
  mrec_ops noCop2 = minimalOps();
  noCop2.cop2_operation = nullptr;
  mrec_ops noRam = minimalOps();
  noRam.enable_ram = nullptr;
  const int claims = mrec_jit_claims;
  const mrec_ops* const tables[] = {nullptr, &noCop2, &noRam};
  for (const mrec_ops* ops : tables) {
    // Captured on each pass so that each refusal is checked to print exactly one line.
    testing::internal::CaptureStderr();
    EXPECT_EQ(mrec_init("bad", map.data(), map.size(), ops), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: mrec_ops lacks a required callback\n");
    EXPECT_EQ(mrec_jit_claims, claims);
  }
}

// Eight slots is one short of the nine the error names. A null map is refused with the same
// message even when its count would be large enough.
TEST(Machine, RefusesMapsWithoutTheRamMirrors) {
  std::vector<mrec_mem_map> map(8);
  const mrec_ops ops = minimalOps();
  const int claims = mrec_jit_claims;
  testing::internal::CaptureStderr();
  EXPECT_EQ(mrec_init("short", map.data(), map.size(), &ops), nullptr);
  EXPECT_EQ(mrec_init("none", nullptr, 18, &ops), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ERROR: the memory map needs slots 0 to 8\nERROR: the memory map needs slots 0 to 8\n");
  EXPECT_EQ(mrec_jit_claims, claims);
}

// Nine slots is enough, and with no slot 17 there is no code buffer. The machine still starts,
// logs that it uses the slow paths, keeps a wide lookup table and has no code allocator.
TEST(Machine, WorksOverMapsWithoutACodeBuffer) {
  std::vector<std::uint8_t> ram(0x200000);
  std::vector<mrec_mem_map> map(9);
  map[0] = {0, 0x200000, ram.data(), nullptr, nullptr};
  const mrec_ops ops = minimalOps();
  auto log = std::make_unique<test_support::LogCapture>();
  quorin::enable_channel("mrec", true);
  mrec_state* state = mrec_init("short", map.data(), map.size(), &ops);
  quorin::enable_channel("mrec", false);
  EXPECT_EQ(log->bodies(), Lines{"[mrec] Memory map is indirect: emitted code uses the slow paths."});
  ASSERT_NE(state, nullptr);
  EXPECT_FALSE(state->narrow_lut);
  EXPECT_EQ(state->code_allocator, nullptr);
  // The register file starts at the very beginning of the state, so its address is the state's.
  EXPECT_EQ(mrec_get_registers(state), reinterpret_cast<mrec_registers*>(state));
  // Defaults of a fresh machine: two cycles per instruction, and load_redirect 0xFF, the value the
  // memory tests see restored after a one-shot delayed load.
  EXPECT_EQ(state->cycles_per_opcode, 2u);
  EXPECT_EQ(state->load_redirect, 0xFF);
  log.reset();  // a capture ends by restoring no sink, so the next begins after it
  log = std::make_unique<test_support::LogCapture>();
  mrec_destroy(state);
  ASSERT_EQ(log->bodies().size(), 1u);
  EXPECT_TRUE(log->bodies()[0].starts_with("[mrec] Recompiler memory: IR ")) << log->bodies()[0];
}

// mrec_jit_claims rises by one for each live machine and falls back when they are destroyed.
// Structure memory also returns to its starting figure. A later machine still runs code: addiu(2,
// 0, 3) sets r2 to 3 before the break stops it.
TEST(Machine, FirstMachineClaimsTheCodeGeneratorAndTheLastReleasesIt) {
  const int claims = mrec_jit_claims;
  const std::uint32_t structures = mrec_get_mem_usage(kMrecMemStructures);
  {
    GuestMachine first;
    GuestMachine second;
    EXPECT_EQ(mrec_jit_claims, claims + 2);
  }
  EXPECT_EQ(mrec_jit_claims, claims);
  EXPECT_EQ(mrec_get_mem_usage(kMrecMemStructures), structures);
  GuestMachine again;
  again.poke(kCode, {addiu(2, 0, 3), brk(), j(kCode), kNop});
  again.run(kCode);
  EXPECT_EQ(again.regs().gpr[2], 3u);
}

// Slot 17 supplies a 1 MiB code buffer. With it the lookup table narrows to 32-bit slots, the
// shared mrec_code_tlsf allocator is used, and the dispatcher and compiled blocks live inside the
// region.
TEST(Machine, PlacesCodeInTheCodeBuffer) {
  CodeRegion region(1 << 20);
  std::vector<std::uint8_t> ram(0x200000);
  std::vector<mrec_mem_map> map(18);
  map[0] = {0, 0x200000, ram.data(), nullptr, nullptr};
  map[17] = {0x2000000, static_cast<std::uint32_t>(region.size), region.address, nullptr, nullptr};
  const mrec_ops ops = minimalOps();
  mrec_state* state = nullptr;
  {
    const test_support::LogCapture log;
    quorin::enable_channel("mrec", true);
    state = mrec_init("pool", map.data(), map.size(), &ops);
    quorin::enable_channel("mrec", false);
    const Lines lines = log.bodies();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[mrec] Lookup table slots are 32-bit"), lines.end());
  }
  ASSERT_NE(state, nullptr);
  EXPECT_TRUE(state->narrow_lut);
  EXPECT_EQ(state->code_allocator, mrec_code_tlsf);
  EXPECT_TRUE(region.holds(state->dispatcher->entry));

  const std::uint32_t program[] = {addiu(2, 0, 5), brk(), j(kCode), kNop};
  std::memcpy(ram.data() + 0x10000, program, sizeof(program));
  mrec_reset_cycle_count(state, 0);
  // Execution stops at the break, so the returned PC is kCode + 4, the break's address.
  EXPECT_EQ(mrec_execute(state, kCode, 1000), kCode + 4);
  EXPECT_EQ(mrec_get_registers(state)->gpr[2], 5u);
  EXPECT_TRUE(region.holds(mrec_find_block(state->block_cache, kCode)->entry));

  // A second machine shares the pool with a wide table.
  testing::internal::CaptureStdout();
  // Only the first machine on the pool gets the narrow table; the second still places its
  // dispatcher in the same region.
  mrec_state* second = mrec_init("pool", map.data(), map.size(), &ops);
  testing::internal::GetCapturedStdout();
  ASSERT_NE(second, nullptr);
  EXPECT_FALSE(second->narrow_lut);
  EXPECT_TRUE(region.holds(second->dispatcher->entry));
  testing::internal::CaptureStdout();
  mrec_destroy(second);
  mrec_destroy(state);
  testing::internal::GetCapturedStdout();
  // Destroying the last machine on the pool clears the shared allocator.
  EXPECT_EQ(mrec_code_tlsf, nullptr);
}

// The buffer starts 8 bytes into a page-aligned region, so it is not page aligned. Init fails with
// the code-buffer error and claims nothing.
TEST(Machine, RefusesACodeBufferOfPartPages) {
  CodeRegion region(1 << 16);
  std::vector<mrec_mem_map> map(18);
  map[17] = {0x2000000, 0x1000, static_cast<std::uint8_t*>(region.address) + 8, nullptr, nullptr};
  const mrec_ops ops = minimalOps();
  const int claims = mrec_jit_claims;
  testing::internal::CaptureStderr();
  EXPECT_EQ(mrec_init("pool", map.data(), map.size(), &ops), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: Unable to initialize code buffer\n");
  EXPECT_EQ(mrec_jit_claims, claims);
}

// A 16 KiB buffer fills long before 200 blocks compile. Each block adds 1 to r2, so r2 == 200
// shows that every block still ran, interpreted when compilation failed. The fallback statistics
// record those failures.
TEST(Machine, PrunesTheCodeBufferWhenItIsFull) {
  CodeRegion region(16 << 10);
  GuestMachine m({.codeBuffer = region.address, .codeBufferSize = static_cast<std::uint32_t>(region.size)});
  mrec_state* s = m.state();
  ASSERT_TRUE(region.holds(s->dispatcher->entry));
  // Far more blocks than the buffer holds: once it is full and nothing is
  // old enough to go, blocks are interpreted instead.
  constexpr std::uint32_t kBlocks = 200;
  const test_support::LogCapture capture;
  testing::internal::CaptureStderr();
  for (std::uint32_t i = 0; i < kBlocks; ++i) {
    const std::uint32_t pc = kCode + 0x100 * i;
    m.poke(pc, {addiu(2, 2, 1), brk(), j(pc), kNop});
    EXPECT_EQ(m.run(pc), pc + 4);
  }
  const Lines lines = capture.bodies();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[mrec] Code space low: pruning the block cache"), lines.end());
  EXPECT_NE(testing::internal::GetCapturedStderr().find("ERROR: code allocation failed after pruning old blocks\n"),
            std::string::npos);
  EXPECT_EQ(m.regs().gpr[2], kBlocks);
  EXPECT_GT(m.stats().fallbacks_by_reason[kMrecFallbackJitCompileFailure], 0u);
  EXPECT_EQ(m.stats().last_fallback.detail, -12);
  EXPECT_LT(m.stats().blocks_compiled, kBlocks);

  // Old blocks make room.
  const std::uint64_t compiled = m.stats().blocks_compiled;
  const std::uint32_t pc = kCode + 0x100 * kBlocks;
  m.poke(pc, {addiu(2, 2, 1), brk(), j(pc), kNop});
  // Moving the cycle count far past every earlier run makes the old blocks prunable. This block
  // then compiles into the region, and the first block, at kCode, is gone.
  mrec_reset_cycle_count(s, 0x9000000);
  testing::internal::CaptureStdout();
  EXPECT_EQ(mrec_execute(s, pc, 0x9001000), pc + 4);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(m.stats().blocks_compiled, compiled + 1);
  EXPECT_TRUE(region.holds(mrec_find_block(s->block_cache, pc)->entry));
  EXPECT_EQ(mrec_find_block(s->block_cache, kCode), nullptr);
}

// A reset raises the target to the new count when the target is lower, but never lowers it. A
// target below the current count is ignored.
TEST(Machine, CycleCountsAndExitFlags) {
  GuestMachine m;
  mrec_state* s = m.state();
  mrec_reset_cycle_count(s, 100);
  EXPECT_EQ(mrec_current_cycle_count(s), 100u);
  EXPECT_EQ(s->target_cycle, 100u);  // raised to the count
  mrec_set_target_cycle_count(s, 50);
  EXPECT_EQ(s->target_cycle, 100u);
  mrec_set_target_cycle_count(s, 500);
  EXPECT_EQ(s->target_cycle, 500u);
  mrec_reset_cycle_count(s, 200);
  EXPECT_EQ(s->target_cycle, 500u);

  mrec_set_exit_flags(s, 0);
  EXPECT_EQ(mrec_exit_flags(s), 0u);
  EXPECT_EQ(s->target_cycle, 500u);
  // Flags accumulate by OR (1 | 0x40 = 0x41). Any nonzero flag pulls the target down to the
  // current count, 200, while writing 0 changes nothing. New targets are ignored while flags are
  // set.
  mrec_set_exit_flags(s, 1);
  mrec_set_exit_flags(s, 0x40);
  EXPECT_EQ(mrec_exit_flags(s), 0x41u);
  EXPECT_EQ(s->target_cycle, 200u);
  mrec_set_target_cycle_count(s, 900);
  EXPECT_EQ(s->target_cycle, 200u);  // ignored while flags are set
}

// Setting the cost the machine already has (2, the default) keeps compiled blocks, while a
// different cost drops them all. The final count of 8 matches the addiu and the break at four
// cycles each.
TEST(Machine, ChangingTheCostPerInstructionDropsEveryBlock) {
  GuestMachine m;
  m.poke(kCode, {addiu(2, 2, 1), brk(), j(kCode), kNop});
  m.run(kCode);
  ASSERT_NE(mrec_find_block(m.state()->block_cache, kCode), nullptr);
  mrec_set_cycles_per_opcode(m.state(), 2);
  EXPECT_NE(mrec_find_block(m.state()->block_cache, kCode), nullptr);
  mrec_set_cycles_per_opcode(m.state(), 4);
  EXPECT_EQ(mrec_find_block(m.state()->block_cache, kCode), nullptr);
  m.run(kCode);
  EXPECT_EQ(mrec_current_cycle_count(m.state()), 8u);
}

// Only adding kMrecUnsafeStoresNeverInvalidate empties the lookup table; kMrecUnsafeStackIsRam
// alone leaves entry 7 in place. The stored flags are the OR of both, 3.
TEST(Machine, UnsafeStoreFlagEmptiesTheLookupTable) {
  GuestMachine m;
  mrec_state* s = m.state();
  mrec_lut_set(s, 7, reinterpret_cast<void*>(0x1234));
  mrec_set_unsafe_opt_flags(s, kMrecUnsafeStackIsRam);
  EXPECT_EQ(mrec_lut_get(s, 7), reinterpret_cast<void*>(0x1234));
  mrec_set_unsafe_opt_flags(s, kMrecUnsafeStackIsRam | kMrecUnsafeStoresNeverInvalidate);
  EXPECT_EQ(mrec_lut_get(s, 7), nullptr);
  EXPECT_EQ(s->unsafe_opt_flags, 3u);
}

TEST(Machine, SegmentAliasesReachTheSameByte) {
  GuestMachine m;
  m.poke(kCode, {0x11223344});
  // All five addresses reach the byte at ram + 0x10000. Three are the segment forms of 0x10000,
  // and two lie whole multiples of the 2 MiB RAM size beyond it.
  for (std::uint32_t address : {0x80010000u, 0xA0010000u, 0x00010000u, 0x00210000u, 0x80610000u}) {
    std::uint32_t index = 99;
    const std::uint32_t kaddr = mrec_kunseg(address);
    const mrec_mem_map* slot = mrec_find_map(m.state(), kaddr, &index);
    ASSERT_NE(slot, nullptr) << std::hex << address;
    EXPECT_EQ(mrec_host_address(slot, kaddr), m.ram() + 0x10000) << std::hex << address;
  }
  std::uint32_t index = 0;
  // Lookups also report the slot index. 0xBFC00010 lands in slot 1 and 0x1F802000 in slot 4, while
  // 0x1F000000 is in no slot, so null comes back.
  EXPECT_EQ(mrec_find_map(m.state(), mrec_kunseg(0xBFC00010), &index), &m.map()[1]);
  EXPECT_EQ(index, 1u);
  EXPECT_EQ(mrec_find_map(m.state(), mrec_kunseg(0x1F802000), &index), &m.map()[4]);
  EXPECT_EQ(mrec_find_map(m.state(), mrec_kunseg(0x1F000000), &index), nullptr);
}

TEST(Machine, GivesBackItsContext) {
  GuestMachine m;
  EXPECT_EQ(mrec_get_context(m.state()), &m);
}

// Short runs log nothing. A run that crosses cycle 0x10000000 logs one report, and a second run
// starting on that boundary logs none.
TEST(Machine, ReportsMemoryUseAtMostOncePerEpoch) {
  GuestMachine m;
  m.poke(kCode, {brk(), j(kCode), kNop});
  const test_support::LogCapture log;
  m.run(kCode);
  EXPECT_TRUE(log.bodies().empty());
  mrec_reset_cycle_count(m.state(), 0x0FFFFFFF);
  mrec_execute(m.state(), kCode, 0x10000010);
  mrec_reset_cycle_count(m.state(), 0x10000000);
  mrec_execute(m.state(), kCode, 0x10000010);
  const Lines report = log.bodies();
  ASSERT_EQ(report.size(), 1u);
  EXPECT_TRUE(report[0].starts_with("[mrec] Recompiler memory: IR ")) << report[0];
}

// The run ends at the loop head. Two passes of four instructions at two cycles each reach 16,
// below the target of 20, so a third pass runs. That gives r2 = 3, a count of 24 and a return to
// kCode.
TEST(Machine, InterpretsWithoutCompiling) {
  GuestMachine m;
  m.poke(kCode, {addiu(2, 2, 1), addiu(3, 3, 1), j(kCode), kNop});
  mrec_reset_cycle_count(m.state(), 0);
  EXPECT_EQ(mrec_run_interpreter(m.state(), kCode, 20), kCode);
  EXPECT_EQ(m.regs().gpr[2], 3u);
  EXPECT_EQ(mrec_current_cycle_count(m.state()), 24u);
  EXPECT_EQ(m.stats().blocks_compiled, 0u);
  EXPECT_EQ(m.stats().jit_instructions, 0u);
}

}  // namespace
