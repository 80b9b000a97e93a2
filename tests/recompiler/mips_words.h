/*
 * Builds MIPS instruction words at compile time from their fields. Five layout helpers cover
 * register, immediate, REGIMM, jump and coprocessor forms, and each instruction has a named
 * wrapper over one of them. The file adds the optimizer's meta encodings and a matcher for
 * divide-check words. Register numbers are ints shifted into 5-bit fields without masking, so a
 * value above 31 spills into the next field.
 */
#pragma once
#include <cstdint>

// Hand-assembled MIPS words for tables of single instructions; whole
// programs come from the cross compiler instead.
namespace mips {

// R type puts rs at bit 21, rt at 16, rd at 11, shift amount at 6 and funct in the low bits, with
// opcode 0. The parameters come in the order funct, rd, rs, rt, which is not field order.
constexpr std::uint32_t r(std::uint32_t funct, int rd, int rs, int rt, int sa = 0) {
  return static_cast<std::uint32_t>(rs) << 21 | static_cast<std::uint32_t>(rt) << 16 |
         static_cast<std::uint32_t>(rd) << 11 | static_cast<std::uint32_t>(sa) << 6 | funct;
}
// The immediate is masked to 16 bits, so a negative value keeps its two's complement low half:
// i(0x09, 2, 0, -1) is 0x24000000 | 0x20000 | 0xFFFF = 0x2402FFFF.
constexpr std::uint32_t i(std::uint32_t op, int rt, int rs, std::int32_t imm) {
  return op << 26 | static_cast<std::uint32_t>(rs) << 21 | static_cast<std::uint32_t>(rt) << 16 |
         (static_cast<std::uint32_t>(imm) & 0xFFFF);
}
// REGIMM uses opcode 1 and puts kind in the rt field to choose the branch.
constexpr std::uint32_t regimm(int kind, int rs, std::int32_t offset) {
  return 1u << 26 | static_cast<std::uint32_t>(rs) << 21 | static_cast<std::uint32_t>(kind) << 16 |
         (static_cast<std::uint32_t>(offset) & 0xFFFF);
}
// The byte target is shifted right by 2 and masked to 26 bits, so its top four bits are dropped:
// j(0x80010000) is 0x08000000 | 0x4000 = 0x08004000.
constexpr std::uint32_t jump(std::uint32_t op, std::uint32_t target) { return op << 26 | ((target >> 2) & 0x3FFFFFF); }
// rs holds the move or command selector, and funct the low bits.
constexpr std::uint32_t cop(std::uint32_t op, int rs, int rt, int rd, std::uint32_t funct = 0) {
  return op << 26 | static_cast<std::uint32_t>(rs) << 21 | static_cast<std::uint32_t>(rt) << 16 |
         static_cast<std::uint32_t>(rd) << 11 | funct;
}

constexpr std::uint32_t kNop = 0;
// Constant shifts leave rs at 0 and put the amount in sa; variable shifts put the amount register
// in rs.
constexpr std::uint32_t sll(int rd, int rt, int sa) { return r(0x00, rd, 0, rt, sa); }
constexpr std::uint32_t srl(int rd, int rt, int sa) { return r(0x02, rd, 0, rt, sa); }
constexpr std::uint32_t sra(int rd, int rt, int sa) { return r(0x03, rd, 0, rt, sa); }
constexpr std::uint32_t sllv(int rd, int rt, int rs) { return r(0x04, rd, rs, rt); }
constexpr std::uint32_t srlv(int rd, int rt, int rs) { return r(0x06, rd, rs, rt); }
constexpr std::uint32_t srav(int rd, int rt, int rs) { return r(0x07, rd, rs, rt); }
constexpr std::uint32_t jr(int rs) { return r(0x08, 0, rs, 0); }
constexpr std::uint32_t jalr(int rd, int rs) { return r(0x09, rd, rs, 0); }
constexpr std::uint32_t syscall() { return 0x0C; }
// The break code sits above funct at bit 6, so brk() is just 0x0D.
constexpr std::uint32_t brk(std::uint32_t code = 0) { return code << 6 | 0x0D; }
constexpr std::uint32_t mfhi(int rd) { return r(0x10, rd, 0, 0); }
constexpr std::uint32_t mthi(int rs) { return r(0x11, 0, rs, 0); }
constexpr std::uint32_t mflo(int rd) { return r(0x12, rd, 0, 0); }
constexpr std::uint32_t mtlo(int rs) { return r(0x13, 0, rs, 0); }
constexpr std::uint32_t mult(int rs, int rt) { return r(0x18, 0, rs, rt); }
constexpr std::uint32_t multu(int rs, int rt) { return r(0x19, 0, rs, rt); }
constexpr std::uint32_t div_(int rs, int rt) { return r(0x1A, 0, rs, rt); }
constexpr std::uint32_t divu(int rs, int rt) { return r(0x1B, 0, rs, rt); }
constexpr std::uint32_t add(int rd, int rs, int rt) { return r(0x20, rd, rs, rt); }
constexpr std::uint32_t addu(int rd, int rs, int rt) { return r(0x21, rd, rs, rt); }
constexpr std::uint32_t sub(int rd, int rs, int rt) { return r(0x22, rd, rs, rt); }
constexpr std::uint32_t subu(int rd, int rs, int rt) { return r(0x23, rd, rs, rt); }
constexpr std::uint32_t and_(int rd, int rs, int rt) { return r(0x24, rd, rs, rt); }
constexpr std::uint32_t or_(int rd, int rs, int rt) { return r(0x25, rd, rs, rt); }
constexpr std::uint32_t xor_(int rd, int rs, int rt) { return r(0x26, rd, rs, rt); }
constexpr std::uint32_t nor(int rd, int rs, int rt) { return r(0x27, rd, rs, rt); }
constexpr std::uint32_t slt(int rd, int rs, int rt) { return r(0x2A, rd, rs, rt); }
constexpr std::uint32_t sltu(int rd, int rs, int rt) { return r(0x2B, rd, rs, rt); }
// Offsets go into the field unscaled and masked to 16 bits, as immediates are.
constexpr std::uint32_t bltz(int rs, std::int32_t off) { return regimm(0x00, rs, off); }
constexpr std::uint32_t bgez(int rs, std::int32_t off) { return regimm(0x01, rs, off); }
constexpr std::uint32_t bltzal(int rs, std::int32_t off) { return regimm(0x10, rs, off); }
constexpr std::uint32_t bgezal(int rs, std::int32_t off) { return regimm(0x11, rs, off); }
constexpr std::uint32_t j(std::uint32_t target) { return jump(0x02, target); }
constexpr std::uint32_t jal(std::uint32_t target) { return jump(0x03, target); }
// beq and bne take rs first, while i() takes rt before rs.
constexpr std::uint32_t beq(int rs, int rt, std::int32_t off) { return i(0x04, rt, rs, off); }
constexpr std::uint32_t bne(int rs, int rt, std::int32_t off) { return i(0x05, rt, rs, off); }
constexpr std::uint32_t blez(int rs, std::int32_t off) { return i(0x06, 0, rs, off); }
constexpr std::uint32_t bgtz(int rs, std::int32_t off) { return i(0x07, 0, rs, off); }
constexpr std::uint32_t addi(int rt, int rs, std::int32_t v) { return i(0x08, rt, rs, v); }
constexpr std::uint32_t addiu(int rt, int rs, std::int32_t v) { return i(0x09, rt, rs, v); }
constexpr std::uint32_t slti(int rt, int rs, std::int32_t v) { return i(0x0A, rt, rs, v); }
constexpr std::uint32_t sltiu(int rt, int rs, std::int32_t v) { return i(0x0B, rt, rs, v); }
constexpr std::uint32_t andi(int rt, int rs, std::int32_t v) { return i(0x0C, rt, rs, v); }
constexpr std::uint32_t ori(int rt, int rs, std::int32_t v) { return i(0x0D, rt, rs, v); }
constexpr std::uint32_t xori(int rt, int rs, std::int32_t v) { return i(0x0E, rt, rs, v); }
constexpr std::uint32_t lui(int rt, std::int32_t v) { return i(0x0F, rt, 0, v); }
constexpr std::uint32_t mfc0(int rt, int rd) { return cop(0x10, 0, rt, rd); }
constexpr std::uint32_t mtc0(int rt, int rd) { return cop(0x10, 4, rt, rd); }
// RFE is a coprocessor 0 command, with rs field 16 and funct 0x10.
constexpr std::uint32_t rfe() { return cop(0x10, 16, 0, 0, 0x10); }
constexpr std::uint32_t mfc2(int rt, int rd) { return cop(0x12, 0, rt, rd); }
constexpr std::uint32_t cfc2(int rt, int rd) { return cop(0x12, 2, rt, rd); }
constexpr std::uint32_t mtc2(int rt, int rd) { return cop(0x12, 4, rt, rd); }
constexpr std::uint32_t ctc2(int rt, int rd) { return cop(0x12, 6, rt, rd); }
// Bit 25 marks a command, and only the low 25 bits of command are kept.
constexpr std::uint32_t cop2(std::uint32_t command) { return 0x12u << 26 | 1u << 25 | (command & 0x1FFFFFF); }
constexpr std::uint32_t lb(int rt, int rs, std::int32_t o) { return i(0x20, rt, rs, o); }
constexpr std::uint32_t lh(int rt, int rs, std::int32_t o) { return i(0x21, rt, rs, o); }
constexpr std::uint32_t lwl(int rt, int rs, std::int32_t o) { return i(0x22, rt, rs, o); }
constexpr std::uint32_t lw(int rt, int rs, std::int32_t o) { return i(0x23, rt, rs, o); }
constexpr std::uint32_t lbu(int rt, int rs, std::int32_t o) { return i(0x24, rt, rs, o); }
constexpr std::uint32_t lhu(int rt, int rs, std::int32_t o) { return i(0x25, rt, rs, o); }
constexpr std::uint32_t lwr(int rt, int rs, std::int32_t o) { return i(0x26, rt, rs, o); }
constexpr std::uint32_t sb(int rt, int rs, std::int32_t o) { return i(0x28, rt, rs, o); }
constexpr std::uint32_t sh(int rt, int rs, std::int32_t o) { return i(0x29, rt, rs, o); }
constexpr std::uint32_t swl(int rt, int rs, std::int32_t o) { return i(0x2A, rt, rs, o); }
constexpr std::uint32_t sw(int rt, int rs, std::int32_t o) { return i(0x2B, rt, rs, o); }
constexpr std::uint32_t swr(int rt, int rs, std::int32_t o) { return i(0x2E, rt, rs, o); }
constexpr std::uint32_t lwc2(int rt, int rs, std::int32_t o) { return i(0x32, rt, rs, o); }
constexpr std::uint32_t swc2(int rt, int rs, std::int32_t o) { return i(0x3A, rt, rs, o); }
// Meta instructions of the optimizer.
constexpr std::uint32_t mult2(int rs, int shift, int rdLo = 0, int saHi = 0) {
  // mult2 uses opcode 0x19, with rdLo at bit 11, saHi at bit 6 and shift unmasked in the low bits.
  // multu2 adds 1 << 26, which turns the opcode into 0x1A.
  return 0x19u << 26 | static_cast<std::uint32_t>(rs) << 21 | static_cast<std::uint32_t>(rdLo) << 11 |
         static_cast<std::uint32_t>(saHi) << 6 | static_cast<std::uint32_t>(shift);
}
constexpr std::uint32_t multu2(int rs, int shift) { return mult2(rs, shift) + (1u << 26); }
// lwu and swu are the whole-word unaligned load and store that the memory tests use, with opcodes
// 0x1B and 0x1C in the I-type layout.
constexpr std::uint32_t lwu(int rt, int rs, std::int32_t o) { return i(0x1B, rt, rs, o); }
constexpr std::uint32_t swu(int rt, int rs, std::int32_t o) { return i(0x1C, rt, rs, o); }
// meta uses opcode 0x3C, with a sub-kind in the low bits and registers in rs and rd.
constexpr std::uint32_t meta(int sub, int rd, int rs) {
  return 0x3Cu << 26 | static_cast<std::uint32_t>(rs) << 21 | static_cast<std::uint32_t>(rd) << 11 |
         static_cast<std::uint32_t>(sub);
}

// A word of the zero and overflow checks that compilers put after a divide
// and the optimizer takes out of the block around them.
constexpr bool inDivideCheck(std::uint32_t word) {
  // The mask 0xFC1FFFFF clears only the rs field, bits 21 to 25, so the three shape values match
  // whatever register is tested there. The other four words must match exactly.
  const std::uint32_t shape = word & 0xFC1FFFFF;
  return word == 0x0007000D || word == 0x0006000D || word == 0x2401FFFF || word == 0x3C018000 ||
         shape == 0x14000002 || shape == 0x14010002 || shape == 0x14010004;
}

}  // namespace mips
