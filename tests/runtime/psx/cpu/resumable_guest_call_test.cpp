/*
 * Tests that ResumableGuestCall spreads one guest call over several host turns. `begin` sets the
 * entry and the return address. Each `advance` runs the guest until a frame-boundary exit suspends
 * it or it returns to the halt routine, and the call keeps its own copy of the registers between
 * turns so the host can run other code in between. The cases cover turn counts and the turn cap,
 * failures for turns that run nothing or exit another way, patching saved registers, and saving a
 * call into a blob and resuming it in another machine. They also check the census the core keeps
 * of completed and resumed calls, and death tests check that each broken contract aborts with its
 * message.
 */
#include "runtime/psx/cpu/resumable_guest_call.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/psx/cpu/execution_control.h"
#include "runtime/psx/cpu/guest_call_census.h"
#include "runtime/psx/cpu/native_override.h"
#include "runtime/psx/hle/platform_hle.h"
#include "runtime/psx/platform/blob.h"
#include "tests/runtime/psx/cpu/cpu_machine.h"

namespace {

using cpu_test::ChannelLog;
using cpu_test::Lines;
using cpu_test::Machine;
using psx::cpu::CallStatus;
using psx::cpu::CallStep;
using psx::cpu::ResumableGuestCall;
using Reason = psx::cpu::ExecutionExitReason;

// The game's VSync as the stock binding serves it: the field ends here.
void vsyncEndsTheField(Core& core) { psx::cpu::requestExecutionExit(core, Reason::kFrameBoundary); }

// A machine whose frame loop waits for a stand-in VSync once per field.
struct FrameLoop : Machine {
  FrameLoop() {
    // Binding the VSync routine to vsyncEndsTheField makes every VSync the loop calls request a
    // kFrameBoundary exit, and that exit is what suspends each turn.
    game.platform().bindStock(routine(ROUTINE_VSYNC), vsyncEndsTheField);
    // a0 is the loop's field count. With one suspension per field, a count of 3 makes the call
    // complete on its fourth turn with v0 = 3.
    core.gpr[4] = 3;
  }
  // A turnCap of 0 means no cap (StopsAtItsTurnCap relies on this).
  void begin(ResumableGuestCall& call, std::uint32_t turnCap = ResumableGuestCall::kDefaultTurnCap) {
    call.begin(core, "frame-loop", {routine(ROUTINE_FRAME_LOOP), routine(ROUTINE_HALT)}, turnCap);
  }
};

TEST(ResumableGuestCall, SpreadsACallOverHostTurns) {
  FrameLoop m;
  ResumableGuestCall call;
  m.begin(call);
  EXPECT_EQ(m.core.gpr[31], m.routine(ROUTINE_HALT)) << "begin sets the guest's ra";
  // Every suspended turn stops 32 bytes past the loop's entry, so the resume pc is the same for
  // each field.
  const std::uint32_t afterVsync = m.routine(ROUTINE_FRAME_LOOP) + 32;
  for (std::uint32_t turn = 1; turn <= 3; ++turn) {
    SCOPED_TRACE(turn);
    // Clobbering s0 and ra between turns checks that the call restores its own saved registers:
    // suspendedRegister(16) below still reads turn - 1.
    if (turn > 1) {
      // The host runs other code between turns.
      m.core.gpr[16] = 0xDEAD;
      m.core.gpr[31] = 0;
    }
    const CallStep step = call.advance(std::nullopt);
    EXPECT_EQ(step.status, CallStatus::kSuspended);
    EXPECT_EQ(step.exitReason, Reason::kFrameBoundary);
    EXPECT_EQ(step.pc, afterVsync);
    EXPECT_EQ(step.turns, turn);
    // s0 counts the fields finished before this turn's VSync: 0, 1 and 2 after turns 1, 2 and 3.
    EXPECT_EQ(call.suspendedRegister(16), turn - 1) << "the loop's counter as the turn left it";
  }
  // On the fourth turn s0 reaches s1 = 3, so the loop returns to the halt routine instead of
  // waiting for another VSync.
  const CallStep last = call.advance(std::nullopt);
  EXPECT_EQ(last.status, CallStatus::kCompleted);
  EXPECT_EQ(last.v0, 3u);
  EXPECT_EQ(last.turns, 4u);
  EXPECT_EQ(last.pc, m.routine(ROUTINE_HALT));
  EXPECT_EQ(last.cycles, call.cycles());
  EXPECT_FALSE(call.active());
  // The census counts this call once as completed and once as resumed, because it needed more than
  // one turn, and it records 4 as the deepest turn count.
  EXPECT_EQ(m.core.guestCallCensus().completed(), 1u);
  EXPECT_EQ(m.core.guestCallCensus().resumed(), 1u);
  EXPECT_EQ(m.core.guestCallCensus().deepestTurns(), 4u);
  // Once the call completes it is inactive, so a further advance only reports this message and
  // runs nothing.
  EXPECT_EQ(call.advance(std::nullopt).message, "resumed a guest call that is not pending");
}

// Summing 1..10 gives 55 in one turn; a call that never suspends is counted as completed but not
// as resumed.
TEST(ResumableGuestCall, CallThatReturnsInItsFirstTurnIsNotAResume) {
  Machine m;
  ResumableGuestCall call;
  m.core.gpr[4] = 10;
  call.begin(m.core, "sum", {m.routine(ROUTINE_SUM_TO), m.routine(ROUTINE_HALT)});
  const CallStep step = call.advance(std::nullopt);
  EXPECT_EQ(step.status, CallStatus::kCompleted);
  EXPECT_EQ(step.v0, 55u);
  EXPECT_EQ(step.turns, 1u);
  EXPECT_EQ(m.core.guestCallCensus().completed(), 1u);
  EXPECT_EQ(m.core.guestCallCensus().resumed(), 0u);
}

// With cap 2 the third advance fails before running anything. Its pc is still the resume pc and
// the call stays active, so a caller could still inspect or save it.
TEST(ResumableGuestCall, StopsAtItsTurnCap) {
  for (const std::uint32_t cap : {0u, 2u}) {
    SCOPED_TRACE(cap);
    FrameLoop m;
    ResumableGuestCall call;
    m.begin(call, cap);
    EXPECT_EQ(call.advance(std::nullopt).status, CallStatus::kSuspended);
    EXPECT_EQ(call.advance(std::nullopt).status, CallStatus::kSuspended);
    const CallStep third = call.advance(std::nullopt);
    if (cap == 0) {
      EXPECT_EQ(third.status, CallStatus::kSuspended) << "no cap";
    } else {
      EXPECT_EQ(third.status, CallStatus::kFailed);
      EXPECT_EQ(third.message, "the call reached its turn cap");
      EXPECT_EQ(third.pc, call.resumePc());
      EXPECT_TRUE(call.active());
    }
  }
}

TEST(ResumableGuestCall, FailsATurnThatRanNothing) {
  FrameLoop m;
  ResumableGuestCall call;
  m.begin(call);
  // A budget of {0, 0} lets the turn consume no cycles. The call then reports a failure rather
  // than a suspension that made no progress.
  const CallStep step = call.advance(std::nullopt, psx::cpu::ExecutionBudget{0, 0});
  EXPECT_EQ(step.status, CallStatus::kFailed);
  EXPECT_EQ(step.exitReason, Reason::kBudgetExhausted);
  EXPECT_EQ(step.message, "the guest call exhausted a host turn having consumed no guest cycles");
}

TEST(ResumableGuestCall, ATurnThatEndsAnotherWayFails) {
  Machine m;
  ResumableGuestCall call;
  // Only frame-boundary exits suspend a call. The break exits as a host service, so the turn fails
  // but leaves the call active.
  call.begin(m.core, "breaker", {m.routine(ROUTINE_BREAK), m.routine(ROUTINE_HALT)});
  const CallStep step = call.advance(std::nullopt);
  EXPECT_EQ(step.status, CallStatus::kFailed);
  EXPECT_EQ(step.exitReason, Reason::kHostService);
  EXPECT_EQ(step.message, "the guest call exited as host-service: break");
  EXPECT_TRUE(call.active());
}

TEST(ResumableGuestCall, PatchedRegisterTakesEffectNextTurn) {
  FrameLoop m;
  ResumableGuestCall call;
  m.begin(call);
  EXPECT_EQ(call.advance(std::nullopt).status, CallStatus::kSuspended);
  // The loop counts s0 up to s1: make this field its last.
  EXPECT_EQ(call.suspendedRegister(17), 3u);
  call.setSuspendedRegister(17, 1);
  const CallStep step = call.advance(std::nullopt);
  EXPECT_EQ(step.status, CallStatus::kCompleted);
  EXPECT_EQ(step.v0, 1u);
}

TEST(ResumableGuestCall, SavedCallResumesInAnotherMachine) {
  FrameLoop first;
  ResumableGuestCall call;
  first.begin(call);
  call.advance(std::nullopt);
  call.advance(std::nullopt);
  psx::platform::BlobWriter writer;
  call.save(writer);
  const std::vector<std::uint8_t> blob = writer.take();
  // 187 bytes in total: a 4-byte length and the 10-byte owner "frame-loop", five 4-byte fields and
  // an 8-byte one, the 4-byte register block length at offset 42, the 140-byte block, and a 1-byte
  // active flag.
  EXPECT_EQ(blob.size(), 4 + 10 + 5 * 4 + 8 + 4 + 140 + 1);

  FrameLoop second;
  // The stack the loop saved its registers on travels with RAM, not the call.
  std::copy(first.core.ram.begin(), first.core.ram.end(), second.core.ram.begin());
  ResumableGuestCall loaded;
  psx::platform::BlobReader reader(blob);
  std::string error;
  // The loaded call resumes at turn 2. Its next advance is the third suspension, and the one after
  // completes with v0 = 3 at turn 4, as in the single-machine run.
  ASSERT_TRUE(loaded.load(second.core, reader, error)) << error;
  EXPECT_EQ(loaded.turns(), 2u);
  EXPECT_EQ(loaded.resumePc(), call.resumePc());
  EXPECT_EQ(loaded.advance(std::nullopt).status, CallStatus::kSuspended);
  const CallStep last = loaded.advance(std::nullopt);
  EXPECT_EQ(last.status, CallStatus::kCompleted);
  EXPECT_EQ(last.v0, 3u);
  EXPECT_EQ(last.turns, 4u);
}

TEST(ResumableGuestCall, RefusesASectionThatDoesNotDecode) {
  FrameLoop m;
  ResumableGuestCall call;
  m.begin(call);
  call.advance(std::nullopt);
  psx::platform::BlobWriter writer;
  call.save(writer);
  const std::vector<std::uint8_t> good = writer.take();
  // Offset 42 is where the register block length begins, past the owner and the fixed fields.
  const std::size_t lengthAt = 4 + 10 + 5 * 4 + 8;
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::string error;
  };
  std::vector<Case> cases;
  // Both 139 and 141 disagree with the 140-byte block, so decoding stops right after reading the
  // length at bytes 42 through 45, which gives 46 consumed.
  for (const std::uint8_t length : {139, 141}) {
    std::vector<std::uint8_t> bytes = good;
    bytes[lengthAt] = length;
    cases.push_back({"register block length", bytes,
                     "the guest call section is 187 bytes and did not decode (46 consumed)"});
  }
  // Dropping the last byte leaves 186 bytes. All of them are read and the active flag is missing.
  cases.push_back({"truncated", {good.begin(), good.end() - 1},
                   "the guest call section is 186 bytes and did not decode (186 consumed)"});
  std::vector<std::uint8_t> longName = good;
  // Byte 3 belongs to the owner name's length prefix. Setting it to 0x7F makes the name run past
  // the section, so decoding stops after those 4 bytes.
  longName[3] = 0x7F;
  cases.push_back({"owner name past the end", longName, "the guest call section is 187 bytes and did not decode (4 consumed)"});
  std::vector<std::uint8_t> active = good;
  // An active flag of 2 is neither 0 nor 1, so all 187 bytes are read before the section is
  // refused.
  active.back() = 2;
  cases.push_back({"active flag", active, "the guest call section is 187 bytes and did not decode (187 consumed)"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResumableGuestCall target;
    psx::platform::BlobReader reader(c.bytes);
    std::string error;
    EXPECT_FALSE(target.load(m.core, reader, error));
    EXPECT_EQ(error, c.error);
    EXPECT_FALSE(target.active()) << "a refused section changes nothing";
  }
}

// With the loop overridden natively, callOriginalResumingToExit runs the guest original anyway. It
// stops at the first frame boundary, 32 bytes past the entry like a suspended turn.
TEST(ResumableGuestCall, RunsAnOverriddenOriginalToItsExit) {
  FrameLoop m;
  const std::uint32_t address = m.routine(ROUTINE_FRAME_LOOP);
  const psx::cpu::NativeKey key =
      psx::cpu::installNativeOverride(m.core, address, "frame-loop", vsyncEndsTheField, psx::cpu::NativeReturn::Value);
  m.core.gpr[31] = m.routine(ROUTINE_HALT);
  const psx::cpu::ExecutionResult result = psx::cpu::callOriginalResumingToExit(m.core, "differential", key);
  EXPECT_EQ(result.reason, Reason::kFrameBoundary) << "a frame boundary ends it";
  EXPECT_EQ(result.pc, address + 32);
}

// callOriginalResumingToReturn resumes turn after turn until the original returns. With a0 = 5
// that takes five suspensions plus the final turn, so 6 turns, and the result is 5.
TEST(ResumableGuestCall, RunsTheTurnsOfAnOriginalBackToBack) {
  FrameLoop m;
  const std::uint32_t address = m.routine(ROUTINE_FRAME_LOOP);
  psx::cpu::installNativeOverride(m.core, address, "frame-loop", vsyncEndsTheField, psx::cpu::NativeReturn::Value);
  m.core.gpr[4] = 5;
  EXPECT_EQ(psx::cpu::callOriginalResumingToReturn(m.core, "boot", address, m.routine(ROUTINE_HALT), 0), 5u);
  EXPECT_EQ(m.core.guestCallCensus().deepestTurns(), 6u);
}

TEST(ResumableGuestCallDeathTest, BreaksItsContractLoudly) {
  EXPECT_DEATH(
      {
        FrameLoop m;
        ResumableGuestCall call;
        m.begin(call);
        call.suspendedRegister(4);
      },
      "frame-loop: no suspended turn holds register 4");
  EXPECT_DEATH(
      {
        FrameLoop m;
        ResumableGuestCall call;
        m.begin(call);
        m.begin(call);
      },
      "frame-loop began a second call at 0x80010[0-9A-F]{3} while 0x80010[0-9A-F]{3} is still suspended at "
      "0x80010[0-9A-F]{3}");
  EXPECT_DEATH(
      {
        Machine m;
        ResumableGuestCall call;
        call.begin(m.core, "loader", {0x80100000, 0x80010000});
      },
      "loader: guest entry 0x80100000 is in NO loaded code image");
  // callGuestToReturnResuming turns a failed turn into an abort. Its message reports the turn
  // count, the cycles consumed, the stop pc and the turn's own failure message.
  EXPECT_DEATH(
      {
        Machine m;
        psx::cpu::callGuestToReturnResuming(m.core, "breaker", m.routine(ROUTINE_BREAK), m.routine(ROUTINE_HALT),
                                            std::nullopt);
      },
      "breaker: guest call 0x[0-9A-F]{8} to return address 0x[0-9A-F]{8} refused after 1 host turn\\(s\\) and 3 "
      "cycles, stopped at 0x[0-9A-F]{8}: the guest call exited as host-service: break");
}

}  // namespace
