#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "recompiler/block_cache.h"
#include "recompiler/interpreter.h"
#include "recompiler/mrec.h"
#include "recompiler/state.h"
#include "tests/recompiler/guest/corpus.h"
#include "tests/recompiler/guest/workload.h"
#include "tests/recompiler/guest_machine.h"
#include "tests/recompiler/mips_words.h"
#include "tests/recompiler/test_block.h"

namespace {

using namespace mips;
using recompiler_test::GuestMachine;
using recompiler_test::TestBlock;

constexpr std::uint32_t kCode = 0x80010000;
constexpr std::uint32_t kData = 0x80020000;
constexpr int LO = 32;
constexpr int HI = 33;

std::uint32_t& reg(GuestMachine& m, int r) {
  if (r == LO) return m.regs().lo;
  if (r == HI) return m.regs().hi;
  return m.regs().gpr[r];
}

struct Case {
  std::string name;
  std::vector<std::uint32_t> code;  // followed by a BREAK that ends the run
  std::vector<std::pair<int, std::uint32_t>> in;
  std::vector<std::pair<int, std::uint32_t>> out;
};

struct Memory {
  std::uint32_t address;
  std::vector<std::uint32_t> words;
};

// Runs each case's code on registers set as given (and memory, set afresh
// for each case) and compares the registers named; the run must end at the
// BREAK after the code.
void runCases(const std::vector<Case>& cases, const std::vector<Memory>& memory = {}) {
  GuestMachine m;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const Memory& at : memory) m.poke(at.address, at.words);
    std::vector<std::uint32_t> code = c.code;
    code.insert(code.end(), {brk(), j(kCode), kNop});
    m.poke(kCode, code);
    mrec_invalidate(m.state(), kCode, static_cast<std::uint32_t>(4 * code.size()));
    m.regs() = mrec_registers{};
    for (auto [r, v] : c.in) reg(m, r) = v;
    const std::uint32_t pc = m.run(kCode);
    EXPECT_EQ(m.exitFlags(), kMrecExitBreak);
    EXPECT_EQ(pc, kCode + 4 * (code.size() - 3));
    for (auto [r, v] : c.out) EXPECT_EQ(reg(m, r), v) << "register " << r;
    EXPECT_EQ(m.regs().gpr[0], 0u);
  }
}

// The optimizer's own instructions, which no guest word decodes to: run
// from records as the optimizer leaves them.
void runRecords(const std::vector<Case>& cases, const std::vector<Memory>& memory = {}) {
  GuestMachine m;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const Memory& at : memory) m.poke(at.address, at.words);
    std::vector<std::uint32_t> code = c.code;
    code.push_back(brk());
    m.regs() = mrec_registers{};
    for (auto [r, v] : c.in) reg(m, r) = v;
    TestBlock block(m.state(), kCode, code);
    EXPECT_EQ(mrec_emulate_block(m.state(), block.get(), kCode), kCode + 4 * (code.size() - 1));
    EXPECT_EQ(m.exitFlags(), kMrecExitBreak);
    for (auto [r, v] : c.out) EXPECT_EQ(reg(m, r), v) << "register " << r;
  }
}

TEST(Interpreter, RunsTheOptimizersOwnInstructions) {
  const std::uint32_t base = kData;
  const std::vector<Case> cases = {
      {"mult2 signed", {mult2(1, 4)}, {{1, 0x80000001}}, {{LO, 0x10}, {HI, 0xFFFFFFF8}}},
      {"mult2 by 2^0 gives the sign in hi", {mult2(1, 0)}, {{1, 0x80000000}}, {{LO, 0x80000000}, {HI, 0xFFFFFFFF}}},
      {"multu2", {multu2(1, 36)}, {{1, 0x3}}, {{LO, 0}, {HI, 0x30}}},
      {"meta mov", {meta(0, 3, 1)}, {{1, 42}}, {{3, 42}}},
      {"meta extc", {meta(1, 3, 1)}, {{1, 0x1280}}, {{3, 0xFFFFFF80}}},
      {"meta exts", {meta(2, 3, 1)}, {{1, 0x18000}}, {{3, 0xFFFF8000}}},
      {"meta com", {meta(3, 3, 1)}, {{1, 0x0F0F0F0F}}, {{3, 0xF0F0F0F0}}},
      {"lwu", {lwu(3, 1, 5)}, {{1, base}}, {{3, 0x00123456}}},
      {"swu then lw", {swu(2, 1, 0x11), lw(3, 1, 0x10)}, {{1, base}, {2, 0xCAFEBABE}}, {{3, 0xFEBABE00}}},
  };
  runRecords(cases, {{base, {0x00008000, 0x12345678, 0, 0, 0, 0, 0}}});
}

TEST(Interpreter, ComputesEveryAluInstruction) {
  runCases({
      {"nop", {kNop}, {{1, 5}}, {{1, 5}}},
      {"sll", {sll(3, 1, 4)}, {{1, 0x8000000F}}, {{3, 0xF0}}},
      {"sll to $zero", {sll(0, 1, 4)}, {{1, 0xF}}, {{0, 0}}},
      {"srl", {srl(3, 1, 4)}, {{1, 0x800000F0}}, {{3, 0x0800000F}}},
      {"sra", {sra(3, 1, 4)}, {{1, 0x800000F0}}, {{3, 0xF800000F}}},
      {"sllv by 33 shifts by 1", {sllv(3, 1, 2)}, {{1, 3}, {2, 33}}, {{3, 6}}},
      {"srlv", {srlv(3, 1, 2)}, {{1, 0x80000000}, {2, 31}}, {{3, 1}}},
      {"srav", {srav(3, 1, 2)}, {{1, 0x80000000}, {2, 31}}, {{3, 0xFFFFFFFF}}},
      {"add wraps without a trap", {add(3, 1, 2)}, {{1, 0x7FFFFFFF}, {2, 1}}, {{3, 0x80000000}}},
      {"addu", {addu(3, 1, 2)}, {{1, 0xFFFFFFFF}, {2, 2}}, {{3, 1}}},
      {"sub wraps without a trap", {sub(3, 1, 2)}, {{1, 0x80000000}, {2, 1}}, {{3, 0x7FFFFFFF}}},
      {"subu", {subu(3, 1, 2)}, {{1, 1}, {2, 2}}, {{3, 0xFFFFFFFF}}},
      {"and", {and_(3, 1, 2)}, {{1, 0xF0F0}, {2, 0xFF00}}, {{3, 0xF000}}},
      {"or", {or_(3, 1, 2)}, {{1, 0xF0F0}, {2, 0xFF00}}, {{3, 0xFFF0}}},
      {"xor", {xor_(3, 1, 2)}, {{1, 0xF0F0}, {2, 0xFF00}}, {{3, 0x0FF0}}},
      {"nor", {nor(3, 1, 2)}, {{1, 0xF0F0}, {2, 0xFF00}}, {{3, 0xFFFF000F}}},
      {"slt signed", {slt(3, 1, 2)}, {{1, 0xFFFFFFFF}, {2, 1}}, {{3, 1}}},
      {"sltu unsigned", {sltu(3, 1, 2)}, {{1, 0xFFFFFFFF}, {2, 1}}, {{3, 0}}},
      {"addi wraps without a trap", {addi(3, 1, 1)}, {{1, 0x7FFFFFFF}}, {{3, 0x80000000}}},
      {"addiu sign-extends", {addiu(3, 1, -2)}, {{1, 1}}, {{3, 0xFFFFFFFF}}},
      {"slti", {slti(3, 1, -1)}, {{1, 0xFFFFFFFE}}, {{3, 1}}},
      {"sltiu compares with the extended immediate", {sltiu(3, 1, 0xFFFF)}, {{1, 0xFFFFFFFE}}, {{3, 1}}},
      {"andi zero-extends", {andi(3, 1, 0xFFFF)}, {{1, 0xFFFFFFFF}}, {{3, 0xFFFF}}},
      {"ori zero-extends", {ori(3, 1, 0x8000)}, {{1, 0x10000}}, {{3, 0x18000}}},
      {"xori zero-extends", {xori(3, 1, 0xFFFF)}, {{1, 0xFFFFFFFF}}, {{3, 0xFFFF0000}}},
      {"lui", {lui(3, 0x8001)}, {}, {{3, 0x80010000}}},
      {"result for $zero is lost", {addiu(0, 1, 5)}, {{1, 1}}, {{0, 0}}},
  });
}

TEST(Interpreter, MultipliesAndDividesIntoHiAndLo) {
  runCases({
      {"mthi mtlo", {mthi(1), mtlo(2)}, {{1, 7}, {2, 9}}, {{HI, 7}, {LO, 9}}},
      {"mfhi mflo", {mfhi(3), mflo(4)}, {{HI, 7}, {LO, 9}}, {{3, 7}, {4, 9}}},
      {"mult signed", {mult(1, 2)}, {{1, 0xFFFFFFFD}, {2, 5}}, {{LO, 0xFFFFFFF1}, {HI, 0xFFFFFFFF}}},
      {"multu", {multu(1, 2)}, {{1, 0xFFFFFFFF}, {2, 0xFFFFFFFF}}, {{LO, 1}, {HI, 0xFFFFFFFE}}},
      {"div truncates", {div_(1, 2)}, {{1, 0xFFFFFFF9}, {2, 2}}, {{LO, 0xFFFFFFFD}, {HI, 0xFFFFFFFF}}},
      {"div overflow", {div_(1, 2)}, {{1, 0x80000000}, {2, 0xFFFFFFFF}}, {{LO, 0x80000000}, {HI, 0}}},
      {"div by zero", {div_(1, 2)}, {{1, 5}, {2, 0}}, {{LO, 0xFFFFFFFF}, {HI, 5}}},
      {"div of a negative by zero", {div_(1, 2)}, {{1, 0xFFFFFFFB}, {2, 0}}, {{LO, 1}, {HI, 0xFFFFFFFB}}},
      {"divu", {divu(1, 2)}, {{1, 0xFFFFFFFF}, {2, 2}}, {{LO, 0x7FFFFFFF}, {HI, 1}}},
      {"divu by zero", {divu(1, 2)}, {{1, 5}, {2, 0}}, {{LO, 0xFFFFFFFF}, {HI, 5}}},
  });
}

TEST(Interpreter, BranchesRunTheirDelaySlotEitherWay) {
  // A branch over one marker instruction: the delay slot (r10 += 1) runs on
  // both paths, the marker (r11 = 1) only when the branch falls through.
  auto shape = [](std::uint32_t branch) {
    return std::vector<std::uint32_t>{branch, addiu(10, 10, 1), addiu(11, 0, 1)};
  };
  struct Branch {
    std::string name;
    std::uint32_t word;
    std::vector<std::pair<int, std::uint32_t>> in;
    bool taken;
  };
  const Branch branches[] = {
      {"beq taken", beq(1, 2, 2), {{1, 5}, {2, 5}}, true},
      {"beq not taken", beq(1, 2, 2), {{1, 5}, {2, 6}}, false},
      {"bne taken", bne(1, 2, 2), {{1, 5}, {2, 6}}, true},
      {"bne not taken", bne(1, 2, 2), {{1, 5}, {2, 5}}, false},
      {"blez taken on zero", blez(1, 2), {{1, 0}}, true},
      {"blez not taken", blez(1, 2), {{1, 1}}, false},
      {"bgtz taken", bgtz(1, 2), {{1, 1}}, true},
      {"bgtz not taken on negative", bgtz(1, 2), {{1, 0x80000000}}, false},
      {"bltz taken", bltz(1, 2), {{1, 0xFFFFFFFF}}, true},
      {"bltz not taken on zero", bltz(1, 2), {{1, 0}}, false},
      {"bgez taken on zero", bgez(1, 2), {{1, 0}}, true},
      {"bgez not taken", bgez(1, 2), {{1, 0x80000000}}, false},
  };
  std::vector<Case> cases;
  for (const Branch& b : branches) {
    cases.push_back({b.name, shape(b.word), b.in, {{10, 1}, {11, b.taken ? 0u : 1u}}});
  }
  cases.push_back({"bltzal links when not taken", shape(bltzal(1, 2)), {{1, 1}}, {{31, kCode + 8}, {11, 1}}});
  cases.push_back({"bltzal links when taken", shape(bltzal(1, 2)), {{1, 0x80000000}}, {{31, kCode + 8}, {11, 0}}});
  cases.push_back({"bgezal", shape(bgezal(1, 2)), {{1, 0}}, {{31, kCode + 8}, {10, 1}, {11, 0}}});
  cases.push_back({"j", shape(j(kCode + 12)), {}, {{10, 1}, {11, 0}}});
  cases.push_back({"jal links past its delay slot", shape(jal(kCode + 12)), {}, {{31, kCode + 8}, {11, 0}}});
  cases.push_back({"jr", shape(jr(8)), {{8, kCode + 12}}, {{10, 1}, {11, 0}}});
  cases.push_back({"jalr", shape(jalr(9, 8)), {{8, kCode + 12}}, {{9, kCode + 8}, {11, 0}}});
  cases.push_back({"jalr r, r jumps to the old value", shape(jalr(8, 8)), {{8, kCode + 12}}, {{8, kCode + 8}}});
  runCases(cases);
}

TEST(Interpreter, LoadsAndStoresEveryWidth) {
  const std::uint32_t base = kData;
  std::vector<Case> cases = {
      {"lb sign-extends", {lb(3, 1, 1)}, {{1, base}}, {{3, 0xFFFFFF80}}},
      {"lbu zero-extends", {lbu(3, 1, 1)}, {{1, base}}, {{3, 0x80}}},
      {"lh sign-extends", {lh(3, 1, 0)}, {{1, base}}, {{3, 0xFFFF8000}}},
      {"lhu zero-extends", {lhu(3, 1, 0)}, {{1, base}}, {{3, 0x8000}}},
      {"lw", {lw(3, 1, 4)}, {{1, base}}, {{3, 0x12345678}}},
      {"lw through kseg1", {lw(3, 1, 4)}, {{1, base + 0x20000000}}, {{3, 0x12345678}}},
      {"lw through kuseg and a ram mirror", {lw(3, 1, 4)}, {{1, 0x00620000}}, {{3, 0x12345678}}},
      {"lw with a negative offset", {lw(3, 1, -4)}, {{1, base + 8}}, {{3, 0x12345678}}},
      {"sb then lw", {sb(2, 1, 0x10), lw(3, 1, 0x10)}, {{1, base}, {2, 0x1FF}}, {{3, 0xFF}}},
      {"sh then lw", {sh(2, 1, 0x10), lw(3, 1, 0x10)}, {{1, base}, {2, 0x1FFFF}}, {{3, 0xFFFF}}},
      {"sw then lw", {sw(2, 1, 0x10), lw(3, 1, 0x10)}, {{1, base}, {2, 0xCAFEBABE}}, {{3, 0xCAFEBABE}}},
  };
  runCases(cases, {{base, {0x00008000, 0x12345678, 0, 0, 0, 0, 0}}});
}

TEST(Interpreter, MergesUnalignedWordsAtEveryOffset) {
  // Memory 11 22 33 44 (little-endian 0x44332211); the register 0xAABBCCDD.
  struct Unaligned {
    std::uint32_t (*op)(int, int, std::int32_t);
    const char* name;
    std::uint32_t expected[4];  // the register after a load, the word after a store
    bool store;
  };
  const Unaligned kinds[] = {
      {lwl, "lwl", {0x11BBCCDD, 0x2211CCDD, 0x332211DD, 0x44332211}, false},
      {lwr, "lwr", {0x44332211, 0xAA443322, 0xAABB4433, 0xAABBCC44}, false},
      {swl, "swl", {0x443322AA, 0x4433AABB, 0x44AABBCC, 0xAABBCCDD}, true},
      {swr, "swr", {0xAABBCCDD, 0xBBCCDD11, 0xCCDD2211, 0xDD332211}, true},
  };
  std::vector<Case> cases;
  for (const Unaligned& kind : kinds) {
    for (int offset = 0; offset < 4; ++offset) {
      Case c{std::string(kind.name) + " at offset " + std::to_string(offset),
             {kind.op(2, 1, offset)},
             {{1, kData}, {2, 0xAABBCCDD}},
             {}};
      if (kind.store) {
        c.code.push_back(lw(3, 1, 0));
        c.out = {{3, kind.expected[offset]}};
      } else {
        c.out = {{2, kind.expected[offset]}};
      }
      cases.push_back(c);
    }
  }
  runCases(cases, {{kData, {0x44332211}}});
}

TEST(Interpreter, LoadInTakenDelaySlotIsSeenLateByTheTarget) {
  // beq (taken) with lw r2 in its delay slot; the target's first instruction
  // reads r2.
  auto program = [](std::uint32_t first) {
    return std::vector<std::uint32_t>{beq(0, 0, 2), lw(2, 4, 0), addiu(11, 0, 1), first};
  };
  runCases(
      {
          {"target reads the register's old value",
           program(addu(3, 2, 0)),
           {{2, 7}, {4, kData}},
           {{3, 7}, {2, 0xCAFE}, {11, 0}}},
          {"target writing the register wins over the load",
           program(addiu(2, 2, 1)),
           {{2, 7}, {4, kData}},
           {{2, 8}}},
          {"load uses its base from before the target wrote it",
           program(addu(4, 2, 0)),
           {{2, kData + 4}, {4, kData}},
           {{2, 0xCAFE}, {4, kData + 4}}},
          {"not taken: the next instruction sees the load",
           {bne(0, 0, 2), lw(2, 4, 0), addu(3, 2, 0)},
           {{2, 7}, {4, kData}},
           {{3, 0xCAFE}}},
      },
      {{kData, {0xCAFE, 0xBEEF}}});
}

TEST(Interpreter, LoadInTakenDelaySlotReadsMemoryBeforeTheTargetStores) {
  // The target's first instruction stores the loaded register's old value
  // where the load reads: the load still gets what was there before.
  GuestMachine m;
  m.poke(kData, {0xCAFE});
  m.poke(kCode, {beq(0, 0, 2), lw(2, 4, 0), addiu(11, 0, 1), sw(2, 4, 0), brk(), j(kCode), kNop});
  m.regs().gpr[2] = 7;
  m.regs().gpr[4] = kData;
  EXPECT_EQ(mrec_run_interpreter(m.state(), kCode, 1000), kCode + 16);
  EXPECT_EQ(m.regs().gpr[2], 0xCAFEu);
  EXPECT_EQ(m.peek(kData), 7u);
  EXPECT_EQ(m.regs().gpr[11], 0u);
}

// A jump in a delay slot takes effect after the one instruction that
// follows it: the first one at its branch's target when the branch is
// taken, the one after the slot when it is not. A branch that reads a
// register its jump's delay slot loads decides on the old value. Each case
// runs compiled and interpreted, from code at kCode and at A, B and C.
TEST(Interpreter, JumpInDelaySlotGoesWhereTheSecondJumpGoes) {
  constexpr std::uint32_t a = kCode + 0x40, b = kCode + 0x80, c = kCode + 0xC0;
  struct Jumps {
    const char* name;
    std::vector<std::uint32_t> code, atA, atB, atC;
    std::uint32_t pc;  // where the BREAK stops the run
    std::vector<std::pair<int, std::uint32_t>> out;
  };
  const Jumps cases[] = {
      {"j A with j B in its slot: A's first instruction, then B",
       {j(a), j(b), addiu(9, 0, 1)},
       {addiu(10, 0, 1), addiu(12, 0, 1)},
       {addiu(11, 0, 1), brk()},
       {},
       b + 4,
       {{9, 0}, {10, 1}, {11, 1}, {12, 0}}},
      {"a branch not taken with j B in its slot: the instruction after the slot, then B",
       {bne(0, 0, 8), j(b), addiu(9, 0, 1), addiu(12, 0, 1)},
       {},
       {addiu(11, 0, 1), brk()},
       {},
       b + 4,
       {{9, 1}, {11, 1}, {12, 0}}},
      {"a linking jump in the slot links before its own slot runs",
       {j(a), jal(b)},
       {addu(10, 31, 0)},
       {brk()},
       {},
       b,
       {{10, kCode + 12}, {31, kCode + 12}}},
      {"j A, j B; j C at A: B's first instruction, then C",
       {j(a), j(b)},
       {j(c), addiu(12, 0, 1)},
       {addiu(11, 0, 1), addiu(13, 0, 1)},
       {addiu(14, 0, 1), brk()},
       c + 4,
       {{11, 1}, {12, 0}, {13, 0}, {14, 1}}},
      {"a branch on a delayed load, taken, j B in its slot",
       {j(a), lw(2, 4, 0)},
       {bne(2, 0, 3), j(b), addiu(12, 0, 1), brk(), addu(10, 2, 0), addiu(13, 0, 1)},
       {addiu(11, 0, 1), brk()},
       {},
       b + 4,
       {{2, 0}, {10, 0}, {11, 1}, {12, 0}, {13, 0}}},
      {"a branch on a delayed load, not taken, j B in its slot",
       {j(a), lw(2, 4, 0)},
       {beq(2, 0, 3), j(b), addiu(12, 0, 1), addiu(13, 0, 1)},
       {addiu(11, 0, 1), brk()},
       {},
       b + 4,
       {{2, 0}, {11, 1}, {12, 1}, {13, 0}}},
      {"a branch on a delayed load, taken, a load in its slot seen late at its target",
       {j(a), lw(2, 4, 0)},
       {bne(2, 0, 3), lw(3, 4, 4), brk(), brk(), addu(10, 3, 0), brk()},
       {},
       {},
       a + 20,
       {{2, 0}, {3, 0xBEEF}, {10, 5}}},
  };
  for (const Jumps& t : cases) {
    SCOPED_TRACE(t.name);
    for (const bool compiled : {true, false}) {
      SCOPED_TRACE(compiled ? "compiled" : "interpreted");
      GuestMachine m;
      m.poke(kData, {0, 0xBEEF});
      m.poke(kCode, t.code);
      m.poke(a, t.atA);
      m.poke(b, t.atB);
      m.poke(c, t.atC);
      m.regs().gpr[2] = 7;
      m.regs().gpr[3] = 5;
      m.regs().gpr[4] = kData;
      const std::uint32_t pc = compiled ? m.run(kCode) : mrec_run_interpreter(m.state(), kCode, 1000);
      EXPECT_EQ(m.exitFlags(), kMrecExitBreak);
      EXPECT_EQ(pc, t.pc);
      for (auto [r, v] : t.out) EXPECT_EQ(m.regs().gpr[r], v) << "register " << r;
    }
  }
}

// Jumps each in the delay slot of the one before can chain for ever: the
// chain is cut, and the run ends by its cycle budget as any guest loop does.
TEST(Interpreter, JumpsChainedThroughTheirDelaySlotsEndByTheBudget) {
  constexpr std::uint32_t a = kCode + 0x40;
  for (const bool compiled : {true, false}) {
    SCOPED_TRACE(compiled ? "compiled" : "interpreted");
    GuestMachine m;
    m.poke(kCode, {j(a), j(kCode)});
    m.poke(a, {j(kCode), j(a)});
    const std::uint32_t pc = compiled ? m.run(kCode, 1000) : mrec_run_interpreter(m.state(), kCode, 1000);
    EXPECT_EQ(m.exitFlags(), 0u);
    EXPECT_TRUE(pc == kCode || pc == kCode + 4 || pc == a || pc == a + 4) << std::hex << pc;
  }
}

TEST(Interpreter, SyscallBreakAndReservedWordsStopAtTheirInstruction) {
  constexpr std::uint32_t kVector = 0x80000080;
  struct Stop {
    const char* name;
    std::vector<std::uint32_t> code;
    std::uint32_t at;  // the instruction that stops
    std::uint32_t pc;  // where the run goes on
    std::uint32_t flags;
  };
  const Stop stops[] = {
      {"syscall", {addiu(1, 0, 1), syscall(), addiu(2, 0, 1)}, kCode + 4, kCode + 4, kMrecExitSyscall},
      {"break", {addiu(1, 0, 1), brk(3), addiu(2, 0, 1)}, kCode + 4, kCode + 4, kMrecExitBreak},
      {"syscall in a delay slot", {j(kCode + 0x40), syscall()}, kCode + 4, kCode + 4,
       kMrecExitSyscall | kMrecExitDelaySlotException},
      {"break in a delay slot", {beq(0, 0, 8), brk()}, kCode + 4, kCode + 4,
       kMrecExitBreak | kMrecExitDelaySlotException},
      {"opcode 0x3f", {addiu(1, 0, 1), 0x3Fu << 26, addiu(2, 0, 1)}, kCode + 4, kVector, kMrecExitException},
      {"opcode 0x1d", {addiu(1, 0, 1), 0x1Du << 26, addiu(2, 0, 1)}, kCode + 4, kVector, kMrecExitException},
      {"opcode 0x1b", {addiu(1, 0, 1), 0x1Bu << 26 | 2 << 16, addiu(2, 0, 1)}, kCode + 4, kVector,
       kMrecExitException},
      {"special 0x05", {addiu(1, 0, 1), r(0x05, 0, 0, 0), addiu(2, 0, 1)}, kCode + 4, kVector,
       kMrecExitException},
      {"special 0x3f in a delay slot", {j(kCode + 0x40), r(0x3F, 2, 0, 0)}, kCode + 4, kVector,
       kMrecExitException},
  };
  for (const Stop& s : stops) {
    SCOPED_TRACE(s.name);
    GuestMachine m;
    std::vector<std::uint32_t> code = s.code;
    code.insert(code.end(), {j(kCode), kNop});
    m.poke(kCode, code);
    EXPECT_EQ(m.run(kCode), s.pc);
    EXPECT_EQ(m.exitFlags(), s.flags);
    EXPECT_EQ(m.regs().gpr[2], 0u);
    // Every instruction reached is charged, the stopping one included.
    EXPECT_EQ(mrec_current_cycle_count(m.state()), 2 * (1 + (s.at - kCode) / 4));
  }
}

TEST(Interpreter, RebuildsCodeTheGuestRewrote) {
  GuestMachine m;
  const auto program = m.loadExe("recompiler_guest_self_modifying.exe");
  const std::uint32_t pc = m.run(program.entry);
  EXPECT_EQ(m.exitFlags(), kMrecExitBreak);
  EXPECT_EQ(m.peek(pc), brk());
  EXPECT_EQ(m.regs().gpr[16], 1u);  // s0: before the rewrite
  EXPECT_EQ(m.regs().gpr[17], 7u);  // s1: after it
  EXPECT_EQ(m.regs().gpr[18], 1u);  // s2: after writing the old word back
}

}  // namespace

TEST(Interpreter, RunsRawImagesFromTheirBase) {
  std::string error;
  const auto program = test_support::readGuestRaw(recompiler_test::guestPath("recompiler_guest_raw.bin"), 0x80040000,
                                                  error);
  ASSERT_TRUE(program) << error;
  GuestMachine m;
  m.load(*program);
  const std::uint32_t pc = m.run(program->entry);
  EXPECT_EQ(m.exitFlags(), kMrecExitBreak);
  EXPECT_EQ(m.peek(pc), brk());
  EXPECT_EQ(m.regs().gpr[2], 42u);
}

// Compiled programs at every optimisation level, their blocks optimized
// with local branches and without (as the system runs them).
TEST(Interpreter, CompiledProgramsComputeWhatTheHostComputes) {
  struct Program {
    const char* image;
    std::uint32_t results;
    std::vector<std::uint32_t> expected;
  };
  std::vector<std::uint32_t> workloadResults(WORKLOAD_RESULT_COUNT), corpusResults(CORPUS_RESULT_COUNT);
  workload(workloadResults.data());
  corpus(corpusResults.data());
  const Program programs[] = {
      {"recompiler_guest_workload_o0.exe", WORKLOAD_RESULTS, workloadResults},
      {"recompiler_guest_workload_o1.exe", WORKLOAD_RESULTS, workloadResults},
      {"recompiler_guest_workload.exe", WORKLOAD_RESULTS, workloadResults},
      {"recompiler_guest_corpus_o0.exe", CORPUS_RESULTS, corpusResults},
      {"recompiler_guest_corpus_o1.exe", CORPUS_RESULTS, corpusResults},
      {"recompiler_guest_corpus.exe", CORPUS_RESULTS, corpusResults},
      {"recompiler_guest_corpus_os.exe", CORPUS_RESULTS, corpusResults},
  };
  for (const Program& p : programs) {
    for (bool boundary : {false, true}) {
      SCOPED_TRACE(std::string(p.image) + (boundary ? " with a boundary callback" : ""));
      GuestMachine m({.boundary = boundary});
      const auto program = m.loadExe(p.image);
      const std::uint32_t pc = m.run(program.entry, 0x7FFFFFFF);
      ASSERT_EQ(m.exitFlags(), kMrecExitBreak);
      EXPECT_EQ(m.peek(pc), brk());
      for (std::size_t i = 0; i < p.expected.size(); ++i) {
        EXPECT_EQ(m.peek(p.results + 4 * static_cast<std::uint32_t>(i)), p.expected[i]) << "result " << i;
      }
    }
  }
}

namespace {

// A block whose records are the guest's words again, without what the
// optimizer made of them, for a test to flag by hand.
mrec_block* flaggedBlock(GuestMachine& m, const std::vector<std::uint32_t>& words) {
  m.poke(kCode, words);
  mrec_block* block = mrec_get_block(m.state(), kCode);
  for (std::uint32_t i = 0; i < block->op_count; ++i) block->opcodes[i] = {words[i], 0, kCode + 4 * i};
  block->flags |= BLOCK_NO_COMPILE;  // run by the interpreter, not compiled
  return block;
}

TEST(Interpreter, MovedDelaySlotRunsFirstAndTheJumpKeepsItsAddress) {
  GuestMachine m;
  mrec_block* block = flaggedBlock(m, {jal(kCode + 0x40), addiu(6, 6, 1)});
  ASSERT_EQ(block->op_count, 2);
  // The delay slot moved in front of its jump, each record keeping its pc.
  std::swap(block->opcodes[0], block->opcodes[1]);
  block->opcodes[0].flags |= mrec::NO_DS;
  block->opcodes[1].flags |= mrec::NO_DS;
  m.poke(kCode + 0x40, {brk(), j(kCode + 0x40), kNop});
  EXPECT_EQ(m.run(kCode), kCode + 0x40);
  EXPECT_EQ(m.regs().gpr[6], 1u);
  EXPECT_EQ(m.regs().gpr[31], kCode + 8);
  EXPECT_EQ(mrec_current_cycle_count(m.state()), 6u);
}

TEST(Interpreter, LocalBranchesContinueInsideTheBlock) {
  GuestMachine m;
  mrec_block* block =
      flaggedBlock(m, {bne(0, 1, 2), addiu(10, 10, 1), addiu(11, 0, 1), addiu(12, 0, 1), brk(), j(kCode), kNop});
  ASSERT_EQ(block->op_count, 7);
  block->opcodes[0].flags |= mrec::LOCAL_BRANCH;
  m.regs().gpr[1] = 1;
  block->opcodes[3].flags |= mrec::SYNC;
  EXPECT_EQ(m.run(kCode), kCode + 16);
  EXPECT_EQ(m.regs().gpr[10], 1u);
  EXPECT_EQ(m.regs().gpr[11], 0u);
  EXPECT_EQ(m.regs().gpr[12], 1u);
  EXPECT_EQ(mrec_find_block(m.state()->block_cache, kCode + 12), nullptr);
  EXPECT_EQ(m.stats().fallback_instructions, 4u);
}

TEST(Interpreter, EmulatedBranchNotTakenLeavesTheBlock) {
  GuestMachine m;
  mrec_block* block = flaggedBlock(m, {bne(0, 0, 4), addiu(10, 10, 1), addiu(11, 0, 1), brk(), j(kCode), kNop});
  block->opcodes[0].flags |= mrec::EMULATE_BRANCH;
  EXPECT_EQ(m.run(kCode), kCode + 12);
  EXPECT_EQ(m.regs().gpr[11], 1u);
  EXPECT_NE(mrec_find_block(m.state()->block_cache, kCode + 8), nullptr);
}

TEST(Interpreter, StoreIntoItsOwnBlockEndsIt) {
  GuestMachine m;
  mrec_block* block = flaggedBlock(m, {sw(5, 4, 8), addiu(7, 0, 1), addiu(7, 0, 2), brk(), j(kCode), kNop});
  block->opcodes[0].flags |= mrec::SMC;
  m.regs().gpr[4] = kCode;
  m.regs().gpr[5] = addiu(7, 0, 9);
  EXPECT_EQ(m.run(kCode), kCode + 12);
  EXPECT_EQ(m.regs().gpr[7], 9u);  // the rewritten word ran, rebuilt from memory
  EXPECT_NE(mrec_find_block(m.state()->block_cache, kCode + 4), nullptr);
}

TEST(Interpreter, SyncRecordsBringTheCycleCountUpToDate) {
  for (bool sync : {false, true}) {
    SCOPED_TRACE(sync ? "with SYNC" : "without SYNC");
    GuestMachine m;
    mrec_block* block = flaggedBlock(m, {addiu(1, 0, 1), addiu(2, 0, 1), cop2(1), brk(), j(kCode), kNop});
    if (sync) block->opcodes[2].flags |= mrec::SYNC;
    std::uint32_t seen = 0;
    m.cop2Operation = [&](std::uint32_t) { seen = mrec_current_cycle_count(m.state()); };
    m.run(kCode);
    EXPECT_EQ(seen, sync ? 4u : 0u);
    EXPECT_EQ(mrec_current_cycle_count(m.state()), 8u);
  }
}

// Run on its own, the interpreter keeps a loop in its block from turn to
// turn; it still stops at the first turn that reaches the target.
TEST(Interpreter, LoopStopsAtTheFirstTurnThatReachesTheTarget) {
  constexpr std::uint32_t kTurnCycles = 6;  // three records of two cycles
  for (const std::uint32_t target : {1u, 6u, 7u, 20u, 600u}) {
    SCOPED_TRACE(target);
    GuestMachine m;
    m.poke(kCode, {addiu(8, 8, 1), bne(8, 9, -2), kNop, brk()});
    m.regs().gpr[9] = 1000;
    mrec_reset_cycle_count(m.state(), 0);
    EXPECT_EQ(mrec_run_interpreter(m.state(), kCode, target), kCode);
    const std::uint32_t turns = std::max(1u, (target + kTurnCycles - 1) / kTurnCycles);
    EXPECT_EQ(m.regs().gpr[8], turns);
    EXPECT_EQ(mrec_current_cycle_count(m.state()), turns * kTurnCycles);
  }
}

// A store through the RAM table rewrites the loop's first word: the next
// turn runs the new word, from a block rebuilt from memory.
TEST(Interpreter, LoopRunsTheWordItsStoreRewrote) {
  GuestMachine m;
  m.poke(kCode, {addiu(10, 0, 1), sw(5, 4, 0), addiu(8, 8, 1), bne(8, 9, -4), kNop, brk()});
  m.regs().gpr[4] = kCode;
  m.regs().gpr[5] = addiu(10, 0, 7);
  m.regs().gpr[9] = 3;
  mrec_reset_cycle_count(m.state(), 0);
  EXPECT_EQ(mrec_run_interpreter(m.state(), kCode, 10'000), kCode + 20);
  EXPECT_EQ(m.exitFlags(), kMrecExitBreak);
  EXPECT_EQ(m.regs().gpr[8], 3u);
  EXPECT_EQ(m.regs().gpr[10], 7u);
}

// The delay slot left behind its branch, of every kind the branch runs it
// in line or hands it on: it runs once either way, after the branch has
// read its operands, and is paid for with the branch.
TEST(Interpreter, DelaySlotBehindItsBranchRunsOnceEitherWay) {
  struct Branch {
    std::string name;
    std::uint32_t word;
    std::uint32_t takenR2, notTakenR2;
  };
  const Branch branches[] = {
      {"beq", beq(1, 2, 2), 5, 6},
      {"bltz", bltz(2, 2), 0x80000000, 0},
      {"bgez", bgez(2, 2), 0, 0x80000000},
  };
  struct Slot {
    std::string name;
    std::uint32_t word;
    std::pair<int, std::uint32_t> out;  // from r1 = 5, HI = 9
  };
  const Slot slots[] = {
      {"nop", kNop, {3, 0}},
      {"arithmetic on the branch's operand", addiu(1, 1, 2), {1, 7}},
      {"arithmetic for $zero", addiu(0, 1, 2), {0, 0}},
      {"shift", sll(3, 1, 4), {3, 0x50}},
      {"move from HI", mfhi(3), {3, 9}},
      {"multiply", multu(1, 1), {LO, 25}},
  };
  for (const Branch& branch : branches) {
    for (const Slot& slot : slots) {
      for (const bool taken : {true, false}) {
        SCOPED_TRACE(branch.name + ", " + slot.name + (taken ? ", taken" : ", not taken"));
        GuestMachine m;
        flaggedBlock(m, {branch.word, slot.word, addiu(11, 0, 1), brk(), j(kCode), kNop});
        m.regs().gpr[1] = 5;
        m.regs().gpr[2] = taken ? branch.takenR2 : branch.notTakenR2;
        m.regs().hi = 9;
        EXPECT_EQ(m.run(kCode), kCode + 12);
        EXPECT_EQ(m.exitFlags(), kMrecExitBreak);
        EXPECT_EQ(reg(m, slot.out.first), slot.out.second);
        EXPECT_EQ(m.regs().gpr[11], taken ? 0u : 1u);
        EXPECT_EQ(mrec_current_cycle_count(m.state()), taken ? 6u : 8u);  // the break included
      }
    }
  }
}

// A loop whose first turn leaves its code as it was and whose second
// rewrites the first word: the third turn runs the new word, whichever way
// out of the loop's own records the rewrite came (a store in the body, a
// store in the branch's delay slot, a coprocessor callback).
TEST(Interpreter, LoopRunsTheWordRewrittenOnALaterTurn) {
  const std::uint32_t before = addiu(10, 0, 1), after = addiu(10, 0, 7);
  struct Shape {
    std::string name;
    std::vector<std::uint32_t> code;  // r8 counts the turns up to r9
  };
  const Shape shapes[] = {
      {"store in the body", {before, sw(5, 4, 0), addu(5, 5, 6), addiu(8, 8, 1), bne(8, 9, -5), kNop}},
      {"store in the delay slot", {before, addu(5, 5, 6), addiu(8, 8, 1), bne(8, 9, -4), sw(5, 4, 0)}},
      {"coprocessor callback", {before, cop2(1), addiu(8, 8, 1), bne(8, 9, -4), kNop}},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    GuestMachine m;
    std::vector<std::uint32_t> code = shape.code;
    code.insert(code.end(), {brk(), j(kCode), kNop});
    flaggedBlock(m, code);  // the delay slot stays behind its branch
    int operations = 0;
    m.cop2Operation = [&](std::uint32_t) {
      if (++operations != 2) return;
      m.poke(kCode, {after});
      mrec_invalidate(m.state(), kCode, 4);
    };
    m.regs().gpr[4] = kCode;
    const bool inSlot = shape.code[4] == sw(5, 4, 0);
    // The store writes the old word on the first turn, the new on the second.
    m.regs().gpr[6] = after - before;
    m.regs().gpr[5] = inSlot ? before - (after - before) : before;
    m.regs().gpr[9] = 3;
    mrec_reset_cycle_count(m.state(), 0);
    mrec_run_interpreter(m.state(), kCode, 10'000);
    EXPECT_EQ(m.exitFlags(), kMrecExitBreak);
    EXPECT_EQ(m.regs().gpr[8], 3u);
    EXPECT_EQ(m.regs().gpr[10], 7u);
  }
}

// The device clock reads the instruction count at every access; in an
// interpreted block it includes the accessing instruction and no later one.
TEST(Interpreter, AccessesSeeTheInstructionsRunSoFar) {
  GuestMachine m;
  flaggedBlock(m, {addiu(8, 0, 1), lw(9, 4, 0), addiu(8, 8, 1), addiu(8, 8, 1), sw(8, 4, 4), brk(), j(kCode), kNop});
  m.regs().gpr[4] = 0x1F801100;
  m.run(kCode);
  EXPECT_EQ(m.exitFlags(), kMrecExitBreak);
  EXPECT_EQ(m.accessCounts, (std::vector<std::uint64_t>{2, 5}));
  EXPECT_EQ(m.stats().fallback_instructions, 6u);
}

// Each load and store of an interpreted block leaves its access class in its
// own record, and a load for $zero is lost.
TEST(Interpreter, AccessesClassTheirRecords) {
  GuestMachine m;
  mrec_block* block =
      flaggedBlock(m, {addiu(8, 0, 1), lw(3, 4, 0x10), sw(8, 5, 0), lw(0, 4, 0x10), brk(), j(kCode), kNop});
  m.poke(kData + 0x10, {0xABCD});
  m.regs().gpr[4] = kData;
  m.regs().gpr[5] = 0x1F801100;
  EXPECT_EQ(m.run(kCode), kCode + 16);
  EXPECT_EQ(m.regs().gpr[3], 0xABCDu);
  EXPECT_EQ(m.regs().gpr[0], 0u);
  EXPECT_EQ(mrec::io_mode_of(block->opcodes[0].flags), mrec::IO_UNKNOWN);
  EXPECT_EQ(mrec::io_mode_of(block->opcodes[1].flags), mrec::IO_DIRECT);
  EXPECT_EQ(mrec::io_mode_of(block->opcodes[2].flags), mrec::IO_HW);
  EXPECT_EQ(mrec::io_mode_of(block->opcodes[3].flags), mrec::IO_DIRECT);
}

// A block that ends in a branch whose delay slot was moved in front of it
// goes on after the delay slot's address when the branch is not taken.
TEST(Interpreter, FallsThroughAMovedDelaySlotAtTheBlocksEnd) {
  GuestMachine m;
  m.poke(kCode, {bne(4, 5, 8), mtc0(6, 12), brk(), j(kCode), kNop});
  mrec_block* block = mrec_get_block(m.state(), kCode);
  ASSERT_EQ(block->op_count, 2);
  ASSERT_TRUE(block->opcodes[1].flags & mrec::NO_DS);
  m.regs().gpr[4] = 1;
  m.regs().gpr[5] = 1;
  m.regs().gpr[6] = 0x400;
  EXPECT_EQ(m.run(kCode), kCode + 8);
  EXPECT_EQ(m.exitFlags(), kMrecExitBreak);
  EXPECT_EQ(m.regs().cp0[12], 0x400u);
  EXPECT_EQ(mrec_current_cycle_count(m.state()), 6u);  // the status write ran once
}

TEST(Interpreter, MultiplyByPowerOfTwoWritesNamedRegisters) {
  GuestMachine m;
  flaggedBlock(m, {mult2(1, 1, 5, 6), brk(), j(kCode), kNop});
  m.regs().gpr[1] = 0x80000000;
  m.run(kCode);
  EXPECT_EQ(m.regs().gpr[5], 0u);
  EXPECT_EQ(m.regs().gpr[6], 0xFFFFFFFFu);
}

TEST(Interpreter, MultiplyFlagsSuppressUnreadHalves) {
  GuestMachine m;
  mrec_block* block = flaggedBlock(m, {mult(1, 2), divu(1, 2), brk(), j(kCode), kNop});
  block->opcodes[0].flags |= mrec::NO_HI;
  block->opcodes[1].flags |= mrec::NO_LO;
  m.regs().gpr[1] = 7;
  m.regs().gpr[2] = 2;
  m.regs().lo = 0xAAAA;
  m.regs().hi = 0xBBBB;
  m.run(kCode);
  EXPECT_EQ(m.regs().lo, 14u);  // from the multiply; the divide left LO alone
  EXPECT_EQ(m.regs().hi, 1u);   // from the divide; the multiply left HI alone
}

}  // namespace
