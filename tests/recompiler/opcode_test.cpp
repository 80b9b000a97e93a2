/*
 * Tests the helpers that look at one instruction word or record: decoding raw guest words into the
 * form the recompiler uses, register read and write masks, classing jumps, block ends and memory
 * accesses, spotting words with no effect, locating delay slots in a list, and packing fields into
 * record flags. The last test covers how opcode lists count toward intermediate memory. Most tests
 * are tables of named cases run in a loop under SCOPED_TRACE, so a failure names its case. Mask
 * expectations use one bit per general register, with bits 32 and 33 for LO and HI.
 */
#include "recompiler/opcode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "recompiler/mrec.h"
#include "tests/recompiler/mips_words.h"

namespace {

using namespace mips;
using mrec::opcode;

// Builds a 64-bit mask bit for register r; values 32 and 33 lie past the 32 general registers,
// which is why the mask is 64 bits wide.
constexpr std::uint64_t bit(int r) { return std::uint64_t{1} << r; }
constexpr std::uint64_t kLo = bit(32);
constexpr std::uint64_t kHi = bit(33);

// Guest words read as the console runs them: the fields an instruction
// ignores cleared, REGIMM's rt narrowed to the branch it selects, and every
// word the R3000A does not define, the optimizer's meta opcodes included,
// one reserved word.
TEST(Opcode, DecodesGuestWordsAsTheConsoleRunsThem) {
  // raw is a word as stored in guest memory, and decoded is what decode_guest_word must turn it
  // into.
  struct Case {
    const char* name;
    std::uint32_t raw;
    std::uint32_t decoded;
  };
  // Fields an instruction ignores are cleared, so r(0x00, 14, 12, 13, 4) loses its rs field of 12
  // and becomes sll(14, 13, 4). REGIMM rt values 0x02 and 0x12 both become bltz. Syscall and break
  // codes, geometry command bits, lwc0 and swc3 pass through unchanged, and the undefined
  // primaries and SPECIAL functions listed become kReservedWord.
  const Case cases[] = {
      {"divu naming sp twice", 0x02CAEF5B, divu(22, 10)},
      {"div", r(0x1A, 3, 12, 11, 7), div_(12, 11)},
      {"mult", r(0x18, 5, 12, 13, 9), mult(12, 13)},
      {"multu", r(0x19, 5, 12, 13, 9), multu(12, 13)},
      {"mfhi", r(0x10, 14, 12, 13, 3), mfhi(14)},
      {"mflo", r(0x12, 14, 12, 13, 3), mflo(14)},
      {"mthi", r(0x11, 14, 12, 13, 3), mthi(12)},
      {"mtlo", r(0x13, 14, 12, 13, 3), mtlo(12)},
      {"sll with rs", r(0x00, 14, 12, 13, 4), sll(14, 13, 4)},
      {"sra with rs", r(0x03, 14, 12, 13, 4), sra(14, 13, 4)},
      {"srlv with shamt", r(0x06, 14, 11, 12, 9), srlv(14, 12, 11)},
      {"addu with shamt", r(0x21, 14, 12, 13, 5), addu(14, 12, 13)},
      {"sltu with shamt", r(0x2B, 14, 12, 13, 5), sltu(14, 12, 13)},
      {"jr", r(0x08, 14, 31, 13, 3), jr(31)},
      {"jalr", r(0x09, 16, 31, 13, 3), jalr(16, 31)},
      {"syscall keeps its code", 0x0123450C, 0x0123450C},
      {"break keeps its code", brk(0x7), brk(0x7)},
      {"lui with rs", i(0x0F, 14, 12, 0x1234), lui(14, 0x1234)},
      {"blez with rt", i(0x06, 13, 12, 2), blez(12, 2)},
      {"bgtz with rt", i(0x07, 13, 12, 2), bgtz(12, 2)},
      {"regimm rt 0x02 is bltz", regimm(0x02, 12, 3), bltz(12, 3)},
      {"regimm rt 0x0F is bgez", regimm(0x0F, 12, 3), bgez(12, 3)},
      {"regimm rt 0x12 is bltz", regimm(0x12, 12, 3), bltz(12, 3)},
      {"regimm rt 0x13 is bgez", regimm(0x13, 12, 3), bgez(12, 3)},
      {"regimm rt 0x11 is bgezal", regimm(0x11, 12, 3), bgezal(12, 3)},
      {"regimm rt 0x10 is bltzal", regimm(0x10, 12, 3), bltzal(12, 3)},
      {"mfc0 with low bits", cop(0x10, 0, 14, 12, 0x7FF), mfc0(14, 12)},
      {"mtc2 with low bits", cop(0x12, 4, 12, 9, 0x3F), mtc2(12, 9)},
      {"a geometry command keeps them", cop2(0x180001), cop2(0x180001)},
      {"rfe", rfe(), rfe()},
      {"lw", lw(3, 4, 8), lw(3, 4, 8)},
      {"opcode 0x19", 0x65AC0010, mrec::kReservedWord},
      {"opcode 0x1B", 0x6D8C0004, mrec::kReservedWord},
      {"opcode 0x1C", 0x718C0004, mrec::kReservedWord},
      {"opcode 0x3C", 0xF1806003, mrec::kReservedWord},
      {"opcode 0x2F", 0xBC000000, mrec::kReservedWord},
      {"special 0x01", r(0x01, 1, 2, 3), mrec::kReservedWord},
      {"special 0x2C", r(0x2C, 1, 2, 3), mrec::kReservedWord},
      {"lwc0 stays", 0xC0000000, 0xC0000000},
      {"swc3 stays", 0xEC000000, 0xEC000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mrec::decode_guest_word(c.raw), c.decoded);
  }
}

// read and write are the masks the two functions must return. sll by 0 into another register reads
// and writes nothing, yet srl by 0 does both. beq of one register reads nothing while bne of one
// register reads it, and stores and lwl/lwr read their rt. lwc2 and swc2 read only the base, and
// div with rd and shamt fields set writes those two registers.
TEST(Opcode, ReadAndWriteMasks) {
  struct Case {
    const char* name;
    std::uint32_t word;
    std::uint64_t read;
    std::uint64_t write;
  };
  const Case cases[] = {
      {"nop", kNop, 0, 0},
      {"sll by 0 to another register is neither", sll(3, 1, 0), 0, 0},
      {"sll", sll(3, 1, 4), bit(1), bit(3)},
      {"srl by 0", srl(3, 1, 0), bit(1), bit(3)},
      {"sra", sra(3, 1, 2), bit(1), bit(3)},
      {"sllv", sllv(3, 1, 2), bit(1) | bit(2), bit(3)},
      {"jr", jr(5), bit(5), 0},
      {"jalr", jalr(31, 5), bit(5), bit(31)},
      {"syscall", syscall(), 0, 0},
      {"break", brk(), 0, 0},
      {"mthi", mthi(4), bit(4), kHi},
      {"mtlo", mtlo(4), bit(4), kLo},
      {"mfhi", mfhi(3), kHi, bit(3)},
      {"mflo", mflo(3), kLo, bit(3)},
      {"mult", mult(1, 2), bit(1) | bit(2), kLo | kHi},
      {"div into named registers", r(0x1A, 5, 1, 2, 6), bit(1) | bit(2), bit(5) | bit(6)},
      {"addu", addu(3, 1, 2), bit(1) | bit(2), bit(3)},
      {"beq", beq(1, 2, 4), bit(1) | bit(2), 0},
      {"beq of one register reads nothing", beq(1, 1, 4), 0, 0},
      {"bne", bne(1, 1, 4), bit(1), 0},
      {"blez", blez(4, 2), bit(4), 0},
      {"bltz", bltz(4, 2), bit(4), 0},
      {"bltzal", bltzal(4, 2), bit(4), bit(31)},
      {"bgezal", bgezal(4, 2), bit(4), bit(31)},
      {"j", j(0x80010000), 0, 0},
      {"jal", jal(0x80010000), 0, bit(31)},
      {"addiu", addiu(3, 1, 5), bit(1), bit(3)},
      {"lui", lui(3, 5), 0, bit(3)},
      {"lw", lw(3, 1, 0), bit(1), bit(3)},
      {"lwl", lwl(3, 1, 0), bit(1) | bit(3), bit(3)},
      {"lwr", lwr(3, 1, 0), bit(1) | bit(3), bit(3)},
      {"sw", sw(3, 1, 0), bit(1) | bit(3), 0},
      {"swl", swl(3, 1, 0), bit(1) | bit(3), 0},
      {"lwc2", lwc2(3, 1, 0), bit(1), 0},
      {"swc2", swc2(3, 1, 0), bit(1), 0},
      {"lwu", lwu(3, 1, 0), bit(1) | bit(3), bit(3)},
      {"swu", swu(3, 1, 0), bit(1) | bit(3), 0},
      {"mult2", mult2(1, 4), bit(1), kLo | kHi},
      {"meta mov", meta(0, 3, 1), bit(1), bit(3)},
      {"mfc0", mfc0(3, 12), 0, bit(3)},
      {"cfc0", cop(0x10, 2, 3, 12), 0, bit(3)},
      {"mtc0", mtc0(3, 12), bit(3), 0},
      {"rfe", rfe(), 0, 0},
      {"mfc2", mfc2(3, 5), 0, bit(3)},
      {"ctc2", ctc2(3, 5), bit(3), 0},
      {"geometry command", cop2(0x0180001), 0, 0},
      {"opcode 0x3b", 0x3Bu << 26 | 5u << 21, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mrec::opcode_read_mask(c.word), c.read);
    EXPECT_EQ(mrec::opcode_write_mask(c.word), c.write);
  }
  // The single-register queries agree with the masks: addu(3, 1, 2) reads $2 but does not write
  // it.
  EXPECT_TRUE(mrec::opcode_reads_register(addu(3, 1, 2), 2));
  EXPECT_FALSE(mrec::opcode_writes_register(addu(3, 1, 2), 2));
}

// delaySlot, unconditional and endsAsSyscall are what has_delay_slot, is_unconditional_jump and
// is_syscall must return. beq of one register and blez, bgez or bgezal of $zero count as
// unconditional, but bltz and bgtz of $zero do not. is_syscall is also true for mtc0 to registers
// 12 and 13 and ctc0 to 12, but not for mtc0 to 14, break or mtc2.
TEST(Opcode, ClassifiesJumpsAndBlockEnds) {
  struct Case {
    const char* name;
    std::uint32_t word;
    bool delaySlot;
    bool unconditional;
    bool endsAsSyscall;
  };
  const Case cases[] = {
      {"j", j(0), true, true, false},
      {"jal", jal(0), true, true, false},
      {"jr", jr(31), true, true, false},
      {"jalr", jalr(31, 4), true, true, false},
      {"beq of one register", beq(3, 3, 1), true, true, false},
      {"beq", beq(3, 4, 1), true, false, false},
      {"bne", bne(3, 3, 1), true, false, false},
      {"blez of $zero", blez(0, 1), true, true, false},
      {"blez", blez(3, 1), true, false, false},
      {"bgtz", bgtz(0, 1), true, false, false},
      {"bgez of $zero", bgez(0, 1), true, true, false},
      {"bgezal of $zero", bgezal(0, 1), true, true, false},
      {"bltz of $zero", bltz(0, 1), true, false, false},
      {"bgez", bgez(3, 1), true, false, false},
      {"syscall", syscall(), false, false, true},
      {"break", brk(), false, false, false},
      {"mtc0 to status", mtc0(3, 12), false, false, true},
      {"mtc0 to cause", mtc0(3, 13), false, false, true},
      {"ctc0 to status", cop(0x10, 6, 3, 12), false, false, true},
      {"mtc0 to epc", mtc0(3, 14), false, false, false},
      {"mtc2 to 12", mtc2(3, 12), false, false, false},
      {"addu", addu(1, 2, 3), false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mrec::has_delay_slot(c.word), c.delaySlot);
    EXPECT_EQ(mrec::is_unconditional_jump(c.word), c.unconditional);
    EXPECT_EQ(mrec::is_syscall(c.word), c.endsAsSyscall);
  }
}

// bits is the access width in bits and is 32 for words that do not access memory. loadDelay is
// true for loads except lw to $zero and lwc2, and also for mfc0 to $zero and cfc2, which are not
// loads.
TEST(Opcode, ClassifiesMemoryAccesses) {
  struct Case {
    const char* name;
    std::uint32_t word;
    bool load;
    bool store;
    int bits;
    bool loadDelay;
  };
  const Case cases[] = {
      {"lb", lb(3, 1, 0), true, false, 8, true},
      {"lbu", lbu(3, 1, 0), true, false, 8, true},
      {"lh", lh(3, 1, 0), true, false, 16, true},
      {"lhu", lhu(3, 1, 0), true, false, 16, true},
      {"lw", lw(3, 1, 0), true, false, 32, true},
      {"lw to $zero", lw(0, 1, 0), true, false, 32, false},
      {"lwl", lwl(3, 1, 0), true, false, 32, true},
      {"lwr", lwr(3, 1, 0), true, false, 32, true},
      {"lwu", lwu(3, 1, 0), true, false, 32, true},
      {"lwc2", lwc2(3, 1, 0), true, false, 32, false},
      {"sb", sb(3, 1, 0), false, true, 8, false},
      {"sh", sh(3, 1, 0), false, true, 16, false},
      {"sw", sw(3, 1, 0), false, true, 32, false},
      {"swl", swl(3, 1, 0), false, true, 32, false},
      {"swr", swr(3, 1, 0), false, true, 32, false},
      {"swu", swu(3, 1, 0), false, true, 32, false},
      {"swc2", swc2(3, 1, 0), false, true, 32, false},
      {"addu", addu(3, 1, 0), false, false, 32, false},
      {"mfc0 to $zero", mfc0(0, 12), false, false, 32, true},
      {"cfc2", cfc2(3, 4), false, false, 32, true},
      {"mtc0", mtc0(3, 12), false, false, 32, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mrec::opcode_is_load(c.word), c.load);
    EXPECT_EQ(mrec::opcode_is_store(c.word), c.store);
    // opcode_is_io must equal load or store in every case, so it is not checked separately.
    EXPECT_EQ(mrec::opcode_is_io(c.word), c.load || c.store);
    EXPECT_EQ(mrec::opcode_get_io_size(c.word), c.bits);
    EXPECT_EQ(mrec::opcode_has_load_delay(c.word), c.loadDelay);
  }
  EXPECT_TRUE(mrec::opcode_is_mfc(mfc0(3, 12)));
  EXPECT_TRUE(mrec::opcode_is_mfc(cfc2(3, 12)));
  // A geometry command word with bit 25 cleared is expected not to count as a coprocessor move.
  EXPECT_FALSE(mrec::opcode_is_mfc(cop2(0x0180001) & ~(1u << 25)));
}

// nop is what is_nop must return. It holds for shifts by 0 in place, adds, ors and subtractions of
// $zero that leave the target unchanged, and writes to $zero with no other effect. A branch to the
// word after its slot or one that can never be taken also counts. Loads and mfc0 to $zero, subu
// from $zero and jalr linking $zero do not.
TEST(Opcode, RecognisesInstructionsWithoutEffect) {
  struct Case {
    const char* name;
    std::uint32_t word;
    bool nop;
  };
  const Case cases[] = {
      {"word 0", kNop, true},
      {"sll in place by 0", sll(3, 3, 0), true},
      {"sll to another register by 0", sll(3, 1, 0), false},
      {"srl in place by 0", srl(3, 3, 0), true},
      {"mfhi to $zero", mfhi(0), true},
      {"addu of $zero", addu(3, 0, 3), true},
      {"addu with $zero", addu(3, 3, 0), true},
      {"subu of $zero", subu(3, 3, 0), true},
      {"subu from $zero", subu(3, 0, 3), false},
      {"and with itself", and_(3, 3, 3), true},
      {"or with $zero", or_(3, 0, 3), true},
      {"or with itself", or_(3, 3, 3), true},
      {"or into another register", or_(4, 3, 3), false},
      {"bne of one register", bne(3, 3, 9), true},
      {"bne to the instruction after its slot", bne(3, 4, 1), true},
      {"bne", bne(3, 4, 2), false},
      {"bgtz of $zero", bgtz(0, 9), true},
      {"bgtz by 1", bgtz(4, 1), true},
      {"addiu of 0 in place", addiu(3, 3, 0), true},
      {"ori of 0 in place", ori(3, 3, 0), true},
      {"addiu to $zero", addiu(0, 3, 5), true},
      {"addiu", addiu(3, 3, 1), false},
      {"load to $zero still reads", lw(0, 1, 0), false},
      {"mfc0 to $zero", mfc0(0, 12), false},
      {"cfc0 to $zero", cop(0x10, 2, 0, 12), true},
      // A jump keeps jumping when the link it would write is lost.
      {"jalr linking $zero", jalr(0, 5), false},
  };
  // Here the case name is streamed into the failure message instead of using SCOPED_TRACE.
  for (const Case& c : cases) EXPECT_EQ(mrec::is_nop(c.word), c.nop) << c.name;
}

// Records 2 and 3 have their pcs swapped and both carry NO_DS, so bne's slot sits before it. Only
// record 1, which follows a branch without NO_DS, is a delay slot.
TEST(Opcode, FindsDelaySlotsAndEmulatedBranches) {
  const opcode list[] = {
      {beq(1, 2, 3), 0, 0x100},
      {addu(3, 3, 3), 0, 0x104},
      {addu(4, 4, 4), mrec::NO_DS, 0x10C},
      {bne(1, 2, 3), mrec::NO_DS, 0x108},
      {addu(5, 5, 5), 0, 0x110},
  };
  EXPECT_FALSE(mrec::is_delay_slot(list, 0));
  EXPECT_TRUE(mrec::is_delay_slot(list, 1));
  EXPECT_FALSE(mrec::is_delay_slot(list, 2));
  EXPECT_FALSE(mrec::is_delay_slot(list, 4));  // its branch ran its slot first

  // should_emulate is true only when EMULATE_BRANCH is set on a branch record.
  EXPECT_TRUE(mrec::should_emulate({beq(1, 2, 3), mrec::EMULATE_BRANCH, 0}));
  EXPECT_FALSE(mrec::should_emulate({beq(1, 2, 3), 0, 0}));
  // The same bit on a load means LOAD_DELAY.
  EXPECT_FALSE(mrec::should_emulate({lw(3, 1, 0), mrec::LOAD_DELAY, 0}));
}

// Setting the access class keeps NO_DS, NO_MASK and the three register action fields, and
// replacing it later with IO_HW keeps NO_MASK. The untouched RT field reads as REG_NONE.
TEST(Opcode, KeepsAccessClassAndRegisterActionsApart) {
  std::uint32_t flags = mrec::NO_DS | mrec::NO_MASK;
  flags = mrec::with_io_mode(flags, mrec::IO_SCRATCH);
  flags |= mrec::REG_DISCARD << mrec::RS_ACTION_SHIFT | mrec::REG_CLEAN << mrec::RD_ACTION_SHIFT;
  EXPECT_EQ(mrec::io_mode_of(flags), mrec::IO_SCRATCH);
  EXPECT_TRUE(mrec::op_flag_no_ds(flags));
  EXPECT_TRUE(mrec::op_flag_no_mask(flags));
  EXPECT_EQ(mrec::reg_action(flags, mrec::RS_ACTION_SHIFT), mrec::REG_DISCARD);
  EXPECT_EQ(mrec::reg_action(flags, mrec::RT_ACTION_SHIFT), mrec::REG_NONE);
  EXPECT_EQ(mrec::reg_action(flags, mrec::RD_ACTION_SHIFT), mrec::REG_CLEAN);
  flags = mrec::with_io_mode(flags, mrec::IO_HW);
  EXPECT_EQ(mrec::io_mode_of(flags), mrec::IO_HW);
  EXPECT_TRUE(mrec::op_flag_no_mask(flags));
}

// Allocating a list of 10 records must raise the kMrecMemIr count by 12 * 10 + 4 = 124 bytes, and
// freeing it must bring the count back to its earlier value.
TEST(Opcode, ListsAreCountedAsIntermediateMemory) {
  const std::uint32_t before = mrec_get_mem_usage(kMrecMemIr);
  opcode* list = mrec::mrec_alloc_opcode_list(nullptr, 10);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(mrec_get_mem_usage(kMrecMemIr), before + 12 * 10 + 4);
  // Writing the last record shows all 10 entries can be used.
  list[9] = {kNop, 0, 0};
  mrec::mrec_free_opcode_list(nullptr, list);
  EXPECT_EQ(mrec_get_mem_usage(kMrecMemIr), before);
}

}  // namespace
