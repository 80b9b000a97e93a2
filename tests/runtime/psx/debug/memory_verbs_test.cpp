/*
 * Drives the debug channel's memory verbs on a debug_test::Machine and checks both the text each
 * command line answers and the state it leaves behind: bytes in RAM, scratchpad and device
 * registers, CPU registers, watch counts and the pending exit request. The MemoryVerbs fixture
 * seeds eight known bytes at kData before each test, so reads and writes can be checked against
 * fixed values. expectAnswers runs a table of lines in order against one machine, so later rows
 * see the effects of earlier ones. DumpRam moves the working directory into a temporary directory
 * for each test, so the files dumpram writes under scratch/ land there and can be checked by
 * relative path.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "runtime/psx/cpu/execution_control.h"
#include "runtime/psx/cpu/executable_write.h"
#include "runtime/psx/cpu/execution_result.h"
#include "runtime/psx/debug/debug_commands.h"
#include "tests/runtime/psx/debug/debug_machine.h"
#include "tests/support/temp_dir.h"

namespace {

using debug_test::Lines;
using debug_test::Machine;
using psx::cpu::ExecutableWriteSource;

// A KSEG0 address 1 MB into RAM: masked with 0x1FFFFF it is offset 0x100000, where the dump test
// finds the seeded bytes.
constexpr std::uint32_t kData = 0x80100000;

// The machine with the bytes 11 22 33 ... 88 at kData.
class MemoryVerbs : public testing::Test {
 protected:
  MemoryVerbs() {
    // Stored little-endian, so the bytes at kData read 11 22 33 44 and the next word's read 55 66
    // 77 88, as the r answers below expect.
    core.mem_w32(kData, 0x44332211, ExecutableWriteSource::kNative);
    core.mem_w32(kData + 4, 0x88776655, ExecutableWriteSource::kNative);
  }

  Machine machine;
  Core& core = machine.core;
};

struct Case {
  std::string line;
  Lines answer;
};

void expectAnswers(Machine& machine, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // Names the failing command line in any mismatch; EXPECT_EQ lets the remaining lines still
    // run.
    SCOPED_TRACE(c.line);
    EXPECT_EQ(machine.run(c.line), c.answer);
  }
}

// Reads must lie wholly in RAM or scratchpad. KSEG0, KSEG1 and the physical address reach the same
// bytes, and a count that does not parse falls back to 16 bytes. A span running even one byte past
// the end of RAM, or past the scratchpad's last byte at 1F8003FF, is refused whole rather than
// shortened. rw at an unaligned address assembles the four bytes found there little-endian: from
// 80100001 the bytes 22 33 44 55 make 55443322. Verbs are matched case-sensitively, so R is not
// taken.
TEST_F(MemoryVerbs, ReadsOnlyWholeSpansOfRamOrScratchpad) {
  core.scratchpad[0x3FF] = 0x5A;
  expectAnswers(machine, {
      {"r", {"usage: r <hex> [n]"}},
      {"r zz", {"usage: r <hex> [n]"}},
      {"r 80100000 0", {"80100000:"}},
      {"r 80100000 3", {"80100000: 11 22 33"}},
      {"r A0100001 2", {"A0100001: 22 33"}},
      {"r 00100002 x", {"00100002: 33 44 55 66 77 88 00 00 00 00 00 00 00 00 00 00"}},
      {"r 1F8003FF 1", {"1F8003FF: 5A"}},
      {"r 801FFFF0 32", {"[r] refused: 801FFFF0+32 is not guest RAM or scratchpad"}},
      {"r 1F8003FF 2", {"[r] refused: 1F8003FF+2 is not guest RAM or scratchpad"}},
      {"r 1F801070 4", {"[r] refused: 1F801070+4 is not guest RAM or scratchpad"}},
      {"rw", {"usage: rw <hex> [n]"}},
      {"rw 80100000 2", {"80100000: 44332211 88776655"}},
      {"rw 80100001 1", {"80100001: 55443322"}},
      {"rw 801FFFFC 2", {"[rw] refused: 801FFFFC+2 word(s) is not guest RAM or scratchpad"}},
      {"R 80100000", {"<not taken>"}},
  });
}

TEST_F(MemoryVerbs, CapsLongReadsAndSaysWhatWasNotRead) {
  // 1000 bytes are capped at 256, each shown as a space and two hex digits: 9 + 3 * 256
  // characters.
  const Lines bytes = machine.run("r 80100000 1000");
  ASSERT_EQ(bytes.size(), 1u);
  EXPECT_EQ(bytes[0].size(), std::string("80100000:").size() + 3 * 256);
  // Words are capped at 64, each a space and eight digits, and a second line names what was not
  // read: 64 words end at 0x80100100, and the last of 100 starts at 0x80100000 + 99 * 4 =
  // 0x8010018C.
  const Lines words = machine.run("rw 80100000 100");
  ASSERT_EQ(words.size(), 2u);
  EXPECT_EQ(words[0].size(), std::string("80100000:").size() + 9 * 64);
  EXPECT_EQ(words[1], "[rw] SHORT ANSWER: served 64 of 100 word(s); 0x80100100..0x8010018C were NOT read");
  // Without a count rw reads 8 words.
  EXPECT_EQ(machine.run("rw 80100000").at(0).size(), std::string("80100000:").size() + 9 * 8);
}

// A debugger store goes where a guest store goes, device registers included;
// one the bus would drop is turned down, so that no answer says it was made.
TEST_F(MemoryVerbs, WritesWhereTheStorePathReachesAndRefusesWhatTheBusDrops) {
  const std::string hole = "does not lie wholly in RAM and reaches no device";
  const std::string unaligned = "is unaligned, and no device register answers an unaligned store";
  // Pending interrupt bits 0 and 2; the store of 4 to 1F801070 below leaves only bit 2, as checked
  // after the table.
  machine.game.iStat = 0x5;
  // Values wider than the verb are cut to its width, so 1AB stores AB and 12345 stores 2345. KSEG1
  // and the last 2 MB mirror below 0x80800000 reach RAM, and device registers take stores. Three
  // kinds of store are refused with their reason: one outside RAM that no device answers, an
  // unaligned store to a register, and one that runs past RAM's end.
  expectAnswers(machine, {
      {"w8 80100000", {"usage: w8 <hex-address> <hex-value>"}},
      {"w16 80100000 zz", {"usage: w16 <hex-address> <hex-value>"}},
      {"w8 80100000 1AB", {"[80100000] <- AB"}},
      {"w16 80100002 12345", {"[80100002] <- 2345"}},
      {"w32 A0100004 DEADBEEF", {"[A0100004] <- DEADBEEF"}},
      {"w32 1F800000 CAFE", {"[1F800000] <- 0000CAFE"}},
      {"w16 807FFFFE 77", {"[807FFFFE] <- 0077"}},  // the last RAM mirror's last halfword
      {"w16 1F801070 4", {"[1F801070] <- 0004"}},   // acknowledges all but bit 2
      {"w32 1F801074 9", {"[1F801074] <- 00000009"}},
      {"w32 1F000000 1", {"[w32] refused: 1F000000+4 " + hole}},  // nobody answers; the bus would drop it
      {"w32 1F801072 1", {"[w32] refused: 1F801072+4 " + unaligned}},
      {"w8 00900000 1", {"[w8] refused: 00900000+1 " + hole}},
      {"w8 80800000 1", {"[w8] refused: 80800000+1 " + hole}},
      {"w8 1EFFFFFF 1", {"[w8] refused: 1EFFFFFF+1 " + hole}},
      {"w32 801FFFFE 0", {"[w32] refused: 801FFFFE+4 " + hole}},
  });
  // AB at kData, the untouched 22 at kData+1 and 2345 at kData+2 make the word 234522AB; the store
  // to 807FFFFE reads back at 801FFFFE because RAM repeats every 2 MB.
  EXPECT_EQ(core.mem_r32(kData), 0x234522ABu);
  EXPECT_EQ(core.mem_r32(kData + 4), 0xDEADBEEFu);
  EXPECT_EQ(core.mem_r32(0x1F800000), 0xCAFEu);
  EXPECT_EQ(core.mem_r16(0x801FFFFE), 0x77u);
  EXPECT_EQ(machine.game.iStat, 0x4u);
  // The 9 stored to 1F801074 shows in the game's interrupt mask.
  EXPECT_EQ(machine.game.iMask, 0x9u);
  EXPECT_FALSE(core.unmappedReported) << "the guest's one full report of a stray access is kept for the guest";
  EXPECT_FALSE(core.unalignedReported);
}

TEST_F(MemoryVerbs, CallsGuestFunctionsWithTheArgumentsGiven) {
  // ROUTINE_ADD_PAIRS returns a0+a1 in v0 and a2+a3 in v1, as the third case shows: 0x30 + 0x40 =
  // 0x70.
  const std::uint32_t add = machine.routine(ROUTINE_ADD_PAIRS);
  const auto returned = [add](std::string_view args, std::string_view results) {
    return fmt::format("call {:08X}({}) -> {}", add, args, results);
  };
  // An argument that does not parse ends the list: it and every later one, like the 5 and 6 after
  // zz, leave their registers at 0. A fifth argument is dropped, and a call outside RAM and
  // scratchpad is refused.
  expectAnswers(machine, {
      {"call", {"usage: call <hex> [a0..a3]"}},
      {fmt::format("call {:X} 1 2", add),
       {returned("a0=00000001,a1=00000002,a2=00000000,a3=00000000", "v0=00000003 v1=00000000")}},
      {fmt::format("call {:X} 1 zz 5 6", add),
       {returned("a0=00000001,a1=00000000,a2=00000000,a3=00000000", "v0=00000001 v1=00000000")}},
      {fmt::format("call {:X} 1 2 30 40 99", add),
       {returned("a0=00000001,a1=00000002,a2=00000030,a3=00000040", "v0=00000003 v1=00000070")}},
      {"call 1F000000", {"[call] refused: 1F000000 is not guest RAM or scratchpad"}},
  });
}

TEST_F(MemoryVerbs, CallLeavesEveryRegisterAsItFoundIt) {
  // Distinct values in r1..r30 make any register the call does not restore show up in the array
  // comparison below.
  for (unsigned r = 1; r < 31; ++r) core.gpr[r] = 0x1000 + r;
  core.hi = 0x4141;
  core.lo = 0x4242;
  core.pc = 0x80123450;
  const auto before = core.gpr;
  // Whatever the routine does to registers, the caller's gpr array, hi, lo and pc must come back
  // as they were, while its v0 and v1 are still reported.
  const std::uint32_t clobber = machine.routine(ROUTINE_CLOBBER);
  EXPECT_EQ(machine.run(fmt::format("call {:X} 7", clobber)),
            Lines{fmt::format("call {:08X}(a0=00000007,a1=00000000,a2=00000000,a3=00000000) -> v0=0000600D "
                              "v1=000000C3",
                              clobber)});
  EXPECT_EQ(core.gpr, before);
  EXPECT_EQ(core.hi, 0x4141u);
  EXPECT_EQ(core.lo, 0x4242u);
  EXPECT_EQ(core.pc, 0x80123450u);
}

TEST_F(MemoryVerbs, CallThatDoesNotReturnIsReportedAndBecomesTheExitRequest) {
  // ROUTINE_SPIN does not return within the turn's budget. The answer reports the exit, and the
  // exit stays pending as the machine's exit request. r31 still holds the halt routine the call
  // set as its return address, so registers are not put back after an unfinished call.
  const std::uint32_t spin = machine.routine(ROUTINE_SPIN);
  const Lines answer = machine.run(fmt::format("call {:X}", spin));
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_TRUE(answer[0].starts_with(fmt::format("call {:08X} exited budget-exhausted at ", spin))) << answer[0];
  const auto& pending = core.executionControl().pending();
  ASSERT_TRUE(pending.has_value());
  EXPECT_EQ(pending->reason, psx::cpu::ExecutionExitReason::kBudgetExhausted);
  EXPECT_EQ(core.gpr[31], machine.routine(ROUTINE_HALT));
}

TEST_F(MemoryVerbs, RegistersAnswerNineLines) {
  for (unsigned r = 0; r < 32; ++r) core.gpr[r] = r == 0 ? 0 : 0xA0000000 + r;
  core.hi = 0x12;
  core.lo = 0x34;
  const Lines lines = machine.run("regs");
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[0], " r0 =00000000 r1 =A0000001 r2 =A0000002 r3 =A0000003");
  EXPECT_EQ(lines[7], " r28=A000001C r29=A000001D r30=A000001E r31=A000001F");
  EXPECT_EQ(lines[8], " hi=00000012 lo=00000034");
}

TEST_F(MemoryVerbs, WatchCountsGuestStoresInItsRangeOnly) {
  const std::uint32_t store = machine.routine(ROUTINE_STORE);
  // The store routine gets kData+4 as a0; per the comment below it makes a word store inside the
  // watched range and a halfword store just past its end.
  const std::string storeAt = fmt::format("call {:X} {:X} 1 2", store, kData + 4);
  // The range is half-open, so 80100008 itself is not watched.
  expectAnswers(machine, {
      {"watch 80100000", {"usage: watch <lo-hex> <hi-hex>"}},
      {"watch 80100000 80100008", {"watch [80100000,80100008)"}},
      {"hits", {"watch hits=0"}},
  });
  machine.run(storeAt);  // the word lands in the range, the halfword after it
  EXPECT_EQ(machine.run("hits"), Lines{"watch hits=1"});
  // A0100007 is kData+7 reached through KSEG1, inside the range, so it counts.
  machine.run("w8 A0100007 1");
  EXPECT_EQ(machine.run("hits"), Lines{"watch hits=2"}) << "a debugger store is booked like a guest store";
  // unwatch drops the range and resets its count; the same guest store afterwards counts nothing.
  expectAnswers(machine, {{"unwatch", {"unwatch"}}, {"hits", {"watch hits=0"}}});
  machine.run(storeAt);
  EXPECT_EQ(machine.run("hits"), Lines{"watch hits=0"});
}

TEST_F(MemoryVerbs, GuestAnswersTheFiveLedgerLines) { EXPECT_EQ(machine.run("guest").size(), 5u); }

// Verbs that reach a machine are routed to the focused one; the others are
// answered by the debug channel itself.
TEST_F(MemoryVerbs, VerbsKnowWhetherTheyReachAMachine) {
  for (const std::string_view verb :
       {"press", "cvars", "renderpath", "vkshot", "pshot", "session", "menu", "touch"}) {
    EXPECT_FALSE(psx::debug::DebugCommands::reachesMachine(core, verb)) << verb;
  }
  // An unrecognised verb such as frob is treated as reaching a machine.
  for (const std::string_view verb : {"r", "frob", "owners", "shot", "vram", "wav", "state", "otwhere"}) {
    EXPECT_TRUE(psx::debug::DebugCommands::reachesMachine(core, verb)) << verb;
  }
}

// Runs in a directory of its own, as a run does in its working directory.
class DumpRam : public MemoryVerbs {
 protected:
  // previous_ is read in the initializer list, before the body changes directory. The destructor
  // goes back before dir_ is destroyed, so the temporary directory is never the working directory
  // when it is removed.
  DumpRam() : previous_(std::filesystem::current_path()) { std::filesystem::current_path(dir_.path()); }
  ~DumpRam() override { std::filesystem::current_path(previous_); }

  test_support::TempDir dir_;
  std::filesystem::path previous_;
};

TEST_F(DumpRam, WritesRamAndScratchpadUnderScratch) {
  // With no name the dump goes to dbg_ram.bin; either way the scratchpad goes beside it with .spad
  // appended.
  expectAnswers(machine, {
      {"dumpram", {"dumpram -> scratch/bin/dbg_ram.bin (+ .spad)"}},
      {"dumpram ram.bin", {"dumpram -> scratch/bin/ram.bin (+ .spad)"}},
  });
  EXPECT_EQ(std::filesystem::file_size("scratch/bin/dbg_ram.bin"), Core::kRamBytes);
  EXPECT_EQ(std::filesystem::file_size("scratch/bin/dbg_ram.bin.spad"), Core::kScratchpadBytes);
  // Offset 0x100000 is kData's RAM offset, holding the fixture's first four bytes.
  EXPECT_EQ(test_support::readText("scratch/bin/ram.bin").substr(0x100000, 4), "\x11\x22\x33\x44");
}

TEST_F(DumpRam, RefusesPathsAndLinksOutOfScratch) {
  std::filesystem::create_directories("scratch");
  std::filesystem::create_directories("elsewhere");
  // scratch/bin is a link to a directory outside scratch, so even a bare name would resolve out of
  // it.
  std::filesystem::create_directory_symlink("../elsewhere", "scratch/bin");
  const std::string outside = dir_.file("ram.bin");
  const std::string rule = "is not a file name: give letters, digits, '-', '.' and '_' only, no path; it goes to "
                           "scratch/bin/";
  // The absolute path, the path with separators and .. are refused for their form; the bare name
  // is refused only because scratch/bin leads out.
  expectAnswers(machine, {
      {"dumpram " + outside, {fmt::format("dumpram refused: '{}' {}", outside, rule)}},
      {"dumpram scratch/bin/ram.bin", {fmt::format("dumpram refused: 'scratch/bin/ram.bin' {}", rule)}},
      {"dumpram ..", {fmt::format("dumpram refused: '..' {}", rule)}},
      {"dumpram ram.bin", {"dumpram refused: scratch/bin/ram.bin leads out of scratch/"}},
  });
  EXPECT_EQ(test_support::entryNames("elsewhere"), std::vector<std::string>{});
  // Nothing was written: elsewhere stays empty, and the working directory holds only the two
  // directories made here, not the absolute ram.bin.
  EXPECT_EQ(test_support::entryNames("."), (std::vector<std::string>{"elsewhere", "scratch"}));
}

}  // namespace
