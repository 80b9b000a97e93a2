/*
 * Tests how native reads through the stock CD library owe data-ready completions, and how those
 * reach the guest's ready callback. DeliveringMachine binds a GuestInterruptLibcd whose record
 * makes each native read raise a completion with argument 5, timed by the drive model or at once,
 * and unmasks the CD interrupt. Tests call library routines through the guest's routine table and
 * move the emulated clock with serviceAt. They then check the owed queue, the controller's current
 * interrupt type, I_STAT, the callback counters and the logged lines. Each owed completion waits
 * for the previous response to be acknowledged and for any OwedCompletionHold to end.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "runtime/psx/cd/owed_completion_hold.h"
#include "runtime/psx/cd/read_completion.h"
#include "runtime/psx/cd/stock_libcd.h"
#include "runtime/psx/cpu/executable_write.h"
#include "runtime/psx/frame/timing.h"
#include "runtime/psx/hle/hle.h"
#include "tests/runtime/psx/cd/stock_libcd_machine.h"
#include "tests/runtime/psx/core/machine_fixture.h"

namespace {

using core_test::ChannelLog;
using libcd_test::Bytes;
using libcd_test::kData;
using libcd_test::kLanding;
using libcd_test::LibcdMachine;
using psx::cd::ReadTiming;
using Lines = std::vector<std::string>;

// The drive time for one sector at single speed, in emulated CPU ticks.
constexpr std::uint64_t kSectorTicks = psx::cd::CdController::kSingleSpeedSectorTicks;
// Interrupt type 1 is data-ready; the Getstat's acknowledge further down is type 3.
constexpr std::uint8_t kDataReady = 1;
constexpr std::uint8_t kReadyArgument = 5;

// Titles 2 and 3: every native read owes a data-ready, delivered to the
// ready callback with argument 5 from the interrupt poll.
struct DeliveringMachine : LibcdMachine {
  explicit DeliveringMachine(ReadTiming timing = ReadTiming::kModelled) : libcd(recordFor(timing)) {
    libcd.bind(game);
    // Bit 2 of I_MASK is the CD interrupt; with it masked, no completion counts as owed.
    game.iMask = 1u << 2;
  }

  psx::cd::StockLibcdRecord recordFor(ReadTiming timing) {
    psx::cd::StockLibcdRecord r = record();
    r.readyArgument = kReadyArgument;
    r.raisesCompletion = 1;
    r.completionTiming = timing;
    return r;
  }

  std::uint32_t control(std::uint8_t command, const Bytes& parameters) {
    putBytes(kData, parameters);
    // Parameters are copied to kData first; a command with none passes a 0 parameter pointer.
    return call(LIBCD_CONTROL, {command, parameters.empty() ? 0 : kData, 0});
  }
  std::uint32_t read(std::uint32_t sectors) { return call(LIBCD_READ, {sectors, kLanding, 0}); }
  std::uint64_t now() { return game.timing().emulatedCpuTicks(); }
  // Moves the clock to `ticks` and lets the controller act there.
  void serviceAt(std::uint64_t ticks) {
    // The clock only moves forward: a target already passed services the controller at the current
    // time.
    if (ticks > now()) core_test::jumpClock(game, ticks - now());
    game.timing().serviceCdc();
  }
  std::uint32_t readyCalls() { return result(RESULT_READY_CALLS); }

  psx::cd::GuestInterruptLibcd libcd;
};

TEST(ReadCompletion, NativeReadsOweCompletionsAfterTheDriveTimeInOrder) {
  DeliveringMachine m;
  // ReadN from 00:02:00, which is LBA 0 once the 150-frame offset is taken off.
  ASSERT_EQ(m.control(0x06, {0x00, 0x02, 0x00}), 1u) << "ReadN: the head is at the first LBA and reading";
  const std::uint64_t before = m.now();
  ASSERT_EQ(m.read(4), 1u);
  const std::uint64_t after = m.now();
  ASSERT_EQ(m.read(4), 1u);
  psx::cd::CdController& cd = m.game.cd();
  ASSERT_EQ(cd.owedCount(), 2);
  // Each owed completion comes 20000 ticks plus four sector times after its start. The first
  // starts within the span of its read call, and the second starts when the first is due.
  const std::uint64_t delay = 20'000 + 4 * kSectorTicks;
  EXPECT_GE(cd.owedDeadline(0), before + delay);
  EXPECT_LE(cd.owedDeadline(0), after + delay);
  EXPECT_EQ(cd.owedDeadline(1), cd.owedDeadline(0) + delay) << "the second waits for the first";
  // Two reads of 4 sectors from LBA 0 leave the head at 8.
  EXPECT_EQ(cd.headLba(), 8) << "the head ends where the reads ended";
  std::uint64_t deadline = 0;
  // The next deadline must not lie past the owed one, so the timing loop comes back in time for
  // it.
  ASSERT_TRUE(cd.nextDeadlineTicks(deadline));
  EXPECT_LE(deadline, cd.owedDeadline(0)) << "the clock comes back for the owed completion";
}

TEST(ReadCompletion, ReadyCallbackRunsFromTheInterruptPollAtTheDeadline) {
  DeliveringMachine m;
  ASSERT_EQ(m.control(0x02, {0x00, 0x02, 0x00}), 1u);
  ASSERT_EQ(m.read(2), 1u);
  psx::cd::CdController& cd = m.game.cd();
  ASSERT_EQ(cd.owedCount(), 1);
  const std::uint64_t due = cd.owedDeadline(0);
  // One tick early nothing is current. At the deadline data-ready becomes current and I_STAT bit 2
  // is set, and the poll then calls the callback with a0 = 5 and a1 = 0 and acknowledges.
  m.serviceAt(due - 1);
  EXPECT_EQ(cd.currentIrqType(), 0) << "not yet due";
  ChannelLog log("cdirq,cdpace");
  m.serviceAt(due);
  EXPECT_EQ(cd.currentIrqType(), kDataReady);
  EXPECT_EQ(m.game.iStat & 4u, 4u);
  m.game.hle().irqPoll(m.core);
  EXPECT_EQ(m.readyCalls(), 1u);
  EXPECT_EQ(m.result(RESULT_READY_A0), kReadyArgument);
  EXPECT_EQ(m.result(RESULT_READY_A1), 0u);
  EXPECT_EQ(cd.currentIrqType(), 0) << "acknowledged on the controller";
  EXPECT_EQ(m.game.iStat & 4u, 0u);
  EXPECT_EQ(m.game.readyDelivered, 1u);
  const Lines lines = log.take();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) {
                            return line.rfind("[cdpace] announced owed read completion now=", 0) == 0;
                          }),
            1);
  const std::string delivered = fmt::format(
      "[cdirq] CD data-ready -> callback 0x{:08X} (slot 0x{:08X}, controller status 0x{:02X}, a0=5 a1=0); 1 of 1 "
      "delivered",
      m.routine(LIBCD_READY), libcd_test::kReadySlot, cd.status());
  EXPECT_NE(std::find(lines.begin(), lines.end(), delivered), lines.end()) << testing::PrintToString(lines);
}

TEST(ReadCompletion, OwedCompletionsAreAnnouncedOneAcknowledgementAtATime) {
  DeliveringMachine m;
  m.control(0x02, {0x00, 0x02, 0x00});
  m.read(1);
  m.read(1);
  psx::cd::CdController& cd = m.game.cd();
  // Even at the second deadline only the first is announced; the second follows when the poll
  // acknowledges the first.
  m.serviceAt(cd.owedDeadline(1));
  EXPECT_EQ(cd.owedCount(), 1) << "the second waits until the first is taken";
  m.game.hle().irqPoll(m.core);
  EXPECT_EQ(m.readyCalls(), 1u);
  EXPECT_EQ(cd.currentIrqType(), kDataReady) << "the poll's hold ended and let the next one through";
  EXPECT_EQ(cd.owedCount(), 0);
  m.game.hle().irqPoll(m.core);
  EXPECT_EQ(m.readyCalls(), 2u);
  EXPECT_EQ(m.game.readyDelivered, 2u);
}

// An acknowledge changes the machine's interrupt lines, so the guest's next
// run looks at them again at its first boundary: the completion owed behind
// the acknowledged one reaches the ready callback within that run.
TEST(ReadCompletion, AfterAnAcknowledgeTheNextGuestRunTakesTheNextCompletion) {
  DeliveringMachine m(ReadTiming::kAtOnce);
  m.control(0x02, {0x00, 0x02, 0x00});
  m.read(1);
  m.read(1);
  psx::cd::CdController& cd = m.game.cd();
  m.game.timing().serviceCdc();
  ASSERT_EQ(cd.currentIrqType(), kDataReady);
  ASSERT_EQ(cd.owedCount(), 1) << "the second waits for the first to be taken";
  // Nothing else has interrupt work for the machine: only the acknowledge
  // can ask for the check.
  m.core.pendingWork = 0;
  std::array<std::uint8_t, 1> status{};
  // The acknowledge answers the type it took; the second completion stays owed until guest code
  // runs.
  ASSERT_EQ(psx::cd::acknowledgeCurrentCdResponse(m.core, status), kDataReady);
  ASSERT_EQ(cd.owedCount(), 1);
  // CdSync runs guest code, and the owed completion is announced and delivered to the callback
  // within that run.
  m.call(LIBCD_SYNC, {0, 0});
  EXPECT_EQ(cd.owedCount(), 0);
  EXPECT_EQ(m.readyCalls(), 1u) << "the next completion reached the ready callback during the guest's run";
}

TEST(ReadCompletion, ImmediateCompletionStillWaitsForTheRingAndTheHold) {
  DeliveringMachine m(ReadTiming::kAtOnce);
  // Makes a response current before the read, so the completion has to wait for it to be
  // acknowledged.
  core_test::latchCdInterrupt(m.game);
  m.control(0x02, {0x00, 0x02, 0x00});
  m.read(1);
  psx::cd::CdController& cd = m.game.cd();
  m.game.timing().serviceCdc();
  EXPECT_EQ(cd.owedCount(), 1) << "a response is current";
  std::array<std::uint8_t, 1> status{};
  EXPECT_EQ(psx::cd::acknowledgeCurrentCdResponse(m.core, status), 3) << "the Getstat's acknowledge";
  {
    // While a hold lives, servicing does not announce the completion. It is announced only once
    // the block ends, after both holds are gone.
    const psx::cd::OwedCompletionHold hold(m.core);
    m.game.timing().serviceCdc();
    EXPECT_EQ(cd.owedCount(), 1) << "held";
    const psx::cd::OwedCompletionHold inner(m.core);
  }
  EXPECT_EQ(cd.owedCount(), 0) << "announced as the hold ended";
  EXPECT_EQ(cd.currentIrqType(), kDataReady);
}

TEST(ReadCompletion, UndeliverableCompletionsAreCountedAndStayCurrent) {
  struct Case {
    const char* what;
    std::uint32_t nested;
    std::uint32_t slot;
    std::uint32_t callback;
    std::string line;
  };
  // The three cases decline delivery: a nested guest handler, a slot holding 0, or no slot
  // address. Each answers 1, counts one declined delivery and leaves data-ready current. After the
  // slot and nesting are restored, delivery answers 2 and runs the callback once.
  const Case cases[] = {
      {"a guest interrupt handler runs", 1, libcd_test::kReadySlot, 1,
       "[cdirq] CD data-ready owed, deferred (a guest interrupt handler is running); 0 of 1 delivered"},
      {"the slot holds 0", 0, libcd_test::kReadySlot, 0,
       "[cdirq] CD data-ready owed, nothing installed: slot 0x80009000 holds 0x00000000 (0 of 1 delivered)"},
      {"no slot", 0, 0, 1, "[cdirq] CD data-ready owed, nothing installed: slot 0x00000000 holds 0x00000000 (0 of 1 delivered)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DeliveringMachine m(ReadTiming::kAtOnce);
    m.control(0x02, {0x00, 0x02, 0x00});
    m.read(1);
    m.game.timing().serviceCdc();
    ASSERT_EQ(m.game.cd().currentIrqType(), kDataReady);
    const std::uint32_t installed = m.core.mem_r32(libcd_test::kReadySlot);
    if (c.callback == 0) m.core.mem_w32(libcd_test::kReadySlot, 0, psx::cpu::ExecutableWriteSource::kNative);
    m.game.hle().nested = c.nested;
    ChannelLog log("cdirq");
    EXPECT_EQ(psx::cd::deliverReadyCompletion(m.core, c.slot, kReadyArgument), 1);
    EXPECT_EQ(log.take(), Lines{c.line});
    EXPECT_EQ(m.game.readyDeclined, 1u);
    EXPECT_EQ(m.game.cd().currentIrqType(), kDataReady) << "a later poll can deliver it";
    m.game.hle().nested = 0;
    m.core.mem_w32(libcd_test::kReadySlot, installed, psx::cpu::ExecutableWriteSource::kNative);
    EXPECT_EQ(psx::cd::deliverReadyCompletion(m.core, libcd_test::kReadySlot, kReadyArgument), 2);
    EXPECT_EQ(m.readyCalls(), 1u);
  }
}

// Owed only with the interrupt pending, unmasked and a data-ready current.
TEST(ReadCompletion, ReadyCompletionOwedNeedsAnEnabledPendingDataReady) {
  struct Case {
    const char* what;
    std::uint32_t iMask;
    bool acknowledged;  // the guest cleared I_STAT's CD bit
    bool getstatCurrent;
    bool owed;
  };
  const Case cases[] = {
      {"a data-ready pending and enabled", 1u << 2, false, false, true},
      {"masked", 1u << 0, false, false, false},
      {"I_STAT acknowledged", 1u << 2, true, false, false},
      {"an acknowledge current instead", 1u << 2, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DeliveringMachine m(ReadTiming::kAtOnce);
    if (c.getstatCurrent) core_test::latchCdInterrupt(m.game);
    m.control(0x02, {0x00, 0x02, 0x00});
    m.read(1);
    m.game.timing().serviceCdc();
    // Latches the controller's interrupt into I_STAT before each case changes the mask or clears
    // the CD bit.
    m.core.irqStatLatch();
    m.game.iMask = c.iMask;
    if (c.acknowledged) m.game.iStat &= ~(1u << 2);
    EXPECT_EQ(psx::cd::readyCompletionOwed(m.core), c.owed);
  }
}

// Only bit 2 moves, once; the next interrupt check is due at once.
TEST(ReadCompletion, ArmingTheCdInterruptUnmasksItOnce) {
  LibcdMachine m;
  m.game.iMask = 1u << 0;
  m.core.pendingWork = 0;
  ChannelLog log("cdirq");
  EXPECT_TRUE(psx::cd::armCdInterrupt(m.core));
  // 0x001 with bit 2 added gives 0x005; bit 0 of pendingWork asks for an interrupt check at once.
  EXPECT_EQ(m.game.iMask, 0x005u);
  EXPECT_EQ(m.core.pendingWork & 1u, 1u);
  EXPECT_FALSE(psx::cd::armCdInterrupt(m.core)) << "already armed";
  EXPECT_EQ(m.game.iMask, 0x005u);
  EXPECT_EQ(log.take(), Lines{"[cdirq] CD interrupt armed: I_MASK 0x001 -> 0x005"});
}

TEST(ReadCompletion, AFifthOwedCompletionIsRefusedButTheReadStands) {
  DeliveringMachine m;
  m.control(0x02, {0x00, 0x02, 0x00});
  // Four owed completions fill the queue. The fifth read still lands its data and answers 1, but
  // logs an error, and the queue stays at four.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(m.read(1), 1u);
  ChannelLog log("");
  EXPECT_EQ(m.read(1), 1u) << "the data landed";
  EXPECT_EQ(m.game.cd().owedCount(), 4);
  EXPECT_EQ(log.take(), (Lines{"[cd:error] stock CdRead of 1 sector(s) completed but its completion could NOT be "
                               "queued: four completions are already owed or the response queue is full, so the "
                               "guest's ready callback will not run for this read"}));
}

TEST(ReadCompletion, AReadyCallbackThatDoesNotReturnStopsThePoll) {
  LibcdMachine m;
  psx::cd::StockLibcdRecord record = m.record();
  record.raisesCompletion = 1;
  record.completionTiming = psx::cd::ReadTiming::kAtOnce;
  const psx::cd::GuestInterruptLibcd libcd(record);
  libcd.bind(m.game);
  m.game.iMask = 4;
  m.putBytes(kData, {0x00, 0x02, 0x00});
  m.call(LIBCD_CONTROL, {0x02, kData, 0});
  ASSERT_EQ(m.call(LIBCD_READ, {1, kLanding, 0}), 1u);
  m.game.timing().serviceCdc();
  // Pointing the ready slot at the HALT routine, a BREAK, makes the callback never return.
  // Delivery then answers 3, yet still counts it delivered.
  m.core.mem_w32(libcd_test::kReadySlot, m.routine(LIBCD_HALT), psx::cpu::ExecutableWriteSource::kNative);
  EXPECT_EQ(libcd.deliverOnInterrupt(m.core), 3);
  EXPECT_EQ(m.game.readyDelivered, 1u);
}

}  // namespace
