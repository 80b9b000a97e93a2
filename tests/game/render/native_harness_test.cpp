/*
 * Tests the native-comparison harness. It covers loading and reading the GTE register file,
 * calling a native as if it were the override at a guest address, running a guest routine beside a
 * native and listing RAM differences, and reporting ordering-table slots and held packets. Both
 * link-into-bin natives take their arguments in a0 to a2 and return in v0. One hands the work to
 * depth_bins; the other leaves out a write, so the comparison has something to report.
 */
#include "tests/support/native_harness.h"

#include <gtest/gtest.h>

#include <array>

#include "game/render/depth_bins.h"
#include "runtime/psx/cpu/gte.h"
#include "runtime/psx/cpu/native_override.h"
#include "runtime/psx/gpu/host_packets.h"
#include "runtime/psx/gpu/ot_tables.h"
#include "runtime/psx/present/emit_memory.h"
#include "tests/game/render/guest/render_guest.h"
#include "tests/game/render/render_machine.h"

namespace {

using render_test::Machine;
using test_support::GteRegisters;

// The bin pair the routine links into. As the difference report below shows, its word at +4
// receives a1 when the bin starts empty.
constexpr std::uint32_t kPair = 0x80100000;

void linkIntoBin(Core& core) {
  // Fits the depth_bins native to the override calling shape: a0 to a2 in, v0 out.
  core.gpr[2] = zolte::depth_bins::linkIntoBin({core}, core.gpr[4], core.gpr[5], core.gpr[6]);
}

// Forgets the first-primitive word of an empty bin.
void linkIntoBinForgettingTheFirst(Core& core) {
  const psx::present::EmitMemory emit{core};
  core.gpr[2] = emit.mem_r32(core.gpr[4]);
  emit.mem_w32(core.gpr[4], core.gpr[6]);
}

// The FIFO and IRGB are the loading traps: SXYP pushes the screen FIFO and
// IRGB sets IR1 to IR3, so each must go in before what it would overwrite.
TEST(NativeHarness, GteRegistersSurviveALoadAndRead) {
  Machine m;
  GteRegisters file;
  for (unsigned r = 0; r < 32; ++r) {
    // Each register gets a distinct pattern, so a value landing in the wrong register shows up.
    file.data[r] = 0x00010001u * (r + 1);
    file.control[r] = 0x00020003u * (r + 1);
  }
  // IR1 to IR3 (data 9 to 11) and IRGB (data 28) get chosen values. IRGB also sets IR1 to IR3, so
  // these must agree for all of them to read back.
  file.data[9] = 0x0F80;
  file.data[10] = 0x0040;
  file.data[11] = 0x0000;
  file.data[28] = 0x7FFF;
  file.load(m.core.gte());
  const GteRegisters read = GteRegisters::read(m.core.gte());
  // Only these data registers are compared one by one; the round trip below checks the whole file.
  for (const unsigned r : {0u, 6u, 9u, 10u, 11u, 12u, 13u, 14u, 24u, 25u}) {
    EXPECT_EQ(read.data[r], file.data[r]) << "data " << r;
  }
  EXPECT_EQ(read.data[15], file.data[14]) << "SXYP reads as SXY2";
  EXPECT_EQ(read.control[0], file.control[0]);
  EXPECT_EQ(read.control[21], file.control[21]);

  // Loading what was read into a fresh machine and reading it again must give it back exactly.
  Machine again;
  read.load(again.core.gte());
  EXPECT_EQ(test_support::gteDifferences(read, GteRegisters::read(again.core.gte())), "");
}

TEST(NativeHarness, NamesEachDifferingGteRegister) {
  GteRegisters expected;
  GteRegisters actual;
  actual.data[24] = 5;
  actual.control[21] = 0xFF0;
  EXPECT_EQ(test_support::gteDifferences(expected, actual),
            "MAC0 (data 24): expected 0x00000000, got 0x00000005\n"
            "RFC (control 21): expected 0x00000000, got 0x00000FF0\n");
}

TEST(NativeHarness, CallsANativeAsTheOverrideAtItsAddress) {
  Machine m;
  const std::uint32_t arguments[] = {3, 4, 5, 6};
  // The lambda sums a0 to a3 and folds sp with pc, so its results show which arguments, stack
  // pointer and program counter the harness set up.
  const auto call = test_support::callNative(m.core, 0x80012340, [](Core& core) {
    core.gpr[2] = core.gpr[4] + core.gpr[5] + core.gpr[6] + core.gpr[7];
    core.gpr[3] = core.gpr[29] ^ core.pc;
  }, arguments);
  EXPECT_TRUE(call.result.returned());
  EXPECT_EQ(call.result.pc, test_support::kCallReturn);
  EXPECT_EQ(call.v0, 18u);
  EXPECT_EQ(call.v1, test_support::kCallStack ^ 0x80012340u) << "sp and the override's own address";
}

TEST(NativeHarness, AgreesWithTheGuestRoutineAndShowsWhereANativeDiffers) {
  Machine m;
  // placeProgram gives 0 when the program cannot be placed, and a routine lookup in that table
  // would be meaningless.
  const std::uint32_t table = render_test::placeProgram(m.core, "game_render_guest.exe");
  ASSERT_NE(table, 0u);
  const std::uint32_t routine = render_test::routine(m.core, table, ROUTINE_LINK_INTO_BIN);
  const std::uint32_t arguments[] = {kPair, 0x80100200, 0x80100240};

  // compareWithGuest runs the game's routine and the native on the same arguments and returns
  // their differences as text. The delegating native must give none.
  const auto same = test_support::compareWithGuest(m.core, routine, &linkIntoBin, arguments);
  EXPECT_TRUE(same.guest.result.returned());
  EXPECT_EQ(same.differences, "");

  // Clearing both words empties the bin, which is the case where the forgetful native skips the
  // write at kPair + 4.
  test_support::poke32(m.core, kPair, 0);
  test_support::poke32(m.core, kPair + 4, 0);
  const auto differing = test_support::compareWithGuest(m.core, routine, &linkIntoBinForgettingTheFirst, arguments);
  EXPECT_EQ(differing.differences, "RAM 0x80100004: expected 0x80100200, got 0x00000000\n");
}

// Once a title installs the override, a guest call reaches the native while
// the comparison still runs the game's routine.
TEST(NativeHarness, GuestCallsReachAnInstalledOverrideAndComparisonsTheOriginal) {
  Machine m;
  const std::uint32_t table = render_test::placeProgram(m.core, "game_render_guest.exe");
  ASSERT_NE(table, 0u);
  const std::uint32_t routine = render_test::routine(m.core, table, ROUTINE_LINK_INTO_BIN);
  // Installing the override at the routine's address sends guest calls there to the native.
  psx::cpu::installNativeOverride(m.core, routine, "test-link-into-bin", &linkIntoBinForgettingTheFirst,
                                  psx::cpu::NativeReturn::Value);
  const std::uint32_t arguments[] = {kPair, 0x80100200, 0x80100240};
  const auto call = test_support::callGuest(m.core, routine, arguments);
  EXPECT_TRUE(call.result.returned());
  EXPECT_EQ(test_support::peek32(m.core, kPair + 4), 0u) << "the override ran";

  // Only kPair is cleared; kPair + 4 is still 0 from the override's run.
  test_support::poke32(m.core, kPair, 0);
  const auto compared = test_support::compareWithGuest(m.core, routine, &linkIntoBin, arguments);
  EXPECT_EQ(compared.differences, "");
  // The comparison ran the game's routine rather than the installed override, and the routine's
  // writes stay in RAM.
  EXPECT_EQ(test_support::peek32(m.core, kPair + 4), 0x80100200u);
}

TEST(NativeHarness, ListsAtMostTheLimitOfDifferingWords) {
  Machine m;
  const auto before = test_support::GuestState::capture(m.core);
  // Five words differ, but with a limit of 2 the report lists two and counts the other three.
  for (std::uint32_t i = 0; i < 5; ++i) test_support::poke32(m.core, 0x80100000 + 4 * i, 1);
  // The stack scratch below the calls' stack is the routine's own.
  test_support::poke32(m.core, test_support::kCallStack - 8, 1);
  const auto after = test_support::GuestState::capture(m.core);
  EXPECT_EQ(test_support::differences(before, after, 2),
            "RAM 0x80100000: expected 0x00000000, got 0x00000001\n"
            "RAM 0x80100004: expected 0x00000000, got 0x00000001\n"
            "RAM: 3 more differing words\n");
  // restore puts the captured state back, so no differences remain at the default limit.
  before.restore(m.core);
  EXPECT_EQ(test_support::differences(before, test_support::GuestState::capture(m.core)), "");
}

TEST(NativeHarness, ReportsOrderingSlotsAndHeldPackets) {
  Machine m;
  // The two assignments name one RAM word through different segments. The second, {2, 9}, replaces
  // the first, and the next node has no slot at all.
  m.core.otTables().assign(0x80100010, {2, 7});
  m.core.otTables().assign(0x00100010, {2, 9});
  m.core.otTables().placeEmpty({1, 0}, 0x80100020);
  const std::uint32_t nodes[] = {0x80100010, 0x80100014};
  EXPECT_EQ(test_support::assignedSlots(m.core, nodes),
            (std::vector<std::optional<psx::present::OtSlot>>{psx::present::OtSlot{2, 9}, std::nullopt}));
  EXPECT_EQ(test_support::emptySlotAfter(m.core, 0x80100020), (psx::present::OtSlot{1, 0}));
  const std::uint32_t words[] = {0x02000000, 0x00100010};
  // Inserts a two-word packet after 0x80100010 into the held list at 0x80110000, along with
  // 0x80012345. heldPackets reports the packet's address masked to 24 bits.
  m.core.hostPackets().insertAfter(m.core, 0x80110000, 0x80100010, {words}, 0x80012345);
  EXPECT_EQ(test_support::heldPackets(m.core, 0x80110000),
            (std::vector<test_support::HeldPacket>{{0x100010, true, 0x80012345, {0x02000000, 0x00100010}}}));
}

}  // namespace
