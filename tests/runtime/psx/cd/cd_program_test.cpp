/*
 * Runs a guest program and direct register exchanges against a machine whose drive holds a freshly
 * built three-sector disc. DiscMachine builds the image in its temporary directory, opens it and
 * looks up the file's position. The first test writes a read request into guest memory and runs
 * the guest until it breaks. It then checks the copied bytes, the guest's response log and where
 * the head stopped. The second test sends table and position queries through ask and compares the
 * raw answers byte for byte.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "runtime/psx/cd/bcd.h"
#include "runtime/psx/cd/cd_controller.h"
#include "runtime/psx/cd/disc.h"
#include "runtime/psx/cpu/execution_result.h"
#include "runtime/psx/cpu/mrec_executor.h"
#include "runtime/psx/frame/timing.h"
#include "tests/runtime/psx/cd/disc_fixture.h"
#include "tests/runtime/psx/core/machine_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using psx::cd::CdcCommand;

constexpr std::uint32_t kRequest = 0x80080000;
constexpr std::uint32_t kLog = 0x80080100;
constexpr std::uint32_t kDestination = 0x80100000;
constexpr auto kNative = psx::cpu::ExecutableWriteSource::kNative;

// A machine whose drive holds a disc of one file of three sectors.
struct DiscMachine {
  // All members, including dir and contents, are built before this body runs. A missing file is
  // only reported with EXPECT, so file keeps its default value and the test goes on.
  DiscMachine() {
    const std::string chd = cd_test::makeDisc(dir, {}, {{"DATA/SECTORS.BIN", contents}});
    EXPECT_TRUE(machine.game.disc().openImage(chd));
    const auto found = machine.game.disc().findFile("DATA/SECTORS.BIN");
    EXPECT_TRUE(found);
    if (found) file = *found;
  }

  // The response the guest reads after the command's first response time.
  Bytes ask(CdcCommand command, std::initializer_list<std::uint8_t> parameters = {}) {
    core_test::writeCdCommand(machine.game, static_cast<std::uint8_t>(command), parameters);
    // The wait grows with the parameter count: a one-parameter GetTD advances 20,815 + 1,815 =
    // 22,630 ticks before anything is read.
    machine.game.timing().advanceGuestInstructionTicks(20'815 + 1'815 * parameters.size());
    Core& core = machine.core;
    // After 1 is written to 0x1F801800, the answer starts with the low three bits of 0x1F801803.
    // It then takes bytes from 0x1F801801 for as long as bit 0x20 of 0x1F801800 stays set. 7 goes
    // back to 0x1F801803 only after those bytes are drained.
    core.io_write(0x1F801800, 1, 1);
    Bytes answer{static_cast<std::uint8_t>(core.io_read(0x1F801803, 1) & 7)};
    while ((core.io_read(0x1F801800, 1) & 0x20) != 0) {
      answer.push_back(static_cast<std::uint8_t>(core.io_read(0x1F801801, 1)));
    }
    core.io_write(0x1F801803, 7, 1);
    return answer;
  }

  // Declared first, so the directory is destroyed last, after the machine that opened the image
  // inside it.
  test_support::TempDir dir;
  const std::string contents = cd_test::pattern(3 * 2048, 7);
  core_test::Machine machine;
  psx::cd::DiscFile file;
};

TEST(CdProgram, GuestReadsSectorsThroughTheRegistersAndDma) {
  DiscMachine disc;
  Core& core = disc.machine.core;
  const core_test::GuestImage program =
      core_test::loadGuestImage(core, std::string(GUEST_DIR) + "/psx_cd_read.exe", "cd read");
  // Adding the 150-frame offset to the file's LBA gives the absolute MSF position the guest is
  // asked to seek to.
  const psx::cd::Msf at = psx::cd::msfOf(static_cast<std::uint32_t>(disc.file.lba + 150));
  core.mem_w32(kRequest, at.minute | at.second << 8 | at.frame << 16 | 0x80u << 24, kNative);
  // The request block the guest reads is three consecutive words: the position word, the sector
  // count 3 and the destination address.
  core.mem_w32(kRequest + 4, 3, kNative);
  core.mem_w32(kRequest + 8, kDestination, kNative);

  const psx::cpu::ExecutionResult result = core.mrecExecutor().executeUntilExit(program.entry, {8'000'000, 100});
  ASSERT_EQ(result.reason, psx::cpu::ExecutionExitReason::kHostService) << result.message;
  EXPECT_EQ(result.message, "break");

  Bytes landed(disc.contents.size());
  core.readBytes(kDestination, landed);
  EXPECT_EQ(landed, Bytes(disc.contents.begin(), disc.contents.end()));
  // Setmode, Setloc and ReadN acknowledged, three data-ready responses while
  // reading, Pause acknowledged while reading and completed after.
  Bytes log(2 * 8);
  core.readBytes(kLog, log);
  EXPECT_EQ(log, (Bytes{3, 0x02, 3, 0x02, 3, 0x02, 1, 0x22, 1, 0x22, 1, 0x22, 3, 0x22, 2, 0x02}));
  // The head is left on the last of the three sectors read, two past the file's first.
  EXPECT_EQ(disc.machine.game.cd().headLba(), disc.file.lba + 2);
  EXPECT_EQ(disc.machine.game.iStat & 0x4, 0x4u) << "each response raised the CD-ROM interrupt";
}

TEST(CdProgram, TableAndPositionQueriesReadTheDisc) {
  DiscMachine disc;
  // GetTN names track 1 as both first and last. GetTD for track 1 gives 00:02, the 150-frame
  // offset, while track 2, past the last track, draws an answer of kind 5 instead of 3.
  EXPECT_EQ(disc.ask(CdcCommand::kGetTN), (Bytes{3, 0x02, 0x01, 0x01}));
  EXPECT_EQ(disc.ask(CdcCommand::kGetTD, {0x01}), (Bytes{3, 0x02, 0x00, 0x02}));
  EXPECT_EQ(disc.ask(CdcCommand::kGetTD, {0x02}), (Bytes{5, 0x03, 0x10}));
  // Before any read, GetlocP ends with 00:02:00, the same start that GetTD gave for track 1.
  EXPECT_EQ(disc.ask(CdcCommand::kGetlocP), (Bytes{3, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00}));
}

}  // namespace
