/*
 * Tests coprocessor-unusable and reserved-instruction exceptions in every compiled configuration,
 * running compiled and interpreted machines in lock step. The first test walks a guest program
 * that takes TRAP_COUNT exceptions. Its handlers store CAUSE, EPC and Status in a 12-byte slot per
 * trap under RESULTS. The second test checks which exception vector Status bit 22 selects.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "recompiler/mrec.h"
#include "tests/recompiler/compiled_lockstep.h"
#include "tests/recompiler/compiled_snippet.h"
#include "tests/recompiler/guest/coprocessor_traps.h"
#include "tests/recompiler/guest_machine.h"
#include "tests/recompiler/mips_words.h"
#include "tests/support/mips_guest.h"

namespace {

using recompiler_test::CompiledConfig;
using recompiler_test::GuestMachine;
using recompiler_test::LockStep;

// Any of these exit flags ends the lock-step walk.
constexpr std::uint32_t kStopFlags = kMrecExitBreak | kMrecExitSyscall | kMrecExitMemoryFault |
                                     kMrecExitOutOfMemory | kMrecExitUnknownInstruction | kMrecExitFallbackRefused |
                                     kMrecExitDelaySlotException;
// The exception codes are shifted left by 2 into CAUSE's code field.
constexpr std::uint32_t kCoprocessorUnusable = 11 << 2;
constexpr std::uint32_t kReservedInstruction = 10 << 2;
constexpr std::uint32_t kBranchDelay = 0x80000000;
constexpr std::uint32_t kGeometryEnabled = 0x40000000;
// Status inside the handler: the program's Status with its mode stack pushed.
constexpr std::uint32_t kPushedStatus = (STATUS_PLAIN & 0xF) << 2;

// For example, cause(2, true) is 0x2C | 0x20000000 | 0x80000000 = 0xA000002C.
constexpr std::uint32_t cause(std::uint32_t coprocessor, bool inSlot) {
  return kCoprocessorUnusable | coprocessor << 28 | (inSlot ? kBranchDelay : 0);
}
constexpr std::uint32_t reservedCause(bool inSlot) { return kReservedInstruction | (inSlot ? kBranchDelay : 0); }

class CoprocessorUnusable : public testing::TestWithParam<CompiledConfig> {};

INSTANTIATE_TEST_SUITE_P(EveryConfiguration, CoprocessorUnusable, testing::ValuesIn(recompiler_test::kCompiledConfigs),
                         [](const testing::TestParamInfo<CompiledConfig>& info) {
                           return std::string(info.param.name);
                         });

// A program catches each refused instruction in its own handler, compiled
// and interpreted in lock step: what its handler saw must be the console's
// exception entry, with the code, the coprocessor and the branch-delay bit in CAUSE,
// EPC at the instruction or at the jump whose delay slot it is, and
// Status's mode stack pushed; the refused instructions change nothing.
TEST_P(CoprocessorUnusable, GuestHandlerSeesEveryRefusedInstruction) {
  struct Expected {
    const char* name;
    std::uint32_t word;
    std::uint32_t cause;
    bool inSlot;
    std::uint32_t status;
  };
  // Entries follow the order in which the program takes the traps. Only the SWC0 trap runs with
  // the geometry-enable bit set in Status.
  const Expected expected[TRAP_COUNT] = {
      {"LWC0", WORD_LWC0, cause(0, false), false, kPushedStatus},
      {"SWC0 with the geometry coprocessor on", WORD_SWC0, cause(0, false), false, kPushedStatus | kGeometryEnabled},
      {"MTC2", WORD_MTC2, cause(2, false), false, kPushedStatus},
      {"geometry command", WORD_RTPS, cause(2, false), false, kPushedStatus},
      {"LWC2", WORD_LWC2, cause(2, false), false, kPushedStatus},
      {"SWC2", WORD_SWC2, cause(2, false), false, kPushedStatus},
      {"MFC2 in a jump's delay slot", WORD_MFC2_SLOT, cause(2, true), true, kPushedStatus},
      {"CFC2 in a taken branch's delay slot", WORD_CFC2_SLOT, cause(2, true), true, kPushedStatus},
      {"LWC2 in a branch's delay slot, not taken", WORD_LWC2_SLOT, cause(2, true), true, kPushedStatus},
      {"MFC2 into $zero", WORD_MFC2_ZERO, cause(2, false), false, kPushedStatus},
      {"COP1", WORD_COP1, cause(1, false), false, kPushedStatus},
      {"COP3", WORD_COP3, cause(3, false), false, kPushedStatus},
      {"opcode 0x19", WORD_OP19, reservedCause(false), false, kPushedStatus},
      {"opcode 0x1B", WORD_OP1B, reservedCause(false), false, kPushedStatus},
      {"opcode 0x1C", WORD_OP1C, reservedCause(false), false, kPushedStatus},
      {"opcode 0x27", WORD_OP27, reservedCause(false), false, kPushedStatus},
      {"opcode 0x3C", WORD_OP3C, reservedCause(false), false, kPushedStatus},
      {"opcode 0x3F", WORD_OP3F, reservedCause(false), false, kPushedStatus},
      {"SPECIAL 0x05", WORD_SPECIAL05, reservedCause(false), false, kPushedStatus},
      {"SPECIAL 0x3F", WORD_SPECIAL3F, reservedCause(false), false, kPushedStatus},
      {"opcode 0x1D in a jump's delay slot", WORD_OP1D_SLOT, reservedCause(true), true, kPushedStatus},
      {"opcode 0x1A in a taken branch's delay slot", WORD_OP1A_SLOT, reservedCause(true), true, kPushedStatus},
      {"SPECIAL 0x28 in a branch's delay slot, not taken", WORD_SPECIAL28_SLOT, reservedCause(true), true,
       kPushedStatus},
  };
  LockStep lockStep(GetParam());
  // Masking RESULTS with 0x1FFFFF gives its offset in RAM.
  lockStep.setDataWindow(RESULTS & 0x1FFFFF);
  std::string error;
  const auto program = test_support::readGuestExe(recompiler_test::guestPath("recompiler_guest_coprocessor_traps.exe"),
                                                  error);
  ASSERT_TRUE(program) << error;
  lockStep.load(*program);
  // The walk starts at the program's entry and runs at most 10'000 blocks, or until a flag in
  // kStopFlags is raised.
  const auto walk = lockStep.walk(program->entry, kStopFlags, 10'000);
  // An empty difference means the compiled and interpreted machines agreed after every block.
  ASSERT_EQ(walk.difference, "") << "after " << walk.steps << " blocks";
  ASSERT_TRUE(walk.stopped) << fmt::format("at 0x{:08X} after {} blocks", walk.pc, walk.steps);
  EXPECT_FALSE(walk.excused);
  EXPECT_EQ(lockStep.compareAllMemory(), "");

  GuestMachine& m = lockStep.compiled();
  EXPECT_EQ(m.exitFlags(), kMrecExitBreak);
  // The handlers count the exceptions they take, so this equals TRAP_COUNT only if every trap was
  // taken once.
  EXPECT_EQ(m.peek(RESULTS + 0x300), static_cast<std::uint32_t>(TRAP_COUNT)) << "exceptions taken";
  EXPECT_EQ(m.peek(RESULTS + 0x304), 0x1234u) << "IR1 after the refused MTC2 and LWC2";
  EXPECT_EQ(m.peek(RESULTS + 0x200), 0u) << "the word the refused SWC0 and SWC2 and the allowed SWC0 address";
  for (int i = 0; i < TRAP_COUNT; ++i) {
    const Expected& e = expected[i];
    SCOPED_TRACE(e.name);
    // Each trap has a 12-byte slot holding CAUSE, EPC and Status, in that order.
    const std::uint32_t at = RESULTS + 12 * static_cast<std::uint32_t>(i);
    EXPECT_EQ(m.peek(at), e.cause) << "CAUSE";
    const std::uint32_t epc = m.peek(at + 4);
    // In a delay slot, EPC points at the jump or branch, so the refused word sits at EPC + 4.
    EXPECT_EQ(m.peek(e.inSlot ? epc + 4 : epc), e.word) << fmt::format("EPC 0x{:08X}", epc);
    EXPECT_EQ(m.peek(at + 8), e.status) << "Status";
  }
}

// Status's boot-vector bit sends the exception to the ROM's vector instead.
TEST_P(CoprocessorUnusable, BootVectorBitPicksTheRomVector) {
  struct Case {
    std::uint32_t status;
    std::uint32_t vector;
  };
  // Status 0 sends the exception to 0x80000080, and bit 22 sends it to 0xBFC00180.
  for (const Case& c : {Case{0, 0x80000080}, Case{1u << 22, 0xBFC00180}}) {
    SCOPED_TRACE(fmt::format("Status 0x{:08X}", c.status));
    LockStep lockStep(GetParam());
    // Neither Status value sets the geometry-enable bit, so the MTC2 traps between the two addiu
    // words.
    lockStep.poke(recompiler_test::kSnippetPc, {mips::addiu(8, 0, 1), mips::mtc2(8, 9), mips::addiu(8, 0, 2)});
    lockStep.both([&](GuestMachine& m) { m.regs().cp0[12] = c.status; });
    ASSERT_EQ(lockStep.step(recompiler_test::kSnippetPc), "");
    GuestMachine& m = lockStep.compiled();
    EXPECT_EQ(lockStep.lastPc(), c.vector);
    EXPECT_EQ(m.exitFlags(), kMrecExitException);
    EXPECT_EQ(m.regs().gpr[8], 1u) << "the instruction before ran, the one after did not";
    // EPC is the MTC2's address, one word after kSnippetPc.
    EXPECT_EQ(m.regs().cp0[14], recompiler_test::kSnippetPc + 4);
  }
}

}  // namespace
