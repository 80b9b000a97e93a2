#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "runtime/psx/cd/bcd.h"
#include "runtime/psx/cd/cd_controller.h"
#include "runtime/psx/cd/disc.h"
#include "tests/runtime/psx/cd/cd_drive_harness.h"
#include "tests/runtime/psx/cd/disc_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

using cd_test::Answer;
using cd_test::CdcCommand;
using cd_test::CdcRegister;
using cd_test::Drive;
using psx::cd::CdController;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kDataReady = 1;
constexpr std::uint8_t kAcknowledge = 3;
constexpr std::uint64_t kFirstResponse = 20'815;
constexpr std::uint64_t kDouble = CdController::kDoubleSpeedSectorTicks;
constexpr std::uint64_t kSingle = CdController::kSingleSpeedSectorTicks;

Bytes sectorBytes(const Drive& drive, std::int32_t lba, std::size_t offset, std::size_t size) {
  const auto& sector = drive.sector(lba);
  return Bytes(sector.begin() + offset, sector.begin() + offset + size);
}

Bytes wordBytes(const std::vector<std::uint32_t>& words) {
  Bytes bytes(words.size() * 4);
  std::memcpy(bytes.data(), words.data(), bytes.size());
  return bytes;
}

// Sets the mode, places the head and starts a read, answering each command;
// answers when the read's acknowledge came.
std::uint64_t startRead(Drive& drive, std::uint8_t mode, std::int32_t lba, CdcCommand read = CdcCommand::kReadN) {
  drive.command(CdcCommand::kSetmode, {mode});
  EXPECT_EQ(drive.next().type, kAcknowledge);
  drive.setloc(lba);
  EXPECT_EQ(drive.next().type, kAcknowledge);
  const std::uint64_t written = drive.now;
  drive.command(read);
  EXPECT_EQ(drive.next(), (Answer{kAcknowledge, {0x02}}));
  EXPECT_EQ(drive.now, written + kFirstResponse);
  return drive.now;
}

// The guest's side of a data-ready: acknowledge, then ask for the sector.
void takeSector(Drive& drive) {
  EXPECT_EQ(drive.take(), (Answer{kDataReady, {0x22}}));
  drive.request();
}

TEST(CdDrive, DataReadyComesEverySectorPeriodFromThePreviousDeadline) {
  for (const std::uint8_t mode : {std::uint8_t{0x00}, std::uint8_t{0x80}}) {
    SCOPED_TRACE(mode);
    const std::uint64_t period = mode == 0x80 ? kDouble : kSingle;
    Drive drive;
    for (std::int32_t lba = 100; lba < 104; ++lba) drive.addDataSector(lba, static_cast<std::uint8_t>(lba));
    const std::uint64_t started = startRead(drive, mode, 100, mode == 0 ? CdcCommand::kReadS : CdcCommand::kReadN);
    EXPECT_TRUE(drive.cd.reading());
    EXPECT_EQ(drive.cd.status(), 0x42) << "seeking to the first sector";
    EXPECT_EQ(drive.untilResponse(), started + period);
    takeSector(drive);
    EXPECT_EQ(wordBytes(drive.dma(512)), sectorBytes(drive, 100, 24, 2048));

    // Serviced late, the next sector is still due a period after the last.
    drive.now = started + 2 * period + 50'000;
    EXPECT_TRUE(drive.cd.service());
    std::uint64_t deadline = 0;
    ASSERT_TRUE(drive.cd.nextDeadlineTicks(deadline));
    EXPECT_EQ(deadline, started + 3 * period);
    takeSector(drive);
    EXPECT_EQ(drive.cd.headLba(), 101);
    EXPECT_EQ(wordBytes(drive.dma(512)), sectorBytes(drive, 101, 24, 2048));
    EXPECT_EQ(drive.untilResponse(), started + 3 * period);
  }
}

// Mode 0xC8: double speed, XA playback, filter on.
TEST(CdDrive, XaAudioGoesToTheStreamUnderTheFilter) {
  struct Case {
    std::uint8_t mode;
    std::uint32_t pushed;
    std::vector<std::int32_t> announced;
  };
  const Case cases[] = {
      {0xC8, 1, {200, 203}},
      {0xC0, 2, {200, 203}},
      {0x88, 0, {200, 201, 202, 203}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("mode 0x{:02X}", c.mode));
    Drive drive;
    drive.addDataSector(200, 1, {1, 3, test_support::kSubmodeData});
    drive.addAudioSector(201, 1, 3);
    drive.addAudioSector(202, 1, 2);
    drive.addDataSector(203, 2, {1, 3, test_support::kSubmodeData});
    drive.command(CdcCommand::kSetfilter, {1, 2});
    EXPECT_EQ(drive.next().type, kAcknowledge);
    const std::uint64_t started = startRead(drive, c.mode, 200);
    std::vector<std::int32_t> announced;
    std::vector<std::uint64_t> ticks;
    while (const std::optional<std::uint64_t> at = drive.untilResponse(started + 5 * kDouble)) {
      takeSector(drive);
      announced.push_back(drive.cd.headLba());
      ticks.push_back(*at - started);
      drive.dma(512);
      if (drive.cd.headLba() == 203) break;
    }
    EXPECT_EQ(announced, c.announced);
    EXPECT_EQ(ticks.back(), 4 * kDouble) << "an audio sector costs a period without a response";
    EXPECT_EQ(drive.xa.sectorsDecoded(), c.pushed);
    EXPECT_EQ(drive.xa.isActive(), c.pushed > 0);
  }
}

TEST(CdDrive, FirstSectorOfAudioGoesToTheStreamWithoutAResponse) {
  Drive drive;
  drive.addAudioSector(300, 1, 0);
  drive.addDataSector(301, 5);
  const std::uint64_t started = startRead(drive, 0xC0, 300);
  EXPECT_EQ(drive.untilResponse(), started + 2 * kDouble);
  takeSector(drive);
  EXPECT_EQ(drive.cd.headLba(), 301);
  EXPECT_EQ(drive.xa.sectorsDecoded(), 1u);

  // Turning XA playback off stops the stream.
  drive.command(CdcCommand::kSetmode, {0x80});
  EXPECT_EQ(drive.next().type, kAcknowledge);
  EXPECT_FALSE(drive.xa.isActive());
}

TEST(CdDrive, FramingFollowsTheMode) {
  struct Case {
    std::uint8_t mode;
    std::size_t offset;
    std::uint32_t words;
  };
  // The 2,328-byte payload wins over the whole sector.
  const Case cases[] = {{0x00, 24, 512}, {0x20, 12, 585}, {0x10, 24, 582}, {0x30, 24, 582}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("mode 0x{:02X}", c.mode));
    Drive drive;
    drive.addDataSector(400, 9);
    const std::uint64_t started = startRead(drive, c.mode, 400);
    EXPECT_EQ(drive.untilResponse(), started + kSingle);
    takeSector(drive);
    EXPECT_EQ(drive.readRegister(CdcRegister::k0, 0) & 0x40, 0x40) << "data waiting";
    EXPECT_EQ(wordBytes(drive.dma(c.words)), sectorBytes(drive, 400, c.offset, 4 * c.words));
    EXPECT_EQ(drive.readRegister(CdcRegister::k0, 0) & 0x40, 0) << "a DMA that reads it out empties it";
    EXPECT_EQ(drive.dma(4), (std::vector<std::uint32_t>{0, 0, 0, 0}));
  }
}

TEST(CdDrive, WholeSectorStartsWithTheHeaderAndIsTakenAfter2060Bytes) {
  Drive drive;
  drive.addDataSector(300, 1);
  drive.addDataSector(301, 2);
  const std::uint64_t started = startRead(drive, 0x20, 300);
  ASSERT_EQ(drive.untilResponse(), started + kSingle);
  takeSector(drive);
  // 00:06:00, Mode 2.
  EXPECT_EQ(drive.fifoBytes(4), (Bytes{0x00, 0x06, 0x00, 0x02}));
  drive.fifoBytes(2'056);
  ASSERT_EQ(drive.untilResponse(), started + 2 * kSingle);
  takeSector(drive);
  EXPECT_EQ(drive.cd.headLba(), 301);
  EXPECT_EQ(drive.fifoBytes(4), (Bytes{0x00, 0x06, 0x01, 0x02}));
}

TEST(CdDrive, FifoByteReadsEndWithTheLastByte) {
  Drive drive;
  drive.addDataSector(10, 0x40);
  const std::uint64_t started = startRead(drive, 0x00, 10);
  ASSERT_EQ(drive.untilResponse(), started + kSingle);
  EXPECT_EQ(drive.fifoBytes(2), (Bytes{0, 0})) << "nothing before the request";
  takeSector(drive);
  EXPECT_EQ(drive.fifoBytes(2'048), sectorBytes(drive, 10, 24, 2'048));
  EXPECT_EQ(drive.readRegister(CdcRegister::k0, 0) & 0x40, 0);
  EXPECT_EQ(drive.fifoBytes(1), Bytes{0});
}

TEST(CdDrive, RequestRegisterDiscardsOrRewindsTheSector) {
  Drive drive;
  drive.addDataSector(10, 0x40);
  const std::uint64_t started = startRead(drive, 0x00, 10);
  ASSERT_EQ(drive.untilResponse(), started + kSingle);
  takeSector(drive);
  EXPECT_EQ(drive.fifoBytes(2), (Bytes{0x40, 0x41}));

  // Bit 7 clear above 0x3F only ends the request.
  drive.writeRegister(CdcRegister::k3, 0, 0x40);
  EXPECT_EQ(drive.fifoBytes(1), Bytes{0});
  drive.request();
  EXPECT_EQ(drive.fifoBytes(1), Bytes{0x42});

  // At or below 0x3F the rest is discarded; asking again rewinds it.
  drive.writeRegister(CdcRegister::k3, 0, 0x00);
  drive.request();
  EXPECT_EQ(drive.fifoBytes(2), (Bytes{0x40, 0x41}));
}

TEST(CdDrive, UntakenSectorsArePassedUnlessHeld) {
  for (const bool hold : {false, true}) {
    SCOPED_TRACE(hold ? "held" : "not held");
    Drive drive;
    drive.cd.setHold(hold);
    for (std::int32_t lba = 50; lba < 60; ++lba) drive.addDataSector(lba, static_cast<std::uint8_t>(lba));
    const std::uint64_t started = startRead(drive, 0x80, 50);
    drive.runUntil(started + 4 * kDouble);
    // The sector at 50 came with the first data-ready; 51 was announced next.
    EXPECT_EQ(drive.cd.headLba(), hold ? 50 : 52);
    std::uint64_t deadline = 0;
    EXPECT_EQ(drive.cd.nextDeadlineTicks(deadline), !hold) << "a held head waits";

    while (drive.take().type == kDataReady) {
    }
    // The sector at 50 is still in the FIFO: take it, then ask for the next.
    drive.request();
    EXPECT_EQ(wordBytes(drive.dma(512)), sectorBytes(drive, 50, 24, 2'048));
    drive.request();
    EXPECT_EQ(drive.cd.headLba(), hold ? 51 : 53);
    EXPECT_EQ(wordBytes(drive.dma(512)), sectorBytes(drive, hold ? 51 : 53, 24, 2'048));
    if (hold) {
      ASSERT_TRUE(drive.cd.nextDeadlineTicks(deadline));
      EXPECT_EQ(deadline, drive.now + kDouble) << "taking the sector sets the head going again";
    }
  }
}

TEST(CdDrive, ReadPastTheLastSectorStopsAndTellsTheGuest) {
  Drive drive;
  drive.addDataSector(500, 1);
  test_support::LogCapture log;
  const std::uint64_t started = startRead(drive, 0x80, 500);
  ASSERT_EQ(drive.untilResponse(), started + kDouble);
  takeSector(drive);
  drive.dma(512);
  ASSERT_EQ(drive.untilResponse(), started + 2 * kDouble);
  takeSector(drive);
  EXPECT_EQ(drive.take(), (Answer{kDataReady, {0x02}})) << "the status without the reading bit";
  EXPECT_FALSE(drive.cd.reading());
  EXPECT_EQ(drive.dma(2), (std::vector<std::uint32_t>{0, 0}));
  EXPECT_EQ(log.bodies(), std::vector<std::string>{"[cdc:error] read: no data for LBA 501; data FIFO left empty"});
}

// A first sector the image leaves out ends the read with the status
// without the reading bit; past the end of the disc the read's seek fails
// and the motor stops.
TEST(CdDrive, ReadWhereThereIsNoSectorStopsAtTheFirst) {
  struct Case {
    std::int32_t lba;
    std::uint8_t mode;
    Answer stopped;
  };
  const Answer stop{kDataReady, {0x02}};
  const Answer seekError{5, {0x04, 0x04}};
  // Inside the lead-in, past the end, and both with XA playback.
  const Case cases[] = {{-150, 0x00, stop}, {9'000, 0x00, seekError}, {-150, 0x40, stop}, {9'000, 0x40, seekError}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lba);
    Drive drive;
    test_support::LogCapture log;
    const std::uint64_t started = startRead(drive, c.mode, c.lba);
    EXPECT_EQ(drive.untilResponse(), started + kSingle);
    EXPECT_EQ(drive.take(), c.stopped);
    EXPECT_FALSE(drive.cd.reading());
    EXPECT_EQ(drive.untilResponse(), std::nullopt);
    EXPECT_EQ(log.bodies(), std::vector<std::string>{
                                fmt::format("[cdc:error] read: no data for LBA {}; data FIFO left empty", c.lba)});
  }
}

// A read that stops, or whose seek fails, while seven responses wait.
TEST(CdDrive, FullRingWhenTheReadStopsIsReported) {
  struct Case {
    std::int32_t lba;
    const char* report;
  };
  const Case cases[] = {
      {-100, "the drive stopped at LBA -100 with the response queue full; the guest will not learn the read ended"},
      {700, "the seek to LBA 700 ran off the disc with the response queue full; the guest will not learn it failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lba);
    Drive drive;
    test_support::LogCapture log;
    startRead(drive, 0x00, c.lba);
    for (int i = 0; i < 7; ++i) {
      drive.command(CdcCommand::kGetstat);
      drive.runUntil(drive.now + kFirstResponse);
    }
    drive.runUntil(drive.now + kSingle);
    EXPECT_FALSE(drive.cd.reading());
    EXPECT_EQ(log.bodies(), (std::vector<std::string>{
                                fmt::format("[cdc:error] read: no data for LBA {}; data FIFO left empty", c.lba),
                                fmt::format("[cdc:error] {}", c.report),
                            }));
  }
}

TEST(CdDrive, GetlocLAnswersOnceASectorWasRead) {
  Drive drive;
  drive.addDataSector(20, 0, {1, 4, test_support::kSubmodeData, 0});
  const std::uint64_t started = startRead(drive, 0x80, 20);
  drive.command(CdcCommand::kGetlocL);
  EXPECT_EQ(drive.next(), (Answer{5, {0x43, 0x80}}));
  ASSERT_EQ(drive.untilResponse(), started + kDouble);
  drive.take();
  drive.command(CdcCommand::kGetlocL);
  // 00:02:20, Mode 2, file 1, channel 4, data.
  EXPECT_EQ(drive.next(), (Answer{kAcknowledge, {0x00, 0x02, 0x20, 0x02, 0x01, 0x04, 0x08, 0x00}}));
  drive.command(CdcCommand::kGetlocP);
  EXPECT_EQ(drive.next(), (Answer{kAcknowledge, {0x01, 0x01, 0x00, 0x00, 0x20, 0x00, 0x02, 0x20}}));
  std::uint8_t header[8] = {};
  EXPECT_TRUE(drive.cd.getlocL(header));
  EXPECT_EQ(header[2], 0x20);
}

// A read seeks to its first sector before it reads: Getstat says so until
// that sector is in, and a Pause ends the seek too.
TEST(CdDrive, GetstatReportsTheSeekUntilTheFirstSectorIsRead) {
  Drive drive;
  drive.addDataSector(20, 0);
  drive.addDataSector(21, 1);
  startRead(drive, 0x80, 20);
  drive.command(CdcCommand::kGetstat);
  EXPECT_EQ(drive.next(), (Answer{kAcknowledge, {0x42}}));
  EXPECT_EQ(drive.next(), (Answer{kDataReady, {0x22}}));
  drive.command(CdcCommand::kGetstat);
  EXPECT_EQ(drive.next(), (Answer{kAcknowledge, {0x22}}));
  drive.command(CdcCommand::kPause);
  while (drive.untilResponse()) drive.take();
  startRead(drive, 0x80, 20);
  drive.command(CdcCommand::kPause);
  while (drive.untilResponse()) drive.take();
  EXPECT_EQ(drive.cd.status(), 0x02);
}

// A data seek ends on its target's header, which GetlocL answers before any
// sector was read; an audio seek leaves none. The two seconds before the
// first track, which no image holds, have headers of their own; a target
// past the end of the disc fails the seek with a seek error and stops the
// motor.
TEST(CdDrive, GetlocLAfterSeekLAnswersTheTargetsHeader) {
  const Answer complete{2, {0x02}};
  const Answer seekError{5, {0x04, 0x04}};
  // 00:02:20, Mode 2, file 1, channel 4, data.
  const Answer header{kAcknowledge, {0x00, 0x02, 0x20, 0x02, 0x01, 0x04, 0x08, 0x00}};
  const Answer noData{5, {0x03, 0x80}};
  const Answer lost{5, {0x05, 0x80}};
  struct Case {
    CdcCommand seek;
    std::int32_t target;
    Answer second;
    Answer getloc;
  };
  const Case cases[] = {
      {CdcCommand::kSeekL, 20, complete, header},
      {CdcCommand::kSeekP, 20, complete, noData},
      {CdcCommand::kSeekL, 90, seekError, lost},
      {CdcCommand::kSeekP, 90, seekError, lost},
      // 00:01:25 and 00:00:00, Mode 2, empty subheader.
      {CdcCommand::kSeekL, -50, complete, {kAcknowledge, {0x00, 0x01, 0x25, 0x02, 0x00, 0x00, 0x00, 0x00}}},
      {CdcCommand::kSeekL, -150, complete, {kAcknowledge, {0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("seek 0x{:02X} to {}", static_cast<int>(c.seek), c.target));
    Drive drive;
    drive.addDataSector(20, 0, {1, 4, test_support::kSubmodeData, 0});
    drive.setloc(c.target);
    EXPECT_EQ(drive.next().type, kAcknowledge);
    drive.command(c.seek);
    EXPECT_EQ(drive.next(), (Answer{kAcknowledge, {0x02}}));
    EXPECT_EQ(drive.next(), c.second);
    drive.command(CdcCommand::kGetlocL);
    EXPECT_EQ(drive.next(), c.getloc);
  }
}

// On a disc image, the head's place as the status byte, GetlocL and GetlocP
// tell it. A seek reaches the lead-out's first sector, landing on the last
// data sector while the subchannel reads the lead-out; a seek or a read past
// it stops the motor and loses the place: both Getlocs fail until Init,
// which brings the head to rest on the start of the data track; MotorOn only
// spins the motor up. Init reads the header there only once the drive has
// read since power-on: right after power-on GetlocL has none.
TEST(CdDrive, HeadPlaceAfterRunningOffTheDiscAndAfterInit) {
  const test_support::TempDir dir;
  psx::cd::Disc disc;
  ASSERT_TRUE(disc.openImage(cd_test::makeDisc(dir, {})));
  ASSERT_EQ(disc.tracks().size(), 1u);
  const std::int32_t end = disc.tracks()[0].start + disc.tracks()[0].frames;
  ASSERT_GT(end, 20);
  std::array<std::uint8_t, psx::cd::kRawSectorBytes> last{};
  ASSERT_TRUE(disc.readRaw(end - 1, last.data(), last.size()));

  const Answer complete{2, {0x02}};
  const Answer seekError{5, {0x04, 0x04}};
  const Answer noData{5, {0x03, 0x80}};
  const Answer lost{5, {0x05, 0x80}};
  // 00:02:00 and 00:02:20: Mode 2, file 0, channel 0, data.
  const Answer headerAt0{kAcknowledge, {0x00, 0x02, 0x00, 0x02, 0x00, 0x00, 0x08, 0x00}};
  const Answer headerAt20{kAcknowledge, {0x00, 0x02, 0x20, 0x02, 0x00, 0x00, 0x08, 0x00}};
  const Answer lastHeader{kAcknowledge, Bytes(last.begin() + 12, last.begin() + 20)};
  // Track 1, index 1, relative and absolute time.
  const Answer positionAt0{kAcknowledge, {0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00}};
  const Answer positionAt20{kAcknowledge, {0x01, 0x01, 0x00, 0x00, 0x20, 0x00, 0x02, 0x20}};
  // The lead-out (track AA) at its start: index 1, relative time 0, the
  // absolute time running on from the data track.
  const psx::cd::Msf leadOut = psx::cd::msfOf(static_cast<std::uint32_t>(end + 150));
  const Answer positionAtLeadOut{kAcknowledge,
                                 {0xAA, 0x01, 0x00, 0x00, 0x00, leadOut.minute, leadOut.second, leadOut.frame}};
  constexpr std::int32_t kThirtySeconds = 30 * 75;
  // Setloc carries its target; a read is followed to its first data-ready.
  struct Step {
    CdcCommand command;
    std::int32_t target = 0;
  };
  const auto setloc = [](std::int32_t lba) { return Step{CdcCommand::kSetloc, lba}; };
  const Step seekL{CdcCommand::kSeekL};
  const Step seekP{CdcCommand::kSeekP};
  const Step readN{CdcCommand::kReadN};
  const Step init{CdcCommand::kInit};
  struct Case {
    const char* name;
    std::vector<Step> steps;
    Answer last;  // the steps' last response
    std::uint8_t status;
    Answer getlocL;
    Answer getlocP;
  };
  const Case cases[] = {
      {"power-on", {}, {}, 0x02, noData, positionAt0},
      {"power-on, Init", {init}, complete, 0x02, noData, positionAt0},
      {"SeekL on the disc", {setloc(20), seekL}, complete, 0x02, headerAt20, positionAt20},
      {"SeekL to the lead-out's start", {setloc(end), seekL}, complete, 0x02, lastHeader, positionAtLeadOut},
      {"SeekP to the lead-out's start", {setloc(end), seekP}, complete, 0x02, noData, positionAtLeadOut},
      {"SeekL just past the lead-out's start", {setloc(end + 1), seekL}, seekError, 0x04, lost, lost},
      {"SeekP 30 seconds past the lead-out's start", {setloc(end + kThirtySeconds), seekP}, seekError, 0x04, lost,
       lost},
      {"ReadN at the lead-out's start", {setloc(end), readN}, {kDataReady, {0x02}}, 0x02, noData, positionAtLeadOut},
      {"ReadN just past the lead-out's start", {setloc(end + 1), readN}, seekError, 0x04, lost, lost},
      {"ReadS far past the end", {setloc(end + 10'000), {CdcCommand::kReadS}}, seekError, 0x04, lost, lost},
      {"Init after a seek", {setloc(20), seekL, init}, complete, 0x02, headerAt0, positionAt0},
      {"Init after a read", {setloc(20), readN, init}, complete, 0x02, headerAt0, positionAt0},
      {"Init after running off the disc", {setloc(end + 1), seekL, init}, complete, 0x02, noData, positionAt0},
      {"Init after a read and running off the disc",
       {setloc(20), readN, {CdcCommand::kPause}, setloc(end + 1), seekL, init},
       complete,
       0x02,
       headerAt0,
       positionAt0},
      {"MotorOn after running off the disc",
       {setloc(end + 1), seekL, {CdcCommand::kMotorOn}},
       complete,
       0x02,
       noData,
       noData},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Drive drive(disc);
    const test_support::LogCapture quiet;
    Answer last;
    for (const Step& step : c.steps) {
      if (step.command == CdcCommand::kSetloc) {
        drive.setloc(step.target);
      } else {
        drive.command(step.command);
      }
      while (drive.untilResponse()) {
        last = drive.take();
        if (last.type == kDataReady) break;
      }
    }
    EXPECT_EQ(last, c.last);
    drive.command(CdcCommand::kGetstat);
    EXPECT_EQ(drive.next(), (Answer{kAcknowledge, {c.status}}));
    drive.command(CdcCommand::kGetlocL);
    EXPECT_EQ(drive.next(), c.getlocL);
    drive.command(CdcCommand::kGetlocP);
    EXPECT_EQ(drive.next(), c.getlocP);
  }
}

// A native read is a read too: Init after it reads the header at the start.
TEST(CdDrive, InitAfterANativeReadAnswersGetlocL) {
  Drive drive;
  drive.addDataSector(0, 0);
  ASSERT_TRUE(drive.cd.postDataReadyAfterRead(0, 1, 0x80, psx::cd::ReadTiming::kAtOnce));
  EXPECT_EQ(drive.next(), (Answer{kDataReady, {0x02}}));
  drive.command(CdcCommand::kInit);
  while (drive.untilResponse()) drive.take();
  drive.command(CdcCommand::kGetlocL);
  EXPECT_EQ(drive.next(), (Answer{kAcknowledge, sectorBytes(drive, 0, 12, 8)}));
}

// A read, the guest's own or a native one, spins the motor up again and
// leaves the seek error behind.
TEST(CdDrive, ReadingAfterRunningOffTheDiscClearsTheSeekError) {
  for (const bool native : {false, true}) {
    SCOPED_TRACE(native ? "native read" : "ReadN");
    Drive drive;
    drive.addDataSector(20, 0);
    drive.setloc(90);
    EXPECT_EQ(drive.next().type, kAcknowledge);
    drive.command(CdcCommand::kSeekL);
    while (drive.untilResponse()) drive.take();
    ASSERT_EQ(drive.cd.status(), 0x04);
    if (native) {
      ASSERT_TRUE(drive.cd.postDataReadyAfterRead(20, 1, 0x80, psx::cd::ReadTiming::kAtOnce));
      EXPECT_EQ(drive.cd.status(), 0x02);
      continue;
    }
    drive.setloc(20);
    EXPECT_EQ(drive.next().type, kAcknowledge);
    drive.command(CdcCommand::kReadN);
    EXPECT_EQ(drive.next(), (Answer{kAcknowledge, {0x04}}));
    EXPECT_EQ(drive.next(), (Answer{kDataReady, {0x22}}));
  }
}

// A command that moves or stops the head leaves GetlocL nothing to answer
// until the next sector is read; a plain seek keeps the header.
TEST(CdDrive, HeadMovesForgetTheLatchedHeader) {
  struct Case {
    CdcCommand command;
    bool kept;
  };
  const Case cases[] = {{CdcCommand::kGetstat, true}, {CdcCommand::kSeekL, true},  {CdcCommand::kPlay, false},
                        {CdcCommand::kSeekP, false},  {CdcCommand::kStop, false},  {CdcCommand::kReadTOC, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.command));
    Drive drive;
    drive.addDataSector(20, 0);
    startRead(drive, 0x80, 20);
    ASSERT_EQ(drive.next().type, kDataReady);
    drive.command(CdcCommand::kPause);
    while (drive.untilResponse()) drive.take();
    drive.command(c.command);
    while (drive.untilResponse()) drive.take();
    drive.command(CdcCommand::kGetlocL);
    EXPECT_EQ(drive.next().type, c.kept ? kAcknowledge : 5);
  }
}

TEST(CdDrive, PauseStopsTheHeadAfterATimeByItsPlace) {
  for (const std::uint8_t mode : {std::uint8_t{0x00}, std::uint8_t{0x80}}) {
    SCOPED_TRACE(mode);
    Drive drive;
    drive.addDataSector(4'500, 0);
    startRead(drive, mode, 4'500);
    drive.command(CdcCommand::kPause);
    const std::optional<std::uint64_t> executed = drive.untilResponse();
    ASSERT_TRUE(executed);
    EXPECT_EQ(drive.take(), (Answer{kAcknowledge, {0x42}}));
    EXPECT_FALSE(drive.cd.reading());
    const std::uint64_t delay = 1'124'584 + 42'596;
    EXPECT_EQ(drive.untilResponse(), *executed + (mode == 0x80 ? delay : 2 * delay));
    EXPECT_EQ(drive.take(), (Answer{2, {0x02}}));
  }
}

TEST(CdDrive, NewModeReArmsTheSectorEvent) {
  Drive drive;
  drive.addDataSector(30, 0);
  startRead(drive, 0x00, 30);
  drive.command(CdcCommand::kSetmode, {0x80});
  const std::optional<std::uint64_t> executed = drive.untilResponse();
  ASSERT_TRUE(executed);
  drive.take();
  EXPECT_EQ(drive.untilResponse(), *executed + kDouble);
}

TEST(CdDrive, ReachNextSectorRunsTheArmedEventAtOnce) {
  Drive drive;
  EXPECT_FALSE(drive.cd.reachNextSector());
  drive.addDataSector(60, 0);
  drive.cd.beginRead(60);
  EXPECT_TRUE(drive.cd.reachNextSector());
  EXPECT_EQ(drive.cd.currentIrqType(), kDataReady);
  EXPECT_EQ(drive.now, 0u);
  std::uint64_t deadline = 0;
  ASSERT_TRUE(drive.cd.nextDeadlineTicks(deadline));
  EXPECT_EQ(deadline, 2 * kSingle) << "the next one a period after the one reached";
}

TEST(CdDrive, NativeCommandsFinishThePendingOneFirst) {
  Drive drive;
  drive.addDataSector(80, 0);
  drive.command(CdcCommand::kInit);
  drive.cd.beginRead(80);
  EXPECT_EQ(drive.take().type, kAcknowledge) << "Init was run whole";
  EXPECT_EQ(drive.take().type, 2);
  EXPECT_TRUE(drive.cd.reading());
  EXPECT_EQ(drive.cd.headLba(), 80);
  test_support::RawSector raw{};
  EXPECT_TRUE(drive.cd.rawRead(80, raw.data(), raw.size()));
  EXPECT_EQ(raw, drive.sector(80));

  // issueCommand runs a pending command only to its first response.
  drive.command(CdcCommand::kInit);
  drive.cd.issueCommand(static_cast<std::uint8_t>(CdcCommand::kGetstat));
  EXPECT_EQ(drive.take().type, kAcknowledge);
  EXPECT_EQ(drive.take().type, 0) << "Init's second response did not come";
  EXPECT_EQ(drive.next(), (Answer{kAcknowledge, {0x02}})) << "Init stopped the read";

  // It takes the parameters the guest left in the FIFO.
  drive.writeRegister(CdcRegister::k2, 0, 0x80);
  drive.cd.issueCommand(static_cast<std::uint8_t>(CdcCommand::kSetmode));
  EXPECT_EQ(drive.next().type, kAcknowledge);
  EXPECT_EQ(drive.cd.mode(), 0x80);
}

}  // namespace

// Crafted register traffic at random times, mixed with well-formed reads so
// that sectors flow: whatever the guest does, the controller answers from
// inside its buffers (the sanitizer build checks).
TEST(CdDrive, RandomRegisterTrafficStaysInsideTheBuffers) {
  Drive drive;
  for (std::int32_t lba = 0; lba < 8; ++lba) drive.addDataSector(lba, static_cast<std::uint8_t>(lba));
  drive.addAudioSector(8, 1, 1);
  const test_support::LogCapture quiet;
  std::uint32_t state = 12345;
  const auto random = [&state](std::uint32_t bound) {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) % bound;
  };
  std::uint64_t moved = 0;
  for (int step = 0; step < 20'000; ++step) {
    const auto reg = static_cast<CdcRegister>(random(4));
    const auto index = static_cast<std::uint8_t>(random(4));
    switch (random(6)) {
      case 0: drive.writeRegister(reg, index, static_cast<std::uint8_t>(random(256))); break;
      case 1: drive.readRegister(reg, index); break;
      case 2: drive.runUntil(drive.now + random(600'000)); break;
      case 3: {
        const CdcCommand commands[] = {CdcCommand::kReadN, CdcCommand::kReadS, CdcCommand::kPause,
                                       CdcCommand::kGetlocL, CdcCommand::kInit};
        if (random(2) == 0) {
          drive.setloc(static_cast<std::int32_t>(random(10)));
        } else if (random(2) == 0) {
          drive.command(CdcCommand::kSetmode, {static_cast<std::uint8_t>(random(256))});
        } else {
          drive.command(commands[random(std::size(commands))]);
        }
        break;
      }
      case 4:
        drive.take();
        drive.request();
        break;
      default: {
        std::uint8_t response[16];
        ASSERT_LE(drive.cd.takeCurrentResponse(response, 16), 16);
        std::uint32_t words[600];
        const std::uint32_t movedNow = drive.cd.dmaRead(words, 600);
        ASSERT_LE(movedNow, 585u);
        moved += movedNow;
        break;
      }
    }
  }
  EXPECT_GT(moved, 10'000u) << "sectors reached the FIFO";
}
