/*
 * Tests the delay-slot pass at two levels: whether a branch's slot may run before it, and the pass
 * that moves such slots in a block. mrec_can_switch_delay_slot judges one branch word and one slot
 * word. mrec_switch_delay_slots applies that judgement across a test block, swapping each movable
 * pair, marking both with NO_DS and keeping every instruction's own pc. Flags preset on a branch
 * or slot can hold a pair in place. A last test runs a branch with its slot, taken and not taken,
 * and checks that the results and cycles match the console.
 */
#include "recompiler/delay_slots.h"

#include <gtest/gtest.h>

#include <vector>

#include "recompiler/opcode.h"
#include "recompiler/optimizer.h"
#include "tests/recompiler/guest_machine.h"
#include "tests/recompiler/mips_words.h"
#include "tests/recompiler/test_block.h"

namespace {

using namespace mips;
using recompiler_test::GuestMachine;
using recompiler_test::runPasses;

// Guest address each block is placed at; the expected pcs below are offsets from it.
constexpr std::uint32_t kCode = 0x80010000;

TEST(DelaySlots, TellsWhichSlotsMayRunFirst) {
  struct Case {
    const char* name;
    std::uint32_t branch;
    std::uint32_t slot;
    bool switchable;
  };
  // A slot may not go first when it writes a register the branch reads, since the branch would
  // then see the new value; a write to $zero changes nothing and so does not count. Links also pin
  // the slot: JAL and BLTZAL write $ra, and JALR writes its rd, so a slot that reads or writes
  // that register stays. SYSCALL and BREAK never move. An SLL by 0 still writes its rd.
  const Case cases[] = {
      {"beq and an unrelated add", beq(4, 5, 8), addiu(6, 6, 1), true},
      {"beq and a write of rs", beq(4, 5, 8), addiu(4, 4, 1), false},
      {"beq and a write of rt", beq(4, 5, 8), addiu(5, 5, 1), false},
      {"beq and a read of rs", beq(4, 5, 8), addu(6, 4, 5), true},
      {"bne against $zero and a write of $zero", bne(4, 0, 8), addiu(0, 6, 1), true},
      {"syscall", j(kCode), syscall(), false},
      {"break", beq(4, 5, 8), brk(), false},
      {"jr and a write of its register", jr(4), addiu(4, 4, 1), false},
      {"jr and a read of its register", jr(4), addu(5, 4, 4), true},
      {"jal and a read of $ra", jal(kCode), addu(5, 31, 4), false},
      {"jal and a write of $ra", jal(kCode), addiu(31, 0, 1), false},
      {"jal and anything else", jal(kCode), addiu(5, 5, 1), true},
      {"jalr and its link", jalr(9, 4), addu(5, 9, 0), false},
      {"jalr and a write of its target", jalr(31, 4), addiu(4, 0, 1), false},
      {"jalr and anything else", jalr(31, 4), addu(5, 4, 6), true},
      {"bltzal and $ra", bltzal(4, 8), addu(5, 31, 0), false},
      {"bltzal and its operand", bltzal(4, 8), addiu(4, 4, 1), false},
      {"bgez and its operand", bgez(4, 8), addiu(4, 4, 1), false},
      {"bgez of $zero and a write of $zero", bgez(0, 8), addiu(0, 4, 1), true},
      {"blez and its operand", blez(4, 8), lw(4, 5, 0), false},
      {"bgtz and another register", bgtz(4, 8), lw(5, 4, 0), true},
      {"j and anything", j(kCode), addiu(31, 0, 1), true},
      {"a copying sll writes its rd", beq(4, 5, 8), sll(4, 6, 0), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The trace names the failing case, since all cases share one assertion.
    EXPECT_EQ(mrec::mrec_can_switch_delay_slot(c.branch, c.slot), c.switchable);
  }
}

TEST(DelaySlots, MovesSlotsInFrontOfTheirBranch) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> in;
    std::vector<std::uint32_t> preset;  // flags before the pass
    std::vector<std::uint32_t> out;
    std::vector<std::uint32_t> flags;
    std::vector<std::uint32_t> pcs;  // as offsets from the block
  };
  constexpr std::uint32_t NO_DS = mrec::NO_DS, SYNC = mrec::SYNC;
  // Moved pairs get NO_DS on both words. The pcs show that each instruction keeps the address it
  // had, so in the first case the add sits at index 0 with offset 4. A SYNC flag stays with the
  // index, not the word.
  const Case cases[] = {
      {"beq and an unrelated add", {beq(4, 5, 8), addiu(6, 6, 1)}, {0, 0}, {addiu(6, 6, 1), beq(4, 5, 8)},
       {NO_DS, NO_DS}, {4, 0}},
      {"beq and a write of its operand", {beq(4, 5, 8), addiu(4, 4, 1)}, {0, 0}, {beq(4, 5, 8), addiu(4, 4, 1)},
       {0, 0}, {0, 4}},
      {"a nop stays", {jr(31), kNop}, {0, 0}, {jr(31), kNop}, {0, 0}, {0, 4}},
      {"a syscall stays", {jal(kCode), syscall()}, {0, 0}, {jal(kCode), syscall()}, {0, 0}, {0, 4}},
      {"a resume point moves with the branch's place", {addiu(2, 0, 1), jr(31), addiu(3, 0, 1)}, {0, SYNC, 0},
       {addiu(2, 0, 1), addiu(3, 0, 1), jr(31)}, {0, NO_DS | SYNC, NO_DS}, {0, 8, 4}},
      {"a slot that is a resume point stays", {jr(31), addiu(3, 0, 1)}, {0, SYNC}, {jr(31), addiu(3, 0, 1)},
       {0, SYNC}, {0, 4}},
      {"an interpreted branch stays", {jr(31), addiu(3, 0, 1)}, {mrec::EMULATE_BRANCH, 0}, {jr(31), addiu(3, 0, 1)},
       {mrec::EMULATE_BRANCH, 0}, {0, 4}},
      {"a delayed load stays", {jr(31), lw(2, 4, 0)}, {0, mrec::LOAD_DELAY}, {jr(31), lw(2, 4, 0)},
       {0, mrec::LOAD_DELAY}, {0, 4}},
      {"a load the target does not wait for moves", {jr(31), lw(2, 4, 0)}, {0, 0}, {lw(2, 4, 0), jr(31)},
       {NO_DS, NO_DS}, {4, 0}},
      {"a branch in a delay slot stays", {j(kCode), beq(4, 5, 8), addiu(6, 6, 1)}, {0, 0, 0},
       {j(kCode), beq(4, 5, 8), addiu(6, 6, 1)}, {0, 0, 0}, {0, 4, 8}},
      {"a word that is no instruction stays", {jr(31), 0x3Bu << 26}, {0, 0}, {jr(31), 0x3Bu << 26}, {0, 0}, {0, 4}},
      {"each branch once", {beq(4, 5, 8), addiu(6, 6, 1), bne(4, 5, 8), addiu(7, 7, 1)}, {0, 0, 0, 0},
       {addiu(6, 6, 1), beq(4, 5, 8), addiu(7, 7, 1), bne(4, 5, 8)}, {NO_DS, NO_DS, NO_DS, NO_DS}, {4, 0, 12, 8}},
  };
  GuestMachine m;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recompiler_test::TestBlock block(m.state(), kCode, c.in);
    // The pass reads these flags, so they must be set before it runs.
    for (unsigned i = 0; i < c.preset.size(); ++i) block[i].flags = c.preset[i];
    EXPECT_EQ(mrec::mrec_switch_delay_slots(m.state(), block.get()), 0);
    EXPECT_EQ(block.words(), c.out);
    EXPECT_EQ(block.flags(), c.flags);
    // Comparing pc per index checks that a moved slot keeps its own address for exceptions and
    // resume points.
    for (unsigned i = 0; i < c.pcs.size(); ++i) EXPECT_EQ(block[i].pc, kCode + c.pcs[i]) << i;
  }
}

// The interpreter still runs a switched pair as the console runs it.
TEST(DelaySlots, SwitchedBranchesRunAsBefore) {
  for (bool taken : {false, true}) {
    SCOPED_TRACE(taken ? "taken" : "not taken");
    GuestMachine m;
    // beq with offset 2 targets kCode+4+2*4 = kCode+0x0C, the BREAK, so a taken branch skips only
    // the addiu of r7.
    m.poke(kCode, {beq(4, 5, 2), addiu(6, 6, 1), addiu(7, 0, 1), brk(), j(kCode), kNop});
    m.regs().gpr[4] = 1;
    m.regs().gpr[5] = taken ? 1 : 2;
    // Both paths stop on the BREAK at kCode+0x0C; the slot's addiu of r6 runs either way.
    EXPECT_EQ(m.run(kCode), kCode + 0x0C);
    EXPECT_EQ(m.regs().gpr[6], 1u);
    EXPECT_EQ(m.regs().gpr[7], taken ? 0u : 1u);
    // At 2 cycles per instruction run, including the break: taken runs 3 instructions for 6
    // cycles, and not taken runs 4 for 8.
    EXPECT_EQ(mrec_current_cycle_count(m.state()), taken ? 6u : 8u);
  }
}

}  // namespace
