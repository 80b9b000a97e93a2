/*
 * Tests the crt0 start-up path on the crt0_variants guest executable, whose first words are the
 * addresses of start-up routine variants and of the data they use, indexed by Entry. scanCrt0
 * reads one routine from guest memory into a Crt0Scan, and the tests compare its fields with those
 * table words. planCrt0 turns a scan, a stack-top word and a stack-size word into a Crt0Plan, or
 * refuses with one error line that LogCapture checks. Crt0Boot then carries the plan out on a
 * core. Its effects are checked through the registers the guest's libc_init stores at
 * kRegisterReport and through a byte-by-byte RAM comparison.
 */
#include "runtime/psx/game/crt0_boot.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/executable_write.h"
#include "runtime/psx/game/psx_exe.h"
#include "tests/runtime/psx/core/machine_fixture.h"
#include "tests/support/guest_fault.h"
#include "tests/support/log_capture.h"

namespace {

using psx::game::Crt0Boot;
using psx::game::Crt0Plan;
using psx::game::Crt0Scan;
using psx::game::planCrt0;
using psx::game::scanCrt0;

// The words at the start of crt0_variants, in its order.
enum Entry : std::uint32_t {
  // Each value is a word index: at() reads kImageBase + 4 * value, so the order here must match
  // the guest's table exactly.
  kValid,
  kJrFirst,
  kScanLimit,
  kSltuUnknown,
  kSltuLater,
  kNoDelaySlot,
  kInitHeapThunk,
  kLibcInit,
  kStackTop,
  kStackSize,
  kHeapSizeVar,
  kHeapBaseVar,
  kBssBegin,
  kBssEnd,
  kHeapBegin,
  kGpArea,
};

// Address of the guest table that at() reads from once the variants are loaded.
constexpr std::uint32_t kImageBase = 0x80010000;
// libc_init keeps register n at kRegisterReport + 4 * n.
constexpr std::uint32_t kRegisterReport = 0x7F00;
// crt0_variants' stack-top and stack-size variables, and the bias it adds.
constexpr std::uint32_t kStackTopWord = 0x200000;
// With the bias, sp becomes 0x200000 - 16 = 0x1FFFF0, seen in KSEG0 as 0x801FFFF0, the value the
// boot tests expect in sp and fp.
constexpr std::uint32_t kStackSizeWord = 0x8000;
constexpr std::int32_t kStackBias = -16;

// EXPECT rather than ASSERT, because this function returns a value; a missing file yields an empty
// vector, and the load that follows then fails.
std::vector<std::uint8_t> readVariants() {
  std::ifstream file(GUEST_DIR "/psx_game_crt0_variants.exe", std::ios::binary);
  EXPECT_TRUE(file) << "no guest program";
  return {std::istreambuf_iterator<char>(file), {}};
}

// The variants loaded as the boot executable.
struct Variants {
  // A failed load is a non-fatal failure, so a test still runs on and reports its own mismatches.
  Variants() {
    const std::vector<std::uint8_t> bytes = readVariants();
    const psx::cpu::PsxExeLoadResult loaded = psx::cpu::loadTopLevelPsxExe(core, bytes, "crt0 variants");
    EXPECT_TRUE(loaded.loaded) << loaded.error;
  }
  std::uint32_t at(Entry entry) { return core.mem_r32(kImageBase + 4 * entry); }
  // Masks off the segment bits, so a KSEG0 heap start such as 0x80030000 becomes 0x00030000.
  std::uint32_t heapBase() { return at(kHeapBegin) & 0x1FFFFFFF; }
  // The heap runs from its base up to the stack's bottom: 0x200000 - 16 - 0x8000 = 0x1F7FF0, minus
  // the physical heap base; planCrt0 passes this to libcInit in a1.
  std::uint32_t heapSize() {
    return kStackTopWord + static_cast<std::uint32_t>(kStackBias) - (kStackSizeWord + heapBase());
  }

  // machine is declared before core so that the reference binds to an already constructed member.
  core_test::Machine machine;
  Core& core = machine.core;
};

// Each variant must stop the scan for the listed reason after the listed instruction and zero-word
// counts, leaving exactly the listed fields unresolved.
TEST(Crt0Scan, ReadsEachShapeOfStartUpRoutine) {
  Variants v;
  struct Case {
    Entry routine;
    const char* stopReason;
    std::uint32_t instructions;
    std::uint32_t zeroWords;
    const char* unresolved;
    bool delaySlot;
    bool initHeapThunk;
  };
  const Case cases[] = {
      {kValid, "jal (libcInit)", 33, 3, "", true, false},
      {kJrFirst, "jr", 33, 3, "prologue, libcInit", false, false},
      {kScanLimit, "scan limit", 96, 4,
       "prologue, bssZeroLo, bssZeroHi, stackTopBase, stackBias, stackTopBase2, heapBase, gp, libcInit", false, false},
      {kSltuUnknown, "jal (libcInit)", 33, 3, "bssZeroHi", true, false},
      {kSltuLater, "jal (libcInit)", 35, 3, "", true, false},
      {kNoDelaySlot, "jal (libcInit)", 34, 3, "", false, false},
      {kInitHeapThunk, "jal (libcInit)", 33, 3, "", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "routine " << c.routine);
    const Crt0Scan scan = scanCrt0(v.core, v.at(c.routine));
    EXPECT_EQ(scan.stopReason, c.stopReason);
    EXPECT_EQ(scan.instructions, c.instructions);
    EXPECT_EQ(scan.zeroWords, c.zeroWords);
    EXPECT_EQ(scan.unresolved(), c.unresolved);
    EXPECT_EQ(scan.delaySlot, c.delaySlot);
    EXPECT_EQ(scan.initHeapThunk, c.initHeapThunk);
    // In every variant, a1 being live tracks whether the prologue was resolved.
    EXPECT_EQ(scan.a1Live, scan.prologueResolved);
    // The .bss bounds are compared only when the scan resolved them; unresolved values carry no
    // meaning.
    if (scan.bssZeroLoResolved) {
      EXPECT_EQ(scan.bssZeroLo, v.at(kBssBegin));
    }
    if (scan.bssZeroHiResolved) {
      EXPECT_EQ(scan.bssZeroHi, v.at(kBssEnd));
    }
  }
}

TEST(Crt0Scan, FindsTheStackHeapAndVariables) {
  Variants v;
  const Crt0Scan scan = scanCrt0(v.core, v.at(kValid));
  EXPECT_EQ(scan.stackTopBase, v.at(kStackTop));
  EXPECT_EQ(scan.stackBias, kStackBias);
  // stackTopBase2 is expected to hold the address of the stack-size variable, not a second stack
  // top.
  EXPECT_EQ(scan.stackTopBase2, v.at(kStackSize));
  EXPECT_EQ(scan.heapBase, v.at(kHeapBegin));
  EXPECT_EQ(scan.gp, v.at(kGpArea));
  EXPECT_EQ(scan.libcInit, v.at(kLibcInit));
  EXPECT_TRUE(scan.hasHeapSizeStore);
  EXPECT_EQ(scan.heapSizeStore, v.at(kHeapSizeVar));
  EXPECT_TRUE(scan.hasHeapBaseStore);
  EXPECT_EQ(scan.heapBaseStore, v.at(kHeapBaseVar));
}

// Each routine the plan cannot derive yields an invalid plan and exactly one error line, carrying
// the tag "T" given to planCrt0.
TEST(Crt0Plan, RefusesRoutinesItCannotDerive) {
  Variants v;
  struct Case {
    Entry routine;
    std::string refusal;
  };
  const Case cases[] = {
      {kJrFirst,
       "[crt0:error] T: refusing: the scan stopped on jr after 33 instruction(s) (3 zero) without resolving "
       "prologue, libcInit"},
      {kSltuUnknown,
       "[crt0:error] T: refusing: the scan stopped on jal (libcInit) after 33 instruction(s) (3 zero) without "
       "resolving bssZeroHi"},
      {kNoDelaySlot,
       fmt::format("[crt0:error] T: refusing: the delay slot of the call to libcInit 0x{:08X} does not add 4 to a0",
                   v.at(kLibcInit))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "routine " << c.routine);
    test_support::LogCapture log;
    const Crt0Plan plan = planCrt0(scanCrt0(v.core, v.at(c.routine)), kStackTopWord, kStackSizeWord, "T");
    EXPECT_FALSE(plan.valid);
    ASSERT_EQ(log.bodies().size(), 1u);
    EXPECT_EQ(log.bodies()[0], c.refusal);
  }
}

// Boundaries of the accepted heap size: 1 and 0x7FFFFF pass, while 0, exactly 8 MiB and 0xFFFFFFFF
// fail.
TEST(Crt0Plan, HeapMustBeNonEmptyAndBelowEightMiB) {
  Variants v;
  const Crt0Scan scan = scanCrt0(v.core, v.at(kValid));
  const std::uint32_t heapBase = v.heapBase();
  // The stack-top word that leaves a heap of the given size.
  const auto topFor = [&](std::uint32_t heapSize) {
    // Inverts heapSize(): top = size + 0x8000 + base + 16. For 0xFFFFFFFF the sum wraps, and
    // planCrt0's unsigned subtraction wraps back to 0xFFFFFFFF.
    return heapSize + kStackSizeWord + heapBase - static_cast<std::uint32_t>(kStackBias);
  };
  struct Case {
    std::uint32_t heapSize;
    bool valid;
  };
  const Case cases[] = {{0x7FFFFF, true}, {0x800000, false}, {1, true}, {0, false}, {0xFFFFFFFF, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("heap size 0x{:X}", c.heapSize));
    test_support::LogCapture log;
    const Crt0Plan plan = planCrt0(scan, topFor(c.heapSize), kStackSizeWord, "T");
    EXPECT_EQ(plan.valid, c.valid);
    if (c.valid) {
      // A valid plan passes the heap size on unchanged as a1.
      EXPECT_EQ(plan.a1, c.heapSize);
      continue;
    }
    ASSERT_EQ(log.bodies().size(), 1u);
    EXPECT_EQ(log.bodies()[0],
              fmt::format("[crt0:error] T: refusing: heap size 0x{:X} from mem[0x{:08X}]=0x{:08X} bias -16 - "
                          "mem[0x{:08X}]=0x{:08X} - 0x{:08X}",
                          c.heapSize, v.at(kStackTop), topFor(c.heapSize), v.at(kStackSize), kStackSizeWord,
                          heapBase));
  }
}

TEST(Crt0Plan, RefusesBssThatIsNoWordAlignedSpanOfRam) {
  Variants v;
  const Crt0Scan valid = scanCrt0(v.core, v.at(kValid));
  struct Case {
    std::uint32_t lo, hi;
    const char* refusal;
  };
  // Cases: an empty span, a reversed span, a misaligned start, an address outside KSEG0 RAM, and a
  // span running past the 2 MiB end at 0x80200000.
  const Case cases[] = {
      {0x80020000, 0x80020000, "[crt0:error] T: refusing: .bss [0x80020000, 0x80020000) is not a word-aligned span"},
      {0x80020004, 0x80020000, "[crt0:error] T: refusing: .bss [0x80020004, 0x80020000) is not a word-aligned span"},
      {0x80020002, 0x80020010, "[crt0:error] T: refusing: .bss [0x80020002, 0x80020010) is not a word-aligned span"},
      {0x00020000, 0x80020000, "[crt0:error] T: refusing: .bss [0x00020000, 0x80020000) is not inside main RAM"},
      {0x801FFFF0, 0x80200010, "[crt0:error] T: refusing: .bss [0x801FFFF0, 0x80200010) is not inside main RAM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refusal);
    // Starts from the valid scan and changes only the bounds, so the .bss check is the only one
    // that can refuse.
    Crt0Scan scan = valid;
    scan.bssZeroLo = c.lo;
    scan.bssZeroHi = c.hi;
    test_support::LogCapture log;
    EXPECT_FALSE(planCrt0(scan, kStackTopWord, kStackSizeWord, "T").valid);
    ASSERT_EQ(log.bodies().size(), 1u);
    EXPECT_EQ(log.bodies()[0], c.refusal);
  }
}

TEST(Crt0Plan, RefusesVariablesOutsideRam) {
  Variants v;
  Crt0Scan scan = scanCrt0(v.core, v.at(kValid));
  scan.heapSizeStore = 0x1F801810;  // a device register, not a variable
  test_support::LogCapture log;
  EXPECT_FALSE(planCrt0(scan, kStackTopWord, kStackSizeWord, "T").valid);
  ASSERT_EQ(log.bodies().size(), 1u);
  EXPECT_EQ(log.bodies()[0], "[crt0:error] T: refusing: the variable at 0x1F801810 is not a main RAM word");
}

// The InitHeap-thunk variant plans successfully and logs a single info line describing the run.
TEST(Crt0Plan, LogsWhatTheRunWillDo) {
  Variants v;
  test_support::LogCapture log;
  const Crt0Plan plan = planCrt0(scanCrt0(v.core, v.at(kInitHeapThunk)), kStackTopWord, kStackSizeWord, "Crt0Boot");
  ASSERT_TRUE(plan.valid);
  ASSERT_EQ(log.bodies().size(), 1u);
  EXPECT_EQ(log.levels[0], quorin::Level::info);
  EXPECT_EQ(log.bodies()[0],
            fmt::format("[crt0] Crt0Boot: bss [0x{:08X},0x{:08X}) | sp=fp=0x801FFFF0 (mem[0x{:08X}]=0x00200000 "
                        "bias -16) | gp=0x{:08X} | libcInit 0x{:08X}(a0=0x{:08X}, a1=0x{:X}; InitHeap thunk yes, "
                        "a1 live yes) | heap-size store 0x{:08X} | heap-base store 0x{:08X}",
                        v.at(kBssBegin), v.at(kBssEnd), v.at(kStackTop), v.at(kGpArea), plan.libcInit,
                        v.heapBase() + 0x80000004, v.heapSize(), v.at(kHeapSizeVar), v.at(kHeapBaseVar)));
}

// Both the plain variant and the one with the later sltu must boot with the same effects.
TEST(Crt0Boot, ClearsBssStoresTheHeapAndCallsLibcInit) {
  for (const Entry routine : {kValid, kSltuLater}) {
    SCOPED_TRACE(testing::Message() << "routine " << routine);
    Variants v;
    Core& core = v.core;
    // Fills .bss with a pattern, so that the zeroing can be seen.
    for (std::uint32_t a = v.at(kBssBegin); a < v.at(kBssEnd); a += 4) {
      core.mem_w32(a, 0xA5A5A5A5, psx::cpu::ExecutableWriteSource::kNative);
    }
    // Seeds r1 to r30 with distinct values; r0 is fixed at zero, and r31 keeps whatever value it
    // had, which is then expected back unchanged.
    for (unsigned r = 1; r < 31; ++r) core.gpr[r] = 0x1000 + r;
    const std::array<std::uint32_t, 32> registers = core.gpr;
    const std::vector<std::uint8_t> ram(core.ram.begin(), core.ram.end());

    EXPECT_TRUE(Crt0Boot(psx::game::Crt0Image{v.at(routine)}).run(core));

    // Only a0, a1, gp, sp and fp are expected to differ from the seeded registers on entry to
    // libcInit.
    std::array<std::uint32_t, 32> expected = registers;
    expected[4] = v.heapBase() + 0x80000004;
    expected[5] = v.heapSize();
    expected[28] = v.at(kGpArea);
    expected[29] = expected[30] = 0x801FFFF0;
    // The guest's libc_init stores register n at kRegisterReport + 4 * n, so reading these words
    // shows the registers it received.
    for (unsigned r = 1; r < 32; ++r) {
      EXPECT_EQ(core.mem_r32(kRegisterReport + 4 * r), expected[r]) << "register " << r << " on entry to libcInit";
    }
    const auto physical = [](std::uint32_t address) { return address & 0x1FFFFFFF; };
    // Physical spans the run may write: .bss, the two heap variables, and the register report (r1
    // to r31, because r0 is not stored).
    const std::uint32_t written[][2] = {
        {physical(v.at(kBssBegin)), physical(v.at(kBssEnd))},
        {physical(v.at(kHeapSizeVar)), physical(v.at(kHeapSizeVar)) + 4},
        {physical(v.at(kHeapBaseVar)), physical(v.at(kHeapBaseVar)) + 4},
        {kRegisterReport + 4, kRegisterReport + 4 * 32},
    };
    // Any other changed byte fails the test; the loop stops at the first one to avoid a flood of
    // failures.
    for (std::uint32_t i = 0; i < ram.size(); ++i) {
      bool expectedWrite = false;
      for (const auto& span : written) expectedWrite = expectedWrite || (i >= span[0] && i < span[1]);
      if (!expectedWrite && ram[i] != core.ram[i]) {
        ADD_FAILURE() << fmt::format("RAM 0x{:06X} changed outside the plan", i);
        break;
      }
    }
    for (std::uint32_t a = v.at(kBssBegin); a < v.at(kBssEnd); a += 4) EXPECT_EQ(core.mem_r32(a), 0u);
    EXPECT_EQ(core.mem_r32(v.at(kHeapSizeVar)), v.heapSize());
    // The heap base variable receives the KSEG0 form of the base, while a0 is that base plus 4.
    EXPECT_EQ(core.mem_r32(v.at(kHeapBaseVar)), v.heapBase() | 0x80000000);
  }
}

// A routine of another shape is refused and the boot stops there, with no
// guest state changed; a C library initialisation that faults stops it
// after the plan was carried out. Neither ends the process.
TEST(Crt0Boot, StopsTheBootOnARefusedRoutineOrAFaultingLibcInit) {
  struct Case {
    const char* name;
    Entry routine;
    bool libcInitFaults;
    std::string line;
  };
  // The refused line is a format string that takes the routine's address; the fault line has no
  // placeholder, so formatting leaves it as it is.
  const Case cases[] = {
      {"refused", kJrFirst, false, "[crt0:error] boot stopped at crt0 0x{:08X}; no guest state was modified"},
      {"libcInit faults", kValid, true,
       "[executor:error] native crt0 libc initialization required a completed guest call, but execution exited as "
       "fault at 0x8F000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Variants v;
    // Puts a fault at libcInit, so that the guest call exits as a fault instead of returning.
    if (c.libcInitFaults) test_support::placeGuestFault(v.core, v.at(kLibcInit));
    for (unsigned r = 1; r < 32; ++r) v.core.gpr[r] = 0x1000 + r;
    const std::vector<std::uint8_t> ram(v.core.ram.begin(), v.core.ram.end());
    // The capture starts before the run, so it sees every line the boot logs.
    const test_support::LogCapture log;
    EXPECT_FALSE(Crt0Boot(psx::game::Crt0Image{v.at(c.routine)}).run(v.core));
    const std::string line = fmt::format(fmt::runtime(c.line), v.at(c.routine));
    std::size_t found = 0;
    // Counts log lines by prefix; the expected line must appear exactly once.
    for (const std::string& body : log.bodies()) found += body.starts_with(line) ? 1 : 0;
    EXPECT_EQ(found, 1u) << line;
    // Only the refused routine promises untouched state; the faulting case has already carried out
    // the plan before libcInit ran.
    if (!c.libcInitFaults) {
      EXPECT_TRUE(std::equal(ram.begin(), ram.end(), v.core.ram.begin())) << "RAM changed";
      EXPECT_EQ(v.core.gpr[29], 0x1000u + 29) << "registers changed";
    }
  }
}

}  // namespace
