// Compiled code at the edges of the emitter: exits, block ends, counts,
// branches and the arithmetic that 64-bit host registers make tricky.
#include "recompiler/emitter.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "recompiler/block_cache.h"
#include "recompiler/mrec.h"
#include "recompiler/opcode.h"
#include "recompiler/state.h"
#include "tests/recompiler/guest_machine.h"
#include "tests/recompiler/mips_words.h"
#include "tests/support/log_capture.h"

namespace {

using namespace mips;
using recompiler_test::GuestMachine;

constexpr std::uint32_t kCode = 0x80010000;
constexpr std::uint32_t kOther = 0x80020000;  // also where offset 0x3FFF from kCode lands
constexpr std::uint32_t kData = 0x80030000;
constexpr int v0 = 2, v1 = 3, a0 = 4, a1 = 5, a2 = 6, t0 = 8, t1 = 9, ra = 31;

// Words that stop the run, then end the block.
const std::vector<std::uint32_t> kStop = {brk(), j(kCode), kNop};

std::vector<std::uint32_t> stopAfter(std::vector<std::uint32_t> words) {
  words.insert(words.end(), kStop.begin(), kStop.end());
  return words;
}

TEST(Emitter, ReservedInstructionsEnterTheGuestHandlerAfterWhatCameBefore) {
  struct Case {
    const char* name;
    std::uint32_t word;
  };
  const Case cases[] = {
      {"primary opcode 0x3F", 0x3Fu << 26},
      {"primary opcode 0x1F", 0x1Fu << 26},
      {"SPECIAL funct 0x05", r(0x05, 1, 2, 3)},
      {"meta 4", meta(4, 1, 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GuestMachine m;
    m.poke(kCode, stopAfter({addiu(v0, 0, 7), c.word, addiu(v1, 0, 9)}));
    EXPECT_EQ(m.run(kCode), 0x80000080u);
    EXPECT_EQ(m.exitFlags(), kMrecExitException);
    EXPECT_EQ(m.regs().cp0[14], kCode + 4) << "EPC";
    EXPECT_EQ(m.regs().cp0[13], 10u << 2) << "CAUSE";
    EXPECT_EQ(m.regs().gpr[v0], 7u);
    EXPECT_EQ(m.regs().gpr[v1], 0u);
    EXPECT_EQ(m.stats().jit_instructions, 2u);
    EXPECT_EQ(m.stats().fallbacks, 0u);
  }
}

TEST(Emitter, ExceptionsInADelaySlotStopWithTheDelaySlotFlag) {
  struct Case {
    std::uint32_t word;
    std::uint32_t flags;
  };
  for (const Case& c : {Case{syscall(), 0x104u}, Case{brk(), 0x102u}}) {
    GuestMachine m;
    m.poke(kCode, {addiu(v0, 0, 1), j(kOther), c.word});
    m.poke(kOther, kStop);
    EXPECT_EQ(m.run(kCode), kCode + 8);
    EXPECT_EQ(m.exitFlags(), c.flags);
    EXPECT_EQ(m.regs().gpr[v0], 1u);
  }
  // Outside a delay slot, only the instruction's own flag.
  GuestMachine m;
  m.poke(kCode, {addiu(v0, 0, 1), syscall()});
  EXPECT_EQ(m.run(kCode), kCode + 4);
  EXPECT_EQ(m.exitFlags(), kMrecExitSyscall);
  EXPECT_EQ(mrec_current_cycle_count(m.state()), 4u);
}

TEST(Emitter, AnEarlyExitKeepsTheFlagsRaisedBeforeItInTheBlock) {
  // The load from nowhere raises a memory fault; the SYSCALL after it in
  // the same block must not wipe it out.
  GuestMachine m;
  m.poke(kCode, {lui(a0, 0x1F00), lw(t0, a0, 0), addiu(v0, 0, 1), syscall()});
  testing::internal::CaptureStderr();
  EXPECT_EQ(m.run(kCode), kCode + 12);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(m.exitFlags(), kMrecExitMemoryFault | kMrecExitSyscall);
  EXPECT_EQ(m.regs().gpr[v0], 1u);
}

TEST(Emitter, NopsCountAndCostLikeAnyInstruction) {
  GuestMachine m;
  m.poke(kCode, {kNop, kNop, addiu(v0, 0, 1), syscall()});
  m.run(kCode);
  EXPECT_EQ(m.stats().jit_instructions, 4u);
  EXPECT_EQ(m.stats().jit_block_entries, 1u);
  EXPECT_EQ(mrec_current_cycle_count(m.state()), 8u);
}

TEST(Emitter, JalrThroughItsOwnLinkRegisterJumpsToTheOldValue) {
  GuestMachine m;
  m.poke(kCode, {jalr(ra, ra), addiu(v0, ra, 0)});
  m.poke(kOther, kStop);
  m.regs().gpr[ra] = kOther;
  EXPECT_EQ(m.run(kCode), kOther);
  EXPECT_EQ(m.regs().gpr[ra], kCode + 8);
  EXPECT_EQ(m.regs().gpr[v0], kCode + 8);  // the delay slot sees the link
}

TEST(Emitter, LinksAndTargetsOfJumpsAndBranches) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> words;
    std::uint32_t a0Value;
    std::uint32_t pc;   // where the run stops
    std::uint32_t ra;   // 0: untouched
    std::uint32_t v0;   // the delay slot ran when 1
  };
  const Case cases[] = {
      {"JAL", {jal(kOther), addiu(v0, 0, 1)}, 0, kOther, kCode + 8, 1},
      {"JR", {jr(a0), addiu(v0, 0, 1)}, kOther, kOther, 0, 1},
      {"BLTZAL taken", {bltzal(a0, 0x3FFF), addiu(v0, 0, 1), brk(), j(kCode), kNop}, 0xFFFFFFFF, kOther, kCode + 8,
       1},
      {"BLTZAL not taken", {bltzal(a0, 0x3FFF), addiu(v0, 0, 1), brk(), j(kCode), kNop}, 1, kCode + 8, kCode + 8, 1},
      {"BGEZAL on $zero", {bgezal(0, 0x3FFF), addiu(v0, 0, 1)}, 0, kOther, kCode + 8, 1},
      // The link is written first: on $ra the test sees it (negative here).
      {"BLTZAL on $ra", {bltzal(ra, 0x3FFF), addiu(v0, 0, 1), brk(), j(kCode), kNop}, 0, kOther, kCode + 8, 1},
      {"BGEZAL on $ra", {bgezal(ra, 0x3FFF), addiu(v0, 0, 1), brk(), j(kCode), kNop}, 0, kCode + 8, kCode + 8, 1},
      {"BEQ $zero, $zero", {beq(0, 0, 0x3FFF), addiu(v0, 0, 1)}, 0, kOther, 0, 1},
      {"BNE taken", {bne(a0, 0, 0x3FFF), addiu(v0, 0, 1), brk(), j(kCode), kNop}, 3, kOther, 0, 1},
      {"BNE not taken", {bne(a0, 0, 0x3FFF), addiu(v0, 0, 1), brk(), j(kCode), kNop}, 0, kCode + 8, 0, 1},
      {"BLEZ of a negative", {blez(a0, 0x3FFF), addiu(v0, 0, 1), brk(), j(kCode), kNop}, 0x80000000, kOther, 0, 1},
      {"BGTZ of a negative", {bgtz(a0, 0x3FFF), addiu(v0, 0, 1), brk(), j(kCode), kNop}, 0x80000000, kCode + 8, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GuestMachine m;
    m.poke(kCode, c.words);
    m.poke(kOther, kStop);
    m.regs().gpr[a0] = c.a0Value;
    EXPECT_EQ(m.run(kCode), c.pc);
    EXPECT_EQ(m.exitFlags(), kMrecExitBreak);
    EXPECT_EQ(m.regs().gpr[ra], c.ra);
    EXPECT_EQ(m.regs().gpr[v0], c.v0);
  }
}

TEST(Emitter, TheDelaySlotOfALinkingBranchSeesTheLink) {
  // Inside the block (offset 2) and leaving it, taken (a0 = 0) or not.
  for (std::int32_t offset : {2, 0x3FFF}) {
    for (std::uint32_t value : {0u, 0xFFFFFFFFu}) {
      SCOPED_TRACE(testing::Message() << "offset " << offset << ", a0 " << value);
      GuestMachine m;
      m.poke(kCode, {bgezal(a0, offset), addiu(v0, ra, 0), kNop, kNop, brk(), j(kCode), kNop});
      m.poke(kOther, kStop);
      m.regs().gpr[a0] = value;
      m.run(kCode);
      EXPECT_EQ(m.exitFlags(), kMrecExitBreak);
      EXPECT_EQ(m.regs().gpr[ra], kCode + 8);
      EXPECT_EQ(m.regs().gpr[v0], kCode + 8);
    }
  }
}

TEST(Emitter, ADelayedLoadLeavesThroughTheLoadDelayCheck) {
  // The first instruction at the jump's target still sees the old t0.
  GuestMachine m;
  m.poke(kData, {0x1234});
  m.poke(kCode, {lui(a0, kData >> 16), j(kOther), lw(t0, a0, 0)});
  m.poke(kOther, {addu(v0, t0, 0), addu(v1, t0, 0), brk(), j(kCode), kNop});
  m.regs().gpr[t0] = 5;
  EXPECT_EQ(m.run(kCode), kOther + 8);
  EXPECT_EQ(m.regs().gpr[v0], 5u);
  EXPECT_EQ(m.regs().gpr[v1], 0x1234u);
  EXPECT_EQ(m.stats().fallbacks_by_reason[kMrecFallbackLoadDelayHazard], 1u);
}

TEST(Emitter, ALoadAfterABranchLeftToTheInterpreterWritesItsRegister) {
  // A branch in the delay slot of a branch not taken is left to the
  // interpreter, which comes back at that second branch: it runs as an
  // instruction of its own, and the load in its slot writes its register.
  constexpr int k0 = 26, k1 = 27, t6 = 14;
  GuestMachine m;
  m.poke(kData, {0x5678});
  m.poke(kCode, {lui(a0, kData >> 16), beq(k0, k1, 1), bne(k1, k0, 2), lw(t6, a0, 0), brk(), syscall()});
  m.regs().gpr[k0] = 1;
  m.regs().gpr[k1] = 2;
  EXPECT_EQ(m.run(kCode), kCode + 20);
  EXPECT_EQ(m.exitFlags(), kMrecExitSyscall);
  EXPECT_EQ(m.regs().gpr[t6], 0x5678u);
  EXPECT_EQ(m.stats().fallbacks_by_reason[kMrecFallbackUnsupportedControlFlow], 1u);
}

TEST(Emitter, WithABoundaryCallbackEveryBlockEntryPassesTheDispatcher) {
  // Two blocks jumping to each other: without the callback compiled code
  // goes straight from one to the other through the lookup table.
  for (bool boundary : {false, true}) {
    SCOPED_TRACE(boundary ? "with the callback" : "without");
    GuestMachine m({.boundary = boundary});
    m.poke(kCode, {addiu(v0, v0, 1), j(kOther), kNop});
    m.poke(kOther, {addiu(v1, v1, 1), j(kCode), kNop});
    m.run(kCode, 120);
    EXPECT_EQ(m.regs().gpr[v0] + m.regs().gpr[v1], 20u);
    EXPECT_EQ(m.stats().jit_block_entries, 20u);
    EXPECT_EQ(m.stats().block_lookups, 2u);
    EXPECT_EQ(m.boundaryPcs.size(), boundary ? 20u : 0u);
    EXPECT_EQ(m.stats().lut_dispatches, 18u);
  }
}

TEST(Emitter, LocalLoopsTurnInsideTheBlockWhileCyclesRemain) {
  // t0 counts down from 100; each turn costs 3 instructions of 2 cycles.
  const std::vector<std::uint32_t> words = {addiu(t0, 0, 100), addiu(v0, v0, 1), addiu(t0, t0, -1),
                                            bne(t0, 0, -3), kNop, brk(), j(kCode), kNop};
  GuestMachine m;
  m.poke(kCode, words);
  EXPECT_EQ(m.run(kCode), kCode + 20);
  EXPECT_EQ(m.exitFlags(), kMrecExitBreak);
  EXPECT_EQ(m.regs().gpr[v0], 100u);
  EXPECT_EQ(m.stats().block_lookups, 1u);
  EXPECT_EQ(m.stats().lut_dispatches, 0u);
  EXPECT_EQ(m.stats().jit_instructions, 1u + 4 * 100 + 1);
  EXPECT_EQ(mrec_current_cycle_count(m.state()), 2u * (1 + 4 * 100 + 1));

  // Out of cycles the block ends with the loop's start as the next pc.
  GuestMachine cut;
  cut.poke(kCode, words);
  EXPECT_EQ(cut.run(kCode, 2 + 8 * 10), kCode + 4);
  EXPECT_EQ(cut.regs().gpr[v0], 10u);
  EXPECT_EQ(cut.exitFlags(), 0u);
}

TEST(Emitter, AnIdleLoopGivesUpTheRestOfTheRunAtOnce) {
  // It polls a word whose place the compiler knows.
  GuestMachine m;
  m.poke(0x80000100, {0});
  m.poke(kCode, {addiu(v0, 0, 1), lw(t0, 0, 0x100), kNop, beq(t0, 0, -3), kNop, brk(), j(kCode), kNop});
  EXPECT_EQ(m.run(kCode, 1'000'000), kCode + 4);
  EXPECT_EQ(m.exitFlags(), 0u);
  EXPECT_LT(m.stats().jit_instructions, 10u);
  EXPECT_GE(mrec_current_cycle_count(m.state()), 1'000'000u);
}

TEST(Emitter, BranchesBeyondWhatTheTablesHoldLeaveTheBlockInstead) {
  // Each BNE skips an ADDIU; with a0 = 0 every ADDIU runs. 600 such
  // branches need more labels than a block can keep: they are compiled as
  // block ends, and the same code with 100 of them stays local.
  for (int count : {100, 600}) {
    for (std::uint32_t skip : {0u, 1u}) {
      SCOPED_TRACE(testing::Message() << count << " branches, a0 = " << skip);
      std::vector<std::uint32_t> words;
      for (int i = 0; i < count; ++i) {
        words.push_back(bne(a0, 0, 2));
        words.push_back(kNop);
        words.push_back(addiu(v0, v0, 1));
      }
      words.insert(words.end(), kStop.begin(), kStop.end());
      GuestMachine m;
      m.poke(kCode, words);
      m.regs().gpr[a0] = skip;
      testing::internal::CaptureStderr();
      EXPECT_EQ(m.run(kCode), kCode + 12u * count);
      EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
      EXPECT_EQ(m.exitFlags(), kMrecExitBreak);
      EXPECT_EQ(m.regs().gpr[v0], skip ? 0u : static_cast<std::uint32_t>(count));
      EXPECT_EQ(m.stats().fallbacks, 0u);
      const bool local = count < 512;
      // Past the labels the block keeps, a taken branch lands where no code
      // is known yet: a second block starts there.
      EXPECT_EQ(m.stats().block_lookups, local || !skip ? 1u : 2u);
      EXPECT_EQ(m.stats().jit_instructions, static_cast<std::uint64_t>(count) * (skip ? 2 : 3) + 1);
    }
  }
}

TEST(Emitter, ALabelInsideABlockReplacesTheBlockThatStartedThere) {
  GuestMachine m;
  const std::vector<std::uint32_t> words = {addiu(t0, 0, 3), addiu(v0, v0, 1), addiu(t0, t0, -1),
                                            bne(t0, 0, -3), kNop, brk(), j(kCode), kNop};
  m.poke(kCode, words);
  // First the loop body runs alone, as a block of its own.
  m.regs().gpr[t0] = 1;
  m.run(kCode + 4);
  ASSERT_NE(mrec_find_block(m.state()->block_cache, kCode + 4), nullptr);
  m.run(kCode);
  EXPECT_EQ(mrec_find_block(m.state()->block_cache, kCode + 4), nullptr);
  const mrec_block* block = mrec_find_block(m.state()->block_cache, kCode);
  ASSERT_NE(block, nullptr);
  const void* inner = mrec_lut_get(m.state(), mrec_lut_offset(kCode + 4));
  EXPECT_NE(inner, nullptr);
  EXPECT_NE(inner, block->entry);
  EXPECT_NE(inner, m.state()->next_block_entry);
}

TEST(Emitter, ARecompiledBlockPointsItsLabelsAtTheNewCode) {
  // The load's class is unknown, so the block keeps its opcode list and can
  // be compiled again; without the load the list is gone and the code stays.
  for (bool withLoad : {true, false}) {
    SCOPED_TRACE(withLoad ? "with an unclassified load" : "fully tagged");
    GuestMachine m;
    m.poke(kCode, {withLoad ? lw(t1, a1, 0) : kNop, addiu(t0, 0, 3), addiu(v0, v0, 1), addiu(t0, t0, -1),
                   bne(t0, 0, -3), kNop, brk(), j(kCode), kNop});
    m.regs().gpr[a1] = kData;
    m.run(kCode);
    mrec_block* block = mrec_find_block(m.state()->block_cache, kCode);
    ASSERT_NE(block, nullptr);
    const void* oldEntry = block->entry;
    const void* oldInner = mrec_lut_get(m.state(), mrec_lut_offset(kCode + 8));
    const std::uint32_t codeBytes = mrec_get_mem_usage(kMrecMemCode);
    const std::uint32_t oldBytes = block->host_code_size;
    // As the memory path does when an access learns its class.
    block->flags |= BLOCK_RECOMPILE;
    mrec_lut_set(m.state(), mrec_lut_offset(kCode), nullptr);
    m.run(kCode);
    EXPECT_EQ(m.regs().gpr[v0], 6u);
    EXPECT_EQ(m.stats().blocks_compiled, withLoad ? 2u : 1u);
    EXPECT_EQ(m.stats().fallbacks, 0u);
    EXPECT_EQ(mrec_find_block(m.state()->block_cache, kCode), block);
    EXPECT_EQ(block->entry != oldEntry, withLoad);
    const auto* inner = static_cast<const std::uint8_t*>(mrec_lut_get(m.state(), mrec_lut_offset(kCode + 8)));
    EXPECT_EQ(inner != oldInner, withLoad);
    EXPECT_GT(inner, static_cast<const std::uint8_t*>(block->entry));
    EXPECT_LT(inner, static_cast<const std::uint8_t*>(block->entry) + block->host_code_size);
    EXPECT_EQ(mrec_get_mem_usage(kMrecMemCode), codeBytes - oldBytes + block->host_code_size);  // the old code is gone
  }
}

TEST(Emitter, CodeGoesIntoTheCodeBufferWhenOneIsGiven) {
  // A buffer below 4 GiB makes the lookup table's slots 32-bit, which the
  // direct jumps between blocks must follow.
  constexpr std::uint32_t kBytes = 1 << 20;
  for (bool low : {false, true}) {
    SCOPED_TRACE(low ? "buffer below 4 GiB" : "buffer anywhere");
    void* region = mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | (low ? MAP_32BIT : 0),
                        -1, 0);
    ASSERT_NE(region, MAP_FAILED);
    {
      GuestMachine m({.codeBuffer = region, .codeBufferSize = kBytes});
      EXPECT_EQ(m.state()->narrow_lut, low);
      m.poke(kCode, {addiu(t0, 0, 5), addiu(v0, v0, 3), addiu(t0, t0, -1), bne(t0, 0, -3), kNop, j(kOther), kNop});
      m.poke(kOther, {addiu(v1, v1, 1), bne(v1, a0, -2), kNop, brk(), j(kCode), kNop});
      m.regs().gpr[a0] = 4;
      EXPECT_EQ(m.run(kCode), kOther + 12);
      EXPECT_EQ(m.regs().gpr[v0], 15u);
      EXPECT_EQ(m.regs().gpr[v1], 4u);
      const auto* block = mrec_find_block(m.state()->block_cache, kCode);
      ASSERT_NE(block, nullptr);
      const auto* code = static_cast<const std::uint8_t*>(block->entry);
      EXPECT_GE(code, static_cast<const std::uint8_t*>(region));
      EXPECT_LT(code, static_cast<const std::uint8_t*>(region) + kBytes);
    }
    munmap(region, kBytes);
  }
}

TEST(Emitter, AFullCodeBufferLeavesBlocksToTheInterpreter) {
  // 2000 chained blocks do not fit 64 KiB of code: once nothing old can be
  // pruned, the blocks that find no room are interpreted instead.
  constexpr std::uint32_t kBytes = 64 << 10;
  constexpr std::uint32_t kBlocks = 2000;
  void* region = mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(region, MAP_FAILED);
  {
    GuestMachine m({.codeBuffer = region, .codeBufferSize = kBytes});
    for (std::uint32_t i = 0; i < kBlocks; ++i) {
      const std::uint32_t at = kCode + 12 * i;
      m.poke(at, {addiu(v0, v0, 1), j(at + 12), kNop});
    }
    m.poke(kCode + 12 * kBlocks, kStop);
    const test_support::LogCapture log;
    testing::internal::CaptureStderr();
    EXPECT_EQ(m.run(kCode), kCode + 12 * kBlocks);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("ERROR: code allocation failed"), std::string::npos);
    const std::vector<std::string> lines = log.bodies();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[mrec] Code space low: pruning the block cache"), lines.end());
    EXPECT_EQ(m.exitFlags(), kMrecExitBreak);
    EXPECT_EQ(m.regs().gpr[v0], kBlocks);
    EXPECT_GT(m.stats().fallbacks_by_reason[kMrecFallbackJitCompileFailure], 0u);
    EXPECT_GT(m.stats().blocks_compiled, 0u);
  }
  munmap(region, kBytes);
}

// One instruction between setting its operands and reading its results,
// checked against the value the console computes.
struct Arithmetic {
  const char* name;
  std::uint32_t word;
  std::uint32_t a0;
  std::uint32_t a1;
  int reg;  // the result register, 32 for LO, 33 for HI
  std::uint32_t expected;
};

std::uint32_t resultOf(GuestMachine& m, int reg) {
  if (reg == kMrecWordLo) return m.regs().lo;
  if (reg == kMrecWordHi) return m.regs().hi;
  return m.regs().gpr[reg];
}

TEST(Emitter, ArithmeticEdgeCases) {
  const Arithmetic cases[] = {
      {"ADD wraps without a trap", add(v0, a0, a1), 0x7FFFFFFF, 1, v0, 0x80000000},
      {"ADDI wraps without a trap", addi(v0, a0, 1), 0x7FFFFFFF, 0, v0, 0x80000000},
      {"SUB wraps without a trap", sub(v0, a0, a1), 0x80000000, 1, v0, 0x7FFFFFFF},
      {"SLLV by 33 shifts by 1", sllv(v0, a0, a1), 3, 33, v0, 6},
      {"SRLV by 63 shifts by 31", srlv(v0, a0, a1), 0x80000000, 63, v0, 1},
      {"SRAV of a negative", srav(v0, a0, a1), 0x80000000, 4, v0, 0xF8000000},
      {"DIV by zero, negative dividend: LO", div_(a0, a1), 0xFFFFFFFB, 0, kMrecWordLo, 1},
      {"DIV by zero, negative dividend: HI", div_(a0, a1), 0xFFFFFFFB, 0, kMrecWordHi, 0xFFFFFFFB},
      {"DIV by zero, positive dividend: LO", div_(a0, a1), 5, 0, kMrecWordLo, 0xFFFFFFFF},
      {"DIVU by zero: LO", divu(a0, a1), 0xFFFFFFFB, 0, kMrecWordLo, 0xFFFFFFFF},
      {"DIVU by zero: HI", divu(a0, a1), 0xFFFFFFFB, 0, kMrecWordHi, 0xFFFFFFFB},
      {"DIV 0x80000000 by -1: LO", div_(a0, a1), 0x80000000, 0xFFFFFFFF, kMrecWordLo, 0x80000000},
      {"DIV 0x80000000 by -1: HI", div_(a0, a1), 0x80000000, 0xFFFFFFFF, kMrecWordHi, 0},
      {"DIV rounds toward zero: LO", div_(a0, a1), 0xFFFFFFF9, 2, kMrecWordLo, 0xFFFFFFFD},
      {"DIV rounds toward zero: HI", div_(a0, a1), 0xFFFFFFF9, 2, kMrecWordHi, 0xFFFFFFFF},
      {"DIVU of large words: LO", divu(a0, a1), 0xFFFFFFFF, 0x80000000, kMrecWordLo, 1},
      {"MULTU of 0xFFFFFFFF squared: LO", multu(a0, a1), 0xFFFFFFFF, 0xFFFFFFFF, kMrecWordLo, 1},
      {"MULTU of 0xFFFFFFFF squared: HI", multu(a0, a1), 0xFFFFFFFF, 0xFFFFFFFF, kMrecWordHi, 0xFFFFFFFE},
      {"MULT of -1 by -1: HI", mult(a0, a1), 0xFFFFFFFF, 0xFFFFFFFF, kMrecWordHi, 0},
      {"MULT of -2 by 3: HI", mult(a0, a1), 0xFFFFFFFE, 3, kMrecWordHi, 0xFFFFFFFF},
      {"SLTIU against a sign-extended immediate", sltiu(v0, a0, -1), 0xFFFFFFFE, 0, v0, 1},
      {"SLT of words of opposite sign", slt(v0, a0, a1), 0x80000000, 1, v0, 1},
      {"SLTU of words of opposite sign", sltu(v0, a0, a1), 0x80000000, 1, v0, 0},
      {"NOR", nor(v0, a0, a1), 0xF0F0F0F0, 0x0000FFFF, v0, 0x0F0F0000},
      {"SRA by 0 keeps the word", sra(v0, a0, 0), 0x80000001, 0, v0, 0x80000001},
  };
  for (const Arithmetic& c : cases) {
    SCOPED_TRACE(c.name);
    GuestMachine m;
    m.poke(kCode, stopAfter({c.word}));
    m.regs().gpr[a0] = c.a0;
    m.regs().gpr[a1] = c.a1;
    m.run(kCode);
    EXPECT_EQ(m.exitFlags(), kMrecExitBreak);
    EXPECT_EQ(resultOf(m, c.reg), c.expected);
  }
}

TEST(Emitter, ResultFormsFeedTheNextInstructionRightly) {
  // Sequences where a result's 64-bit form decides the next result. a2 is
  // 0, unknown to the compiler: SRLV by it leaves a zero-extended word.
  const Arithmetic cases[] = {
      // 0x7FFFFFFF + 1 is negative as a word: the comparison must see that.
      {"ADDIU past 32 bits, then SLT", 0, 0x7FFFFFFF, 0, v1, 1},
      // 0x80000000 (sign-extended) AND 0xFFFFFFFF (zero-extended) is a
      // positive 64-bit value but a negative word.
      {"AND of sign- and zero-extended, then SLT", 1, 0x80000000, 0xFFFFFFFF, v1, 1},
      {"SRLV by 0 of a negative word, then SRA", 2, 0x80000000, 0, v1, 0xC0000000},
      {"ADDU past 32 bits, then SRA", 3, 0x7FFFFFFF, 1, v1, 0xC0000000},
  };
  const std::vector<std::uint32_t> sequences[] = {
      {addiu(v0, a0, 1), slt(v1, v0, 0)},
      {srlv(t1, a1, a2), and_(v0, a0, t1), slt(v1, v0, 0)},
      {srlv(v0, a0, a2), sra(v1, v0, 1)},
      {addu(v0, a0, a1), sra(v1, v0, 1)},
  };
  for (const Arithmetic& c : cases) {
    SCOPED_TRACE(c.name);
    GuestMachine m;
    m.poke(kCode, stopAfter(sequences[c.word]));
    m.regs().gpr[a0] = c.a0;
    m.regs().gpr[a1] = c.a1;
    m.run(kCode);
    EXPECT_EQ(resultOf(m, c.reg), c.expected);
  }
}

TEST(Emitter, AMultiplyOrDivideWithNeitherResultUsedComputesNothing) {
  for (std::uint32_t word : {mult(a0, a1), multu(a0, a1), div_(a0, a1), divu(a0, a1)}) {
    SCOPED_TRACE(testing::Message() << std::hex << word);
    GuestMachine m;
    m.poke(kCode, stopAfter({word}));
    mrec_block* block = mrec_get_block(m.state(), kCode);
    ASSERT_NE(block, nullptr);
    block->opcodes[0].flags |= mrec::NO_LO | mrec::NO_HI;
    m.regs().gpr[a0] = 7;
    m.regs().gpr[a1] = 3;
    m.regs().lo = m.regs().hi = 0x55;
    EXPECT_EQ(m.run(kCode), kCode + 4);
    EXPECT_EQ(m.regs().lo, 0x55u);
    EXPECT_EQ(m.regs().hi, 0x55u);
    EXPECT_EQ(mrec_current_cycle_count(m.state()), 4u);
  }
}

TEST(Emitter, MultiplyByAPowerOfTwo) {
  struct Case {
    std::uint32_t word;
    std::uint32_t rs;
    std::uint32_t lo;
    std::uint32_t hi;
  };
  const Case cases[] = {
      {mult2(a0, 0), 0xFFFFFFF0, 0xFFFFFFF0, 0xFFFFFFFF},  // HI is the sign
      {mult2(a0, 0), 0x10, 0x10, 0},
      {mult2(a0, 4), 0xF0000001, 0x00000010, 0xFFFFFFFF},
      {multu2(a0, 0), 0xFFFFFFF0, 0xFFFFFFF0, 0},
      {multu2(a0, 4), 0xF0000001, 0x00000010, 0xF},
      {mult2(a0, 36), 0x12345678, 0, 0x23456780},
      {multu2(a0, 32), 0x87654321, 0, 0x87654321},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.word << " of " << c.rs);
    GuestMachine m;
    m.poke(kCode, stopAfter({kNop}));
    mrec_block* block = mrec_get_block(m.state(), kCode);
    ASSERT_NE(block, nullptr);
    block->opcodes[0].word = c.word;
    m.regs().gpr[a0] = c.rs;
    m.run(kCode);
    EXPECT_EQ(m.regs().lo, c.lo);
    EXPECT_EQ(m.regs().hi, c.hi);
  }
}

TEST(Emitter, MetaMovesAndExtensions) {
  struct Case {
    const char* name;
    std::uint32_t word;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {"MOV", meta(0, v0, a0), 0x89ABCDEF},
      {"EXTC", meta(1, v0, a0), 0xFFFFFFEF},
      {"EXTS", meta(2, v0, a0), 0xFFFFCDEF},
      {"COM", meta(3, v0, a0), 0x76543210},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GuestMachine m;
    m.poke(kCode, stopAfter({kNop}));
    mrec_block* block = mrec_get_block(m.state(), kCode);
    ASSERT_NE(block, nullptr);
    block->opcodes[0].word = c.word;
    m.regs().gpr[a0] = 0x89ABCDEF;
    m.run(kCode);
    EXPECT_EQ(m.regs().gpr[v0], c.expected);
    EXPECT_EQ(m.regs().gpr[a0], 0x89ABCDEFu);
  }
}

}  // namespace
