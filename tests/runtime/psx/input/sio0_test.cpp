/*
 * Tests the SIO0 controller port through its I/O registers. It covers byte timing from the mode
 * and baud reload, which written register bits are kept, and the five-byte read exchange a port-1
 * pad answers. It also checks the /ACK pulse and controller interrupt after each byte, and how
 * deselecting, other commands, port switches and reset end an exchange. PortMachine extends
 * PadMachine: it holds kMask on the pad, writes mode, baud and control in that order, and moves
 * time by advancing guest ticks. A parameterized test runs a guest driver against the port with
 * and without the acknowledge interrupt and checks the timings it records.
 */
#include "runtime/psx/input/sio0.h"

#include <array>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/execution_budget.h"
#include "runtime/psx/cpu/execution_result.h"
#include "runtime/psx/cpu/guest_call.h"
#include "runtime/psx/frame/timing.h"
#include "runtime/psx/input/pad_bindings.h"
#include "tests/runtime/psx/core/machine_fixture.h"
#include "tests/runtime/psx/input/guest/pad_reader.h"
#include "tests/runtime/psx/input/pad_machine.h"

namespace psx::input {
namespace {

using input_test::PadMachine;

constexpr std::uint32_t kData = 0x1F801040;
constexpr std::uint32_t kStat = 0x1F801044;
constexpr std::uint32_t kMode = 0x1F801048;
constexpr std::uint32_t kCtrl = 0x1F80104A;
constexpr std::uint32_t kBaud = 0x1F80104E;
constexpr std::uint32_t kStatTxReady = 0x1;
constexpr std::uint32_t kStatRxNotEmpty = 0x2;
constexpr std::uint32_t kStatAckLow = 0x80;
constexpr std::uint32_t kStatInterrupt = 0x200;
// Both low control bits are needed: 0x0001 or 0x0002 alone, or adding 0x2000 for port 2, reaches
// no pad.
constexpr std::uint16_t kSelectPort1 = 0x0003;
// Enables the interrupt on /ACK. Writing 0x10 acknowledges the interrupt, and writing 0x40 resets
// the port.
constexpr std::uint16_t kAckInterrupt = 0x1000;
constexpr std::uint16_t kSelectPort2 = 0x2003;
constexpr std::uint32_t kControllerIrq = 1u << 7;
constexpr std::uint16_t kMask = 0x7FBE;  // SQUARE, LEFT and L3 held

// A machine whose port-1 pad holds kMask, driven through the I/O map.
struct PortMachine : PadMachine {
  // The defaults give 1088 ticks per byte: a reload of 0x88 = 136, times 8.
  PortMachine(std::uint16_t control = kSelectPort1 | kAckInterrupt, std::uint16_t mode = 0x000D,
              std::uint16_t baud = 0x0088) {
    pad.restoreButtons(kMask);
    core.io_write(kMode, mode, 2);
    core.io_write(kBaud, baud, 2);
    core.io_write(kCtrl, control, 2);
  }
  void advance(std::uint64_t ticks) { game.timing().advanceGuestInstructionTicks(ticks); }
  std::uint32_t status() { return core.io_read(kStat, 4); }
  std::uint32_t read() { return core.io_read(kData, 1); }
  void send(std::uint8_t value) { core.io_write(kData, value, 1); }
  // Sends a byte and answers the reply once its byte time has passed.
  std::uint32_t exchange(std::uint8_t value) {
    send(value);
    // Advancing exactly byteTicks makes the reply readable and stops there, short of the /ACK 64
    // ticks later.
    advance(game.sio0().byteTicks());
    return read();
  }
};

TEST(Sio0, ByteTimeFollowsTheBaudReloadAndFactor) {
  struct Case {
    std::uint16_t mode;
    std::uint16_t baud;
    std::uint32_t ticks;
  };
  // The expected values match reload × factor × 8, with a factor of 1 for mode low bits 0 or 1, 16
  // for 2 and 64 for 3, and never below 256. So 136 × 8 = 1088, 0x10 × 64 × 8 = 8192 and 33 × 8 =
  // 264, while mode 2 with a reload of 1 gives 128 and rises to 256.
  const Case cases[] = {{0x0000, 0x0088, 1088}, {0x000D, 0x0088, 1088}, {0x0002, 0x0001, 256}, {0x0003, 0x0001, 512},
                        {0x0002, 0x0000, 256},  {0x0003, 0x0010, 8192}, {0x0001, 0x0000, 256}, {0x0001, 0x0021, 264}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("mode {:04X} baud {:04X}", c.mode, c.baud));
    PortMachine machine(kSelectPort1, c.mode, c.baud);
    EXPECT_EQ(machine.game.sio0().byteTicks(), c.ticks);
  }
}

TEST(Sio0, RegistersKeepTheirWrittenBits) {
  PortMachine machine(0, 0, 0);
  machine.core.io_write(kMode, 0xFFFF, 2);
  // 0xFFAF leaves out 0x10 and 0x40, so this write neither acknowledges nor resets. The reads show
  // which bits are stored, for example 0xFFFF written to mode reads back as 0x013F.
  machine.core.io_write(kCtrl, 0xFFAF, 2);
  machine.core.io_write(kBaud, 0xBEEF, 2);
  EXPECT_EQ(machine.core.io_read(kMode, 2), 0x013Fu);
  EXPECT_EQ(machine.core.io_read(kCtrl, 2), 0x3F2Fu) << "acknowledge and reset act but are not kept";
  EXPECT_EQ(machine.core.io_read(kBaud, 2), 0xBEEFu);
  EXPECT_EQ(machine.core.io_read(0x1F80104C, 2), 0u);
}

TEST(Sio0, ThePadAnswersTheReadExchangeWithItsMask) {
  PortMachine machine;
  const std::uint8_t sent[] = {0x01, 0x42, 0x00, 0x00, 0x00};
  // The reply to the address byte 0x01 is 0xFF, then 0x41 and 0x5A, then the mask's low byte and
  // then its high byte.
  const std::uint32_t replies[] = {0xFF, 0x41, 0x5A, kMask & 0xFF, kMask >> 8};
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    machine.send(sent[i]);
    machine.advance(1087);
    // While the 1088-tick byte is in flight even TxReady is clear, and reads give 0xFF.
    EXPECT_EQ(machine.status(), 0u);
    EXPECT_EQ(machine.read(), 0xFFu) << "not yet";
    machine.advance(1);
    EXPECT_EQ(machine.status(), kStatTxReady | kStatRxNotEmpty);
    EXPECT_EQ(machine.read(), replies[i]);
    // Reading takes the reply out, which clears RxNotEmpty.
    EXPECT_EQ(machine.status(), kStatTxReady);
    // /ACK comes 64 ticks after the byte ends and stays low for 32 ticks, for bytes 0 to 3 only.
    // With kAckInterrupt it also sets the status interrupt bit and the iStat controller bit.
    machine.advance(63);
    EXPECT_EQ(machine.game.iStat & kControllerIrq, 0u);
    machine.advance(1);
    const bool acked = i < 4;
    EXPECT_EQ(machine.status(), kStatTxReady | (acked ? kStatAckLow | kStatInterrupt : 0));
    EXPECT_EQ(machine.game.iStat & kControllerIrq, acked ? kControllerIrq : 0);
    machine.advance(31);
    EXPECT_EQ(machine.status() & kStatAckLow, acked ? kStatAckLow : 0);
    machine.advance(1);
    EXPECT_EQ(machine.status() & kStatAckLow, 0u);
    // The test clears iStat itself; writing 0x10 to control then clears the status interrupt bit.
    machine.game.iStat = 0;
    machine.core.io_write(kCtrl, kSelectPort1 | kAckInterrupt | 0x10, 2);
    EXPECT_EQ(machine.status() & kStatInterrupt, 0u) << "acknowledged";
  }
}

TEST(Sio0, ExchangeEndsOnAnyOtherCommand) {
  PortMachine machine;
  EXPECT_EQ(machine.exchange(0x01), 0xFFu);
  // 0x43 after the address still gets 0x41 but no /ACK, and it ends the exchange, so 0x42 gets
  // 0xFF until a new 0x01 arrives.
  EXPECT_EQ(machine.exchange(0x43), 0x41u);
  machine.advance(64);
  EXPECT_EQ(machine.status() & kStatAckLow, 0u) << "no /ACK after a wrong command";
  EXPECT_EQ(machine.exchange(0x42), 0xFFu) << "no exchange is under way";
  EXPECT_EQ(machine.exchange(0x01), 0xFFu);
  EXPECT_EQ(machine.exchange(0x42), 0x41u);
}

TEST(Sio0, WithoutTheAckInterruptAckStillPullsTheLineLow) {
  // Without kAckInterrupt, /ACK still goes low for 32 ticks, but neither the status interrupt bit
  // nor iStat changes.
  PortMachine machine(kSelectPort1);
  machine.exchange(0x01);
  machine.advance(64);
  EXPECT_EQ(machine.status(), kStatTxReady | kStatAckLow);
  EXPECT_EQ(machine.game.iStat, 0u);
  machine.advance(32);
  EXPECT_EQ(machine.status(), kStatTxReady);
}

TEST(Sio0, OnlyATransmittingPort1SelectionReachesThePad) {
  for (const std::uint16_t control : {kSelectPort2, std::uint16_t{0x0002}, std::uint16_t{0x0001}}) {
    SCOPED_TRACE(fmt::format("control {:04X}", control));
    PortMachine machine(control | kAckInterrupt);
    for (const std::uint8_t byte : {0x01, 0x42, 0x00}) {
      EXPECT_EQ(machine.exchange(byte), 0xFFu);
      machine.advance(200);
      EXPECT_EQ(machine.status() & kStatAckLow, 0u);
    }
    EXPECT_EQ(machine.game.iStat, 0u);
  }
}

TEST(Sio0, SwitchingThePortMidExchangeEndsIt) {
  PortMachine machine;
  EXPECT_EQ(machine.exchange(0x01), 0xFFu);
  // The exchange is lost even though port 1 is selected again right away.
  machine.core.io_write(kCtrl, kSelectPort2, 2);
  machine.core.io_write(kCtrl, kSelectPort1, 2);
  EXPECT_EQ(machine.exchange(0x42), 0xFFu) << "ignored until a new address byte";
  EXPECT_EQ(machine.exchange(0x01), 0xFFu);
  EXPECT_EQ(machine.exchange(0x42), 0x41u);
}

TEST(Sio0, DeselectDropsAPendingReplyAndAck) {
  PortMachine machine;
  machine.send(0x01);
  // Deselecting during the byte: 2000 ticks, well past 1088 + 64 + 32, bring no reply, no /ACK and
  // no interrupt.
  machine.core.io_write(kCtrl, 0, 2);
  machine.advance(2000);
  EXPECT_EQ(machine.read(), 0xFFu);
  EXPECT_EQ(machine.status(), kStatTxReady);
  EXPECT_EQ(machine.game.iStat, 0u);
}

TEST(Sio0, ResetClearsEveryRegister) {
  PortMachine machine;
  machine.exchange(0x01);
  machine.advance(64);
  EXPECT_NE(machine.status() & kStatInterrupt, 0u);
  // 0x40 resets the port; position and reply of -1 mean there is no exchange under way and no
  // pending reply.
  machine.core.io_write(kCtrl, kSelectPort1 | 0x40, 2);
  EXPECT_EQ(machine.core.io_read(kCtrl, 2), 0u);
  EXPECT_EQ(machine.core.io_read(kMode, 2), 0u);
  EXPECT_EQ(machine.core.io_read(kBaud, 2), 0u);
  EXPECT_EQ(machine.status(), kStatTxReady);
  const Sio0::State& state = machine.game.sio0().state();
  EXPECT_EQ(state.position, -1);
  EXPECT_EQ(state.reply, -1);
}

// The clock raises a due /ACK as it advances, without the guest looking.
TEST(Sio0, ClockRaisesADueAck) {
  PortMachine machine;
  machine.send(0x01);
  // A single advance of 1152 ticks passes both the byte's end and the /ACK time, with no status
  // read in between.
  machine.advance(1088 + 64);
  EXPECT_EQ(machine.game.iStat & kControllerIrq, kControllerIrq);
}

// A real guest driver polls the pad held through the keyboard: the replies,
// when they become readable and the /ACK pulses all reach it as on the
// console.
class Sio0GuestTest : public testing::TestWithParam<bool> {};

TEST_P(Sio0GuestTest, GuestDriverReadsThePadThroughThePort) {
  const bool interrupts = GetParam();
  PadMachine machine;
  const core_test::GuestImage image =
      core_test::loadGuestImage(machine.core, std::string(GUEST_DIR) + "/psx_input_pad_reader.exe", "pad reader");
  // The expected mask clears kPadCross and kPadStart for K and Return; one field lets the pad pick
  // up the held keys.
  machine.key("K", InjectedPress::kDown);
  machine.key("Return", InjectedPress::kDown);
  machine.fields(1);
  const std::uint16_t mask = static_cast<std::uint16_t>(~(kPadCross | kPadStart));
  ASSERT_EQ(machine.pad.portOneMask(), mask);

  constexpr std::uint32_t kResults = 0x80100000;
  Core& core = machine.core;
  // ra holds the halt routine, so the read routine returns into it and returned() reports a normal
  // return.
  core.gpr[31] = core.mem_r32(image.base + 4 * ROUTINE_HALT);
  const std::uint32_t control = kSelectPort1 | (interrupts ? kAckInterrupt : 0u);
  // The driver gets the results buffer address and the control value to write.
  const std::uint32_t arguments[] = {kResults, control};
  const psx::cpu::ExecutionResult result = psx::cpu::dispatchGuestWithArguments(
      core, core.mem_r32(image.base + 4 * ROUTINE_READ_PAD), arguments, psx::cpu::ExecutionBudget{1'000'000, 1'000});
  ASSERT_TRUE(result.returned()) << result.message;

  const std::uint32_t replies[] = {0xFF, 0x41, 0x5A, mask & 0xFFu, mask >> 8u};
  for (std::uint32_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    // Each byte's record is PAD_RESULT_WORDS words long, starting at kResults.
    const auto word = [&](std::uint32_t index) { return core.mem_r32(kResults + 4 * (i * PAD_RESULT_WORDS + index)); };
    EXPECT_EQ(word(PAD_RESULT_RX), replies[i]);
    // One byte at mode 0x0D and reload 0x88 takes 1,088 ticks; the driver's
    // polling loop sees it a few instructions late at most.
    EXPECT_GE(word(PAD_RESULT_READY), 1088u);
    EXPECT_LE(word(PAD_RESULT_READY), 1088u + 24);
    if (i < 4) {
      // /ACK is seen 64 to 95 ticks after the byte time, the same window the port tests check, and
      // the low time recorded is between 1 and 32 ticks.
      EXPECT_GE(word(PAD_RESULT_ACK), 1088u + 64);
      EXPECT_LT(word(PAD_RESULT_ACK), 1088u + 64 + 32);
      EXPECT_GT(word(PAD_RESULT_ACK_LOW), 0u);
      EXPECT_LE(word(PAD_RESULT_ACK_LOW), 32u);
      EXPECT_EQ(word(PAD_RESULT_IRQ), interrupts ? 1u : 0u);
    } else {
      EXPECT_EQ(word(PAD_RESULT_ACK), 0xFFFFu) << "the last byte has no /ACK";
      EXPECT_EQ(word(PAD_RESULT_IRQ), 0u);
    }
  }
}

// Runs the guest test once with the acknowledge interrupt off and once with it on.
INSTANTIATE_TEST_SUITE_P(AckInterrupt, Sio0GuestTest, testing::Bool());

}  // namespace
}  // namespace psx::input
