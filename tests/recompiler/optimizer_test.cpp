/*
 * Tests the optimizer passes one at a time on short hand-written guest blocks placed at kCode,
 * then the whole chain at the end. Each case builds records from words in a GuestMachine's state,
 * either through runPasses or by calling the passes on a TestBlock directly, and compares the
 * rewritten words, the per-record flags, the block flags or the pass result with what the case
 * expects. expectWords and expectFlags drive the table-driven tests and reuse one machine for all
 * of a test's cases, so state set on that machine carries from one case to the next. preset writes
 * flags ahead of a pass, giving it the marks earlier passes would have left, such as SYNC,
 * LOCAL_BRANCH or NO_DS.
 */
#include "recompiler/optimizer.h"

#include <gtest/gtest.h>

#include <vector>

#include "recompiler/block_cache.h"
#include "recompiler/opcode.h"
#include "recompiler/state.h"
#include "tests/recompiler/guest_machine.h"
#include "tests/recompiler/mips_words.h"
#include "tests/recompiler/test_block.h"

namespace {

using namespace mips;
using recompiler_test::GuestMachine;
using recompiler_test::Pass;
using recompiler_test::runPasses;
using recompiler_test::TestBlock;

// Every block starts here, and jump targets and branch offsets in the cases are counted from it;
// for example j(kCode + 0x40) goes 16 words past the first record.
constexpr std::uint32_t kCode = 0x80010000;
constexpr std::uint32_t kBreak7 = 0x0007000D;  // as the assembler writes BREAK 7
// The divide-check pass matches the exact word kBreak7: the "another break" case shows that
// brk(7), a different word, is left in place.
constexpr std::uint32_t kBreak6 = 0x0006000D;
constexpr std::uint32_t NO_DS = mrec::NO_DS;
constexpr std::uint32_t SYNC = mrec::SYNC;
// Bits 26 to 31 hold the register actions. expectFlags masks them out by default so that cases
// compare only the other flags; the early-unload test passes 0xFFFFFFFF to keep them.
constexpr std::uint32_t kActions = 0xFC000000;  // the register actions

// Shifts an access class into the flags field where mrec_flag_io stores it, so the expectations
// can OR it with NO_MASK or NO_INVALIDATE.
std::uint32_t io(std::uint32_t mode) { return mode << mrec::IO_MODE_SHIFT; }
// A meta word with opcode 0; the whole-chain test expects the optimizer to turn addu(3, 2, 0) into
// mov(3, 2).
constexpr std::uint32_t mov(int rd, int rs) { return meta(0, rd, rs); }

struct WordsCase {
  const char* name;
  std::vector<std::uint32_t> in;
  std::vector<std::uint32_t> out;
};

// All cases share one machine, and each runs only the given pass; only the resulting words are
// compared, not the flags.
void expectWords(Pass pass, const std::vector<WordsCase>& cases) {
  GuestMachine m;
  for (const WordsCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(runPasses(m.state(), {pass}, c.in, kCode).words, c.out);
  }
}

// Writes only the first flags.size() records, so flags must not be longer than the block; an empty
// list leaves every record as TestBlock built it.
void preset(TestBlock& block, const std::vector<std::uint32_t>& flags) {
  for (unsigned i = 0; i < flags.size(); ++i) block[i].flags = flags[i];
}

struct FlagsCase {
  const char* name;
  std::vector<std::uint32_t> in;
  std::vector<std::uint32_t> flags;
  std::vector<std::uint32_t> preset = {};
};

// The passes run in list order on the same block, so a later pass sees the words and flags an
// earlier one left.
void expectFlags(GuestMachine& m, std::initializer_list<Pass> passes, const std::vector<FlagsCase>& cases,
                 std::uint32_t mask = ~kActions) {
  for (const FlagsCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestBlock block(m.state(), kCode, c.in);
    preset(block, c.preset);
    for (Pass pass : passes) pass(m.state(), block.get());
    EXPECT_EQ(block.flags(mask), c.flags);
  }
}

TEST(OptimizerPasses, RemovesDivideByZeroChecks) {
  // The signed overflow check that may follow the zero check; with it present, the whole ten-word
  // run becomes the divide and nine zero words.
  const std::vector<std::uint32_t> overflow = {0x2401FFFF, bne(5, 1, 4), lui(1, 0x8000), bne(4, 1, 2), kNop, kBreak6};
  std::vector<std::uint32_t> withOverflow = {div_(4, 5), bne(5, 0, 2), kNop, kBreak7};
  withOverflow.insert(withOverflow.end(), overflow.begin(), overflow.end());
  // Only bne divisor, $zero, 2 followed by a nop and kBreak7 is removed, before or after the
  // divide and with other work in between; a different offset, a missing nop, another break word,
  // a sequence cut short or no divide at all leaves every word unchanged.
  expectWords(mrec::mrec_remove_div_by_zero_check_sequence,
              {
                  {"after the divide", {div_(4, 5), bne(5, 0, 2), kNop, kBreak7, addu(2, 3, 4)},
                   {div_(4, 5), kNop, kNop, kNop, addu(2, 3, 4)}},
                  {"around the divide", {bne(5, 0, 2), divu(4, 5), kBreak7}, {kNop, divu(4, 5), kNop}},
                  {"with work between", {div_(4, 5), addu(2, 3, 4), bne(5, 0, 2), kNop, kBreak7},
                   {div_(4, 5), addu(2, 3, 4), kNop, kNop, kNop}},
                  {"with the overflow check", withOverflow, {div_(4, 5), 0, 0, 0, 0, 0, 0, 0, 0, 0}},
                  {"another divide first", {div_(4, 5), div_(6, 7), bne(7, 0, 2), kNop, kBreak7},
                   {div_(4, 5), div_(6, 7), kNop, kNop, kNop}},
                  {"no nop", {div_(4, 5), bne(5, 0, 2), addu(2, 3, 4), kBreak7},
                   {div_(4, 5), bne(5, 0, 2), addu(2, 3, 4), kBreak7}},
                  {"another break", {div_(4, 5), bne(5, 0, 2), kNop, brk(7)}, {div_(4, 5), bne(5, 0, 2), kNop, brk(7)}},
                  {"another offset", {div_(4, 5), bne(5, 0, 3), kNop, kBreak7}, {div_(4, 5), bne(5, 0, 3), kNop, kBreak7}},
                  {"cut short", {div_(4, 5), bne(5, 0, 2), kNop}, {div_(4, 5), bne(5, 0, 2), kNop}},
                  {"no divide", {bne(5, 0, 2), kNop, kBreak7}, {bne(5, 0, 2), kNop, kBreak7}},
              });
}

TEST(OptimizerPasses, RecognisesTheMemoryClearingRoutine) {
  const std::vector<std::uint32_t> memset = {0x10A00006, 0x24A2FFFF, 0x2403FFFF, 0xAC800000, 0x2442FFFF,
                                             0x1443FFFD, 0x24840004, 0x03E00008, 0x00000000};
  GuestMachine m;
  // A match returns 1 and marks the block BLOCK_MEMSET | BLOCK_NO_COMPILE.
  const auto found = runPasses(m.state(), {mrec::mrec_replace_memset}, memset, kCode);
  EXPECT_EQ(found.result, 1);
  EXPECT_EQ(found.blockFlags, BLOCK_MEMSET | BLOCK_NO_COMPILE);
  std::vector<std::uint32_t> other = memset;
  // A single changed word defeats the match: the result is 0 and no block flag is set.
  other[6] = 0x24840008;
  const auto notFound = runPasses(m.state(), {mrec::mrec_replace_memset}, other, kCode);
  EXPECT_EQ(notFound.result, 0);
  EXPECT_EQ(notFound.blockFlags, 0);
  // The chain stops there, the records as they were.
  TestBlock block(m.state(), kCode, memset);
  // Through mrec_optimize a match returns 1 and no later pass touches the records, so all nine
  // words and their zero flags stay as placed.
  EXPECT_EQ(mrec_optimize(m.state(), block.get()), 1);
  EXPECT_EQ(block.words(), memset);
  EXPECT_EQ(block.flags(), std::vector<std::uint32_t>(9, 0));
}

TEST(OptimizerPasses, FlagsBranchesWithBranchesInTheirDelaySlots) {
  // A branch repeated in its own delay slot turns into a nop, so it is not flagged below.
  expectWords(mrec::mrec_detect_impossible_branches,
              {{"an identical branch", {beq(4, 5, 4), beq(4, 5, 4), kNop}, {beq(4, 5, 4), kNop, kNop}}});
  GuestMachine m;
  // A different branch or jump in the slot marks the first for emulation and puts SYNC on the word
  // after the slot as a resume point; rfe in jr's slot is also emulated.
  expectFlags(m, {mrec::mrec_detect_impossible_branches},
              {
                  {"an identical branch", {beq(4, 5, 4), beq(4, 5, 4), kNop}, {0, 0, 0}},
                  {"another branch", {beq(4, 5, 4), bne(4, 5, 4), kNop, kNop}, {mrec::EMULATE_BRANCH, 0, SYNC, 0}},
                  {"a jump in a jump's slot", {jr(31), j(kCode), kNop}, {mrec::EMULATE_BRANCH, 0, SYNC}},
                  {"rfe", {jr(26), rfe()}, {mrec::EMULATE_BRANCH, 0}},
                  {"an ordinary slot", {beq(4, 5, 4), addu(2, 3, 4)}, {0, 0}},
              });
}

TEST(OptimizerPasses, DelaysLoadsTheTargetWaitsFor) {
  GuestMachine m;
  constexpr std::uint32_t LD = mrec::LOAD_DELAY;
  // A load in a delay slot gets LOAD_DELAY when the code at the target may read the loaded
  // register; a target outside the block counts as a reader, and a load into $zero or an lwc2 is
  // never flagged. In the last case the preset NO_DS means the slot has already moved, so the load
  // no longer sits in a slot.
  expectFlags(m, {mrec::mrec_handle_load_delays},
              {
                  {"after a jump", {j(kCode + 0x40), lw(2, 4, 0)}, {0, LD}},
                  {"mfc0 after jr", {jr(31), mfc0(2, 12)}, {0, LD}},
                  {"the target reads it", {beq(4, 5, 2), lw(3, 6, 0), kNop, addu(7, 3, 0)}, {0, LD, 0, 0}},
                  {"the target does not", {beq(4, 5, 2), lw(3, 6, 0), kNop, addu(7, 8, 0)}, {0, 0, 0, 0}},
                  {"the target outside", {beq(4, 5, 8), lw(3, 6, 0)}, {0, LD}},
                  {"a load of $zero", {j(kCode + 0x40), lw(0, 6, 0)}, {0, 0}},
                  {"lwc2", {j(kCode + 0x40), lwc2(3, 6, 0)}, {0, 0}},
                  {"not in a delay slot", {addu(2, 3, 4), lw(3, 6, 0)}, {0, 0}},
                  {"after a branch whose slot moved", {kNop, j(kCode + 0x40), lw(2, 4, 0)}, {NO_DS, NO_DS, 0},
                   {NO_DS, NO_DS, 0}},
              });
  // The target as the guest wrote it counts, whatever the divide-check
  // pass made of it.
  const auto checked = runPasses(m.state(), {mrec::mrec_remove_div_by_zero_check_sequence, mrec::mrec_handle_load_delays},
                                 {beq(4, 5, 2), lw(5, 6, 0), div_(4, 5), bne(5, 0, 2), kNop, kBreak7}, kCode);
  // beq at index 0 with offset 2 targets index 0 + 1 + 2 = 3, the bne that reads $5; the load into
  // $5 stays delayed even though that bne has become a nop.
  EXPECT_EQ(checked.words[3], kNop);
  EXPECT_EQ(checked.flags[1], LD);
}

TEST(OptimizerPasses, SwapsALoadWithTheInstructionThatReadsItsOldValue) {
  // A load followed by a reader of the register's old value trades places with it. No swap is made
  // for an lwl of the same register, a reader that changes the load's base, a branch, a block of
  // only two records, or a load in a delay slot. When the reader also writes the register, the
  // load's destination becomes $zero, since its value would be overwritten.
  expectWords(mrec::mrec_swap_load_delays,
              {
                  {"a reader", {lw(8, 4, 0), addu(9, 8, 10), kNop}, {addu(9, 8, 10), lw(8, 4, 0), kNop}},
                  {"an lwl of the register", {lw(8, 4, 0), lwl(8, 5, 3), kNop}, {lw(8, 4, 0), lwl(8, 5, 3), kNop}},
                  {"a reader that moves the base", {lw(8, 4, 0), addu(4, 8, 10), kNop},
                   {lw(8, 4, 0), addu(4, 8, 10), kNop}},
                  {"a branch", {lw(8, 4, 0), beq(8, 0, 3), kNop}, {lw(8, 4, 0), beq(8, 0, 3), kNop}},
                  {"two records", {lw(8, 4, 0), addu(9, 8, 10)}, {lw(8, 4, 0), addu(9, 8, 10)}},
                  {"in a delay slot", {jr(31), lw(8, 4, 0), addu(9, 8, 10), kNop},
                   {jr(31), lw(8, 4, 0), addu(9, 8, 10), kNop}},
                  {"a reader that writes the register wins", {lw(8, 4, 0), addiu(8, 8, 1), kNop},
                   {addiu(8, 8, 1), lw(0, 4, 0), kNop}},
                  {"each pair once", {lw(8, 4, 0), lw(9, 8, 0), addu(10, 9, 0), kNop},
                   {lw(9, 8, 0), lw(8, 4, 0), addu(10, 9, 0), kNop}},
                  {"a word that is no instruction", {lw(8, 4, 0), r(0x05, 9, 8, 0), kNop},
                   {lw(8, 4, 0), r(0x05, 9, 8, 0), kNop}},
              });
  GuestMachine m;
  const auto swapped = runPasses(m.state(), {mrec::mrec_swap_load_delays}, {lw(8, 4, 0), addu(9, 8, 10), kNop}, kCode);
  // The swapped records keep their guest pcs, so the reader now first holds kCode + 4.
  EXPECT_EQ(swapped.pcs, (std::vector<std::uint32_t>{kCode + 4, kCode, kCode + 8}));
}

TEST(OptimizerPasses, TurnsNearJumpsIntoBranches) {
  // Offsets count from the word after the jump: j(kCode + 0x40) at kCode gives (0x40 - 4) / 4 =
  // 15, and j(kCode) at kCode + 4 gives (0 - 8) / 4 = -2. Jumps in delay slots, out of reach, or
  // that link are kept.
  expectWords(mrec::mrec_transform_branches,
              {
                  {"first record", {j(kCode + 0x40), kNop}, {beq(0, 0, 15), kNop}},
                  {"after an instruction", {addu(2, 3, 4), j(kCode), kNop}, {addu(2, 3, 4), beq(0, 0, -2), kNop}},
                  {"in a delay slot", {jr(31), j(kCode), kNop}, {jr(31), j(kCode), kNop}},
                  {"too far", {j(0x80100000), kNop}, {j(0x80100000), kNop}},
                  {"jal", {jal(kCode), kNop}, {jal(kCode), kNop}},
              });
}

TEST(OptimizerPasses, MakesBranchesInsideTheBlockLocal) {
  constexpr std::uint32_t LOCAL = mrec::LOCAL_BRANCH, EMULATE = mrec::EMULATE_BRANCH;
  // A local branch gets LOCAL_BRANCH and its target gets SYNC: beq at index 0 with offset 2 lands
  // on index 3. None is made local when the target is outside, is a delay slot, or is an emulated
  // branch, when the slot holds a delayed load, or when the branch is a j.
  const std::vector<FlagsCase> cases = {
      {"forward inside", {beq(4, 5, 2), kNop, kNop, addu(2, 3, 4)}, {LOCAL, 0, 0, SYNC}},
      {"backward inside", {addu(2, 3, 4), bne(2, 0, -2), kNop}, {SYNC, LOCAL, 0}},
      {"outside", {beq(4, 5, 8), kNop}, {0, 0}},
      {"onto a delay slot", {beq(4, 5, 2), kNop, jr(31), kNop}, {0, 0, 0, 0}},
      {"onto an interpreted branch", {beq(4, 5, 1), kNop, jr(31), j(kCode)}, {0, 0, EMULATE, 0},
       {0, 0, EMULATE, 0}},
      {"with a delayed load in the slot", {beq(4, 5, 2), lw(2, 6, 0), kNop, kNop}, {0, mrec::LOAD_DELAY, 0, 0},
       {0, mrec::LOAD_DELAY, 0, 0}},
      {"a jump", {j(kCode + 8), kNop, kNop}, {0, 0, 0}},
  };
  GuestMachine standalone;
  expectFlags(standalone, {mrec::mrec_local_branches}, cases);
  // Onto a load swapped with its reader, whose record holds another address.
  expectFlags(standalone, {mrec::mrec_swap_load_delays, mrec::mrec_local_branches},
              {{"onto a swapped pair", {beq(4, 5, 1), kNop, lw(8, 4, 0), addu(9, 8, 10), kNop}, {0, 0, 0, 0, 0}}});

  // With boundary set no branch becomes local, but the word after an emulated branch's slot still
  // gets SYNC as its resume point.
  GuestMachine system({.boundary = true});
  expectFlags(system, {mrec::mrec_local_branches},
              {
                  {"never local", {beq(4, 5, 2), kNop, kNop, addu(2, 3, 4)}, {0, 0, 0, 0}},
                  {"resume points of interpreted branches", {jr(31), j(kCode), kNop}, {EMULATE, 0, SYNC},
                   {EMULATE, 0, 0}},
              });
}

// Code that a removed divide check counts on having passed its divide is
// never a local target: entered there, a block of its own keeps the check.
TEST(OptimizerPasses, NoBranchStaysInsideToLandPastARemovedDivideCheck) {
  // N covers the records a removed check relies on. bgez(0, -6) at index 5 lands on 5 + 1 - 6 = 0,
  // the divide itself, and may stay local; targets 1 to 4 may not. In "past the check", beq at
  // index 0 with offset 5 reaches index 6, past the N records.
  constexpr std::uint32_t LOCAL = mrec::LOCAL_BRANCH, N = mrec::NO_LOCAL_TARGET;
  const std::vector<std::uint32_t> after = {div_(4, 5), addu(2, 3, 4), bne(5, 0, 2), kNop, kBreak7};
  const std::vector<std::uint32_t> around = {bne(5, 0, 2), divu(4, 5), kBreak7};
  const auto with = [](std::vector<std::uint32_t> words, std::uint32_t word) {
    words.push_back(word);
    return words;
  };
  GuestMachine standalone;
  expectFlags(standalone, {mrec::mrec_remove_div_by_zero_check_sequence, mrec::mrec_local_branches},
              {
                  {"to the work between", with(after, bgez(0, -5)), {0, N, N, N, N, 0}},
                  {"to the check", with(after, beq(4, 6, -4)), {0, N, N, N, N, 0}},
                  {"to the divide", with(after, bgez(0, -6)), {SYNC, N, N, N, N, LOCAL}},
                  {"past the check", {beq(4, 6, 5), kNop, div_(4, 5), bne(5, 0, 2), kNop, kBreak7, kNop},
                   {LOCAL, 0, 0, N, N, N, SYNC}},
                  {"to the divide in the check's slot", with(around, beq(4, 6, -3)), {0, N, N, 0}},
                  {"to the check's branch", with(around, beq(4, 6, -4)), {SYNC, N, N, LOCAL}},
              });
}

TEST(OptimizerPasses, ClassifiesMemoryAccesses) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> in;  // the access is the last record
    std::uint32_t flags;
  };
  constexpr std::uint32_t NO_MASK = mrec::NO_MASK, NO_INVALIDATE = mrec::NO_INVALIDATE;
  // Classes come from the known value of the base register. lui(4, 0x8002) gives a RAM address,
  // and the physical 0x0002 also gets NO_MASK. Scratchpad accesses skip invalidation, I/O stores
  // and unknown bases fall to IO_UNKNOWN, and $29 and $28 accesses are classed without a known
  // value.
  const Case plain[] = {
      {"RAM", {lui(4, 0x8002), lw(2, 4, 0x10)}, io(mrec::IO_RAM)},
      {"physical RAM", {lui(4, 0x0002), lw(2, 4, 0x10)}, io(mrec::IO_RAM) | NO_MASK},
      {"a RAM mirror", {lui(4, 0x0030), lw(2, 4, 0)}, io(mrec::IO_RAM)},
      {"BIOS", {lui(4, 0xBFC0), lw(2, 4, 0x10)}, io(mrec::IO_BIOS)},
      {"scratchpad", {lui(4, 0x1F80), lw(2, 4, 0x10)}, io(mrec::IO_SCRATCH) | NO_INVALIDATE | NO_MASK},
      {"a scratchpad store", {lui(4, 0x1F80), sb(2, 4, 0x10)}, io(mrec::IO_SCRATCH) | NO_INVALIDATE | NO_MASK},
      {"an I/O register", {lui(4, 0x1F80), lw(2, 4, 0x1810)}, io(mrec::IO_HW)},
      {"an I/O store goes through its table", {lui(4, 0x1F80), sw(2, 4, 0x1810)}, io(mrec::IO_UNKNOWN)},
      {"nowhere", {lui(4, 0x1F00), lw(2, 4, 0)}, io(mrec::IO_UNKNOWN)},
      {"an unknown base", {lw(2, 4, 0)}, io(mrec::IO_UNKNOWN)},
      {"a known sign is enough to look", {lh(4, 5, 0), lw(2, 4, 0)}, io(mrec::IO_UNKNOWN)},
      {"lwu is not classed", {lui(4, 0x8002), lwu(2, 4, 0)}, io(mrec::IO_UNKNOWN)},
      {"the stack", {sw(2, 29, 0)}, io(mrec::IO_DIRECT) | NO_INVALIDATE},
      {"globals", {sw(2, 28, 0)}, NO_INVALIDATE},
      {"a load from the stack", {lw(2, 29, 4)}, io(mrec::IO_DIRECT)},
  };
  GuestMachine m;
  for (const Case& c : plain) {
    SCOPED_TRACE(c.name);
    const auto result = runPasses(m.state(), {mrec::mrec_flag_io}, c.in, kCode);
    EXPECT_EQ(result.flags.back(), c.flags);
  }

  // The unsafe flag makes stack stores count as RAM; it is cleared again so that the next checks
  // on this machine see the default classes.
  m.state()->unsafe_opt_flags = kMrecUnsafeStackIsRam;
  EXPECT_EQ(runPasses(m.state(), {mrec::mrec_flag_io}, {sw(2, 29, 0)}, kCode).flags[0],
            io(mrec::IO_RAM) | NO_INVALIDATE);
  m.state()->unsafe_opt_flags = 0;

  // Only a 32-bit load at 0x1F801810 is accepted, so that load becomes IO_DIRECT_HW while the lh
  // at the same address stays IO_HW; the hook is cleared afterwards.
  m.state()->ops.direct_hw_query = [](mrec_state*, std::uint32_t address, bool store, std::uint8_t bits) {
    return address == 0x1F801810 && !store && bits == 32;
  };
  EXPECT_EQ(runPasses(m.state(), {mrec::mrec_flag_io}, {lui(4, 0x1F80), lw(2, 4, 0x1810)}, kCode).flags[1],
            io(mrec::IO_DIRECT_HW) | NO_MASK);
  EXPECT_EQ(runPasses(m.state(), {mrec::mrec_flag_io}, {lui(4, 0x1F80), lh(2, 4, 0x1810)}, kCode).flags[1],
            io(mrec::IO_HW));
  m.state()->ops.direct_hw_query = nullptr;

  // With RAM behind memory tables, RAM loads keep IO_RAM but RAM and stack stores fall to
  // IO_UNKNOWN.
  GuestMachine tables({.ramCallbacks = true});
  const Case withTables[] = {
      {"a RAM load", {lui(4, 0x8002), lw(2, 4, 0x10)}, io(mrec::IO_RAM)},
      {"a RAM store", {lui(4, 0x8002), sw(2, 4, 0x10)}, io(mrec::IO_UNKNOWN)},
      {"the stack", {sw(2, 29, 0)}, io(mrec::IO_UNKNOWN)},
  };
  for (const Case& c : withTables) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(runPasses(tables.state(), {mrec::mrec_flag_io}, c.in, kCode).flags.back(), c.flags);
  }
}

TEST(OptimizerPasses, RunsBlocksThatRewriteThemselvesAsTheyAre) {
  GuestMachine m;
  // $4 becomes 0x80010000, which is kCode, so sw at offset 8 writes the third record, addu. The
  // block is marked not to compile, the store gets SMC, and words and pcs stay as placed.
  const std::vector<std::uint32_t> words = {lui(4, 0x8001), sw(5, 4, 8), addu(2, 0, 3), jr(31), kNop};
  TestBlock block(m.state(), kCode, words);
  mrec_optimize(m.state(), block.get());
  EXPECT_TRUE(block.get()->flags & BLOCK_NO_COMPILE);
  EXPECT_EQ(block.words(), words);
  EXPECT_EQ(block.flags(mrec::SMC), (std::vector<std::uint32_t>{0, mrec::SMC, 0, 0, 0}));
  for (unsigned i = 0; i < words.size(); ++i) EXPECT_EQ(block[i].pc, kCode + 4 * i);
  // A store next to the block is no rewrite.
  const auto beside = runPasses(m.state(), {mrec::mrec_flag_io}, {lui(4, 0x8001), sw(5, 4, 8)}, kCode);
  EXPECT_EQ(beside.flags[1] & mrec::SMC, 0u);
  EXPECT_EQ(beside.blockFlags, 0);
}

TEST(OptimizerPasses, SkipsMultiplyResultsNoOneReads) {
  constexpr std::uint32_t NO_LO = mrec::NO_LO, NO_HI = mrec::NO_HI;
  GuestMachine m;
  // NO_HI or NO_LO is set only when the search reaches jr $31 with that half unread; the end of
  // the block, a branch, a jr through another register, a break or a multiply in a delay slot
  // leaves no flag. A divisor known to be 3 gets NO_DIV_CHECK.
  expectFlags(m, {mrec::mrec_flag_mults_divs},
              {
                  {"lo read before a return", {mult(4, 5), mflo(2), jr(31), kNop}, {NO_HI, 0, 0, 0}},
                  {"read by no one up to the end", {mult(4, 5), kNop}, {0, 0}},
                  {"both overwritten", {mult(4, 5), mult(6, 7), mflo(2), mfhi(3), kNop}, {0, 0, 0, 0, 0}},
                  {"lo overwritten by mtlo", {mult(4, 5), mtlo(6), mfhi(2), kNop}, {NO_LO, 0, 0, 0}},
                  {"a return with hi read in its slot", {mult(4, 5), jr(31), mfhi(2)}, {NO_LO, 0, 0}},
                  {"a jump through another register", {mult(4, 5), jr(4), kNop}, {0, 0, 0}},
                  {"a branch", {mult(4, 5), beq(6, 7, 3), kNop}, {0, 0, 0}},
                  {"a break", {mult(4, 5), brk(), mflo(2), jr(31), kNop}, {0, 0, 0, 0, 0}},
                  {"mult2", {mult2(4, 3), mflo(2), jr(31), kNop}, {NO_HI, 0, 0, 0}},
                  {"in a delay slot", {beq(6, 7, 3), mult(4, 5), mflo(2), jr(31), kNop}, {0, 0, 0, 0, 0}},
                  {"a known divisor", {addiu(5, 0, 3), div_(4, 5), kNop}, {0, mrec::NO_DIV_CHECK, 0}},
                  {"an unknown divisor", {divu(4, 5), kNop}, {0, 0}},
              });
  // A multiply-function word with extra register fields is cut back to plain mult(4, 6), except in
  // a delay slot.
  expectWords(mrec::mrec_flag_mults_divs,
              {
                  {"named destinations go", {r(0x18, 5, 4, 6, 7), kNop}, {mult(4, 6), kNop}},
                  {"unless in a delay slot", {beq(6, 7, 3), r(0x18, 5, 4, 6, 7), kNop},
                   {beq(6, 7, 3), r(0x18, 5, 4, 6, 7), kNop}},
              });
}

TEST(OptimizerPasses, UnloadsRegistersAfterTheirLastUse) {
  // Each operand has a two-bit action field: RS at bit 26, RT at 28 and RD at 30, so RT_DISCARD is
  // 0x20000000 and RT_CLEAN is 0x30000000, all within kActions.
  constexpr std::uint32_t RS_UNLOAD = 1u << 26, RT_UNLOAD = 1u << 28, RD_UNLOAD = 1u << 30;
  constexpr std::uint32_t RT_DISCARD = 2u << 28, RT_CLEAN = 3u << 28;
  GuestMachine m;
  expectFlags(m, {mrec::mrec_early_unload},
              {
                  {"a value overwritten before any use", {addiu(2, 0, 1), addiu(2, 0, 2), jr(31), kNop},
                   {RT_DISCARD, RT_UNLOAD, RS_UNLOAD, 0}},
                  {"a value that may leave through a branch", {addiu(2, 0, 1), beq(4, 5, 3), kNop, addiu(2, 0, 2)},
                   {RT_UNLOAD, RS_UNLOAD | RT_UNLOAD, 0, RT_UNLOAD}},
                  {"a value read after a branch", {addiu(2, 0, 1), beq(4, 5, 3), kNop, addu(3, 2, 0)},
                   {RT_CLEAN, RS_UNLOAD | RT_UNLOAD, 0, RS_UNLOAD | RD_UNLOAD}},
                  {"a resume point", {addiu(2, 0, 1), addiu(3, 0, 1)}, {RT_UNLOAD, SYNC | RT_UNLOAD}, {0, SYNC}},
                  {"a break", {addiu(2, 0, 1), brk(), addiu(2, 0, 2)}, {RT_UNLOAD, 0, RT_UNLOAD}},
              },
              0xFFFFFFFF);
}

TEST(OptimizerPasses, PreloadsThePcWhereCodeNeedsIt) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> in;
    std::vector<std::uint32_t> preset;
    bool preload;
  };
  // The pc is preloaded for links, branches that leave the block, syscall and break; not for local
  // branches, jr or jalr with $0 as the link, and not once the jal's record already has SYNC.
  const Case cases[] = {
      {"jal", {addu(2, 3, 4), jal(kCode)}, {0, 0}, true},
      {"j", {j(kCode), kNop}, {0, 0}, true},
      {"a branch that leaves the block", {beq(4, 5, 8), kNop}, {0, 0}, true},
      {"a local branch", {beq(4, 5, 1), kNop, kNop}, {mrec::LOCAL_BRANCH, 0, 0}, false},
      {"bltzal", {bltzal(4, 1), kNop, kNop}, {mrec::LOCAL_BRANCH, 0, 0}, true},
      {"jr", {jr(31), kNop}, {0, 0}, false},
      {"jalr without a link", {jalr(0, 4), kNop}, {0, 0}, false},
      {"jalr", {jalr(31, 4), kNop}, {0, 0}, true},
      {"syscall", {syscall()}, {0}, true},
      {"break", {brk(), jr(31), kNop}, {0, 0, 0}, true},
      {"after a resume point", {addu(2, 3, 4), jal(kCode), kNop}, {0, SYNC, 0}, false},
  };
  GuestMachine m;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestBlock block(m.state(), kCode, c.in);
    preset(block, c.preset);
    mrec::mrec_test_preload_pc(m.state(), block.get());
    EXPECT_EQ((block.get()->flags & BLOCK_PRELOAD_PC) != 0, c.preload);
  }
}

TEST(OptimizerPasses, FindsLoopsThatOnlyWait) {
  constexpr std::uint32_t LOCAL = mrec::LOCAL_BRANCH, IDLE = mrec::IDLE_LOOP;
  const std::uint32_t ram = io(mrec::IO_DIRECT);
  const std::uint32_t unknown = io(mrec::IO_UNKNOWN);
  struct Case {
    const char* name;
    std::vector<std::uint32_t> in;
    std::vector<std::uint32_t> preset;
    bool idle;
  };
  // Only a backward local branch over a body that loads from directly reached memory counts as
  // idle. Counting down, a load through a callback, a store, a coprocessor read, a forward branch
  // or a branch that leaves the block rules it out; NO_DS presets allow a moved slot.
  const Case cases[] = {
      {"polling a word", {lw(8, 29, 0x10), beq(8, 0, -2), kNop}, {SYNC | ram, LOCAL, 0}, true},
      {"a moved delay slot", {lw(8, 29, 0x10), kNop, beq(8, 0, -2)}, {SYNC | ram, NO_DS, LOCAL | NO_DS}, true},
      {"counting down", {addiu(8, 8, -1), bne(8, 0, -2), kNop}, {SYNC, LOCAL, 0}, false},
      {"a load through a callback", {lw(8, 4, 0x10), beq(8, 0, -2), kNop}, {SYNC | unknown, LOCAL, 0}, false},
      {"a store", {sw(8, 29, 0x10), beq(8, 0, -2), kNop}, {SYNC | ram, LOCAL, 0}, false},
      {"a coprocessor read", {mfc0(8, 13), beq(8, 0, -2), kNop}, {SYNC, LOCAL, 0}, false},
      {"a forward branch", {beq(8, 0, 1), kNop, kNop}, {LOCAL, 0, SYNC}, false},
      {"a branch that leaves", {lw(8, 29, 0x10), beq(8, 0, -2), kNop}, {SYNC | ram, 0, 0}, false},
  };
  GuestMachine m;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestBlock block(m.state(), kCode, c.in);
    preset(block, c.preset);
    mrec_detect_idle(block.get());
    bool idle = false;
    for (unsigned i = 0; i < block.size(); ++i) idle = idle || (block[i].flags & IDLE);
    EXPECT_EQ(idle, c.idle);
  }
}

// The whole chain as block creation runs it.
TEST(Optimizer, RunsEveryPassInOrder) {
  struct Case {
    const char* name;
    bool boundary;
    std::vector<std::uint32_t> in;
    std::vector<std::uint32_t> out;
    std::vector<std::uint32_t> flags;  // without the register actions
  };
  const Case cases[] = {
      {"a multiply by a known power of two",
       false,
       {addiu(2, 0, 8), mult(4, 2), mflo(3), jr(31), kNop},
       {addiu(2, 0, 8), mult2(4, 3), mflo(3), jr(31), kNop},
       {0, mrec::NO_HI, 0, 0, 0}},
      {"a load base without its segment",
       true,
       {lui(1, 0x8001), lw(2, 1, 0x10), addiu(1, 0, 5), jr(31), addu(3, 2, 0)},
       {lui(1, 0x0001), lw(2, 1, 0x10), addiu(1, 0, 5), mov(3, 2), jr(31)},
       {0, io(mrec::IO_RAM) | mrec::NO_MASK, 0, NO_DS, NO_DS}},
      {"a jump at the start, local",
       false,
       {j(kCode + 12), addiu(2, 0, 1), kNop, addiu(3, 0, 1), jr(31), kNop},
       {addiu(2, 0, 1), beq(0, 0, 2), kNop, addiu(3, 0, 1), jr(31), kNop},
       {NO_DS, NO_DS | mrec::LOCAL_BRANCH, 0, SYNC, 0, 0}},
      {"a jump at the start, not local",
       true,
       {j(kCode + 12), addiu(2, 0, 1), kNop, addiu(3, 0, 1), jr(31), kNop},
       {addiu(2, 0, 1), beq(0, 0, 2), kNop, addiu(3, 0, 1), jr(31), kNop},
       {NO_DS, NO_DS, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GuestMachine m({.boundary = c.boundary});
    TestBlock block(m.state(), kCode, c.in);
    // 0 here, where no routine replaced the block, unlike the 1 from the memset match.
    EXPECT_EQ(mrec_optimize(m.state(), block.get()), 0);
    EXPECT_EQ(block.words(), c.out);
    EXPECT_EQ(block.flags(~kActions), c.flags);
  }
}

}  // namespace
