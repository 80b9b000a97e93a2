/*
 * Tests the mrec_transform_ops pass. Each case runs a short list of encoded MIPS words, placed at
 * kCode, through runPasses on one GuestMachine's state. The rewritten words are compared with the
 * expected ones, and one test also compares per-record MOVI flags. The cases cover moves,
 * known-register simplification, decided branches, joined unaligned halves, folded sign
 * extensions, physical load bases and redundant lui. The last test runs the load-delay pass first.
 */
#include "recompiler/transform.h"

#include <gtest/gtest.h>

#include <string>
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

constexpr std::uint32_t kCode = 0x80010000;

// These helpers build expected rewrite records with meta: a selector from 0 to 3, then the
// destination and source registers.
constexpr std::uint32_t mov(int rd, int rs) { return meta(0, rd, rs); }
constexpr std::uint32_t extc(int rd, int rs) { return meta(1, rd, rs); }
constexpr std::uint32_t exts(int rd, int rs) { return meta(2, rd, rs); }
constexpr std::uint32_t com(int rd, int rs) { return meta(3, rd, rs); }
// A branch proven taken is emitted as beq $zero,$zero with its original offset.
constexpr std::uint32_t always(std::int32_t offset) { return beq(0, 0, offset); }

struct Case {
  const char* name;
  std::vector<std::uint32_t> in;
  std::vector<std::uint32_t> out;
};

// Runs each case through the transform pass alone. ASSERT_EQ on the record count returns from this
// helper, so a size mismatch also skips the cases after it. A wrong word is printed in hex with
// its index.
void expectTransforms(const std::vector<Case>& cases) {
  GuestMachine m;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = runPasses(m.state(), {mrec::mrec_transform_ops}, c.in, kCode);
    ASSERT_EQ(result.words.size(), c.out.size());
    for (std::size_t i = 0; i < c.out.size(); ++i) {
      EXPECT_EQ(result.words[i], c.out[i]) << "record " << i << std::hex << ": " << result.words[i] << " against "
                                           << c.out[i];
    }
  }
}

// A result that is only a copy of one source becomes mov, and nor with $zero becomes com in either
// operand order. A subu from $zero and an and with $zero stay as they are. A write of a register's
// own value becomes kNop, and a word that is no instruction passes through.
TEST(Transform, RewritesArithmeticIntoMoves) {
  expectTransforms({
      {"addu from $zero", {addu(2, 0, 3)}, {mov(2, 3)}},
      {"add to $zero", {add(2, 3, 0)}, {mov(2, 3)}},
      {"subu of $zero", {subu(2, 3, 0)}, {mov(2, 3)}},
      {"subu from $zero stays", {subu(2, 0, 3)}, {subu(2, 0, 3)}},
      {"or with $zero", {or_(2, 0, 3)}, {mov(2, 3)}},
      {"nor with $zero", {nor(2, 0, 3)}, {com(2, 3)}},
      {"nor with $zero last", {nor(2, 3, 0)}, {com(2, 3)}},
      {"addiu of 0", {addiu(2, 3, 0)}, {mov(2, 3)}},
      {"ori of 0", {ori(2, 3, 0)}, {mov(2, 3)}},
      {"sll by 0 into another register", {sll(2, 3, 0)}, {mov(2, 3)}},
      {"sra by 0 into another register", {sra(2, 3, 0)}, {mov(2, 3)}},
      {"and stays", {and_(2, 0, 3)}, {and_(2, 0, 3)}},
      {"an instruction without effect", {addu(2, 2, 0), or_(3, 3, 3), addiu(4, 4, 0)}, {kNop, kNop, kNop}},
      {"a word that is no instruction stays", {r(0x05, 0, 0, 0)}, {r(0x05, 0, 0, 0)}},
  });
}

// After andi $4,$5,0 the register is known to be zero, so later reads use $zero. A known variable
// shift amount is taken modulo 32: 32 becomes a shift of 0 (a mov), and 33 becomes sra by 1. A
// multiply by 8 becomes mult2 with exponent 3, and when both operands are known the first is tried
// ($4 = 2, giving mult2($2, 1)). 0x80000000 is 2^31 only when unsigned, so only multu rewrites.
TEST(Transform, UsesWhatIsKnownOfRegisters) {
  expectTransforms({
      {"a register known zero is read as $zero", {andi(4, 5, 0), addu(2, 4, 3)}, {andi(4, 5, 0), mov(2, 3)}},
      {"in a store and a branch", {andi(4, 5, 0), sw(4, 6, 0), beq(4, 7, 3), kNop},
       {andi(4, 5, 0), sw(0, 6, 0), beq(7, 0, 3), kNop}},
      {"a base at the start of a segment", {lui(4, 0x8000), lw(2, 4, 0x10)}, {lui(4, 0x8000), lw(2, 0, 0x10)}},
      {"sllv by a known amount", {addiu(4, 0, 4), sllv(2, 3, 4)}, {addiu(4, 0, 4), sll(2, 3, 4)}},
      {"sllv by a known 32", {addiu(4, 0, 32), sllv(2, 3, 4)}, {addiu(4, 0, 32), mov(2, 3)}},
      {"srav by a known 33", {addiu(4, 0, 33), srav(2, 3, 4)}, {addiu(4, 0, 33), sra(2, 3, 1)}},
      {"mult by a known power of two", {addiu(2, 0, 8), mult(4, 2)}, {addiu(2, 0, 8), mult2(4, 3)}},
      {"the first operand is tried first", {addiu(2, 0, 8), addiu(4, 0, 2), mult(4, 2)},
       {addiu(2, 0, 8), addiu(4, 0, 2), mult2(2, 1)}},
      {"multu by 2^31", {lui(2, 0x8000), multu(4, 2)}, {lui(2, 0x8000), mult2(4, 31) + (1u << 26)}},
      {"mult by a negative 2^31 stays", {lui(2, 0x8000), mult(4, 2)}, {lui(2, 0x8000), mult(4, 2)}},
      {"mult by a non-power stays", {addiu(2, 0, 6), mult(4, 2)}, {addiu(2, 0, 6), mult(4, 2)}},
      {"andi of a value with no other bits", {lbu(3, 4, 0), andi(2, 3, 0xFF)}, {lbu(3, 4, 0), mov(2, 3)}},
      {"andi of such a value in place", {lbu(3, 4, 0), andi(3, 3, 0xFF)}, {lbu(3, 4, 0), kNop}},
      {"andi of unknown bits stays", {andi(2, 3, 0xFF)}, {andi(2, 3, 0xFF)}},
  });
}

// lui $4,0x8000 sets the sign bit and 0x7000 leaves it clear, so sign tests are decided. A proven
// branch becomes always(offset), and a disproven one becomes kNop while keeping its slot. $4 = 1
// has bit 0 set while andi $5,$6,2 has it clear, so beq fails and bne is taken. A bne to offset 1
// reaches the slot's successor either way, so it is removed unless it sits in a delay slot.
TEST(Transform, DecidesBranchesItCan) {
  expectTransforms({
      {"bltz of a negative", {lui(4, 0x8000), bltz(4, 5), kNop}, {lui(4, 0x8000), always(5), kNop}},
      {"bgez of a negative", {lui(4, 0x8000), bgez(4, 5), kNop}, {lui(4, 0x8000), kNop, kNop}},
      {"bgez of a positive", {lui(4, 0x7000), bgez(4, 5), kNop}, {lui(4, 0x7000), always(5), kNop}},
      {"blez of a negative", {lui(4, 0x8000), blez(4, 5), kNop}, {lui(4, 0x8000), always(5), kNop}},
      {"bgtz of a negative", {lui(4, 0x8000), bgtz(4, 5), kNop}, {lui(4, 0x8000), kNop, kNop}},
      {"bltzal of a negative stays", {lui(4, 0x8000), bltzal(4, 5), kNop}, {lui(4, 0x8000), bltzal(4, 5), kNop}},
      {"bltz of an unknown stays", {bltz(4, 5), kNop}, {bltz(4, 5), kNop}},
      {"beq of one register", {beq(4, 4, 5), kNop}, {always(5), kNop}},
      {"beq of equal constants", {addiu(4, 0, 1), addiu(5, 0, 1), beq(4, 5, 3), kNop},
       {addiu(4, 0, 1), addiu(5, 0, 1), always(3), kNop}},
      {"beq of different known bits", {addiu(4, 0, 1), andi(5, 6, 2), beq(4, 5, 3), kNop},
       {addiu(4, 0, 1), andi(5, 6, 2), kNop, kNop}},
      {"bne of different known bits", {addiu(4, 0, 1), andi(5, 6, 2), bne(4, 5, 3), kNop},
       {addiu(4, 0, 1), andi(5, 6, 2), always(3), kNop}},
      {"bne of equal constants", {addiu(4, 0, 1), addiu(5, 0, 1), bne(4, 5, 3), kNop},
       {addiu(4, 0, 1), addiu(5, 0, 1), kNop, kNop}},
      {"bne of one register", {bne(4, 4, 3), kNop}, {kNop, kNop}},
      {"bne of offset 1", {bne(4, 5, 1), addiu(2, 0, 1)}, {kNop, addiu(2, 0, 1)}},
      {"bne of offset 1 in a delay slot stays", {j(kCode + 0x100), bne(4, 5, 1), kNop},
       {j(kCode + 0x100), bne(4, 5, 1), kNop}},
      {"$zero goes last", {beq(0, 4, 3), kNop, bne(0, 5, 3), kNop}, {beq(4, 0, 3), kNop, bne(5, 0, 3), kNop}},
      {"bgezal of $ra tests the link", {lui(31, 0), bgezal(31, 3), kNop}, {lui(31, 0), bgezal(31, 3), kNop}},
  });
}

// Two halves on the same target and base are merged when their offsets span one word: lwr or swr
// at the low offset, and lwl or swl at the low offset + 3. They become lwu or swu at the low
// offset plus a kNop. A memory access of the other direction between them, a base change, loading
// into the base, different targets or a half in a delay slot keeps both halves.
TEST(Transform, JoinsUnalignedHalves) {
  expectTransforms({
      {"lwr then lwl", {lwr(8, 4, 0), lwl(8, 4, 3)}, {lwu(8, 4, 0), kNop}},
      {"lwl then lwr", {lwl(8, 4, 7), lwr(8, 4, 4)}, {lwu(8, 4, 4), kNop}},
      {"swl then swr", {swl(8, 4, 3), swr(8, 4, 0)}, {swu(8, 4, 0), kNop}},
      {"swr then swl of the base", {swr(4, 4, 0), swl(4, 4, 3)}, {swu(4, 4, 0), kNop}},
      {"with other work between", {lwl(8, 4, 3), addu(2, 3, 5), lwr(8, 4, 0)}, {lwu(8, 4, 0), addu(2, 3, 5), kNop}},
      {"offsets the wrong way round", {lwl(8, 4, 0), lwr(8, 4, 3)}, {lwl(8, 4, 0), lwr(8, 4, 3)}},
      {"the base is the target", {lwl(4, 4, 3), lwr(4, 4, 0)}, {lwl(4, 4, 3), lwr(4, 4, 0)}},
      {"a store between", {lwl(8, 4, 3), sw(9, 5, 0), lwr(8, 4, 0)}, {lwl(8, 4, 3), sw(9, 5, 0), lwr(8, 4, 0)}},
      {"a load between", {swl(8, 4, 3), lw(9, 5, 0), swr(8, 4, 0)}, {swl(8, 4, 3), lw(9, 5, 0), swr(8, 4, 0)}},
      {"the base moves between", {lwl(8, 4, 3), addiu(4, 4, 4), lwr(8, 4, 0)},
       {lwl(8, 4, 3), addiu(4, 4, 4), lwr(8, 4, 0)}},
      {"different targets", {lwl(8, 4, 3), lwr(9, 4, 0)}, {lwl(8, 4, 3), lwr(9, 4, 0)}},
      {"the second half in a delay slot", {lwl(8, 4, 3), jr(31), lwr(8, 4, 0)}, {lwl(8, 4, 3), jr(31), lwr(8, 4, 0)}},
  });
}

// sll then sra by the same 24 or 16 sign-extends a byte or halfword. When the shift is in place
// after lbu or lhu, the load becomes lb or lh aimed at the sra's destination. When the shift is
// into another register, it becomes lb plus a mov. Without a usable load the pair folds into extc
// or exts, provided the intermediate shifted value is never read again.
TEST(Transform, FoldsSignExtensions) {
  expectTransforms({
      {"lbu shifted up and down in place", {lbu(8, 4, 0), sll(8, 8, 24), sra(8, 8, 24)}, {lb(8, 4, 0), kNop, kNop}},
      {"lhu shifted in place", {lhu(8, 4, 0), sll(8, 8, 16), sra(8, 8, 16)}, {lh(8, 4, 0), kNop, kNop}},
      {"into another register, the loaded one dead", {lbu(8, 4, 0), sll(9, 8, 24), sra(9, 9, 24), addiu(8, 0, 1)},
       {lb(8, 4, 0), mov(9, 8), kNop, addiu(8, 0, 1)}},
      {"the load takes the destination", {lbu(8, 4, 0), sll(8, 8, 24), sra(9, 8, 24), addiu(8, 0, 1)},
       {lb(9, 4, 0), kNop, kNop, addiu(8, 0, 1)}},
      {"without a load", {sll(2, 3, 16), sra(2, 2, 16)}, {exts(2, 3), kNop}},
      {"a byte without a load", {sll(2, 3, 24), sra(2, 2, 24)}, {extc(2, 3), kNop}},
      {"the shifted register dies", {sll(9, 8, 16), sra(10, 9, 16), addiu(9, 0, 1)},
       {exts(10, 8), kNop, addiu(9, 0, 1)}},
      {"shifting in place", {sll(8, 8, 24), sra(9, 8, 24), addiu(8, 0, 1)}, {kNop, extc(9, 8), addiu(8, 0, 1)}},
      {"a reader of the loaded register between", {lbu(8, 4, 0), sll(9, 8, 24), addu(10, 8, 11), sra(9, 9, 24),
                                                    addiu(8, 0, 1)},
       {lbu(8, 4, 0), extc(9, 8), addu(10, 8, 11), kNop, addiu(8, 0, 1)}},
      {"a break between the load and the shifts", {lbu(8, 4, 0), brk(), sll(8, 8, 24), sra(9, 8, 24), addiu(8, 0, 1)},
       {lbu(8, 4, 0), brk(), kNop, extc(9, 8), addiu(8, 0, 1)}},
      {"different amounts", {sll(2, 3, 24), sra(2, 2, 16)}, {sll(2, 3, 24), sra(2, 2, 16)}},
      {"the shifted value is still needed", {sll(9, 8, 16), sra(10, 9, 16), addu(2, 9, 3)},
       {sll(9, 8, 16), sra(10, 9, 16), addu(2, 9, 3)}},
  });
}

// A lui read only as a load base and then overwritten loses its top three bits: 0x8001 and 0xA001
// become 0x0001, and 0xBFC0 becomes 0x1FC0. With 0x8000 the lui becomes 0, so it vanishes and the
// load uses $zero. A store of the value, arithmetic on it, an lwl merge, a break or the value
// still being live at the block's end all keep the lui.
TEST(Transform, GivesLoadBasesPhysicalAddresses) {
  expectTransforms({
      {"a base used only by loads", {lui(1, 0x8001), lw(2, 1, 0), addiu(1, 0, 5)},
       {lui(1, 0x0001), lw(2, 1, 0), addiu(1, 0, 5)}},
      {"from the uncached segment", {lui(1, 0xA001), lw(2, 1, 0), addiu(1, 0, 5)},
       {lui(1, 0x0001), lw(2, 1, 0), addiu(1, 0, 5)}},
      {"the BIOS, overwritten by a load", {lui(1, 0xBFC0), lw(2, 1, 0), lw(1, 1, 4)},
       {lui(1, 0x1FC0), lw(2, 1, 0), lw(1, 1, 4)}},
      {"a segment start through $zero", {lui(1, 0x8000), lw(2, 1, 0x10), addiu(1, 0, 5)},
       {kNop, lw(2, 0, 0x10), addiu(1, 0, 5)}},
      {"stored", {lui(1, 0x8001), sw(1, 4, 0), addiu(1, 0, 5)}, {lui(1, 0x8001), sw(1, 4, 0), addiu(1, 0, 5)}},
      {"used in arithmetic", {lui(1, 0x8001), addiu(2, 1, 4), addiu(1, 0, 5)},
       {lui(1, 0x8001), addiu(2, 1, 4), addiu(1, 0, 5)}},
      {"overwritten by lwl", {lui(1, 0x8001), lw(2, 1, 0), lwl(1, 4, 3)}, {lui(1, 0x8001), lw(2, 1, 0), lwl(1, 4, 3)}},
      {"still live at the block's end", {lui(1, 0x8001), lw(2, 1, 0)}, {lui(1, 0x8001), lw(2, 1, 0)}},
      {"a break between", {lui(1, 0x8001), lw(2, 1, 0), brk(), addiu(1, 0, 5)},
       {lui(1, 0x8001), lw(2, 1, 0), brk(), addiu(1, 0, 5)}},
  });
}

// A lui of a value already held becomes kNop. A lui of 0 goes when its only reader can take $zero,
// including its next writer, but stays when it is read twice or merged into by lwl.
TEST(Transform, RemovesUselessUpperLoads) {
  expectTransforms({
      {"a value already there", {lui(2, 0x1234), lui(2, 0x1234)}, {lui(2, 0x1234), kNop}},
      {"zero read once before it dies", {lui(4, 0), addu(2, 4, 3), addiu(4, 0, 5)}, {kNop, mov(2, 3), addiu(4, 0, 5)}},
      {"zero read by its next writer", {lui(4, 0), addiu(4, 4, 5)}, {kNop, addiu(4, 0, 5)}},
      {"zero still needed", {lui(4, 0), addu(2, 4, 3), addu(5, 4, 3)}, {lui(4, 0), mov(2, 3), mov(5, 3)}},
      {"zero merged by lwl", {lui(4, 0), lwl(4, 5, 3)}, {lui(4, 0), lwl(4, 5, 3)}},
  });
}

// MOVI marks a lui and the same-register instruction that supplies its low half. An offset of 0,
// another destination or lwl leaves both records unflagged. A load of its own base is paired and
// also gets the physical upper half.
TEST(Transform, PairsUpperLoadsWithTheirLowHalf) {
  struct Movi {
    const char* name;
    std::vector<std::uint32_t> in;
    std::vector<std::uint32_t> out;
    std::vector<std::uint32_t> movi;  // MOVI of each record
  };
  const Movi cases[] = {
      {"addiu", {lui(2, 0x1234), addiu(2, 2, 0x5678)}, {lui(2, 0x1234), addiu(2, 2, 0x5678)}, {mrec::MOVI, mrec::MOVI}},
      {"ori", {lui(2, 0x1234), ori(2, 2, 0x5678)}, {lui(2, 0x1234), ori(2, 2, 0x5678)}, {mrec::MOVI, mrec::MOVI}},
      {"a load of its own base", {lui(2, 0x8001), lw(2, 2, 0x10)}, {lui(2, 0x0001), lw(2, 2, 0x10)},
       {mrec::MOVI, mrec::MOVI}},
      {"lwl merges into the register", {lui(2, 0x1234), lwl(2, 2, 3)}, {lui(2, 0x1234), lwl(2, 2, 3)}, {0, 0}},
      {"another destination", {lui(2, 0x1234), addiu(3, 2, 0x5678)}, {lui(2, 0x1234), addiu(3, 2, 0x5678)}, {0, 0}},
      {"an offset of 0", {lui(2, 0x1234), lw(2, 2, 0)}, {lui(2, 0x1234), lw(2, 2, 0)}, {0, 0}},
  };
  GuestMachine m;
  for (const Movi& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = runPasses(m.state(), {mrec::mrec_transform_ops}, c.in, kCode);
    EXPECT_EQ(result.words, c.out);
    for (std::size_t i = 0; i < c.movi.size(); ++i) EXPECT_EQ(result.flags[i] & mrec::MOVI, c.movi[i]) << i;
  }
}

// With the load-delay pass first, the lw in bne's slot starts flagged. Once the transform proves
// $4 == $5 and deletes the bne, both the branch record and the slot carry no flags.
TEST(Transform, DeletedBranchesLeaveAnOrdinaryDelaySlot) {
  GuestMachine m;
  const auto result = runPasses(m.state(), {mrec::mrec_handle_load_delays, mrec::mrec_transform_ops},
                                {addiu(4, 0, 1), addiu(5, 0, 1), bne(4, 5, 8), lw(2, 6, 0)}, kCode);
  EXPECT_EQ(result.words[2], kNop);
  EXPECT_EQ(result.flags[2], 0u);
  EXPECT_EQ(result.flags[3], 0u);  // no longer a delayed load
}

}  // namespace
