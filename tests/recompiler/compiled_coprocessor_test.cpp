/*
 * Runs small MIPS snippets of coprocessor instructions under every configuration and checks
 * registers, memory and exit flags after each run. Each Snippet pairs instruction words with a
 * lambda that seeds the GuestMachine's registers. expectCompiledLikeInterpreted runs it and
 * applies the checking lambda. The tests cover coprocessor 0 writes that can make an interrupt
 * due, RFE, coprocessor 2 moves and memory transfers, wide moves in delay slots, and reporting to
 * the host. A final death test covers a callback that throws.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "recompiler/mrec.h"
#include "tests/recompiler/compiled_snippet.h"
#include "tests/recompiler/guest_machine.h"
#include "tests/recompiler/mips_words.h"

namespace {

using namespace mips;
using recompiler_test::Configuration;
using recompiler_test::expectCompiledLikeInterpreted;
using recompiler_test::GuestMachine;
using recompiler_test::kConfigurations;
using recompiler_test::kSnippetPc;
using recompiler_test::runSnippet;
using recompiler_test::Snippet;

// Standard MIPS numbers: general registers a0, v0, v1, t0, t1 and t2, and coprocessor 0 registers
// Status and Cause.
constexpr int kA0 = 4, kV0 = 2, kV1 = 3, kT0 = 8, kT1 = 9, kT2 = 10;
constexpr std::uint32_t kStatus = 12, kCause = 13;

class CompiledCoprocessor : public testing::TestWithParam<Configuration> {};

INSTANTIATE_TEST_SUITE_P(EveryConfiguration, CompiledCoprocessor, testing::ValuesIn(kConfigurations),
                         recompiler_test::configurationName);

TEST_P(CompiledCoprocessor, CauseAndStatusWritesEndTheRunWhenAnInterruptIsDue) {
  struct Case {
    const char* name;
    std::uint32_t pc;
    int reg;
    std::uint32_t value, status, cause;
    bool stops;
  };
  // In the first case, Cause 0x100 sets software bit 8, and Status 0x101 has mask bit 8 and the
  // enable bit 0, so an interrupt is due. Status 0x201 masks bit 9 instead, so nothing is due.
  // Writing 0xFFFFFCFF to Cause leaves 0xFFFFFCFF & 0x300 = 0.
  const Case cases[] = {
      {"software interrupt raised and enabled", kSnippetPc, kCause, 0x100, 0x101, 0, true},
      {"software interrupt raised, interrupts off", kSnippetPc, kCause, 0x100, 0x100, 0, false},
      {"software interrupt raised, masked", kSnippetPc, kCause, 0x100, 0x201, 0, false},
      {"cause keeps only its software bits", kSnippetPc, kCause, 0xFFFFFCFF, 0x301, 0, false},
      {"status enables a pending interrupt", kSnippetPc, kStatus, 0x201, 0, 0x200, true},
      {"status enables the first hardware line", kSnippetPc, kStatus, 0x401, 0, 0, true},
      {"status unchanged", kSnippetPc, kStatus, 0x401, 0x401, 0, false},
      {"status from the uncached segment", 0xA0010000, kStatus, 0x401, 0, 0, true},
      {"status from the uncached segment, nothing due", 0xA0010000, kStatus, 0x400, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Snippet snippet{{mtc0(kT0, c.reg), addiu(kV0, 0, 1)}, [&](GuestMachine& m) {
                      m.regs().gpr[kT0] = c.value;
                      m.regs().gpr[kV0] = 0;
                      m.regs().cp0[kStatus] = c.status;
                      m.regs().cp0[kCause] = c.cause;
                    }};
    snippet.pc = c.pc;
    expectCompiledLikeInterpreted(GetParam(), snippet, [&](GuestMachine& m) {
      // A due interrupt ends the run right after the write, before the ADDIU, so v0 keeps its
      // seeded 0.
      EXPECT_EQ(m.exitFlags(), c.stops ? kMrecExitCheckInterrupt : kMrecExitBreak);
      EXPECT_EQ(m.regs().gpr[kV0], c.stops ? 0u : 1u);
      // Cause stores only bits 8 and 9 of a write; Status stores the whole value.
      if (c.reg == static_cast<int>(kCause)) {
        EXPECT_EQ(m.regs().cp0[kCause], c.value & 0x300);
      } else {
        EXPECT_EQ(m.regs().cp0[kStatus], c.value);
      }
    });
  }

  // The next run starts at the instruction after the write.
  GuestMachine m(GetParam().options);
  // Identical to the first case. The first run stops after MTC0 at +4, and the second run from
  // there executes ADDIU and reaches the BREAK at +8.
  Snippet snippet{{mtc0(kT0, kCause), addiu(kV0, 0, 1)}, [](GuestMachine& g) {
                    g.regs().gpr[kT0] = 0x100;
                    g.regs().cp0[kStatus] = 0x101;
                  }};
  EXPECT_EQ(runSnippet(m, snippet).pc, kSnippetPc + 4);
  EXPECT_EQ(m.run(kSnippetPc + 4), kSnippetPc + 8);
  EXPECT_EQ(m.exitFlags(), kMrecExitBreak);
  EXPECT_EQ(m.regs().gpr[kV0], 1u);
}

TEST_P(CompiledCoprocessor, SystemControlRegisterMoves) {
  // Register 8 ignores the write, so it keeps 0xBAD, while register 3 takes 0x1234. RFE shifts the
  // mode bits right by two: Status 0xC becomes 0x3.
  Snippet snippet{{mtc0(kT0, 8), mtc0(kT0, 3), mfc0(kV0, 8), mfc0(kV1, 3), rfe(), mfc0(kT1, kStatus)},
                  [](GuestMachine& m) {
                    m.regs().gpr[kT0] = 0x1234;
                    m.regs().cp0[8] = 0xBAD;
                    m.regs().cp0[kStatus] = 0xC;
                  }};
  expectCompiledLikeInterpreted(GetParam(), snippet, [](GuestMachine& m) {
    EXPECT_EQ(m.regs().gpr[kV0], 0xBADu);  // BadVaddr is read-only
    EXPECT_EQ(m.regs().gpr[kV1], 0x1234u);
    EXPECT_EQ(m.regs().gpr[kT1], 0x3u);
    EXPECT_EQ(m.exitFlags(), kMrecExitBreak);
  });
}

TEST_P(CompiledCoprocessor, ReturnFromExceptionChecksForDueInterrupts) {
  // 0x10C: the previous mode had interrupts on; a software interrupt waits.
  Snippet snippet{{rfe(), addiu(kV0, 0, 1)}, [](GuestMachine& m) {
                    m.regs().cp0[kStatus] = 0x10C;
                    m.regs().cp0[kCause] = 0x100;
                  }};
  expectCompiledLikeInterpreted(GetParam(), snippet, [](GuestMachine& m) {
    // RFE turns 0x10C into 0x100 | (0xC >> 2) = 0x103. Interrupts are now on with mask bit 8 set
    // and Cause bit 8 pending, so the run reports a needed interrupt check.
    EXPECT_EQ(m.regs().cp0[kStatus], 0x103u);
    EXPECT_TRUE(m.exitFlags() & kMrecExitCheckInterrupt);
  });
}

TEST_P(CompiledCoprocessor, GeometryRegisterMovesFollowTheRegisterRules) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> code;
    std::vector<std::pair<int, std::uint32_t>> data;     // cp2d after the run
    std::vector<std::pair<int, std::uint32_t>> control;  // cp2c after the run
    std::vector<std::pair<int, std::uint32_t>> gprs;
  };
  // Each case lists only the registers it checks. Data registers are seeded 0x100 + i, so register
  // 12 is 0x10C, and so on. In "screen xy queue", each write to register 15 shifts 13 to 12 and 14
  // to 13 and puts the value in 14. After the writes 0xFFFFFFFF and 0x1000, registers 12 to 14
  // hold 0x10E, 0xFFFFFFFF and 0x1000. Register 15 keeps 0x10F, and a read of it returns 0x1000.
  // In "IR1-IR3 to colour", 0x1000 >> 7 = 32 clamps to 31 and 0 stays 0. 0x2000 >> 7 = 64 clamps
  // to 31, giving 31 | 31 << 10.
  const Case cases[] = {
      {"colour to IR1-IR3", {mtc2(kT0, 28)}, {{9, 0xF80}, {10, 0xF80}, {11, 0xF80}, {28, 0x5A5A}}, {}, {}},
      {"IR1-IR3 to colour", {mtc2(kT1, 9), mtc2(0, 10), mtc2(kT2, 11), mfc2(kV0, 29), mfc2(kV1, 28)}, {}, {},
       {{kV0, 31 | 31 << 10}, {kV1, 31 | 31 << 10}}},
      {"leading bits of all ones", {mtc2(kT0, 30), mfc2(kV0, 31)}, {{30, 0xFFFFFFFF}, {31, 32}}, {}, {{kV0, 32}}},
      {"leading bits of zero", {mtc2(0, 30)}, {{31, 32}}, {}, {}},
      {"leading bits of one", {mtc2(kT1, 30)}, {{31, 19}}, {}, {}},
      {"leading bits are read-only", {mtc2(kT0, 31)}, {{31, 0x77}}, {}, {}},
      {"screen xy queue",
       {mtc2(kT0, 15), mtc2(kT1, 15), mfc2(kV0, 15)},
       {{12, 0x10E}, {13, 0xFFFFFFFF}, {14, 0x1000}, {15, 0x10F}}, {}, {{kV0, 0x1000}}},
      {"short data registers",
       {mfc2(kV0, 9), mfc2(kV1, 7), mfc2(kT1, 0)}, {}, {}, {{kV0, 0xFFFF8001}, {kV1, 0x8002}, {kT1, 0x12348000}}},
      {"flag keeps its writable bits", {ctc2(kT1, 31)}, {}, {{31, 0x1000}}, {}},
      {"flag sums its error bits", {ctc2(kT2, 31)}, {}, {{31, 0x80002000}}, {}},
      {"short control registers", {ctc2(kT0, 4), cfc2(kV0, 4), cfc2(kV1, 5)}, {}, {{4, 0x1234FFFF}},
       {{kV0, 0xFFFFFFFF}, {kV1, 0xCAFE8000}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Snippet snippet{c.code, [](GuestMachine& m) {
                      mrec_registers& r = m.regs();
                      r.gpr[kT0] = 0xFFFFFFFF;
                      r.gpr[kT1] = 0x1000;
                      r.gpr[kT2] = 0x2000;
                      // Data registers not set below get distinct values so that a wrong register
                      // read or write shows up.
                      for (int i = 0; i < 32; ++i) r.cp2d[i] = 0x100 + static_cast<std::uint32_t>(i);
                      r.cp2d[0] = 0x12348000;
                      r.cp2d[7] = 0xFFFF8002;
                      // The high half is set so that reads must drop it: register 9 reads back as
                      // the sign-extended 0xFFFF8001.
                      r.cp2d[9] = 0x00018001;
                      r.cp2d[28] = 0x5A5A;
                      r.cp2d[31] = 0x77;
                      // Setting this register reads back through the sign-extended low half and
                      // keeps the high half on writes: a write of 0xFFFFFFFF leaves 0x1234FFFF.
                      r.cp2c[4] = 0x12345678;
                      r.cp2c[5] = 0xCAFE8000;
                    }};
    expectCompiledLikeInterpreted(GetParam(), snippet, [&](GuestMachine& m) {
      for (auto [reg, value] : c.data) EXPECT_EQ(m.regs().cp2d[reg], value) << "data " << reg;
      for (auto [reg, value] : c.control) EXPECT_EQ(m.regs().cp2c[reg], value) << "control " << reg;
      for (auto [reg, value] : c.gprs) EXPECT_EQ(m.regs().gpr[reg], value) << "gpr " << reg;
    });
  }
}

TEST_P(CompiledCoprocessor, GeometryLoadsAndStoresUseTheRegisterRules) {
  // In memory, 0x7FFF loaded into register 28 gives 31 * 0x80 = 0xF80 in each of 9 to 11.
  // 0xAAAA5555 loaded into 15 lands in 14. Register 1 takes 0x00019000 as is and stores back as
  // the sign-extended 0xFFFF9000.
  std::vector<std::uint32_t> code = {lwc2(28, kA0, 0), lwc2(15, kA0, 4),  lwc2(1, kA0, 8),  swc2(9, kA0, 12),
                                     swc2(29, kA0, 16), swc2(15, kA0, 20), swc2(1, kA0, 24)};
  for (bool constant : {false, true}) {
    SCOPED_TRACE(constant ? "constant address" : "address in a register");
    // With the LUI, the address is known when the code is compiled. Without it, the address comes
    // from the register set in the setup.
    if (constant) code.insert(code.begin(), lui(kA0, 0x8002));
    Snippet snippet{code, [](GuestMachine& m) {
                      m.poke(0x80020000, {0x7FFF, 0xAAAA5555, 0x00019000, 0, 0, 0, 0});
                      m.regs().gpr[kA0] = 0x80020000;
                    }};
    expectCompiledLikeInterpreted(GetParam(), snippet, [](GuestMachine& m) {
      const mrec_registers& r = m.regs();
      EXPECT_EQ(r.cp2d[9], 0xF80u);
      EXPECT_EQ(r.cp2d[14], 0xAAAA5555u);
      EXPECT_EQ(r.cp2d[1], 0x00019000u);
      EXPECT_EQ(m.peek(0x80020000 + 12), 0xF80u);
      EXPECT_EQ(m.peek(0x80020000 + 16), 0x7FFFu);
      EXPECT_EQ(m.peek(0x80020000 + 20), 0xAAAA5555u);
      EXPECT_EQ(m.peek(0x80020000 + 24), 0xFFFF9000u);
    });
  }
}

// The colour build and a store of it take the most registers of any
// instruction; in a delay slot the pc register is taken as well.
TEST_P(CompiledCoprocessor, WideMovesFitInDelaySlots) {
  const std::uint32_t next = kSnippetPc + 8;
  // The first jump has a store of register 29 in its delay slot, and the second jump has a read of
  // register 28 in its slot. Both land on the following instruction. The IR values 0x800, 0xFFFF
  // and 0x7FFF give 16, 0 (negative, clamped) and 31, so 16 | 31 << 10.
  Snippet snippet{{j(next), swc2(29, kA0, 0), j(next + 8), mfc2(kV0, 28), kNop, addu(kV1, kV0, 0)},
                  [](GuestMachine& m) {
                    m.regs().gpr[kA0] = 0x80020000;
                    m.regs().cp2d[9] = 0x800;
                    m.regs().cp2d[10] = 0xFFFF;
                    m.regs().cp2d[11] = 0x7FFF;
                  }};
  expectCompiledLikeInterpreted(GetParam(), snippet, [](GuestMachine& m) {
    EXPECT_EQ(m.peek(0x80020000), 16u | 31u << 10);
    EXPECT_EQ(m.regs().gpr[kV1], 16u | 31u << 10);
  });
  GuestMachine m(GetParam().options);
  // The second run reuses the blocks compiled by the first. Neither run may have fallen back
  // because compiling failed.
  runSnippet(m, snippet);
  runSnippet(m, snippet);
  EXPECT_EQ(m.stats().fallbacks_by_reason[kMrecFallbackJitCompileFailure], 0u);
}

TEST_P(CompiledCoprocessor, GeometryTransfersAreReportedWhenTheHostAsks) {
  GuestMachine m(GetParam().options);
  Snippet snippet{{mtc2(kT0, 1), mfc2(kV0, 1), ctc2(kT0, 2), cfc2(kV1, 2), cop2(0x30), lwc2(3, kA0, 0),
                   swc2(3, kA0, 4)},
                  [](GuestMachine& g) {
                    g.regs().gpr[kT0] = 0x8001;
                    g.regs().gpr[kA0] = 0x80020000;
                    g.poke(0x80020000, {0x42});
                  }};
  runSnippet(m, snippet);
  // Only the COP2 command word reaches the operation callback; the moves, loads and stores do not.
  EXPECT_EQ(m.cop2Operations, std::vector<std::uint32_t>{cop2(0x30)});
  EXPECT_EQ(m.regs().gpr[kV0], 0xFFFF8001u);
  EXPECT_EQ(m.regs().gpr[kV1], 0x8001u);
  EXPECT_EQ(m.peek(0x80020004), 0x42u);
  if (!GetParam().options.transferNotice) {
    EXPECT_TRUE(m.cop2Transfers.empty());
    return;
  }
  // Register moves are reported in order, with the value moved.
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected = {
      {mtc2(kT0, 1), 0x8001}, {mfc2(kV0, 1), 0xFFFF8001}, {ctc2(kT0, 2), 0x8001}, {cfc2(kV1, 2), 0x8001}};
  // Only the four register moves are checked, in order, so any further entries are allowed.
  ASSERT_GE(m.cop2Transfers.size(), expected.size());
  EXPECT_EQ(std::vector(m.cop2Transfers.begin(), m.cop2Transfers.begin() + 4), expected);
}

// Callbacks run inside compiled code, which nothing may unwind through: a
// callback that throws ends the process there.
TEST(CompiledCodeDeathTest, ExceptionsFromCallbacksStopAtTheCallback) {
  // The threadsafe style runs the death test in a fresh process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto throwing = [] {
    GuestMachine m;
    m.cop2Operation = [](std::uint32_t) { throw std::runtime_error("from a callback"); };
    runSnippet(m, Snippet{{cop2(1)}});
  };
  EXPECT_DEATH(throwing(), "");
}

}  // namespace
