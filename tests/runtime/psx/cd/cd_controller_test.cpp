/*
 * Tests the CD controller through the cd_test Drive harness. As used here, command writes the
 * parameters and the command. untilResponse advances to the next response and gives its tick, or
 * nullopt if none will come, and take reads the current response and acknowledges it. Tick counts
 * are exact: a first response comes 20,815 ticks after the command plus 1,815 for each parameter.
 * A second response comes after a delay that depends on the command, and a seek's delay depends on
 * motor state, distance, speed and any read in progress. Register reads check the status bits, the
 * parameter FIFO, the response ring and the interrupt latch.
 */
#include "runtime/psx/cd/cd_controller.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "tests/runtime/psx/cd/cd_drive_harness.h"

namespace {

using cd_test::Answer;
using cd_test::CdcCommand;
using cd_test::CdcRegister;
using cd_test::Drive;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kAcknowledge = 3;
constexpr std::uint8_t kComplete = 2;
constexpr std::uint8_t kError = 5;
// The base delay from writing a command to its first response, in controller ticks.
constexpr std::uint64_t kFirstResponse = 20'815;
// The extra delay for each parameter that moves out of the FIFO, counted up to the 16 the FIFO
// holds.
constexpr std::uint64_t kPerParameter = 1'815;

// Turns a raw byte into a CdcCommand so that byte values that are no command can be sent.
CdcCommand byte(std::uint8_t value) { return static_cast<CdcCommand>(value); }

// Answers a command at once and lets its second response, if any, come.
void settle(Drive& drive) {
  drive.take();
  while (drive.untilResponse()) drive.take();
}

// Takes responses as they come until one of the type; its tick.
std::optional<std::uint64_t> untilType(Drive& drive, std::uint8_t type) {
  while (const std::optional<std::uint64_t> at = drive.untilResponse()) {
    // Responses of other types, such as those of a read going on, are taken and skipped.
    if (drive.take().type == type) return at;
  }
  return std::nullopt;
}

TEST(CdController, FirstResponseComesAfterTheParametersMove) {
  struct Case {
    CdcCommand command;
    Bytes parameters;
    std::uint64_t ticks;
    Answer answer;
  };
  // The ticks are measured from 1,000. Setloc with 3 parameters answers at 1,000 + 20,815 + 3 ×
  // 1,815 = 27,260. Wrong parameter counts and unknown bytes still pay for each parameter before
  // their error. The 20-parameter case pays for only the 16 the FIFO kept.
  const Case cases[] = {
      {CdcCommand::kGetstat, {}, kFirstResponse, {kAcknowledge, {0x02}}},
      {CdcCommand::kSetmode, {0x80}, kFirstResponse + kPerParameter, {kAcknowledge, {0x02}}},
      {CdcCommand::kSetfilter, {1, 2}, kFirstResponse + 2 * kPerParameter, {kAcknowledge, {0x02}}},
      {CdcCommand::kSetloc, {0x00, 0x02, 0x00}, kFirstResponse + 3 * kPerParameter, {kAcknowledge, {0x02}}},
      {CdcCommand::kTest, {0x20}, kFirstResponse + kPerParameter, {kAcknowledge, {0x94, 0x09, 0x19, 0xC0}}},
      {CdcCommand::kTest, {0x04}, kFirstResponse + kPerParameter, {kAcknowledge, {0x02}}},
      // Crafted parameter counts and bytes that are no command.
      {CdcCommand::kGetstat, {1, 2}, kFirstResponse + 2 * kPerParameter, {kError, {0x03, 0x20}}},
      {CdcCommand::kSetloc, {0x00, 0x02}, kFirstResponse + 2 * kPerParameter, {kError, {0x03, 0x20}}},
      {CdcCommand::kPlay, {1, 2}, kFirstResponse + 2 * kPerParameter, {kError, {0x03, 0x20}}},
      {byte(0x00), {}, kFirstResponse, {kError, {0x03, 0x20}}},
      {byte(0x17), {}, kFirstResponse, {kError, {0x03, 0x20}}},
      {byte(0x18), {}, kFirstResponse, {kError, {0x03, 0x20}}},
      {byte(0x1F), {}, kFirstResponse, {kError, {0x03, 0x20}}},
      {byte(0xFF), {}, kFirstResponse, {kError, {0x03, 0x20}}},
      // The FIFO keeps 16 parameters and drops the rest.
      {CdcCommand::kGetstat, Bytes(20, 0x11), kFirstResponse + 16 * kPerParameter, {kError, {0x03, 0x20}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(
        fmt::format("command 0x{:02X} with {} parameter(s)", static_cast<int>(c.command), c.parameters.size()));
    Drive drive;
    drive.now = 1'000;
    for (const std::uint8_t parameter : c.parameters) drive.writeRegister(CdcRegister::k2, 0, parameter);
    drive.command(c.command);
    EXPECT_EQ(drive.untilResponse(), 1'000 + c.ticks);
    EXPECT_EQ(drive.take(), c.answer);
    // Every one of these commands gives only one response.
    EXPECT_EQ(drive.untilResponse(), std::nullopt) << "no second response";
  }
}

TEST(CdController, StatusRegisterFollowsThePipeline) {
  Drive drive;
  // The index written with the read shows in the low bits: 0x1A & 3 is 2.
  EXPECT_EQ(drive.readRegister(CdcRegister::k0, 2), 0x1A) << "index, parameter FIFO empty and not full";
  drive.command(CdcCommand::kSetloc, {0x00, 0x02, 0x16});
  EXPECT_EQ(drive.cd.read(CdcRegister::k0), 0x90) << "parameters waiting, busy";
  drive.runUntil(12'315);
  EXPECT_EQ(drive.cd.read(CdcRegister::k0), 0x90) << "one parameter in transit";
  drive.runUntil(12'315 + 2 * kPerParameter);
  EXPECT_EQ(drive.cd.read(CdcRegister::k0), 0x98) << "the last one in transit";
  ASSERT_EQ(drive.untilResponse(), kFirstResponse + 3 * kPerParameter);
  EXPECT_EQ(drive.cd.read(CdcRegister::k0), 0x38) << "done, its response unread";
  EXPECT_EQ(drive.cd.targetLba(), 16);
  drive.cd.read(CdcRegister::k1);
  EXPECT_EQ(drive.cd.read(CdcRegister::k0), 0x18);

  // Seventeen writes are one more than the FIFO holds.
  for (int i = 0; i < 17; ++i) drive.writeRegister(CdcRegister::k2, 0, 0);
  EXPECT_EQ(drive.cd.read(CdcRegister::k0), 0x00) << "full";
  drive.writeRegister(CdcRegister::k3, 1, 0x1F);
  EXPECT_EQ(drive.cd.read(CdcRegister::k0), 0x01) << "an acknowledge without bit 6 keeps the parameters";
  // An acknowledge with 0x40 set empties the parameter FIFO, and the status reads 0x19 again with
  // index 1.
  drive.writeRegister(CdcRegister::k3, 1, 0x40);
  EXPECT_EQ(drive.cd.read(CdcRegister::k0), 0x19) << "acknowledge bit 6 empties the parameter FIFO";
}

TEST(CdController, SetlocTakesBcdTimeFromTheStartOfTheDisc) {
  struct Case {
    Bytes parameters;
    std::int32_t lba;
  };
  // Setloc takes minutes, seconds and frames in BCD and subtracts the 150-frame lead-in. For
  // example, 00:02:16 gives 2 × 75 + 16 − 150 = 16, and 01:00:00 gives 4,500 − 150 = 4,350. The
  // bytes 0xFF are read digit by digit as 165 each: 165 × 4,500 + 165 × 75 + 165 − 150 = 754,890.
  const Case cases[] = {
      {{0x00, 0x02, 0x00}, 0},
      {{0x00, 0x02, 0x16}, 16},
      {{0x01, 0x00, 0x00}, 4'350},
      // Inside the lead-in and bytes that are not BCD still give a position;
      // reading there finds no sector.
      {{0x00, 0x00, 0x00}, -150},
      {{0xFF, 0xFF, 0xFF}, 754'890},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lba);
    Drive drive;
    drive.command(CdcCommand::kSetloc, {c.parameters[0], c.parameters[1], c.parameters[2]});
    EXPECT_EQ(drive.next(), (Answer{kAcknowledge, {0x02}}));
    EXPECT_EQ(drive.cd.targetLba(), c.lba);
    // A Setloc with only two parameters is refused with an error and leaves the earlier target in
    // place.
    drive.command(CdcCommand::kSetloc, {0x00, 0x03});
    EXPECT_EQ(drive.next(), (Answer{kError, {0x03, 0x20}}));
    EXPECT_EQ(drive.cd.targetLba(), c.lba) << "a refused Setloc moves nothing";
  }
}

TEST(CdController, SecondResponsesComeAfterTheirDelay) {
  struct Case {
    const char* name;
    std::vector<CdcCommand> before;
    CdcCommand command;
    Bytes parameters;
    std::uint64_t delay;
    Answer second;
  };
  // Each second response is timed from the first one, not from the command. The cases in before
  // are fully settled first, so the motor is off for the first and fourth cases.
  const Case cases[] = {
      {"MotorOn with the motor off", {CdcCommand::kStop}, CdcCommand::kMotorOn, {}, 3'386'880, {kComplete, {0x02}}},
      {"Init", {}, CdcCommand::kInit, {}, 4'100'000, {kComplete, {0x02}}},
      {"Stop with the motor on", {}, CdcCommand::kStop, {}, 33'868, {kComplete, {0x00}}},
      {"Stop with it off", {CdcCommand::kStop}, CdcCommand::kStop, {}, 5'000, {kComplete, {0x00}}},
      {"Pause without a read", {}, CdcCommand::kPause, {}, 5'000, {kComplete, {0x02}}},
      {"SetSession", {}, CdcCommand::kSetSession, {1}, 33'868, {kComplete, {0x02}}},
      {"GetID", {}, CdcCommand::kGetID, {}, 33'868, {kComplete, {0x02, 0x00, 0x20, 0x00, 'S', 'C', 'E', 'A'}}},
      // A seek from the head at 0 with the motor on and no read, and 30 s.
      {"ReadTOC", {}, CdcCommand::kReadTOC, {}, 20'000 + 2'475'904 + 30'000'000, {kComplete, {0x02}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Drive drive;
    for (const CdcCommand command : c.before) {
      drive.command(command);
      settle(drive);
    }
    const std::uint64_t written = drive.now;
    for (const std::uint8_t parameter : c.parameters) drive.writeRegister(CdcRegister::k2, 0, parameter);
    drive.command(c.command);
    const std::uint64_t first = written + kFirstResponse + kPerParameter * c.parameters.size();
    EXPECT_EQ(drive.untilResponse(), first);
    EXPECT_EQ(drive.take().type, kAcknowledge);
    // The tick of the second response is the first response plus the delay.
    EXPECT_EQ(drive.untilResponse(), first + c.delay);
    EXPECT_EQ(drive.take(), c.second);
  }
}

// A new Drive starts with its motor spinning, so MotorOn is refused at once and has no second
// response.
TEST(CdController, MotorOnWhileSpinningIsRefused) {
  Drive drive;
  drive.command(CdcCommand::kMotorOn);
  EXPECT_EQ(drive.next(), (Answer{kError, {0x03, 0x20}}));
  EXPECT_EQ(drive.untilResponse(), std::nullopt);
}

TEST(CdController, InitResetsModeTargetAndHead) {
  Drive drive;
  drive.addDataSector(40, 0);
  drive.command(CdcCommand::kSetmode, {0x80});
  settle(drive);
  drive.setloc(40);
  settle(drive);
  drive.command(CdcCommand::kSeekL);
  settle(drive);
  ASSERT_EQ(drive.cd.headLba(), 40);
  // Init clears the mode and the target when it is acknowledged, but moves the head back to 0 only
  // when it completes.
  drive.command(CdcCommand::kInit);
  EXPECT_EQ(drive.next().type, kAcknowledge);
  EXPECT_EQ(drive.cd.mode(), 0);
  EXPECT_EQ(drive.cd.targetLba(), 0);
  EXPECT_EQ(drive.cd.headLba(), 40) << "the head moves when Init completes";
  EXPECT_EQ(drive.next(), (Answer{kComplete, {0x02}}));
  EXPECT_EQ(drive.cd.headLba(), 0);
}

// The seek-time rule: travel at 324,000 sectors a second with a floor of
// 20,000 ticks, a second to spin up, and a settling term by case.
TEST(CdController, SeekTimeDependsOnMotorDistanceAndRead) {
  struct Case {
    const char* name;
    bool motorOff;
    bool reading;
    std::uint8_t mode;
    std::int32_t target;
    std::uint64_t ticks;
  };
  // Travel costs 33,868,800 / 324,000 ticks per sector. Far: 3,000 sectors give 313,600 plus the
  // 10,160,640 far term. Reading at double speed, 2,249 sectors give 235,095 (rounded down) with
  // no far term, while 2,250 give 235,200 plus it. Short hops fall to the 20,000-tick floor.
  // Double speed halves the idle settling term. A motor that is off adds a full second of
  // 33,868,800 ticks.
  const Case cases[] = {
      {"near, idle", false, false, 0x00, 1'005, 20'000 + 2'475'904},
      {"near, idle, double speed", false, false, 0x80, 1'005, 20'000 + 1'237'952},
      {"far", false, false, 0x00, 4'000, 313'600 + 10'160'640},
      {"just short of far, reading", false, true, 0x80, 3'249, 235'095},
      {"far, reading", false, true, 0x80, 3'250, 235'200 + 10'160'640},
      {"a short hop while reading", false, true, 0x00, 1'005, 20'000 + 1'806'336},
      {"a longer hop while reading", false, true, 0x00, 1'020, 20'000},
      {"behind the head while reading", false, true, 0x80, 995, 20'000 + 903'168},
      {"motor off, from the start of the disc", true, false, 0x80, 5, 20'000 + 33'868'800 + 903'168},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Drive drive;
    // A read goes on while the seek runs; its data-ready responses are
    // acknowledged as they come and its sectors left untaken.
    for (std::int32_t lba = 1'000; lba < 1'060; ++lba) drive.addDataSector(lba, 0);
    drive.addDataSector(c.target, 0);
    drive.command(CdcCommand::kSetmode, {c.mode});
    // Double speed, if the case asks for it, is set before the head is placed at sector 1,000.
    settle(drive);
    drive.setloc(1'000);
    settle(drive);
    // For the motor-off case, Stop replaces the seek that would place the head.
    drive.command(c.motorOff ? CdcCommand::kStop : CdcCommand::kSeekL);
    settle(drive);
    if (c.reading) {
      drive.command(CdcCommand::kReadN);
      drive.take();
      ASSERT_EQ(drive.next().type, kAcknowledge);
    }
    drive.setloc(c.target);
    drive.take();
    ASSERT_EQ(drive.next().type, kAcknowledge);
    drive.command(CdcCommand::kSeekL);
    // Timing starts at the SeekL acknowledge. untilType skips any data-ready responses of the read
    // that arrive first.
    const std::optional<std::uint64_t> executed = untilType(drive, kAcknowledge);
    ASSERT_TRUE(executed);
    EXPECT_EQ(untilType(drive, kComplete), *executed + c.ticks);
    EXPECT_EQ(drive.cd.headLba(), c.target);
    // After the seek the status is 0x02 again, even for the case that started with the motor off.
    EXPECT_EQ(drive.cd.status(), 0x02);
  }
}

TEST(CdController, SecondResponseWaitsForTheFirstToBeAcknowledged) {
  Drive drive;
  drive.command(CdcCommand::kInit);
  // Nothing is taken for 50 million ticks, far past Init's delay.
  drive.runUntil(50'000'000);
  EXPECT_EQ(drive.readRegister(CdcRegister::k3, 1), 0xE3) << "only the first response waits";
  EXPECT_EQ(drive.take().type, kAcknowledge);
  // The overdue second response is held back until the first is taken, and then comes at once, at
  // the current tick.
  EXPECT_EQ(drive.untilResponse(), 50'000'000u) << "the overdue second comes at once";
  EXPECT_EQ(drive.take(), (Answer{kComplete, {0x02}}));
}

TEST(CdController, CommandWrittenDuringTheBusyPhaseReplacesThePendingOne) {
  Drive drive;
  drive.command(CdcCommand::kInit);
  // Init's first response is due at 20,815, so at tick 5,000 it has not executed yet.
  drive.runUntil(5'000);
  drive.setloc(16);
  // The Setloc written over Init answers 20,815 plus three parameters after tick 5,000.
  EXPECT_EQ(drive.untilResponse(), 5'000 + kFirstResponse + 3 * kPerParameter);
  EXPECT_EQ(drive.take(), (Answer{kAcknowledge, {0x02}}));
  EXPECT_EQ(drive.untilResponse(), std::nullopt) << "Init was replaced before it executed";
  EXPECT_EQ(drive.cd.targetLba(), 16);

  // While a command waits for its second response, a new one takes its place.
  drive.command(CdcCommand::kInit);
  EXPECT_EQ(drive.next().type, kAcknowledge);
  // Getstat, written while Init waits for its second response, cancels that second response.
  drive.command(CdcCommand::kGetstat);
  EXPECT_EQ(drive.next(), (Answer{kAcknowledge, {0x02}}));
  EXPECT_EQ(drive.untilResponse(), std::nullopt);
}

TEST(CdController, RingHoldsSevenResponses) {
  Drive drive;
  // Nine Getstats are each given time to answer, and none is taken.
  for (int i = 0; i < 9; ++i) {
    drive.command(CdcCommand::kGetstat);
    drive.runUntil(drive.now + kFirstResponse);
  }
  int answered = 0;
  while (drive.take().type == kAcknowledge) ++answered;
  EXPECT_EQ(answered, 7);
}

TEST(CdController, InterruptLatchFollowsTheEnableAndTheRing) {
  Drive drive;
  // Interrupts are disabled here before the command.
  drive.writeRegister(CdcRegister::k2, 1, 0x00);
  drive.command(CdcCommand::kGetstat);
  ASSERT_TRUE(drive.untilResponse());
  EXPECT_FALSE(drive.cd.irqLatch()) << "type 3 is not enabled";
  EXPECT_FALSE(drive.cd.irqLine());
  // The enable register reads back with its upper three bits set: 0xE0 with nothing enabled, 0xFF
  // with 0x1F.
  EXPECT_EQ(drive.readRegister(CdcRegister::k3, 0), 0xE0);
  drive.writeRegister(CdcRegister::k2, 1, 0x1F);
  EXPECT_TRUE(drive.cd.irqLatch()) << "enabling a current type latches it";
  EXPECT_TRUE(drive.cd.irqLine());
  EXPECT_EQ(drive.readRegister(CdcRegister::k3, 0), 0xFF);
  drive.cd.clearIrqLatch();
  drive.writeRegister(CdcRegister::k2, 1, 0x03);
  // Writing an enable that was already set does not latch again. Only a type that becomes enabled
  // while current latches.
  EXPECT_FALSE(drive.cd.irqLatch()) << "it was enabled already";

  // A waiting response latches as the acknowledge makes it current.
  drive.command(CdcCommand::kGetstat);
  drive.runUntil(drive.now + kFirstResponse);
  // This second Getstat's response waits behind the first, unacknowledged one, so nothing latches
  // yet.
  EXPECT_FALSE(drive.cd.irqLatch());
  drive.take();
  EXPECT_TRUE(drive.cd.irqLatch());
  EXPECT_EQ(drive.readRegister(CdcRegister::k3, 1), 0xE3);
  drive.take();
  EXPECT_EQ(drive.readRegister(CdcRegister::k3, 1), 0xE0) << "ring empty";
  drive.writeRegister(CdcRegister::k3, 1, 0x07);
  // becameCurrent counts the two responses that became current. Acknowledging the empty ring does
  // not add to it.
  EXPECT_EQ(drive.cd.becameCurrent(), 2u) << "acknowledging an empty ring changes nothing";
}

TEST(CdController, ResponseBytesReadOutThenZero) {
  Drive drive;
  drive.command(CdcCommand::kTest, {0x20});
  ASSERT_TRUE(drive.untilResponse());
  // The response bytes are read one at a time, in order.
  EXPECT_EQ(drive.cd.read(CdcRegister::k1), 0x94);
  EXPECT_EQ(drive.cd.read(CdcRegister::k1), 0x09);
  // After the acknowledge the ring is empty and the last response goes on
  // from where it was.
  drive.writeRegister(CdcRegister::k3, 1, 0x07);
  // Bit 0x20 of the status shows that response bytes are left to read. It clears once all four are
  // read, and further reads give 0.
  EXPECT_EQ(drive.readRegister(CdcRegister::k0, 0) & 0x20, 0x20);
  EXPECT_EQ(drive.cd.read(CdcRegister::k1), 0x19);
  EXPECT_EQ(drive.cd.read(CdcRegister::k1), 0xC0);
  EXPECT_EQ(drive.cd.read(CdcRegister::k1), 0x00);
  EXPECT_EQ(drive.readRegister(CdcRegister::k0, 0) & 0x20, 0);

  drive.command(CdcCommand::kTest, {0x20});
  ASSERT_TRUE(drive.untilResponse());
  std::uint8_t out[2] = {};
  // Two bytes are copied, but the full length of 4 is returned.
  EXPECT_EQ(drive.cd.takeCurrentResponse(out, 2), 4);
  EXPECT_EQ(out[0], 0x94);
  EXPECT_EQ(out[1], 0x09);
  EXPECT_EQ(drive.cd.read(CdcRegister::k1), 0x00) << "all of it was marked read";
}

TEST(CdController, TableAndPositionQueriesWithoutDataAnswerErrors) {
  struct Case {
    CdcCommand command;
    Bytes parameters;
    Answer answer;
  };
  // With no disc loaded, the table queries and the position queries answer with errors whose
  // second bytes differ.
  const Case cases[] = {
      {CdcCommand::kGetTN, {}, {kError, {0x03, 0x10}}},
      {CdcCommand::kGetTD, {0x01}, {kError, {0x03, 0x10}}},
      {CdcCommand::kGetlocL, {}, {kError, {0x03, 0x80}}},
      {CdcCommand::kGetlocP, {}, {kError, {0x03, 0x80}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.command));
    Drive drive;
    for (const std::uint8_t parameter : c.parameters) drive.writeRegister(CdcRegister::k2, 0, parameter);
    drive.command(c.command);
    EXPECT_EQ(drive.next(), c.answer);
  }
}

TEST(CdController, UnhandledCommandsAreAcknowledged) {
  for (const CdcCommand command : {CdcCommand::kForward, CdcCommand::kBackward, CdcCommand::kGetparam,
                                   CdcCommand::kReset, CdcCommand::kMute, CdcCommand::kDemute}) {
    SCOPED_TRACE(static_cast<int>(command));
    Drive drive;
    drive.command(command);
    // These commands answer only an acknowledge with the status, and no second response.
    EXPECT_EQ(drive.next(), (Answer{kAcknowledge, {0x02}}));
    EXPECT_EQ(drive.untilResponse(), std::nullopt);
  }
}

TEST(CdController, ResetKeepsHoldAndNeedsItsClockAgain) {
  Drive drive;
  drive.cd.setHold(true);
  drive.command(CdcCommand::kSetmode, {0x80});
  settle(drive);
  // Reset keeps the hold flag. It puts the mode back to 0, the interrupt enable to 0x1F and the
  // status to 0x02.
  drive.cd.reset();
  EXPECT_TRUE(drive.cd.hold());
  EXPECT_EQ(drive.cd.mode(), 0);
  EXPECT_EQ(drive.cd.irqEnable(), 0x1F);
  EXPECT_EQ(drive.cd.status(), 0x02);
  drive.command(CdcCommand::kGetstat);
  std::uint64_t deadline = 0;
  EXPECT_TRUE(drive.cd.nextDeadlineTicks(deadline)) << "pending";
  drive.now += 100'000;
  // After a reset a deadline is pending, but moving drive.now forward does not make service
  // execute the command. The controller has to be given its clock again.
  EXPECT_FALSE(drive.cd.service()) << "without a tick source nothing executes";
}

}  // namespace
