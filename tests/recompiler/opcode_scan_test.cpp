/*
 * Tests the scans that walk a list of decoded records around one index: finding the next reader of
 * a register, finding its previous writer, deciding whether it is dead, and checking whether a
 * short range touches it. It also tests how nullifying a branch and recomputing resume points
 * rewrite record flags. Each table case builds a TestBlock of guest words at kCode on one shared
 * GuestMachine and may overwrite the first records' flags. It then compares the scan's int result
 * with the expected one, which is an index, -1 for none, or 1/0 for a yes/no answer.
 */
#include "recompiler/opcode_scan.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/recompiler/guest_machine.h"
#include "tests/recompiler/mips_words.h"
#include "tests/recompiler/test_block.h"

namespace {

using namespace mips;
using recompiler_test::GuestMachine;
using recompiler_test::TestBlock;

// Guest address every block is built at; ResetsResumePoints also jumps back to it.
constexpr std::uint32_t kCode = 0x80010000;
constexpr std::uint32_t SYNC = mrec::SYNC;

// index is where the scan starts, reg the register it looks for and expected the scan's result.
// flags, if given, sets the flags of the first flags.size() records by position, and later records
// keep what TestBlock gave them.
struct Case {
  const char* name;
  std::vector<std::uint32_t> words;
  unsigned index;
  int reg;
  int expected;
  std::vector<std::uint32_t> flags = {};
};

// Search must be callable as search(list, count, index, reg) and return something comparable with
// an int, so yes/no scans are wrapped to return 1 or 0.
template <typename Search>
void expectSearch(const std::vector<Case>& cases, Search search) {
  GuestMachine m;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestBlock block(m.state(), kCode, c.words);
    // Flags are set after the block is built and before the scan, so a case can mark resume
    // points, moved slots or load delays on any record.
    for (unsigned i = 0; i < c.flags.size(); ++i) block[i].flags = c.flags[i];
    EXPECT_EQ(search(&block[0], block.size(), c.index, c.reg), c.expected);
  }
}

// index is the record after the writer, so "past others" scans from 1: addu(3, 4, 0) does not read
// $2 and sw(2, 4, 0) does, giving 2. A rewrite, a break, a resume point at the start or on the
// way, a branch flagged NO_DS, or going past the one delay slot all end the scan with -1.
TEST(OpcodeScan, FindsTheNextReader) {
  expectSearch(
      {
          {"the next instruction", {addu(2, 4, 5), addu(3, 2, 0)}, 1, 2, 1},
          {"past others", {addu(2, 4, 5), addu(3, 4, 0), sw(2, 4, 0)}, 1, 2, 2},
          {"written first", {addu(2, 4, 5), addiu(2, 0, 1), addu(3, 2, 0)}, 1, 2, -1},
          {"a copying sll reads", {addu(2, 4, 5), sll(3, 2, 0)}, 1, 2, 1},
          {"into a delay slot", {addu(2, 4, 5), jr(31), addu(3, 2, 0)}, 1, 2, 2},
          {"not past a delay slot", {addu(2, 4, 5), jr(31), kNop, addu(3, 2, 0)}, 1, 2, -1},
          {"not from a resume point", {addu(2, 4, 5), addu(3, 2, 0)}, 1, 2, -1, {0, SYNC}},
          {"not into a resume point", {addu(2, 4, 5), kNop, addu(3, 2, 0)}, 1, 2, -1, {0, 0, SYNC}},
          {"not past a break", {addu(2, 4, 5), brk(), addu(3, 2, 0)}, 1, 2, -1},
          {"not past a branch whose slot moved", {kNop, jr(31), addu(3, 2, 0)}, 0, 2, -1,
           {mrec::NO_DS, mrec::NO_DS, 0}},
          {"none to the end", {addu(2, 4, 5), kNop}, 1, 2, -1},
      },
      mrec::find_next_reader);
}

// Here index is the reader and the scan goes backwards. "past others" finds lbu at 0 from 2, but
// any reader of $2 on the way, a branch, a break, a writer sitting in a delay slot, or a resume
// point at or before the reader gives -1.
TEST(OpcodeScan, FindsThePreviousWriter) {
  expectSearch(
      {
          {"just before", {lbu(2, 4, 0), sll(3, 2, 24)}, 1, 2, 0},
          {"past others", {lbu(2, 4, 0), addu(5, 6, 7), sll(3, 2, 24)}, 2, 2, 0},
          {"a reader first", {lbu(2, 4, 0), addu(5, 2, 7), sll(3, 2, 24)}, 2, 2, -1},
          {"a branch first", {lbu(2, 4, 0), bne(5, 6, 4), kNop, sll(3, 2, 24)}, 3, 2, -1},
          {"a break first", {lbu(2, 4, 0), brk(), sll(3, 2, 24)}, 2, 2, -1},
          {"in a delay slot", {jr(31), lbu(2, 4, 0), sll(3, 2, 24)}, 2, 2, -1},
          {"from a resume point", {lbu(2, 4, 0), sll(3, 2, 24)}, 1, 2, -1, {0, SYNC}},
          {"past a resume point", {lbu(2, 4, 0), kNop, sll(3, 2, 24)}, 2, 2, -1, {0, SYNC, 0}},
          {"none", {kNop, sll(3, 2, 24)}, 1, 2, -1},
      },
      mrec::find_prev_writer);
}

// Dead means a later record overwrites reg before anything reads it. An instruction that reads and
// writes it, the end of the list, a syscall or a break, a slot that does not write it, or a slot
// load flagged LOAD_DELAY all count as live. Starting in a delay slot or at a resume point also
// gives false.
TEST(OpcodeScan, TellsDeadRegisters) {
  expectSearch(
      {
          {"written next", {addu(3, 2, 0), addiu(2, 0, 1)}, 0, 2, true},
          {"read next", {addu(3, 2, 0), addu(4, 2, 0)}, 0, 2, false},
          {"read and written next", {addu(3, 2, 0), addiu(2, 2, 1)}, 0, 2, false},
          {"live at the end", {addu(3, 2, 0), kNop}, 0, 2, false},
          {"written in a delay slot", {addu(3, 2, 0), jr(31), addiu(2, 0, 1)}, 0, 2, true},
          {"a delay slot that does not write it", {addu(3, 2, 0), jr(31), kNop, addiu(2, 0, 1)}, 0, 2, false},
          {"a delayed load in the slot", {addu(3, 2, 0), jr(31), lw(2, 4, 0)}, 0, 2, false,
           {0, 0, mrec::LOAD_DELAY}},
          {"the branch itself, its slot writing it", {bgez(2, 4), addiu(2, 0, 1)}, 0, 2, true},
          {"the branch itself, its slot not writing it", {bgez(2, 4), kNop, addiu(2, 0, 1)}, 0, 2, false},
          {"a syscall first", {addu(3, 2, 0), syscall(), addiu(2, 0, 1)}, 0, 2, false},
          {"a break first", {addu(3, 2, 0), brk(), addiu(2, 0, 1)}, 0, 2, false},
          {"from a delay slot", {jr(31), addu(3, 2, 0), addiu(2, 0, 1)}, 1, 2, false},
          {"from a resume point", {addu(3, 2, 0), addiu(2, 0, 1)}, 0, 2, false, {SYNC, 0}},
      },
      [](const mrec::opcode* list, unsigned count, unsigned index, int reg) {
        // Turns the bool into 1 or 0 so expectSearch can compare it with the int expected field.
        return mrec::reg_is_dead(list, count, index, reg) ? 1 : 0;
      });
}

// Reading or writing reg counts, but an instruction with no effect, such as addu(2, 2, 0), does
// not.
TEST(OpcodeScan, TellsRegistersUsedInARange) {
  expectSearch(
      {
          {"read", {addu(3, 2, 0), kNop}, 0, 2, true},
          {"written", {addiu(2, 0, 1), kNop}, 0, 2, true},
          {"only by an instruction without effect", {addu(2, 2, 0), kNop}, 0, 2, false},
          {"outside the range", {kNop, kNop, addu(3, 2, 0)}, 0, 2, false},
      },
      [](const mrec::opcode* list, unsigned, unsigned first, int reg) {
        // The count argument is unused and the range ends at first + 2, exclusive, so in "outside
        // the range" the reader at record 2 is not counted.
        return mrec::reg_is_read_or_written(list, first, first + 2, reg) ? 1 : 0;
      });
}

// Record 4's bne(4, 4, 1) is nullified first and keeps SYNC while losing EMULATE_BRANCH.
// Nullifying record 0, whose local target is 0 + 1 + 2 = 3, then clears every flag, including
// record 4's remaining SYNC and its own slot's LOAD_DELAY.
TEST(OpcodeScan, NullifiedBranchesKeepResumePoints) {
  GuestMachine m;
  TestBlock block(m.state(), kCode, {bne(4, 5, 2), lw(2, 6, 0), kNop, kNop, bne(4, 4, 1), kNop});
  block[0].flags = mrec::LOCAL_BRANCH;
  block[1].flags = mrec::LOAD_DELAY;
  block[3].flags = SYNC;
  block[4].flags = SYNC | mrec::EMULATE_BRANCH;
  mrec::nullify_branch(block.get(), 4);
  EXPECT_EQ(block[4].word, kNop);
  EXPECT_EQ(block[4].flags, SYNC);
  mrec::nullify_branch(block.get(), 0);
  EXPECT_EQ(block.words(), (std::vector<std::uint32_t>{kNop, lw(2, 6, 0), kNop, kNop, kNop, kNop}));
  // The local branch's target is no resume point any more; the delay slot
  // is an ordinary load.
  EXPECT_EQ(block.flags(), (std::vector<std::uint32_t>{0, 0, 0, 0, 0, 0}));
}

TEST(OpcodeScan, ANullifiedBranchLeftToTheInterpreterTakesItsResumePointAlong) {
  // The branch had a jump in its delay slot; without it the jump is an
  // ordinary one whose own delay slot is no resume point.
  GuestMachine m;
  // bltz(4, 3) targets 0 + 1 + 3 = 4, which is one past the last of the four records.
  TestBlock block(m.state(), kCode, {bltz(4, 3), jr(31), kNop, kNop});
  block[0].flags = mrec::EMULATE_BRANCH;
  block[2].flags = SYNC;
  mrec::nullify_branch(block.get(), 0);
  EXPECT_EQ(block.flags(), (std::vector<std::uint32_t>{0, 0, 0, 0}));
}

// Stale marks are recomputed: record 2's SYNC is expected gone, while 4, 7 and 8 are marked.
// Record 4 is the target 0 + 1 + 3 of the local bne at 0.
TEST(OpcodeScan, ResetsResumePoints) {
  GuestMachine m;
  TestBlock block(m.state(), kCode,
                  {bne(4, 5, 3), kNop, kNop, kNop, kNop, j(kCode), beq(4, 5, 1), kNop, kNop, beq(4, 5, -1)});
  block[0].flags = mrec::LOCAL_BRANCH;
  block[2].flags = SYNC;
  block[5].flags = mrec::EMULATE_BRANCH;
  block[8].flags = mrec::NO_DS;
  block[9].flags = mrec::LOCAL_BRANCH | mrec::NO_DS;
  mrec::mrec_reset_syncs(block.get());
  // The expected vector holds only SYNC or 0 for each record, although the records also carry
  // other flags.
  EXPECT_EQ(block.flags(SYNC), (std::vector<std::uint32_t>{0, 0, 0, 0, SYNC, 0, 0, SYNC, SYNC, 0}));
}

}  // namespace
