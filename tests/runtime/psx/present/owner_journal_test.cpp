/*
 * Tests OwnerJournal. It merges findings about draw-list writers into rows keyed by screen,
 * writer, reason and cause, and logs new screens and rows on the "owners" channel. Its rows go as
 * one JSON object per line to a file under CORVANE_OWNERS_DIR when the shown screen changes or on
 * flush. The fixture points that directory at a temporary one, and installs a debug-menu screen
 * hook whose key the test sets and whose name is names[key % names.size()]. It also interns
 * writers through the core's guest writer latch and owner ledger.
 */
#include "runtime/psx/present/owner_journal.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/psx/config/runtime_override.h"
#include "runtime/psx/core/code_module.h"
#include "runtime/psx/cpu/guest_writer_latch.h"
#include "runtime/psx/host/title_identity.h"
#include "runtime/psx/present/owner_journal_file.h"
#include "tests/bug_report/json_check.h"
#include "tests/runtime/psx/core/machine_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

using psx::present::HeldCause;
using psx::present::OwnerFinding;
using psx::present::OwnerJournal;
using psx::present::OwnerReason;
using psx::present::OwnerRow;
using psx::present::WriterKind;
using Lines = std::vector<std::string>;

constexpr std::array<std::uint32_t, 32> kNoRegisters{};
// This stamp ends every journal file name, as the expected paths below show.
constexpr const char* kStamp = "20260102-030405";

// The slug is what names the journal file once the machine has this title.
const psx::host::TitleIdentity kTitle{.displayTitle = "Synthetic \"One\"",
                                      .serial = "SYNT_001.01",
                                      .slug = "synthetic1",
                                      .textAddress = 0x80010000};

// Splits text at newlines; a trailing newline adds no empty line.
Lines lines(const std::string& text) {
  Lines out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// A machine whose title names its screens by a key the test sets, with the
// owners directory pointed at a directory of the test's own.
class OwnerJournalTest : public testing::Test {
 protected:
  OwnerJournalTest() {
    EXPECT_TRUE(psx::config::set_runtime("CORVANE_OWNERS_DIR", dir.file("owners")));
    // Screen names wrap around the list. For example, key 3 picks names[3 % 3], the empty name,
    // which is why the logged row ends in "screen=".
    machine.runtime.debugMenu().screen([this](Core&) { return screenKey; },
                                       [this](Core&, std::uint64_t key) { return names[key % names.size()]; });
  }
  ~OwnerJournalTest() override { psx::config::clear_runtime("CORVANE_OWNERS_DIR"); }

  // Interns a guest writer in a block of the given function (0: none known).
  std::uint32_t writer(std::uint32_t function, std::uint32_t blockPc, WriterKind kind = WriterKind::kGuest) {
    psx::cpu::GuestWriterLatch& latch = machine.core.guestWriterLatch();
    latch.clear();
    if (function != 0) latch.push(function, 0x80010008);
    latch.enterBlock(blockPc, 0, kNoRegisters.data(), 0);
    return machine.core.ownerLedger().port(kind);
  }

  // A moving finding on table 1 with a fixed sample packet and command. Logged rows show these as
  // ot=1:min-max, packet and cmd.
  static OwnerFinding moving(std::uint32_t writer, std::uint32_t primitives, std::uint32_t bucketMin = 0,
                             std::uint32_t bucketMax = 0) {
    return {.reason = OwnerReason::kMoving, .writer = writer, .table = 1, .bucketMin = bucketMin,
            .bucketMax = bucketMax, .primitives = primitives, .samplePacket = 0x80100040, .gp0Command = 0x2C};
  }

  test_support::TempDir dir;
  core_test::Machine machine;
  OwnerJournal journal{kStamp};
  std::uint64_t screenKey = 0;
  std::vector<std::string> names = {"", "world 1-1", "world 1-2"};
};

// A new screen and a new row are a developer's trail: only the "owners"
// channel tells of them, not a player's log.
TEST_F(OwnerJournalTest, FirstFindingObservesTheTitlesCurrentScreen) {
  screenKey = 3;
  {
    // A journal recording with only the default channel captured must print nothing there.
    core_test::ChannelLog quiet("");
    OwnerJournal unheard{kStamp};
    unheard.record(machine.core, moving(writer(0x80011000, 0x80011000), 4), true);
    EXPECT_EQ(quiet.take(), Lines{});
  }
  core_test::ChannelLog log("owners");
  journal.record(machine.core, moving(writer(0x80011000, 0x80011000), 4), true);
  ASSERT_EQ(journal.screens().size(), 1u);
  EXPECT_EQ(journal.screens()[0].key, 3u);
  Lines logged = log.take();
  // Per-finding "record" lines are dropped, leaving only the new-screen and new-row lines.
  std::erase_if(logged, [](const std::string& line) { return line.starts_with("[owners] record "); });
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0], "[owners] screen 0 (key 0x3): (no route)");
  EXPECT_EQ(logged[1],
            "[owners] new row: Moving guest fn=0x80011000 block=0x80011000 dispatched=0x00000000 entry=0x00000000 "
            "ot=1:0-0 packet=0x80100040 cmd=0x2C screen=");
}

TEST_F(OwnerJournalTest, MergesFindingsIntoRowsPerScreenWriterReasonAndCause) {
  Core& core = machine.core;
  const std::uint32_t hud = writer(0x80011000, 0x80011010);
  // This writer has the same function as hud but a different block, yet it merges into hud's row.
  const std::uint32_t hudOtherBlock = writer(0x80011000, 0x80011080);
  const std::uint32_t scene = writer(0x80012000, 0x80012000);
  journal.observeScreen(core, 1);
  journal.record(core, moving(hud, 3, 10, 12), true);
  journal.record(core, moving(hudOtherBlock, 5, 8, 9), false);  // one function, one row
  journal.record(core, moving(scene, 1), true);
  const OwnerFinding cut{.reason = OwnerReason::kIntervalHeld, .cause = HeldCause::kCut};
  const OwnerFinding stale{.reason = OwnerReason::kIntervalHeld, .cause = HeldCause::kStaleShown};
  journal.record(core, cut, false);
  journal.record(core, stale, true);
  journal.observeScreen(core, 2);
  journal.record(core, moving(hud, 2), true);
  journal.observeScreen(core, 1);
  journal.record(core, moving(hud, 1), true);

  ASSERT_EQ(journal.screens().size(), 2u);
  const std::vector<OwnerRow>& rows = journal.rows();
  // The rows are hud, scene, cut and stale on screen 0, then hud on screen 1. Returning to key 1
  // merges the last hud finding into row 0: 3 intervals, 2 lost, 3 + 5 + 1 = 9 primitives, a
  // maximum of 5, and buckets widened to 0 through 12.
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].screen, 0u);
  EXPECT_EQ(rows[0].intervals, 3u);
  EXPECT_EQ(rows[0].intervalsLost, 2u) << "a finding that cost nothing is seen, not lost";
  EXPECT_EQ(rows[0].primitivesTotal, 9u);
  EXPECT_EQ(rows[0].primitivesMaxPerInterval, 5u);
  EXPECT_EQ(rows[0].finding.bucketMin, 0u) << "widened by the later findings";
  EXPECT_EQ(rows[0].finding.bucketMax, 12u);
  EXPECT_EQ(rows[0].blockPc, 0x80011010u) << "as first seen";
  EXPECT_EQ(rows[1].function, 0x80012000u);
  EXPECT_EQ(rows[2].finding.cause, HeldCause::kCut);
  EXPECT_EQ(rows[3].finding.cause, HeldCause::kStaleShown);
  EXPECT_EQ(rows[4].screen, 1u) << "the same finding on another screen";
  EXPECT_EQ(rows[4].intervals, 1u);
}

TEST_F(OwnerJournalTest, ReturningToAScreenReusesItAndWritesTheFile) {
  Core& core = machine.core;
  journal.observeScreen(core, 1);
  journal.observeScreen(core, 2);
  // Observing screens writes nothing while the journal holds no rows.
  EXPECT_FALSE(std::filesystem::exists(journal.path(core))) << "no rows, no file";
  journal.record(core, moving(writer(0x80011000, 0x80011000), 1), true);
  core_test::ChannelLog log("");
  journal.observeScreen(core, 1);
  EXPECT_EQ(journal.screens().size(), 2u);
  EXPECT_EQ(log.take(),
            (Lines{"[owners] 1 row(s) across 2 screen(s) written to " + dir.file("owners") + "/selector-" + kStamp +
                   ".jsonl"}))
      << "no new screen line";
  EXPECT_EQ(lines(test_support::readText(journal.path(core))).size(), 1u);
  machine.game.title = &kTitle;
  // Without a title the file takes a fallback prefix. With one, it takes the title's slug.
  EXPECT_EQ(journal.path(core), dir.file("owners") + "/synthetic1-" + kStamp + ".jsonl");
}

// Past the screens the journal names, a new screen is counted as screen 0;
// one that stays on is still the same screen and writes no file, and each
// change of the screen shown writes it once.
TEST_F(OwnerJournalTest, WritesTheFileOnlyWhenTheScreenChangesAlsoPastItsScreens) {
  Core& core = machine.core;
  // Fills every screen slot, so later unseen keys count as screen 0.
  for (std::uint64_t key = 1; key <= OwnerJournal::kMaxScreens; ++key) journal.observeScreen(core, key);
  journal.record(core, moving(writer(0x80011000, 0x80011000), 1), true);
  struct Case {
    std::uint64_t key;
    std::size_t writes;
  };
  // Writes follow changes of key, not of screen slot. 1000 and 2000 both count as screen 0, yet
  // moving between them writes once, and staying on a key writes nothing.
  const Case cases[] = {{1000, 1}, {1000, 0}, {1000, 0}, {2000, 1}, {2000, 0}, {1, 1}, {1, 0}, {1000, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    core_test::ChannelLog log("");
    journal.observeScreen(core, c.key);
    EXPECT_EQ(log.take().size(), c.writes);
  }
  EXPECT_EQ(journal.screens().size(), OwnerJournal::kMaxScreens);
}

TEST_F(OwnerJournalTest, DescribesTheRowsThatLostMostFirst) {
  Core& core = machine.core;
  // Row i is seen lost[i] + 1 times and lost lost[i] times, and its first finding of i + 1
  // primitives sets its maximum.
  const unsigned lost[] = {1, 3, 0, 3, 2};
  for (std::uint32_t i = 0; i < 5; ++i) {
    const std::uint32_t id = writer(0x80011000 + 0x100 * i, 0x80011000 + 0x100 * i);
    journal.record(core, moving(id, i + 1), false);
    for (unsigned k = 0; k < lost[i]; ++k) journal.record(core, moving(id, 1), true);
  }
  EXPECT_EQ(
      lines(journal.describe(3)),
      (Lines{
          "5 row(s), most intervals lost first",
          "     3 lost      4 seen Moving guest fn=0x80011100 block=0x80011100 dispatched=0x00000000 "
          "entry=0x00000000 ot=1:0-0 prims/interval<=2 screen=''",
          "     3 lost      4 seen Moving guest fn=0x80011300 block=0x80011300 dispatched=0x00000000 "
          "entry=0x00000000 ot=1:0-0 prims/interval<=4 screen=''",
          "     2 lost      3 seen Moving guest fn=0x80011400 block=0x80011400 dispatched=0x00000000 "
          "entry=0x00000000 ot=1:0-0 prims/interval<=5 screen=''",
      }));
  // One header line plus all five rows when the limit exceeds the row count.
  EXPECT_EQ(lines(journal.describe(100)).size(), 6u);
}

TEST_F(OwnerJournalTest, DropsFindingsPastItsRowsWithOneWarning) {
  Core& core = machine.core;
  for (std::uint32_t i = 0; i < OwnerJournal::kMaxRows; ++i) {
    // Each finding has its own entry, so this fills exactly kMaxRows rows.
    journal.record(core, {.reason = OwnerReason::kReplayRefused, .entry = 0x80100000 + 4 * i}, false);
  }
  core_test::ChannelLog log("");
  journal.record(core, {.reason = OwnerReason::kReplayRefused, .entry = 0x80200000}, false);
  journal.record(core, {.reason = OwnerReason::kReplayRefused, .entry = 0x80200004}, false);
  // This entry matches row 0, so it is counted though the journal is full. The two new entries are
  // dropped behind one warning.
  journal.record(core, {.reason = OwnerReason::kReplayRefused, .entry = 0x80100000}, true);
  EXPECT_EQ(log.take(), (Lines{"[owners:warn] 4096 rows held; later findings are dropped"}));
  EXPECT_EQ(journal.rows().size(), OwnerJournal::kMaxRows);
  EXPECT_EQ(journal.rows()[0].intervalsLost, 1u) << "rows already held keep counting";
}

TEST_F(OwnerJournalTest, WritesNoFileWithoutADirectory) {
  Core& core = machine.core;
  ASSERT_TRUE(psx::config::set_runtime("CORVANE_OWNERS_DIR", ""));
  journal.record(core, moving(writer(0x80011000, 0x80011000), 1), true);
  // An empty directory setting gives no path, and flush then neither writes nor warns.
  EXPECT_EQ(journal.path(core), "");
  core_test::ChannelLog log("");
  journal.flush(core);
  EXPECT_TRUE(log.take().empty());
}

TEST_F(OwnerJournalTest, ReportsAFileItCouldNotWrite) {
  Core& core = machine.core;
  test_support::writeText(dir.file("plain"), "a file where the directory should be");
  // The directory setting names a plain file, so creating the journal file under it must fail.
  ASSERT_TRUE(psx::config::set_runtime("CORVANE_OWNERS_DIR", dir.file("plain")));
  journal.record(core, moving(writer(0x80011000, 0x80011000), 1), true);
  core_test::ChannelLog log("");
  journal.flush(core);
  const Lines logged = log.take();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_TRUE(logged[0].starts_with("[owners:warn] could not write " + journal.path(core) + ": ")) << logged[0];
  std::string error;
  // writeJsonl reports the same failure through its error text, which names the path.
  EXPECT_FALSE(journal.writeJsonl(core, journal.path(core), error));
  EXPECT_NE(error.find(journal.path(core)), std::string::npos) << error;
}

// Rows of every kind, two screens (one named from guest bytes that are not
// text), a boot image and an overlay, against a file checked by hand.
TEST_F(OwnerJournalTest, WritesOneJsonObjectPerRow) {
  Core& core = machine.core;
  machine.game.title = &kTitle;
  machine.game.executablePath = "scratch/assets/synthetic 1/SYNT_001.01";
  const psx::code_module::Digest digest{"ab12", 0xAB12};
  // One boot image and one overlay module are activated, so rows can be placed in either.
  psx::code_module::activate(core, "SYNT_001.01", {0x00010000, 0x00060000}, digest);
  psx::code_module::activate(core, "OVERLAY.BIN", {0x00100000, 0x00110000}, digest);
  // An explicit length keeps the embedded bytes of the second name, which key 0x2A1 picks.
  names = {"title \"menu\" \\ here", std::string("bad\x01\x1F\n\xFF\xC3(", 9) + "\xE2\x82\xAC end"};

  screenKey = 0x2A0;
  journal.observeScreen(core, screenKey);
  journal.record(core, moving(writer(0x80011000, 0x80011040), 6, 2, 9), true);
  journal.record(core, moving(writer(0, 0x80011080), 2), false);
  journal.record(core, moving(writer(0x80011100, 0x80011100), 1), true);
  journal.record(core, moving(writer(0x80100000, 0x80100010), 3), true);
  journal.observeScreen(core, 0x2A1);
  journal.record(core, {.reason = OwnerReason::kReplayRefused, .entry = 0x80012000}, false);
  journal.record(core, {.reason = OwnerReason::kIntervalHeld, .cause = HeldCause::kChainBreak}, true);
  journal.record(core, moving(writer(0x80011000, 0x80011040, WriterKind::kBlockDma), 4), true);

  const std::string path = dir.file("journal.jsonl");
  std::string error;
  ASSERT_TRUE(journal.writeJsonl(core, path, error)) << error;
  const std::string text = test_support::readText(path);
  // The whole file must match the hand-checked golden copy byte for byte.
  EXPECT_EQ(text, test_support::readText(std::string(GOLDEN_DIR) + "/owner_journal.jsonl"));
  const Lines rows = lines(text);
  ASSERT_EQ(rows.size(), journal.rows().size());
  for (const std::string& row : rows) {
    SCOPED_TRACE(row);
    std::string parseError;
    const auto json = bug_report_test::parseJson(row, parseError);
    ASSERT_TRUE(json) << parseError;
    // Every row, whatever its reason, parses with the same 25 members.
    EXPECT_EQ(json->members.size(), 25u);
  }
  // rows[4] is the refused-replay row recorded on screen 0x2A1. Its warp field shows how the
  // non-text bytes of that screen's name were written.
  const auto named = bug_report_test::parseJson(rows[4], error);
  ASSERT_TRUE(named);
  EXPECT_EQ((*named)["warp"].text, std::string("bad\x01\x1F\n\xEF\xBF\xBD\xEF\xBF\xBD(\xE2\x82\xAC end"));
}

}  // namespace
