/*
 * Checks the native-contract checker against a test native that stands in for a routine from a
 * placed guest program. The checker's report must be empty, or must name the one rule the native
 * breaks. placeProgram fills the three global addresses the native and check() read, so it has to
 * run before installNative and check. The global `fault` picks the single departure contractNative
 * makes, so each test sets it before installing the native. Further cases cover stack slots named
 * loose, a native installed with the wrong return contract, and a native sitting at a callee the
 * checker watches.
 */
#include "tests/support/native_contract.h"

#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/gte.h"
#include "runtime/psx/cpu/native_dispatcher.h"
#include "runtime/psx/cpu/native_override.h"
#include "runtime/psx/game/game.h"
#include "tests/support/bare_title.h"
#include "tests/support/native_harness.h"
#include "titles/zolte1/core/native_contract.h"

namespace {

// Argument 0 of every checked call: the native stores the callee's result here, and the first test
// reads 42 back from it.
constexpr std::uint32_t kDestination = 0x80100000;

// Members initialise in declaration order, so runtime exists before game is built over it, and
// core binds to the core game creates.
struct Machine {
  test_support::BareTitle runtime;
  Game game{runtime};
  Core& core = *game.core;
};

// The placed program's routine, its callee and the callee's call site;
// natives are plain functions, so they find them here.
std::uint32_t routineAddress = 0;
std::uint32_t calleeAddress = 0;
std::uint32_t callSite = 0;

// The program's table holds three words (routine, callee, call site) at offsets 0, 4 and 8; on
// failure the test is marked failed and 0 comes back, which callers catch with ASSERT_NE.
std::uint32_t placeProgram(Core& core) {
  std::string error;
  const auto table = test_support::placeGuestProgram(core, std::string(GUEST_DIR) + "/zolte1_contract_guest.exe",
                                                      "contract_guest", error);
  if (!table) {
    ADD_FAILURE() << error;
    return 0;
  }
  routineAddress = test_support::peek32(core, *table);
  calleeAddress = test_support::peek32(core, *table + 4);
  callSite = test_support::peek32(core, *table + 8);
  return routineAddress;
}

// How a native may depart from the routine; kNone keeps the contract.
enum class Fault {
  kNone,
  kLeftoverForgotten,
  kSavedRegisterClobbered,
  kFrameSlotsUnwritten,
  kGteSkipped,
  kHostPointerStore,
  kNativeSourceStore,
  kCallSiteMissing,
  kFrameNotLowered,
};
// Global because natives are plain functions with no place for a parameter; the case loop puts it
// back to kNone when it ends.
Fault fault = Fault::kNone;

// With arguments (kDestination, 40, 2) the first test expects 42 from the callee in v0, the word
// 42 at the destination, and v0 = 43 on return; t0 is left at 0x80070000.
void contractNative(Core& core) {
  const std::uint32_t destination = zolte1::argument(core, 0);
  const std::uint32_t x = zolte1::argument(core, 1);
  const std::uint32_t y = zolte1::argument(core, 2);
  std::uint32_t sum = 0;
  {
    // Kept so kFrameNotLowered can undo the frame's lowering, which makes the sub-call run at the
    // entry sp; the checker reports that under sub-call 0.
    const std::uint32_t entrySp = core.gpr[29];
    // The block ends the frame before t0 and v0 are set; the first test sees the sub-call at
    // kCallStack - 24, inside this 24-byte frame.
    zolte1::GuestFrame frame(core, 24);
    if (fault != Fault::kFrameSlotsUnwritten) {
      // Slots 20 and 16 of a 24-byte frame lie at entry sp - 4 and - 8; these are the offsets
      // AcceptsSaveSlotsNamedLoose names.
      frame.storeSaved(31, 20);
      frame.storeSaved(16, 16);
    }
    if (fault == Fault::kFrameNotLowered) core.gpr[29] = entrySp;
    // s0 is overwritten only after its old value has been written into the frame slot above.
    core.gpr[16] = destination;
    // Data register 9 is the one the checker reports as IR1 when this write is skipped.
    if (fault != Fault::kGteSkipped) core.gte().writeData(9, x);
    // Without a call site, ra at the sub-call is not callSite + 8, and the checker flags sub-call
    // 0.
    const bool returned = fault == Fault::kCallSiteMissing
                              ? zolte1::callGuest(core, calleeAddress, {x, y}, "contract-test")
                              : zolte1::callGuestFrom(core, callSite, calleeAddress, {x, y}, "contract-test");
    // A callee that does not return ends the native here: nothing is stored, and t0 and v0 stay
    // unset.
    if (!returned) return;
    sum = core.gpr[2];
    if (fault == Fault::kHostPointerStore) {
      test_support::poke32(core, destination, sum);
    } else {
      // Only a store booked with zolte1::kMappedStore counts; a host poke and a kNative-sourced
      // write both give "changed without a booked mapped store".
      core.mem_w32(destination, sum, fault == Fault::kNativeSourceStore ? psx::cpu::ExecutableWriteSource::kNative
                                                                         : zolte1::kMappedStore);
    }
  }
  if (fault != Fault::kLeftoverForgotten) core.gpr[8] = 0x80070000;
  if (fault == Fault::kSavedRegisterClobbered) core.gpr[17] = 0;
  // With the callee's 42 this gives the 43 the first test expects.
  core.gpr[2] = sum + 1;
}

// Names the callee so the checker compares the sub-call against the routine's; `loose` lists stack
// offsets whose contents may differ.
test_support::ContractReport check(Core& core, std::span<const std::int32_t> loose = {}) {
  const std::uint32_t arguments[] = {kDestination, 40, 2};
  const std::uint32_t callees[] = {calleeAddress};
  return test_support::checkNativeContract(
      core, {.address = routineAddress, .arguments = arguments, .callees = callees, .looseStackOffsets = loose});
}

TEST(NativeContract, PassesANativeThatLeavesWhatTheRoutineLeaves) {
  Machine m;
  ASSERT_NE(placeProgram(m.core), 0u);
  fault = Fault::kNone;
  zolte1::installNative(m.core, routineAddress, "contract_routine", &contractNative);
  const auto report = check(m.core);
  EXPECT_EQ(report.faults, "");
  EXPECT_EQ(report.v0, 43u);
  EXPECT_EQ(test_support::peek32(m.core, kDestination), 42u);
  ASSERT_EQ(report.nativeCalls.size(), 1u);
  // A MIPS jal leaves ra two instructions past the call, past its delay slot.
  EXPECT_EQ(report.nativeCalls[0].ra, callSite + 8) << "the guest call site";
  EXPECT_EQ(report.nativeCalls[0].sp, test_support::kCallStack - 24) << "inside the routine's frame";
}

// Each rule of the contract, broken once: the checker names it.
TEST(NativeContract, NamesEachBrokenRule) {
  struct Case {
    Fault fault;
    const char* finding;
  };
  const Case cases[] = {
      {Fault::kLeftoverForgotten, "t0: the guest leaves 0x80070000"},
      {Fault::kSavedRegisterClobbered, "s1 not kept"},
      {Fault::kFrameSlotsUnwritten, "RAM 0x801FFEFC: the guest leaves"},
      {Fault::kGteSkipped, "IR1 (data 9)"},
      {Fault::kHostPointerStore, "0x80100000 changed without a booked mapped store"},
      {Fault::kNativeSourceStore, "0x80100000 changed without a booked mapped store"},
      {Fault::kCallSiteMissing, "sub-call 0: the guest makes"},
      {Fault::kFrameNotLowered, "sub-call 0: the guest makes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.finding);
    // A fresh machine per case, so one case's installed native and memory never reach the next.
    Machine m;
    ASSERT_NE(placeProgram(m.core), 0u);
    fault = c.fault;
    zolte1::installNative(m.core, routineAddress, "contract_routine", &contractNative);
    const std::string faults = check(m.core).faults;
    EXPECT_NE(faults.find(c.finding), std::string::npos) << faults;
  }
  fault = Fault::kNone;
}

TEST(NativeContract, AcceptsSaveSlotsNamedLoose) {
  Machine m;
  ASSERT_NE(placeProgram(m.core), 0u);
  fault = Fault::kFrameSlotsUnwritten;
  zolte1::installNative(m.core, routineAddress, "contract_routine", &contractNative);
  // Entry sp - 4 and - 8: the ra and s0 slots (20 and 16) of the 24-byte frame.
  const std::int32_t saveSlots[] = {-4, -8};
  EXPECT_EQ(check(m.core, saveSlots).faults, "");
  fault = Fault::kNone;
}

TEST(NativeContract, RefusesANativeOutsideTheContractOfItsResults) {
  Machine m;
  ASSERT_NE(placeProgram(m.core), 0u);
  fault = Fault::kNone;
  // Before any install, the checker refuses the address and names it in eight upper-case hex
  // digits.
  EXPECT_EQ(check(m.core).faults, "no native override is installed at 0x" + fmt::format("{:08X}", routineAddress) + "\n");
  // Installed through the CPU layer with NativeReturn::Void, so v0 and v1 are outside the native's
  // declared results and the checker refuses it.
  psx::cpu::installNativeOverride(m.core, routineAddress, "contract_routine", &contractNative,
                                  psx::cpu::NativeReturn::Void);
  EXPECT_EQ(check(m.core).faults,
            "'contract_routine' is installed without v0 and v1 in its contract (NativeReturn 1)\n");
}

// The probes stand in only for the check: a native at a watched callee runs
// inside it and is back in place afterwards.
TEST(NativeContract, KeepsANativeInstalledAtAWatchedCallee) {
  Machine m;
  ASSERT_NE(placeProgram(m.core), 0u);
  fault = Fault::kNone;
  zolte1::installNative(m.core, routineAddress, "contract_routine", &contractNative);
  // The callee's own native returns a0 + a1, which also gives 42 for (40, 2), so the routine's
  // check still passes.
  zolte1::installNative(m.core, calleeAddress, "contract_callee", [](Core& core) {
    core.gpr[2] = core.gpr[4] + core.gpr[5];
  });
  EXPECT_EQ(check(m.core).faults, "");
  const std::uint32_t arguments[] = {5, 6};
  // After the check, the callee still runs its native: 5 + 6 = 11.
  const auto call = test_support::callGuest(m.core, calleeAddress, arguments);
  EXPECT_EQ(call.v0, 11u);
  // The dispatcher still resolves the callee to the override named contract_callee, so the probe
  // the check placed there was taken away again.
  EXPECT_EQ(m.core.nativeDispatcher().find(*psx::cpu::resolveHostDispatch(m.core, calleeAddress).override)->name,
            "contract_callee");
}

}  // namespace
