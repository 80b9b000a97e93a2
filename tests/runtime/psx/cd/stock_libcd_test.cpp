/*
 * Tests the native stock CD library layer. Each test builds a `StockLibcd` from the guest
 * program's routine addresses, binds it to a game, and calls those routines through the guest. The
 * tests then check landed memory, the drive position, result buffers, log lines and the
 * ready-callback counters the program keeps in its result slots. Together they cover Setloc
 * followed by Read in each mode, when bind holds the drive, loading a file by name, GetSector
 * slicing, each routine's answer convention, mirroring into the library's work area, refusals of
 * bad requests, finite reads that run the ready callback, and pacing of the stream pump. Each test
 * builds its own machine, except that the refusal test runs all of its cases on one machine.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "runtime/psx/cd/bcd.h"
#include "runtime/psx/cd/cd.h"
#include "runtime/psx/cd/stock_libcd.h"
#include "runtime/psx/cpu/executable_write.h"
#include "runtime/psx/frame/display_field_rate.h"
#include "runtime/psx/hle/platform_hle.h"
#include "tests/runtime/psx/cd/stock_libcd_machine.h"
#include "tests/runtime/psx/core/machine_fixture.h"

namespace {

using core_test::ChannelLog;
using libcd_test::Bytes;
using libcd_test::kData;
using libcd_test::kLanding;
using libcd_test::kResults;
using libcd_test::LibcdMachine;
using Lines = std::vector<std::string>;

// Parameters, the 8-byte result and the 24-byte search record sit above `kData`, which holds the
// file names.
constexpr std::uint32_t kParameters = kData + 0x100;
constexpr std::uint32_t kResult = kData + 0x200;
constexpr std::uint32_t kRecord = kData + 0x300;

// Parameters and results of a control call; the result starts as 0xEE bytes
// so a test sees what the library wrote.
std::uint32_t control(LibcdMachine& m, std::uint8_t command, const Bytes& parameters, unsigned routine = LIBCD_CONTROL) {
  // Before the call, the result area is filled with 0xEE sentinels so the test can see which bytes
  // the library wrote.
  m.putBytes(kParameters, parameters);
  m.putBytes(kResult, Bytes(8, 0xEE));
  // A command with no parameters passes a null parameter pointer rather than an empty buffer.
  return m.call(routine, {command, parameters.empty() ? 0 : kParameters, kResult});
}

TEST(StockLibcd, SetlocThenReadLandsSectorsAndAdvancesThePosition) {
  struct Case {
    std::uint8_t mode;
    std::size_t offset;
    std::size_t size;
  };
  // Each mode lands its own slice of every raw sector. 0x00 gives the 2048 user bytes from byte
  // 24, 0x20 gives 2340 bytes from the header at byte 12, and 0x10 or 0x30 give 2328 bytes from
  // byte 24.
  const Case cases[] = {{0x00, 24, 2048}, {0x20, 12, 2340}, {0x10, 24, 2328}, {0x30, 24, 2328}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("mode 0x{:02X}", c.mode));
    LibcdMachine m;
    const psx::cd::StockLibcd libcd(m.record());
    EXPECT_TRUE(libcd.bind(m.game)) << "a ready slot with a plain library holds the drive";
    // Setloc's BCD 00:02:00 is 150 frames, which is LBA 0 once the 150-frame lead-in is removed.
    ASSERT_EQ(control(m, 0x02, {0x00, 0x02, 0x00}), 1u);
    EXPECT_EQ(m.game.stockCd().position, 0);
    // The three sectors land back to back, so the position moves to LBA 3, and one landing note
    // covers the whole read with 3 × the slice size in bytes.
    EXPECT_EQ(m.call(LIBCD_READ, {3, kLanding, c.mode}), 1u);
    EXPECT_EQ(m.game.stockCd().position, 3);
    Bytes expected;
    for (std::int32_t lba = 0; lba < 3; ++lba) {
      const Bytes raw = m.sector(lba);
      expected.insert(expected.end(), raw.begin() + static_cast<std::ptrdiff_t>(c.offset),
                      raw.begin() + static_cast<std::ptrdiff_t>(c.offset + c.size));
    }
    EXPECT_EQ(m.bytes(kLanding, static_cast<std::uint32_t>(expected.size())), expected);
    ASSERT_EQ(m.runtime.landings.size(), 1u);
    EXPECT_EQ(m.runtime.landings[0].lba, 0);
    EXPECT_EQ(m.runtime.landings[0].sectors, 3u);
    EXPECT_EQ(m.runtime.landings[0].address, kLanding);
    EXPECT_EQ(m.runtime.landings[0].bytes, 3 * c.size);
  }
}

// Only a plain library whose ready slot is set holds the drive. A zero slot, or the
// guest-interrupt variant, leaves the hold off, but the game still records the bound library.
TEST(StockLibcd, BindSetsTheHoldOnlyForAReadySlotNothingDelivers) {
  struct Case {
    bool guestInterrupt;
    std::uint32_t slot;
    bool hold;
  };
  for (const Case c : {Case{false, libcd_test::kReadySlot, true}, Case{false, 0, false},
                       Case{true, libcd_test::kReadySlot, false}}) {
    SCOPED_TRACE(fmt::format("guest interrupt {} slot {:08X}", c.guestInterrupt, c.slot));
    // Binding needs no disc, so these machines are built without one.
    LibcdMachine m(false);
    psx::cd::StockLibcdRecord record = m.record();
    record.readySlot = c.slot;
    const psx::cd::StockLibcd plain(record);
    const psx::cd::GuestInterruptLibcd delivering(record);
    const psx::cd::StockLibcd& libcd = c.guestInterrupt ? delivering : plain;
    EXPECT_EQ(libcd.bind(m.game), c.hold);
    EXPECT_EQ(m.game.cd().hold(), c.hold);
    EXPECT_EQ(m.game.stockLibcd, &libcd);
    EXPECT_EQ(m.game.platform().count(), 9) << "the two control entries share one handler, each bound";
  }
}

TEST(StockLibcd, LoaderFindsAndReadsAFileByItsConsoleName) {
  LibcdMachine m;
  const psx::cd::StockLibcd libcd(m.record());
  libcd.bind(m.game);
  // The guest passes the console form of the name, with backslashes and a version suffix. The
  // record stores it with forward slashes, as checked below.
  m.putString(kData, "\\DATA\\FILE.BIN;1");
  EXPECT_EQ(m.run(LIBCD_LOAD_FILE, {kData, kLanding, 0}).reason, psx::cpu::ExecutionExitReason::kGuestReturn);
  EXPECT_EQ(m.core.gpr[2], 1u);
  // The program has the search write its record into result slot RESULT_RECORD, and the search
  // answers that record's address.
  const std::uint32_t record = kResults + 4 * RESULT_RECORD;
  EXPECT_EQ(m.result(RESULT_SEARCH), record) << "search answers its record";
  EXPECT_EQ(m.result(RESULT_SETLOC), 1u);
  // The record starts with the file's position as MSF counted with the 150-frame lead-in, followed
  // by a zero byte. Next comes the size as four little-endian bytes; 6044 = 0x179C gives 9C 17 00
  // 00. The last 16 bytes are the first 16 characters of the name.
  const psx::cd::Msf at = psx::cd::msfOf(static_cast<std::uint32_t>(m.fileLba + 150));
  Bytes expectedRecord{at.minute, at.second, at.frame, 0};
  for (int shift = 0; shift < 32; shift += 8) expectedRecord.push_back(static_cast<std::uint8_t>(libcd_test::kFileBytes >> shift));
  const std::string name = "/DATA/FILE.BIN;1";
  expectedRecord.insert(expectedRecord.end(), name.begin(), name.begin() + 16);
  EXPECT_EQ(m.bytes(record, 24), expectedRecord);
  const Bytes landed = m.bytes(kLanding, libcd_test::kFileBytes);
  Bytes file;
  // The expected file is the user data of its three sectors, 3 × 2048 bytes, cut to 6044 bytes.
  // This shows the loader stops writing 100 bytes short of the third sector's end.
  for (std::int32_t i = 0; i < 3; ++i) {
    const Bytes raw = m.sector(m.fileLba + i);
    file.insert(file.end(), raw.begin() + 24, raw.begin() + 24 + 2048);
  }
  file.resize(libcd_test::kFileBytes);
  EXPECT_EQ(landed, file);
  EXPECT_EQ(m.game.stockCd().position, m.fileLba + 3);
}

TEST(StockLibcd, GetSectorServesRawSectorsFromTheHeaderOn) {
  LibcdMachine m;
  const psx::cd::StockLibcd libcd(m.record());
  libcd.bind(m.game);
  // 00:02:01 is LBA 1, and the GetSector calls serve from that sector onwards.
  ASSERT_EQ(control(m, 0x02, {0x00, 0x02, 0x01}), 1u);
  // Three words are 12 bytes, which start at byte 12, the sector header.
  EXPECT_EQ(m.call(LIBCD_GET_SECTOR, {kLanding, 3}), 0u);
  EXPECT_EQ(m.bytes(kLanding, 12), m.sectorBytes(1, 12, 12)) << "header and subheader";
  // Sentinels cover 64 bytes past the 2400 requested, to catch a write that runs long.
  m.putBytes(kLanding, Bytes(2400 + 64, 0xEE));
  // 600 words = 2400 bytes continuing at byte 24 of LBA 1: 2328 bytes from LBA 1, then 72 from LBA
  // 2 starting at its byte 12. That leaves LBA 2 buffered and the position at 3.
  EXPECT_EQ(m.call(LIBCD_GET_SECTOR, {kLanding, 600}), 0u);
  EXPECT_EQ(m.bytes(kLanding, 2400), m.sectorBytes(1, 24, 2400)) << "on from byte 24, into the next sector's header";
  EXPECT_EQ(m.bytes(kLanding + 2400, 64), Bytes(64, 0xEE)) << "nothing past the words asked for";
  EXPECT_EQ(m.game.stockCd().bufferedLba, 2);
  EXPECT_EQ(m.game.stockCd().position, 3);
  // 72 bytes of the second sector went out: the next call goes on after them.
  EXPECT_EQ(m.call(LIBCD_GET_SECTOR, {kLanding, 5}), 0u);
  // Five words = 20 bytes, taken from LBA 2 after the 72 bytes already served.
  EXPECT_EQ(m.bytes(kLanding, 20), m.sectorBytes(2, 12 + 72, 20));
}

TEST(StockLibcd, CommandsAnswerWithTheirRoutinesConventions) {
  LibcdMachine m;
  const psx::cd::StockLibcd libcd(m.record());
  libcd.bind(m.game);
  // GetTN's expected answer: the drive status, then BCD first and last track 1, then zeros.
  const Bytes tn{m.game.cd().status(), 0x01, 0x01, 0, 0, 0, 0, 0};
  EXPECT_EQ(control(m, 0x13, {}), 1u);
  EXPECT_EQ(m.bytes(kResult, 8), tn);
  EXPECT_EQ(control(m, 0x13, {}, LIBCD_CONTROL_ALT), 1u);
  EXPECT_EQ(m.bytes(kResult, 8), tn);
  // The two control routines answer 1 on success, while the command routine answers 0. In the
  // no-disc test, the command routine answers 1 on refusal.
  EXPECT_EQ(control(m, 0x13, {}, LIBCD_COMMAND), 0u) << "the command routine answers 0 when done";
  EXPECT_EQ(control(m, 0x14, {0x01}), 1u);
  // GetTD for track 1 answers the status, then 00 minutes and 02 seconds, where the track starts.
  EXPECT_EQ(m.bytes(kResult, 8), (Bytes{m.game.cd().status(), 0x00, 0x02, 0, 0, 0, 0, 0}));
  EXPECT_EQ(control(m, 0x01, {}), 1u) << "Getstat";
  EXPECT_EQ(m.bytes(kResult, 8), Bytes(8, 0));
  m.putBytes(kResult, Bytes(8, 0xEE));
  // Sync answers 2 here and copies the last command's 8-byte answer into the buffer, overwriting
  // the sentinels.
  EXPECT_EQ(m.call(LIBCD_SYNC, {0, kResult}), 2u);
  EXPECT_EQ(m.bytes(kResult, 8), Bytes(8, 0)) << "sync publishes the last answer: Getstat's zeros";
  EXPECT_EQ(control(m, 0x13, {}), 1u);
  m.putBytes(kResult, Bytes(8, 0xEE));
  EXPECT_EQ(m.call(LIBCD_SYNC, {0, kResult}), 2u);
  EXPECT_EQ(m.bytes(kResult, 8), tn);
  m.putBytes(kResult, Bytes(8, 0xEE));
  // Read sync answers 0 and fills the buffer with zeros.
  EXPECT_EQ(m.call(LIBCD_READ_SYNC, {0, kResult}), 0u);
  EXPECT_EQ(m.bytes(kResult, 8), Bytes(8, 0));
  m.putBytes(kParameters, {0x80});
  EXPECT_EQ(m.call(LIBCD_CONTROL_FIRE, {0x0E, kParameters}), 1u);
  EXPECT_EQ(m.game.cd().mode(), 0x80) << "Setmode reaches the controller";
}

TEST(StockLibcd, CommandsKeepTheLibrarysWorkArea) {
  LibcdMachine m;
  psx::cd::StockLibcdRecord record = m.record();
  // Three work-area addresses: one for the 4 parameter bytes, one for the mode and one for the
  // last command. After Setloc 00 02 16 00 and Setmode 0xA0, the area holds 00 02 16 00, then A0
  // as the mode, then 0E as the last command.
  record.workArea = {kData + 0x800, kData + 0x804, kData + 0x805};
  const psx::cd::StockLibcd libcd(record);
  libcd.bind(m.game);
  m.putBytes(kData + 0x800, Bytes(8, 0));
  control(m, 0x02, {0x00, 0x02, 0x16, 0x00});
  control(m, 0x0E, {0xA0});
  EXPECT_EQ(m.bytes(kData + 0x800, 6), (Bytes{0x00, 0x02, 0x16, 0x00, 0xA0, 0x0E}));
  // BCD 00:02:16 is 150 + 16 frames, which is LBA 16.
  EXPECT_EQ(m.game.stockCd().position, 16);
  // SeekL 0x15 to 00:02:20 moves the position to LBA 20 without a separate Setloc.
  control(m, 0x15, {0x00, 0x02, 0x20});
  EXPECT_EQ(m.game.stockCd().position, 20) << "SeekL carries an implicit Setloc";
}

TEST(StockLibcd, GetTnWithoutADiscIsRefusedWithZeros) {
  LibcdMachine m(false);
  const psx::cd::StockLibcd libcd(m.record());
  libcd.bind(m.game);
  // Captures log lines from every channel. Lines from the disc channel are dropped before
  // comparing, so only the stock library's refusals are checked.
  ChannelLog log("");
  EXPECT_EQ(control(m, 0x13, {}), 0u);
  EXPECT_EQ(m.bytes(kResult, 8), Bytes(8, 0));
  EXPECT_EQ(control(m, 0x13, {}, LIBCD_COMMAND), 1u);
  EXPECT_EQ(control(m, 0x10, {}), 0u) << "GetlocL with no header latched";
  Lines lines = log.take();
  std::erase_if(lines, [](const std::string& line) { return line.rfind("[disc", 0) == 0; });
  EXPECT_EQ(lines, (Lines{"[cd:error] stock command 0x13 refused: the disc TOC, track or layout is unavailable",
                                "[cd:error] stock command 0x13 refused: the disc TOC, track or layout is unavailable",
                                "[cd:error] stock command 0x10 refused: no sector header is latched"}));
}

// Each bad request is refused with the routine's error answer and a line
// that says why; the process goes on and nothing outside guest RAM is
// written.
TEST(StockLibcd, RefusesBadRequestsWithTheLibrarysErrorAnswer) {
  LibcdMachine m;
  const psx::cd::StockLibcd libcd(m.record());
  libcd.bind(m.game);
  const std::uint32_t past = 0x801FF000;  // three sectors from here run past RAM
  const std::uint32_t io = 0x1F801070;    // I_STAT
  struct Case {
    const char* what;
    Bytes setloc;  // empty: none
    unsigned routine;
    std::vector<std::uint32_t> arguments;
    std::uint32_t answer;
    std::string error;
  };
  // Lead-in Setloc 00:01:74 is 75 + 74 = 149 frames, short of 150, so it sets no position and
  // later reads see none. Minute 0x70 is BCD 70 minutes: 70 × 60 × 75 - 150 = 314850, past the
  // image. The read routine answers 0 on error and GetSector answers 1.
  const Case cases[] = {
      {"lead-in Setloc", {0x00, 0x01, 0x74}, LIBCD_READ, {3, kLanding, 0}, 0,
       "[cd:error] CdRead(3 sectors) with no Setloc; the drive was never positioned"},
      {"getSector after a lead-in Setloc", {0x00, 0x00, 0x00}, LIBCD_GET_SECTOR, {kLanding, 4}, 1,
       "[cd:error] CdGetSector(dest=0x80100000, 4 words) with no Setloc; no sector to serve"},
      {"a sector past the disc", {0x70, 0x00, 0x00}, LIBCD_READ, {2, kLanding, 0}, 0,
       "[cd:error] CdRead: LBA 314850 unreadable at sector 0/2; 0 sector(s) delivered, the rest not written"},
      {"getSector past the disc", {0x70, 0x00, 0x00}, LIBCD_GET_SECTOR, {kLanding, 4}, 1,
       "[cd:error] CdGetSector: LBA 314850 unreadable; 0 of 16 bytes delivered, rest not written"},
      {"a read past RAM", {0x00, 0x02, 0x00}, LIBCD_READ, {3, past, 0}, 0,
       "[cd:error] CdRead(3 sectors x 2048 bytes) into 0x801FF000 runs past guest RAM; nothing read"},
      {"a read into I/O", {0x00, 0x02, 0x00}, LIBCD_READ, {1, io, 0}, 0,
       "[cd:error] CdRead(1 sectors x 2048 bytes) into 0x1F801070 runs past guest RAM; nothing read"},
      {"a read of 2^32-1 sectors", {0x00, 0x02, 0x00}, LIBCD_READ, {0xFFFFFFFF, kLanding, 0}, 0,
       "[cd:error] CdRead(4294967295 sectors x 2048 bytes) into 0x80100000 runs past guest RAM; nothing read"},
      {"getSector past RAM", {0x00, 0x02, 0x00}, LIBCD_GET_SECTOR, {0x801FFFF8, 4}, 1,
       "[cd:error] CdGetSector(dest=0x801FFFF8, 4 words) runs past guest RAM; nothing served"},
      {"a search for a missing name", {}, LIBCD_SEARCH_FILE, {kRecord, kData}, 0,
       "[cd:error] CdSearchFile: '/DATA/NONE.BIN;1' not found on the disc image"},
      {"a search record past RAM", {}, LIBCD_SEARCH_FILE, {0x801FFFF0, kData + 0x40}, 0,
       "[cd:error] CdSearchFile record: guest buffer 0x801FFFF0+24 is not guest RAM; nothing written"},
      {"a search name in I/O", {}, LIBCD_SEARCH_FILE, {kRecord, io}, 0,
       "[cd:error] CdSearchFile name: guest buffer 0x1F801070+1 is not guest RAM; not read"},
      {"a GetTN result in I/O", {}, LIBCD_CONTROL, {0x13, 0, io}, 0,
       "[cd:error] stock CD result: guest buffer 0x1F801070+8 is not guest RAM; nothing written"},
      {"Setloc parameters past RAM", {}, LIBCD_CONTROL, {0x02, 0x801FFFFE, 0}, 0,
       "[cd:error] stock CD command parameters: guest buffer 0x801FFFFE+4 is not guest RAM; not read"},
  };
  // All cases share one machine. The names are rewritten and any Setloc is applied before each
  // case, then RAM near the top, the landing area and I_STAT are snapshotted so the checks can
  // show the refused call changed none of them.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m.putString(kData, "\\DATA\\NONE.BIN;1");
    m.putString(kData + 0x40, "\\DATA\\FILE.BIN;1");
    if (!c.setloc.empty()) control(m, 0x02, c.setloc);
    const Bytes ramTail = m.bytes(0x801FF000, 0x1000);
    const Bytes landing = m.bytes(kLanding, 64);
    const std::uint32_t iStat = m.game.iStat;
    ChannelLog log("");
    const std::vector<std::uint32_t>& a = c.arguments;
    // Arguments are padded to three, because `call` takes a fixed list here.
    EXPECT_EQ(m.call(c.routine, {a[0], a[1], a.size() > 2 ? a[2] : 0}), c.answer);
    const Lines lines = log.take();
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.error), lines.end()) << testing::PrintToString(lines);
    EXPECT_EQ(m.bytes(0x801FF000, 0x1000), ramTail);
    EXPECT_EQ(m.bytes(kLanding, 64), landing);
    EXPECT_EQ(m.game.iStat, iStat);
    EXPECT_TRUE(m.runtime.landings.empty());
  }
  // The lead-in Setloc is checked again outside the loop, for its own log line and its position of
  // -1.
  ChannelLog log("");
  control(m, 0x02, {0x00, 0x01, 0x74});
  EXPECT_EQ(m.game.stockCd().position, -1);
  EXPECT_EQ(log.take(), (Lines{"[cd:error] setloc 00:01:74 is inside the lead-in; no position set"}));
}

TEST(StockLibcd, FiniteReadRunsTheReadyCallbackUntilTheGuestPauses) {
  LibcdMachine m;
  psx::cd::StockLibcdRecord record = m.record();
  // The record's read entry is zeroed. The ReadN control (0x06) from LBA 0 below is then expected
  // to finish inside the control call.
  record.read = 0;
  const psx::cd::StockLibcd libcd(record);
  libcd.bind(m.game);
  // The program's callback is told to pause at count 5, and the read is expected to stop after
  // exactly that many callbacks.
  m.setResult(RESULT_PAUSE_AT, 5);
  ChannelLog log("cd");
  // The stack pointer is saved so the test can show that the nested callback dispatches leave it
  // where it was.
  const std::uint32_t sp = m.core.gpr[29];
  EXPECT_EQ(control(m, 0x06, {0x00, 0x02, 0x00}), 1u);
  EXPECT_EQ(m.result(RESULT_READY_CALLS), 5u);
  EXPECT_EQ(m.result(RESULT_READY_A0), 1u);
  EXPECT_EQ(m.result(RESULT_READY_A1), 0u);
  EXPECT_EQ(m.game.stockCd().finiteReadActive, 0u);
  EXPECT_EQ(m.game.stockCd().readyDispatchBusy, 0u);
  EXPECT_EQ(m.game.stockCd().streaming, 0u) << "the callback's Pause ended the stream";
  EXPECT_EQ(m.core.gpr[29], sp);
  const Lines lines = log.take();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[cd] stock read complete: 5 ready-callback invocation(s)"),
            lines.end());
}

TEST(StockLibcd, FiniteReadThatNeverPausesIsAbandoned) {
  LibcdMachine m;
  psx::cd::StockLibcdRecord record = m.record();
  record.read = 0;
  const psx::cd::StockLibcd libcd(record);
  libcd.bind(m.game);
  ChannelLog log("");
  EXPECT_EQ(control(m, 0x06, {0x00, 0x02, 0x00}), 1u);
  // With no pause set, the read runs the callback for 65536 sectors, then gives up with the error
  // line below.
  EXPECT_EQ(m.result(RESULT_READY_CALLS), 65'536u);
  EXPECT_EQ(log.take(), (Lines{"[cd:error] stock read did not terminate after 65536 sectors; the guest never issued "
                               "Pause/Stop. Read abandoned; treat its data as incomplete."}));
}

// Each case is fields × perSecond / field rate, minus the sectors already passed, capped at three.
// For example, 4 fields at 75/s are 5 sectors due, capped to 3; with 3 passed the answer is 2, and
// with 5 passed it is 0. 2 fields at 150/s make 5, also capped to 3.
TEST(StreamSectorsDue, RunsAtMostThreeSectorsAheadOfTheDrive) {
  struct Case {
    std::uint64_t fields;
    std::uint32_t passed;
    std::uint32_t perSecond;
    std::uint32_t due;
  };
  // NTSC: 75 sectors a second are 1.25 a field.
  const Case cases[] = {{0, 0, 75, 0}, {1, 0, 75, 1}, {4, 0, 75, 3}, {4, 3, 75, 2},
                        {4, 5, 75, 0}, {2, 0, 150, 3}, {60, 75, 75, 0}, {60, 74, 75, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} fields, {} passed at {}/s", c.fields, c.passed, c.perSecond));
    EXPECT_EQ(psx::cd::streamSectorsDue({c.fields, c.passed}, c.perSecond, psx::frame::kNtscFieldRate), c.due);
  }
}

// About 4.2 NTSC display fields.
constexpr std::uint64_t kFourFieldsTicks = 4 * 566'000;

// `pumpStream` does nothing until a ReadN starts streaming, and nothing when zero fields have
// passed. After the first sector, about four fields of clock allow only three more callbacks,
// because of the three-ahead cap. After Pause, later pumps add none.
TEST(StockLibcd, StreamPumpRunsTheReadyCallbackAtTheDrivesPace) {
  LibcdMachine m;
  const psx::cd::StockLibcd libcd(m.record());
  libcd.bind(m.game);
  libcd.pumpStream(m.core, 1);
  EXPECT_EQ(m.result(RESULT_READY_CALLS), 0u) << "nothing streams yet";
  ASSERT_EQ(control(m, 0x06, {0x00, 0x02, 0x00}), 1u);
  EXPECT_EQ(m.game.stockCd().streaming, 1u);
  libcd.pumpStream(m.core, 0);
  EXPECT_EQ(m.result(RESULT_READY_CALLS), 0u) << "no field passed";
  libcd.pumpStream(m.core, 1);
  EXPECT_EQ(m.result(RESULT_READY_CALLS), 1u) << "the first pump runs the drive to its first sector";
  EXPECT_EQ(m.game.cd().currentIrqType(), 1);
  core_test::jumpClock(m.game, kFourFieldsTicks);
  libcd.pumpStream(m.core, 4);
  EXPECT_EQ(m.result(RESULT_READY_CALLS), 4u) << "at most three sectors ahead of the drive";
  ASSERT_EQ(control(m, 0x09, {}), 1u);
  EXPECT_EQ(m.game.stockCd().streaming, 0u);
  core_test::jumpClock(m.game, kFourFieldsTicks);
  libcd.pumpStream(m.core, 4);
  EXPECT_EQ(m.result(RESULT_READY_CALLS), 4u) << "Pause ended the stream";
}

}  // namespace
