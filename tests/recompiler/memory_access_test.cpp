/*
 * Tests how mrec_rw and the callbacks of compiled code carry out guest loads and stores. It checks
 * which I/O class an access is tagged with and when that forces recompilation, and whether an
 * access reaches the RAM table, the I/O callbacks or backing memory. It also checks faults at
 * unmapped addresses and slot ends, and invalidation on stores. The same file covers the
 * coprocessor move helpers against the geometry and system-control register rules, and
 * mrec_memset. GuestMachine's recorded ramAccesses, ioAccesses and cop2Transfers show what the
 * recompiler passed on.
 */
#include "recompiler/memory_access.h"

#include <gtest/gtest.h>

#include <vector>

#include "recompiler/block_cache.h"
#include "recompiler/mrec.h"
#include "recompiler/opcode.h"
#include "recompiler/state.h"
#include "tests/recompiler/guest_machine.h"
#include "tests/recompiler/mips_words.h"

namespace {

using namespace mips;
using recompiler_test::GuestMachine;
using recompiler_test::MemoryAccess;

constexpr std::uint32_t kCode = 0x80010000;
// I/O register address; a default machine sends accesses here to its I/O callbacks, which record
// them in ioAccesses.
constexpr std::uint32_t kIo = 0x1F801000;

// Each case clears the opcode's class and plants a lookup entry. After one access the class is set
// from the address actually used, the block is marked for recompilation, and its lookup entry is
// emptied. A base of 0 in register 4 counts as hardware, but $zero as the base makes 0x10 a plain
// RAM address. With RAM callbacks, RAM counts as hardware too.
TEST(MemoryAccess, TagsAccessesWithTheClassTheyTurnOutToHave) {
  struct Case {
    const char* name;
    bool ramCallbacks;
    std::uint32_t word;
    std::uint32_t base;
    std::uint32_t mode;
  };
  const Case cases[] = {
      {"ram without a table", false, lw(3, 4, 0x10), 0x80020000, mrec::IO_DIRECT},
      {"a null pointer reaches hardware", false, lw(3, 4, 0x10), 0, mrec::IO_HW},
      {"an absolute address through $zero is not one", false, lw(3, 0, 0x10), 0, mrec::IO_DIRECT},
      {"ram with a table", true, lw(3, 4, 0x10), 0x80020000, mrec::IO_HW},
      {"i/o registers", false, sw(3, 4, 0), kIo, mrec::IO_HW},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GuestMachine m({.ramCallbacks = c.ramCallbacks});
    m.poke(kCode, {c.word, jr(31), kNop});
    mrec_block* block = mrec_get_block(m.state(), kCode);
    block->opcodes[0].flags = 0;  // as if the optimizer had not classed it
    mrec_lut_set(m.state(), mrec_lut_offset(kCode), reinterpret_cast<void*>(0x1234));
    mrec_rw(m.state(), c.word, c.base, 0, &block->opcodes[0].flags, block, 0);
    EXPECT_EQ(mrec::io_mode_of(block->opcodes[0].flags), c.mode);
    EXPECT_TRUE(block->flags & BLOCK_RECOMPILE);
    EXPECT_EQ(mrec_lut_get(m.state(), mrec_lut_offset(kCode)), nullptr);  // compiled again at its next dispatch
  }
}

// A class that is already set is kept even when the address would give another, and nothing is
// marked for recompilation.
TEST(MemoryAccess, TaggedAccessesKeepTheirClass) {
  GuestMachine m;
  m.poke(kCode, {lw(3, 4, 0), jr(31), kNop});
  mrec_block* block = mrec_get_block(m.state(), kCode);
  std::uint32_t& flags = block->opcodes[0].flags;
  flags = mrec::with_io_mode(flags, mrec::IO_RAM);
  mrec_rw(m.state(), lw(3, 4, 0), 0x80020000, 0, &flags, block, 0);
  EXPECT_EQ(mrec::io_mode_of(flags), mrec::IO_RAM);
  EXPECT_FALSE(block->flags & BLOCK_RECOMPILE);

  // A block that is never compiled is not marked for compilation.
  flags = mrec::with_io_mode(flags, mrec::IO_UNKNOWN);
  // With BLOCK_NO_COMPILE the unknown class is still filled in as IO_DIRECT, but no recompile mark
  // is set.
  block->flags |= BLOCK_NO_COMPILE;
  mrec_rw(m.state(), lw(3, 4, 0), 0x80020000, 0, &flags, block, 0);
  EXPECT_EQ(mrec::io_mode_of(flags), mrec::IO_DIRECT);
  EXPECT_FALSE(block->flags & BLOCK_RECOMPILE);
}

TEST(MemoryAccess, ChoosesTheSlotsTableOrTheDefaultOperations) {
  GuestMachine m;
  std::uint32_t flags = mrec::with_io_mode(0, mrec::IO_DIRECT_HW);
  // An IO_DIRECT_HW store writes the slot's backing memory without calling the I/O callback. An
  // untagged load of the same word goes through the callback and sees the stored 0x55.
  mrec_rw(m.state(), sw(3, 4, 4), kIo, 0x55, &flags, nullptr, 0);
  EXPECT_TRUE(m.ioAccesses.empty());  // written straight into the backing memory
  EXPECT_EQ(mrec_rw(m.state(), lw(3, 4, 4), kIo, 0, nullptr, nullptr, 0), 0x55u);
  const std::vector<MemoryAccess> expected = {{'l', 32, kIo + 4, 0x55}};
  EXPECT_EQ(m.ioAccesses, expected);

  // Slot 3 of a map without a table counts as hardware.
  static std::uint8_t reserved[16];
  // Slot 3, given memory but no operations table, is still classed as hardware.
  m.map()[3] = {0x1F000000, sizeof(reserved), reserved, nullptr, nullptr};
  flags = 0;
  mrec_rw(m.state(), lw(3, 0, 0), 0x1F000000, 0, &flags, nullptr, 0);
  EXPECT_EQ(mrec::io_mode_of(flags), mrec::IO_HW);
}

// The little-endian word 0x44332211 gives 0x44 for LB at +3 and 0x4433 for LH at +2, read through
// the kseg1 alias. The table always receives kunseg addresses. LWL at +1 reads the whole aligned
// word and merges its low two bytes into the top of 0xAABBCCDD, giving 0x2211CCDD.
TEST(MemoryAccess, PassesEveryWidthToTheTable) {
  GuestMachine m({.ramCallbacks = true});
  m.poke(0x80020000, {0x44332211});
  mrec_state* s = m.state();
  EXPECT_EQ(mrec_rw(s, lb(3, 4, 3), 0x80020000, 0, nullptr, nullptr, 0), 0x44u);
  EXPECT_EQ(mrec_rw(s, lh(3, 4, 2), 0xA0020000, 0, nullptr, nullptr, 0), 0x4433u);
  EXPECT_EQ(mrec_rw(s, lwl(3, 4, 1), 0x00020000, 0xAABBCCDD, nullptr, nullptr, 0), 0x2211CCDDu);
  // SWR at +2 first reads the word, puts DD and CC into bytes 2 and 3, then stores 0xCCDD2211.
  // That is why the table sees a load followed by a store.
  mrec_rw(s, swr(3, 4, 2), 0x80020000, 0xAABBCCDD, nullptr, nullptr, 0);
  // The table receives 0x1FF as given, but memory keeps only the low byte, so the word ends as
  // 0xCCDD22FF.
  mrec_rw(s, sb(3, 4, 0), 0x80020000, 0x1FF, nullptr, nullptr, 0);
  const std::vector<MemoryAccess> expected = {
      {'l', 8, 0x20003, 0x44},           {'l', 16, 0x20002, 0x4433},
      {'l', 32, 0x20000, 0x44332211},    {'l', 32, 0x20000, 0x44332211},
      {'s', 32, 0x20000, 0xCCDD2211},    {'s', 8, 0x20000, 0x1FF},
  };
  EXPECT_EQ(m.ramAccesses, expected);
  EXPECT_EQ(m.peek(0x80020000), 0xCCDD22FFu);
}

TEST(MemoryAccess, UnmappedAccessesFault) {
  GuestMachine m;
  m.poke(kCode, {jr(31), kNop});
  mrec_block* block = mrec_get_block(m.state(), kCode);
  testing::internal::CaptureStderr();
  // 0x9F000010 reduces to 0x1F000010, which no slot covers. The load returns 0, both the address
  // and the running block's PC are reported, and the memory-fault exit flag is raised.
  EXPECT_EQ(mrec_rw(m.state(), lw(3, 4, 0), 0x9F000010, 7, nullptr, block, 0), 0u);
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_NE(errors.find("ERROR: invalid load or store in compiled code at PC 0x1f000010\n"), std::string::npos);
  EXPECT_NE(errors.find("ERROR: Was executing block PC 0x80010000\n"), std::string::npos);
  EXPECT_EQ(m.exitFlags(), kMrecExitMemoryFault);

  // A geometry register loaded from nowhere gets 0, as a general one does.
  m.regs().cp2d[30] = 0x12345678;
  testing::internal::CaptureStderr();
  EXPECT_EQ(mrec_rw(m.state(), lwc2(30, 4, 0), 0x9F000010, 0, nullptr, block, 0), 0u);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(m.regs().cp2d[30], 0u);
  EXPECT_EQ(m.regs().cp2d[31], 32u) << "its leading-zero count follows";
}

// An unaligned word is what the LWR and LWL (SWR and SWL) it was made of
// give, also where it runs off its slot: into the next slot, or from no
// slot into one.
TEST(MemoryAccess, UnalignedWordsPastASlotEndAreTheirTwoHalves) {
  GuestMachine m;
  mrec_state* s = m.state();
  m.poke(0x801FFFFC, {0x44332211});
  m.poke(0x80000000, {0x88776655});
  // The four bytes start at 0x1FFFFE. 0x33 and 0x44 end RAM, and 0x55 and 0x66 come from 0x200000,
  // a mirror of address 0. That gives 0x66554433 with no fault.
  EXPECT_EQ(mrec_rw(s, lwu(2, 4, 0), 0x001FFFFE, 0, nullptr, nullptr, 0), 0x66554433u);
  EXPECT_EQ(m.exitFlags(), 0u);

  // AA, BB and CC land at 0x1FFFFD to 0x1FFFFF, and DD lands at the mirror of address 0, giving
  // the two words checked next.
  mrec_rw(s, swu(2, 4, 0), 0x001FFFFD, 0xDDCCBBAA, nullptr, nullptr, 0);
  EXPECT_EQ(m.peek(0x801FFFFC), 0xCCBBAA11u);
  EXPECT_EQ(m.peek(0x80000000), 0x887766DDu);

  // The first half outside every slot faults and leaves 0; the second is
  // still read.
  m.poke(0x1F800000, {0x0000BBAA});
  // The bytes at 0x1F7FFFFE and 0x1F7FFFFF are unmapped and read as 0, while 0xAA and 0xBB from
  // 0x1F800000 fill the top half.
  EXPECT_EQ(mrec_rw(s, lwu(2, 4, 0), 0x1F7FFFFE, 0, nullptr, nullptr, 0), 0xBBAA0000u);
  EXPECT_EQ(m.exitFlags(), kMrecExitMemoryFault);
}

TEST(MemoryAccess, AccessesPastASlotEndFault) {
  GuestMachine m;
  mrec_state* s = m.state();
  m.poke(0x1F8003FC, {0x12345678});
  // The slot holding 0x1F8003FC ends at 0x1F800400, so a word at 0x1F8003FE crosses it: 0 comes
  // back and the fault flag is set. The halfword store at 0x1F8003FF crosses too and leaves memory
  // unchanged.
  EXPECT_EQ(mrec_rw(s, lw(2, 4, 0), 0x1F8003FE, 0, nullptr, nullptr, 0), 0u);
  EXPECT_EQ(m.exitFlags(), kMrecExitMemoryFault);
  mrec_rw(s, sh(2, 4, 0), 0x1F8003FF, 0xFFFF, nullptr, nullptr, 0);
  EXPECT_EQ(m.peek(0x1F8003FC), 0x12345678u);
  // LWL and LWR stay inside their aligned word.
  EXPECT_EQ(mrec_rw(s, lwl(2, 4, 0), 0x1F8003FF, 0, nullptr, nullptr, 0), 0x12345678u);
}

TEST(MemoryAccess, DefaultStoresInvalidateUnlessTold) {
  GuestMachine m;
  mrec_state* s = m.state();
  // A word store invalidates one word, and the unaligned word at 0x80020001 spans two. So 2
  // invalidations cover 3 words, and with kMrecUnsafeStoresNeverInvalidate set the halfword store
  // adds none.
  mrec_rw(s, sw(3, 4, 0), 0x80020000, 1, nullptr, nullptr, 0);
  mrec_rw(s, swu(3, 4, 1), 0x80020000, 1, nullptr, nullptr, 0);
  EXPECT_EQ(m.stats().invalidations, 2u);
  EXPECT_EQ(m.stats().invalidated_words, 1u + 2u);
  mrec_set_unsafe_opt_flags(s, kMrecUnsafeStoresNeverInvalidate);
  mrec_rw(s, sh(3, 4, 0), 0x80020000, 1, nullptr, nullptr, 0);
  EXPECT_EQ(m.stats().invalidations, 2u);
}

TEST(MemoryAccess, CallbacksOfCompiledCodeDeliverLoads) {
  GuestMachine m;
  mrec_state* s = m.state();
  m.poke(0x80020000, {0x12345678});
  m.regs().gpr[4] = 0x80020000;
  // mrec_rw_cb decodes base and target registers from the instruction word and reads and writes
  // the register file itself.
  mrec_rw_cb(s, lw(3, 4, 0));
  EXPECT_EQ(m.regs().gpr[3], 0x12345678u);

  // With load_redirect at 0 the value goes to load_temp instead of r5, and load_redirect falls
  // back to 0xFF, so the following LBU writes its register again. LH at +2 of 0x12345678 gives
  // 0x1234, and LBU at +0 gives 0x78.
  s->load_redirect = 0;  // compiled code asks for the delayed form once
  mrec_rw_cb(s, lh(5, 4, 2));
  EXPECT_EQ(s->load_temp, 0x1234u);
  EXPECT_EQ(m.regs().gpr[5], 0u);
  EXPECT_EQ(s->load_redirect, 0xFF);
  mrec_rw_cb(s, lbu(5, 4, 0));
  EXPECT_EQ(m.regs().gpr[5], 0x78u);
}

TEST(MemoryAccess, GenericCallbackFindsTheRecordOfItsBlock) {
  GuestMachine m;
  mrec_state* s = m.state();
  m.poke(kCode, {lui(4, 0x8002), lw(3, 4, 0x10), jr(31), kNop});
  m.poke(0x80020010, {0xABCD});
  mrec_block* block = mrec_get_block(s, kCode);
  m.regs().gpr[4] = 0x80020010;
  block->opcodes[1].flags = mrec::MOVI;  // the base holds the whole address; no class yet
  s->current_pc = kCode;
  // The argument packs the block's lookup entry above bit 16 and the opcode index, 1, below. With
  // current_pc at the block's start the record is found, the load is done and the class becomes
  // IO_DIRECT.
  mrec_rw_generic_cb(s, mrec_get_lut_entry(block) << 16 | 1);
  EXPECT_EQ(m.regs().gpr[3], 0xABCDu);
  EXPECT_EQ(mrec::io_mode_of(block->opcodes[1].flags), mrec::IO_DIRECT);

  // A PC with no block in the lookup table is reported with its offset and raises the memory-fault
  // flag.
  s->current_pc = 0x80030000;
  testing::internal::CaptureStderr();
  mrec_rw_generic_cb(s, mrec_get_lut_entry(block) << 16 | 1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "ERROR: generic access: no block in the lookup table for PC 0x80030000 offset 0x1\n"),
            std::string::npos);
  EXPECT_EQ(m.exitFlags(), kMrecExitMemoryFault);
}

TEST(MemoryAccess, GeometryDataRegistersFollowTheirRules) {
  GuestMachine m({.transferNotice = true});
  mrec_state* s = m.state();
  std::uint32_t* d = m.regs().cp2d;

  // Three writes to data register 15 push the values through 12, 13 and 14, and register 15 reads
  // back the latest.
  for (std::uint32_t v : {1u, 2u, 3u}) mrec_mtc(s, mtc2(0, 15), 15, v);
  EXPECT_EQ(d[12], 1u);
  EXPECT_EQ(d[13], 2u);
  EXPECT_EQ(d[14], 3u);
  EXPECT_EQ(mrec_mfc2(s, 15), 3u);

  // Register 28 expands each of its three 5-bit fields by 0x80: 0x1F * 0x80 = 0xF80 in registers
  // 9, 10 and 11. Reading 28 gives back the value written.
  mrec_mtc(s, mtc2(0, 28), 28, 0x7FFF);
  EXPECT_EQ(d[9], 0xF80u);
  EXPECT_EQ(d[10], 0xF80u);
  EXPECT_EQ(d[11], 0xF80u);
  EXPECT_EQ(mrec_mfc2(s, 28), 0x7FFFu);
  d[9] = 0x1000;
  d[10] = 0xFFFF8000;
  d[11] = 0x0100;
  // Register 29 packs registers 9, 10 and 11 shifted right by 7 and clamped to 0..31. 0x1000 gives
  // 32, clamped to 31; the negative value gives 0; and 0x100 gives 2.
  EXPECT_EQ(mrec_mfc2(s, 29), 31u | 0u << 5 | 2u << 10);

  // Writing 30 sets 31 to the count of leading bits equal to the sign bit: 32 for 0 and for all
  // ones, 31 for 1, and 1 for 0x80000000. A direct write to 31 is ignored.
  const std::pair<std::uint32_t, std::uint32_t> leading[] = {{0, 32}, {0xFFFFFFFF, 32}, {1, 31}, {0x80000000, 1}};
  for (auto [value, count] : leading) {
    mrec_mtc(s, mtc2(0, 30), 30, value);
    EXPECT_EQ(d[31], count) << value;
  }
  mrec_mtc(s, mtc2(0, 31), 31, 5);
  EXPECT_EQ(d[31], 1u);

  // Registers 1 and 2 read as their low 16 bits sign-extended, and register 7 reads zero-extended.
  d[1] = 0x00018000;
  d[7] = 0xFFFF8000;
  d[2] = 0xFFFF8000;
  EXPECT_EQ(mrec_mfc2(s, 1), 0xFFFF8000u);
  EXPECT_EQ(mrec_mfc2(s, 7), 0x8000u);
  EXPECT_EQ(mrec_mfc2(s, 2), 0xFFFF8000u);
  // Three writes to 15, one to 28, four to 30 and one to 31 make 9.
  EXPECT_EQ(m.cop2Transfers.size(), 9u);  // every move to a register
}

TEST(MemoryAccess, GeometryControlRegistersFollowTheirRules) {
  GuestMachine m;
  mrec_state* s = m.state();
  std::uint32_t* c = m.regs().cp2c;
  // Control register 4 takes only the low 16 bits of a write and keeps its top half; it reads back
  // those bits sign-extended. Register 5 holds the full value.
  c[4] = 0xABCD0000;
  mrec_mtc(s, ctc2(0, 4), 4, 0x00012345);
  EXPECT_EQ(c[4], 0xABCD2345u);
  EXPECT_EQ(mrec_mfc(s, cfc2(0, 4)), 0x2345u);
  mrec_mtc(s, ctc2(0, 4), 4, 0xFFFF8000);
  EXPECT_EQ(mrec_mfc(s, cfc2(0, 4)), 0xFFFF8000u);
  // Register 31 clears bits 0 to 11 of a write, and bit 31 is set by some of the upper bits:
  // 0x1000 leaves it clear, 0x2000 sets it, and all ones give 0xFFFFF000.
  mrec_mtc(s, ctc2(0, 31), 31, 0x00001000);
  EXPECT_EQ(c[31], 0x00001000u);
  mrec_mtc(s, ctc2(0, 31), 31, 0x00002000);
  EXPECT_EQ(c[31], 0x80002000u);
  mrec_mtc(s, ctc2(0, 31), 31, 0xFFFFFFFF);
  EXPECT_EQ(c[31], 0xFFFFF000u);
  mrec_mtc(s, ctc2(0, 5), 5, 0xFFFF8000);
  EXPECT_EQ(mrec_mfc(s, cfc2(0, 5)), 0xFFFF8000u);
}

TEST(MemoryAccess, GeometryMovesNotifyTheHost) {
  GuestMachine m({.transferNotice = true});
  mrec_state* s = m.state();
  m.regs().gpr[3] = 0x1234;
  // The host is told of moves to and from coprocessor 2, and of SWC2's value staged in load_temp,
  // as pairs of instruction word and value. The MFC0 is not reported. A coprocessor 2 command goes
  // to cop2_operation.
  mrec_mtc_cb(s, mtc2(3, 0));
  mrec_mfc_cb(s, mfc2(4, 0));
  m.regs().cp0[12] = 0x55;
  mrec_mfc_cb(s, mfc0(5, 12));
  mrec_mfc_cb(s, swc2(0, 4, 0));
  EXPECT_EQ(m.regs().gpr[4], 0x1234u);
  EXPECT_EQ(m.regs().gpr[5], 0x55u);
  EXPECT_EQ(s->load_temp, 0x1234u);
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected = {
      {mtc2(3, 0), 0x1234}, {mfc2(4, 0), 0x1234}, {swc2(0, 4, 0), 0x1234}};
  EXPECT_EQ(m.cop2Transfers, expected);

  mrec_cp_cb(s, cop2(0x1E));
  EXPECT_EQ(m.cop2Operations, std::vector<std::uint32_t>{cop2(0x1E)});
  testing::internal::CaptureStderr();
  mrec_cp_cb(s, 0x42000002);  // a COP0 command other than RFE
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: invalid coprocessor 0 operation\n");
  testing::internal::CaptureStderr();
  mrec_cp_cb(s, 0x42000002);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "reported once";
}

TEST(MemoryAccess, StatusAndCauseWritesRaiseInterruptChecks) {
  GuestMachine m;
  mrec_state* s = m.state();
  std::uint32_t* cp0 = m.regs().cp0;
  // A Status write of 0x401 raises the interrupt check; writing the same value again raises
  // nothing.
  mrec_mtc0(s, 12, 0x401);
  EXPECT_EQ(mrec_exit_flags(s), kMrecExitCheckInterrupt);
  s->exit_flags = 0;
  mrec_mtc0(s, 12, 0x401);
  EXPECT_EQ(mrec_exit_flags(s), 0u);

  mrec_mtc0(s, 12, 0x101);
  s->exit_flags = 0;
  // Cause keeps only bits 0x300 of a write, and the write raises the interrupt check.
  mrec_mtc0(s, 13, 0xFFFFFFFF);
  EXPECT_EQ(cp0[13], 0x300u);
  EXPECT_EQ(mrec_exit_flags(s), kMrecExitCheckInterrupt);

  // Writes to these registers are ignored, while register 3 takes the value it is given.
  for (std::uint32_t r : {1u, 4u, 8u, 14u, 15u}) {
    cp0[r] = 7;
    mrec_mtc0(s, r, 9);
    EXPECT_EQ(cp0[r], 7u) << r;
  }
  mrec_mtc0(s, 3, 9);
  EXPECT_EQ(cp0[3], 9u);

  cp0[12] = 0xC;
  cp0[13] = 0;
  s->exit_flags = 0;
  // RFE shifts the low Status bits right by two, turning 0xC into 0x3. With Cause at 0 no check is
  // raised.
  mrec_rfe(s);
  EXPECT_EQ(cp0[12], 0x3u);
  EXPECT_EQ(mrec_exit_flags(s), 0u);
}

TEST(MemoryAccess, LeavingCacheIsolationEmptiesTheLookupTable) {
  GuestMachine m;
  mrec_state* s = m.state();
  mrec_lut_set(s, 5, reinterpret_cast<void*>(0x1234));
  // Setting Status bit 0x10000 keeps the lookup table and calls enable_ram(false). Clearing the
  // bit empties the table and calls enable_ram(true).
  mrec_mtc0(s, 12, 0x10000);
  EXPECT_EQ(mrec_lut_get(s, 5), reinterpret_cast<void*>(0x1234));
  mrec_mtc0(s, 12, 0);
  EXPECT_EQ(mrec_lut_get(s, 5), nullptr);
  EXPECT_EQ(m.ramEnables, (std::vector<bool>{false, true}));
}

TEST(MemoryAccess, ClearsMemoryForMemsetBlocks) {
  GuestMachine m;
  mrec_state* s = m.state();
  m.poke(0x80020000, {1, 2, 3});
  m.regs().gpr[4] = 0x80020000;
  m.regs().gpr[5] = 0;
  // mrec_memset clears the number of words in r5, starting at the address in r4, and returns a
  // cycle count: 8 for 0 words, 48 for 2.
  EXPECT_EQ(mrec_memset(s), 8u);
  EXPECT_EQ(m.peek(0x80020000), 1u);
  m.regs().gpr[5] = 2;
  EXPECT_EQ(mrec_memset(s), 48u);
  EXPECT_EQ(m.peek(0x80020000), 0u);
  EXPECT_EQ(m.peek(0x80020004), 0u);
  EXPECT_EQ(m.peek(0x80020008), 3u);
  EXPECT_EQ(m.stats().invalidations, 2u);  // the empty range counts too

  // A count past the end of its memory clears up to the end only.
  m.poke(0x1F8003F8, {5, 6});
  // Only the last word before the slot's end, 0x1F800400, is cleared.
  m.regs().gpr[4] = 0x1F8003FC;
  m.regs().gpr[5] = 0x100000;
  mrec_memset(s);
  EXPECT_EQ(m.peek(0x1F8003F8), 5u);
  EXPECT_EQ(m.peek(0x1F8003FC), 0u);

  // Device registers get a store of each word.
  m.regs().gpr[4] = 0x1F801000;
  m.regs().gpr[5] = 2;
  EXPECT_EQ(mrec_memset(s), 48u);
  EXPECT_EQ(m.ioAccesses, (std::vector<MemoryAccess>{{'s', 32, 0x1F801000, 0}, {'s', 32, 0x1F801004, 0}}));

  // An address in no slot prints an error and returns 0 cycles.
  m.regs().gpr[4] = 0x1F000000;
  testing::internal::CaptureStderr();
  EXPECT_EQ(mrec_memset(s), 0u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ERROR: Unable to find memory map for memset target address PC 0x1f000000\n");
}

// A memory table that must see every store sees each word a memset block
// clears, unless plain stores are allowed, which promise it needs none.
TEST(MemoryAccess, MemsetBlocksStoreThroughRamOperationsUnlessStoresArePlain) {
  for (const bool plain : {false, true}) {
    SCOPED_TRACE(plain ? "plain" : "booked");
    GuestMachine m({.ramCallbacks = true});
    mrec_state* s = m.state();
    mrec_set_plain_access(s, plain ? kMrecPlainStores : 0);
    m.poke(0x80020000, {1, 2, 3});
    // 0xA0220000 reaches RAM 0x20000 through the 2 MiB mirror. Unless stores are plain, the table
    // sees each cleared word at its kunseg address, 0x00220000 and 0x00220004.
    m.regs().gpr[4] = 0xA0220000;  // a mirror in the uncached segment
    m.regs().gpr[5] = 2;
    EXPECT_EQ(mrec_memset(s), 48u);
    EXPECT_EQ(m.peek(0x80020000), 0u);
    EXPECT_EQ(m.peek(0x80020004), 0u);
    EXPECT_EQ(m.peek(0x80020008), 3u);
    const std::vector<MemoryAccess> booked = {{'s', 32, 0x00220000, 0}, {'s', 32, 0x00220004, 0}};
    EXPECT_EQ(m.ramAccesses, plain ? std::vector<MemoryAccess>{} : booked);
  }
}

}  // namespace
