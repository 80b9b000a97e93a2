/*
 * Tests the constant propagation pass. Each register carries a value, a known mask and a sign mask
 * whose bits must all be equal to each other. stateBefore builds a TestBlock of the words at
 * kCode, can flag one record SYNC, and feeds the records in order to mrec_consts_propagate from
 * the initial state. The tests check the rule for each instruction, what a branch not taken
 * teaches, resume points, map-slot lookup by address, and the min/max bounds. A randomized test
 * then compares the claimed knowledge against mrec_emulate_block on concrete values.
 */
#include "recompiler/constprop.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "recompiler/interpreter.h"
#include "recompiler/mrec.h"
#include "tests/recompiler/guest_machine.h"
#include "tests/recompiler/mips_words.h"
#include "tests/recompiler/test_block.h"

namespace {

using namespace mips;
using mrec::constprop_data;
using recompiler_test::GuestMachine;
using recompiler_test::TestBlock;

constexpr std::uint32_t kCode = 0x80010000;
using State = std::array<constprop_data, mrec::kConstpropRegs>;

// The state before record `index` of a block of the words.
State stateBefore(GuestMachine& m, const std::vector<std::uint32_t>& words, unsigned index,
                  std::uint32_t syncAt = 0xFFFFFFFF) {
  TestBlock block(m.state(), kCode, words);
  // The default syncAt of 0xFFFFFFFF is never below the size, so no record is flagged unless
  // asked.
  if (syncAt < words.size()) block[syncAt].flags |= mrec::SYNC;
  State state;
  mrec::mrec_consts_init(state.data());
  // The call for record i brings the state to the entry of record i by applying record i-1; the
  // randomized test relies on this when it calls it for record 1 to apply record 0. The loop
  // therefore includes index itself.
  for (unsigned i = 0; i <= index; ++i) mrec::mrec_consts_propagate(block.get(), i, state.data());
  return state;
}

// The state after the last of the words.
State stateAfter(GuestMachine& m, std::vector<std::uint32_t> words) {
  // The state before the appended NOP is the state after the last given word. This is why words is
  // taken by value.
  words.push_back(kNop);
  return stateBefore(m, words, static_cast<unsigned>(words.size() - 1));
}

TEST(Constprop, FollowsEachInstructionsEffect) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> words;  // the state is taken after the last
    int reg;
    constprop_data expected;
  };
  // A worked carry case: r9 = 0x80010000, and lhu leaves r8's upper half 0, so r3 = 0x8001xxxx.
  // Adding 4 can carry out of the low half and flip bit 16. Bit 17 is 0 in both r3 and 4, so the
  // carry stops there. Bits 18 to 31 stay known, giving 0x80000000 under 0xFFFC0000. In sllv, the
  // shift amount 33 is taken mod 32, so 3 << 1 = 6. In subu, 3 - 10 gives 0xFFFFFFF9.
  const Case cases[] = {
      {"lui then addiu is a constant", {lui(2, 0x1234), addiu(2, 2, -0x10)}, 2, {0x1233FFF0, 0xFFFFFFFF, 0}},
      {"addiu of an unknown is unknown", {addiu(2, 3, 4)}, 2, {0, 0, 0}},
      {"a carry out of unknown bits stops at a bit known 0 in both",
       {lui(9, 0x8001), lhu(8, 4, 0), or_(3, 9, 8), addiu(2, 3, 4)}, 2, {0x80000000, 0xFFFC0000, 0}},
      {"lbu then sll by 24 knows its low bits", {lbu(2, 4, 0), sll(2, 2, 24)}, 2, {0, 0x00FFFFFF, 0}},
      {"lb is sign-extended from bit 7", {lb(2, 4, 0)}, 2, {0, 0, 0xFFFFFF80}},
      {"lh is sign-extended from bit 15", {lh(2, 4, 0)}, 2, {0, 0, 0xFFFF8000}},
      {"lhu has its upper half 0", {lhu(2, 4, 0)}, 2, {0, 0xFFFF0000, 0}},
      {"lw is unknown", {addiu(2, 0, 5), lw(2, 4, 0)}, 2, {0, 0, 0}},
      {"sra of an unknown repeats bit 31", {sra(2, 4, 8)}, 2, {0, 0, 0xFF800000}},
      {"srl clears the top bits", {srl(2, 4, 8)}, 2, {0, 0xFF000000, 0}},
      {"sllv by a known amount", {addiu(5, 0, 33), addiu(4, 0, 3), sllv(2, 4, 5)}, 2, {6, 0xFFFFFFFF, 0}},
      {"subu of a register from itself", {subu(2, 4, 4)}, 2, {0, 0xFFFFFFFF, 0}},
      {"subu of constants", {addiu(4, 0, 3), addiu(5, 0, 10), subu(2, 4, 5)}, 2, {0xFFFFFFF9, 0xFFFFFFFF, 0}},
      {"and with a known zero half", {andi(5, 4, 0xFF00), and_(2, 5, 6)}, 2, {0, 0xFFFF00FF, 0}},
      {"or with known ones", {ori(5, 4, 0x8001), or_(2, 5, 6)}, 2, {0x8001, 0x8001, 0}},
      {"nor of zeros", {nor(2, 0, 0)}, 2, {0xFFFFFFFF, 0xFFFFFFFF, 0}},
      {"slt of a negative and a positive", {addiu(4, 0, -1), addiu(5, 0, 1), slt(2, 4, 5)}, 2, {1, 0xFFFFFFFF, 0}},
      {"sltu of the same values", {addiu(4, 0, -1), addiu(5, 0, 1), sltu(2, 4, 5)}, 2, {0, 0xFFFFFFFF, 0}},
      {"slti of an unknown is 0 or 1", {slti(2, 4, 5)}, 2, {0, 0xFFFFFFFE, 0}},
      {"ori keeps the sign above the low half", {lh(4, 5, 0), ori(2, 4, 1)}, 2, {1, 1, 0xFFFF0000}},
      {"andi clears the upper half", {andi(2, 4, 0x0F0F)}, 2, {0, 0xFFFFF0F0, 0}},
      {"jal links", {jal(0x80020000)}, 31, {kCode + 8, 0xFFFFFFFF, 0}},
      {"bltzal links", {kNop, bltzal(4, 4)}, 31, {kCode + 12, 0xFFFFFFFF, 0}},
      {"jalr links its rd", {jalr(9, 4)}, 9, {kCode + 8, 0xFFFFFFFF, 0}},
      {"mult makes a named destination unknown", {addiu(5, 0, 1), r(0x18, 5, 1, 2)}, 5, {0, 0, 0}},
      {"mfc2 of a signed register", {mfc2(2, 9)}, 2, {0, 0, 0xFFFF8000}},
      {"mfc2 of an unsigned register", {mfc2(2, 17)}, 2, {0, 0xFFFF0000, 0}},
      {"cfc2 of a short control register", {cfc2(2, 26)}, 2, {0, 0, 0xFFFF8000}},
      {"mfc0 is unknown", {addiu(2, 0, 1), mfc0(2, 12)}, 2, {0, 0, 0}},
      {"mtc2 keeps its source known", {addiu(2, 0, 5), mtc2(2, 9)}, 2, {5, 0xFFFFFFFF, 0}},
      {"ctc2 keeps its source known", {lui(2, 0x8001), ctc2(2, 26)}, 2, {0x80010000, 0xFFFFFFFF, 0}},
      {"lwl at a known offset keeps the known zeros it does not replace",
       {lui(4, 0x8002), lbu(2, 5, 0), sll(2, 2, 24), lwl(2, 4, 0)}, 2, {0, 0x00FFFFFF, 0}},
      {"lwr with an unknown base is unknown", {addiu(2, 0, 0), lwr(2, 4, 0)}, 2, {0, 0, 0}},
      {"mult2 into named registers", {lui(4, 0x8000), mult2(4, 4, 5, 6)}, 6, {0xFFFFFFF8, 0xFFFFFFFF, 0}},
      {"multu2 high word by 0", {mult2(4, 0, 5, 6) + (1u << 26)}, 6, {0, 0xFFFFFFFF, 0}},
      {"mult2 low word beyond 32", {mult2(4, 40, 5, 6)}, 5, {0, 0xFFFFFFFF, 0}},
      {"extc of a known bit 7", {addiu(4, 0, 0x80), meta(1, 2, 4)}, 2, {0xFFFFFF80, 0xFFFFFFFF, 0}},
      {"exts of an unknown", {meta(2, 2, 4)}, 2, {0, 0, 0xFFFF8000}},
      {"com inverts", {addiu(4, 0, 5), meta(3, 2, 4)}, 2, {0xFFFFFFFA, 0xFFFFFFFF, 0}},
      {"mov copies", {addiu(4, 0, 5), meta(0, 2, 4)}, 2, {5, 0xFFFFFFFF, 0}},
      {"$zero stays zero", {addiu(0, 0, 5)}, 0, {0, 0xFFFFFFFF, 0}},
  };
  // One machine serves every case; each case builds its own TestBlock.
  GuestMachine m;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const State state = stateAfter(m, c.words);
    // Only value bits under the known mask are compared, because unknown bits of value may hold
    // anything.
    EXPECT_EQ(state[c.reg].value & state[c.reg].known, c.expected.value) << std::hex << state[c.reg].value;
    EXPECT_EQ(state[c.reg].known, c.expected.known) << std::hex << state[c.reg].known;
    EXPECT_EQ(state[c.reg].sign, c.expected.sign) << std::hex << state[c.reg].sign;
  }
}

TEST(Constprop, LearnsFromBranchesNotTaken) {
  struct Case {
    const char* name;
    std::uint32_t branch;
    constprop_data expected;  // of register 4 after the delay slot
  };
  // Falling through a branch teaches a fact. A bne with $zero not taken means r4 is 0. A bltz or
  // blez not taken means bit 31 is 0, and a bgez not taken means it is 1. A beq or bgtz not taken
  // only rules values out, and that fixes no bit.
  const Case cases[] = {
      {"bne with $zero", bne(4, 0, 8), {0, 0xFFFFFFFF, 0}},
      {"bne with $zero first", bne(0, 4, 8), {0, 0xFFFFFFFF, 0}},
      {"bltz", bltz(4, 8), {0, 0x80000000, 0}},
      {"bltzal", bltzal(4, 8), {0, 0x80000000, 0}},
      {"bgez", bgez(4, 8), {0x80000000, 0x80000000, 0}},
      {"blez", blez(4, 8), {0, 0x80000000, 0}},
      {"beq teaches nothing", beq(4, 0, 8), {0, 0, 0}},
      {"bgtz teaches nothing", bgtz(4, 8), {0, 0, 0}},
  };
  GuestMachine m;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Record 2 follows the delay slot, so the state before it includes both the branch and its
    // slot.
    const State after = stateBefore(m, {c.branch, kNop, kNop}, 2);
    EXPECT_EQ(after[4].value & after[4].known, c.expected.value);
    EXPECT_EQ(after[4].known, c.expected.known);
  }
  // The branch decided before its delay slot ran.
  const State slot = stateBefore(m, {bne(4, 0, 8), addiu(4, 4, 3), kNop}, 2);
  EXPECT_EQ(slot[4].value, 3u);
  EXPECT_EQ(slot[4].known, 0xFFFFFFFFu);
}

TEST(Constprop, ResumePointsForgetEverything) {
  GuestMachine m;
  // Record 2 is flagged SYNC, so the state at its entry drops all knowledge except $zero's.
  const State state = stateBefore(m, {addiu(4, 0, 5), addiu(5, 0, 6), kNop}, 2, 2);
  for (int r = 1; r < 32; ++r) EXPECT_EQ(state[r].known, 0u) << "register " << r;
  EXPECT_EQ(state[0].known, 0xFFFFFFFFu);
}

TEST(Constprop, FindsTheMapSlotOfEveryPossibleAddress) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> words;  // compute register 4
    std::int16_t offset;
    std::uint32_t slot;
  };
  // An offset is added to register 4. The lhu/or case keeps the upper half 0x8010 whatever the low
  // half is, so it stays in RAM. Masking with 0x1FFFFFFF leaves only the top three bits known,
  // which is too wide for a slot. andi limits r4 to 0 to 255, and offset -4 can wrap below 0. The
  // scratchpad accepts 0x3FC but not 0x400.
  const Case cases[] = {
      {"a constant in RAM", {lui(4, 0x8002)}, 0x10, 0},
      {"a constant in KSEG1 RAM", {lui(4, 0xA002)}, -0x10, 0},
      {"a constant in the BIOS", {lui(4, 0xBFC0)}, 0x100, 1},
      {"the scratchpad", {lui(4, 0x1F80)}, 0x3FC, 2},
      {"past the scratchpad", {lui(4, 0x1F80)}, 0x400, mrec::kNoMapSlot},
      {"an I/O register", {lui(4, 0x1F80)}, 0x1810, 4},
      {"a RAM mirror", {lui(4, 0x0030)}, 0, 6},
      {"RAM with an unknown low half", {lhu(5, 6, 0), lui(7, 0x8010), or_(4, 5, 7)}, 0, 0},
      {"scratchpad with unknown low bits", {andi(5, 6, 0x3FC), lui(7, 0x1F80), or_(4, 5, 7)}, 0, 2},
      {"only the top three bits known", {lui(7, 0x1FFF), ori(7, 7, 0xFFFF), and_(4, 6, 7)}, 0, mrec::kNoMapSlot},
      {"wrapping below 0", {andi(4, 6, 0xFF)}, -4, mrec::kNoMapSlot},
      {"unknown", {kNop}, 0, mrec::kNoMapSlot},
  };
  GuestMachine m;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const State state = stateAfter(m, c.words);
    EXPECT_EQ(mrec::mrec_get_constprop_map(m.state(), state.data(), 4, c.offset), c.slot);
  }
}

// With nothing known, the range is the full int32 range. A sign mask of 0xFFFF8000 gives -32768 to
// 32767, an upper half known 0 gives 0 to 0xFFFF, and bit 31 known 1 gives INT32_MIN to -1.
TEST(Constprop, BoundsFollowTheKnownBitsAndTheSign) {
  EXPECT_EQ(mrec::get_min_value({0, 0, 0}), INT32_MIN);
  EXPECT_EQ(mrec::get_max_value({0, 0, 0}), INT32_MAX);
  EXPECT_EQ(mrec::get_min_value({0, 0, 0xFFFF8000}), -32768);
  EXPECT_EQ(mrec::get_max_value({0, 0, 0xFFFF8000}), 32767);
  EXPECT_EQ(mrec::get_min_value({0, 0xFFFF0000, 0}), 0);
  EXPECT_EQ(mrec::get_max_value({0, 0xFFFF0000, 0}), 0xFFFF);
  EXPECT_EQ(mrec::get_min_value({0x80000000, 0x80000000, 0}), INT32_MIN);
  EXPECT_EQ(mrec::get_max_value({0x80000000, 0x80000000, 0}), -1);
}

// A register's abstract value, made from a concrete one so that some value
// fits it, and a random concrete value that fits.
struct Abstract {
  // A concrete value that the abstract value always fits, because data is derived from it.
  std::uint32_t seed;
  constprop_data data;
};

// One seed in three comes from edge values, the rest are random. Half the known masks come from
// typical masks, the rest are random. The sign mask covers bits from..31 and is set only if the
// seed's bits there are all equal. For example, from 16 gives mask 0xFFFF0000, and seed 0xFFFF8000
// has high == mask, so sign is 0xFFFF0000.
Abstract randomAbstract(std::mt19937& rng) {
  static constexpr std::uint32_t kSeeds[] = {0, 1, 0xFFFFFFFF, 0x80000000, 0x7FFFFFFF, 0x8000, 0xFFFF8000, 31, 32};
  const std::uint32_t seed = rng() % 3 ? static_cast<std::uint32_t>(rng()) : kSeeds[rng() % 9];
  static constexpr std::uint32_t kMasks[] = {0, 0xFFFFFFFF, 0xFFFF0000, 0x0000FFFF, 0x1F, 0x80000000, 0xFFFFFF00};
  std::uint32_t known = rng() % 2 ? kMasks[rng() % 7] : static_cast<std::uint32_t>(rng());
  std::uint32_t sign = 0;
  if (rng() % 3 == 0) {
    const unsigned from = 1 + rng() % 30;
    const std::uint32_t mask = 0xFFFFFFFFu << from;
    const std::uint32_t high = seed & mask;
    if (high == 0 || high == mask) sign = mask;
  }
  return {seed, {seed & known, known, sign}};
}

std::uint32_t concreteOf(const Abstract& a, std::mt19937& rng) {
  std::uint32_t v = static_cast<std::uint32_t>(rng());
  // Known bits are taken from the seed and the rest stay random.
  v = (v & ~a.data.known) | (a.seed & a.data.known);
  if (a.data.sign) {
    // If any sign bit is known, the seed's equal sign bits decide the whole sign field. Otherwise
    // a coin flip sets or clears it all, which keeps the sign rule true.
    const bool one = (a.data.sign & a.data.known) ? (a.seed & a.data.sign) != 0 : rng() % 2;
    v = one ? (v | a.data.sign) : (v & ~a.data.sign);
  }
  return v;
}

// Every instruction's rule, on random knowledge of its operands and random
// values that fit it: what the rule claims holds of what the instruction
// computes.
TEST(Constprop, NeverClaimsABitThatIsNotKnown) {
  GuestMachine m;
  std::mt19937 rng(7);
  // Each form reads rs = 4 and rt = 5 and writes rd = 6. The mult2 form also names 7, and adding
  // bit 26 gives its multu2 variant.
  const auto forms = [&rng]() -> std::uint32_t {
    const int rs = 4, rt = 5, rd = 6;
    // The immediate ranges over 0 to 0xFFFF.
    const auto imm = static_cast<std::int32_t>(rng() % 0x10000);
    switch (rng() % 24) {
      case 0: return addu(rd, rs, rt);
      case 1: return subu(rd, rs, rt);
      case 2: return and_(rd, rs, rt);
      case 3: return or_(rd, rs, rt);
      case 4: return xor_(rd, rs, rt);
      case 5: return nor(rd, rs, rt);
      case 6: return slt(rd, rs, rt);
      case 7: return sltu(rd, rs, rt);
      case 8: return sllv(rd, rt, rs);
      case 9: return srlv(rd, rt, rs);
      case 10: return srav(rd, rt, rs);
      case 11: return sll(rd, rt, static_cast<int>(rng() % 32));
      case 12: return srl(rd, rt, static_cast<int>(rng() % 32));
      case 13: return sra(rd, rt, static_cast<int>(rng() % 32));
      case 14: return addiu(rd, rs, imm);
      case 15: return slti(rd, rs, imm);
      case 16: return sltiu(rd, rs, imm);
      case 17: return andi(rd, rs, imm);
      case 18: return ori(rd, rs, imm);
      case 19: return xori(rd, rs, imm);
      case 20: return mult2(rs, static_cast<int>(rng() % 64), rd, 7) + (rng() % 2 ? (1u << 26) : 0);
      case 21: return meta(static_cast<int>(rng() % 4), rd, rs);
      case 22: return sub(rd, rs, rt);
      default: return add(rd, rs, rt);
    }
  };
  for (int trial = 0; trial < 20000; ++trial) {
    const std::uint32_t word = forms();
    const Abstract a = randomAbstract(rng), b = randomAbstract(rng);
    State state;
    mrec::mrec_consts_init(state.data());
    state[4] = a.data;
    state[5] = b.data;
    TestBlock block(m.state(), kCode, {word, kNop});
    // Propagating for record 1 applies the word at record 0 to the abstract operands.
    mrec::mrec_consts_propagate(block.get(), 1, state.data());
    for (int sample = 0; sample < 4; ++sample) {
      // Cleared registers make every register other than 4 and 5 start at 0 in each sample.
      m.regs() = mrec_registers{};
      m.regs().gpr[4] = concreteOf(a, rng);
      m.regs().gpr[5] = concreteOf(b, rng);
      TestBlock one(m.state(), kCode, {word});
      // The single word runs on the concrete operands, which fit a and b.
      mrec_emulate_block(m.state(), one.get(), kCode);
      // Registers 0 to 7 cover both possible destinations, 6 and 7, and registers the word does
      // not touch.
      for (int r = 0; r < 8; ++r) {
        const constprop_data& d = state[r];
        const std::uint32_t v = m.regs().gpr[r];
        ASSERT_EQ(v & d.known, d.value & d.known)
            << std::hex << "word " << word << " register " << r << " = " << v << "; operands " << m.regs().gpr[4]
            << " " << m.regs().gpr[5] << " known " << a.data.known << "/" << a.data.value << "/" << a.data.sign
            << " and " << b.data.known << "/" << b.data.value << "/" << b.data.sign;
        // A register with a sign mask must have those bits all 0 or all 1.
        if (d.sign) {
          ASSERT_TRUE((v & d.sign) == 0 || (v & d.sign) == d.sign)
              << std::hex << "word " << word << " register " << r << " = " << v << " sign " << d.sign;
        }
      }
    }
  }
}

}  // namespace
