/*
 * Tests FunctionReach, which records the guest pcs it observes against the images active in an
 * ImageCatalog and writes them as a JSON report to a file. Each test builds a Reach fixture, feeds
 * pcs through observe, and reads the report back from disk. The tests cover the report text, how a
 * pc is classified again after the catalog changes, and when the file is rewritten: every 64 new
 * pcs, at a catalog change, on flush and at destruction. The last test turns the report on through
 * a runtime override and runs a real guest routine.
 */
#include "runtime/psx/cpu/function_reach.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "runtime/psx/config/runtime_override.h"
#include "runtime/psx/cpu/image_catalog.h"
#include "tests/runtime/psx/cpu/cpu_machine.h"
#include "tests/support/temp_dir.h"

namespace {

using psx::cpu::FunctionReach;

// Members initialize in declaration order, so epoch must stay above catalog, which is built from
// it, and dir above path.
struct Reach {
  test_support::TempDir dir;
  psx::cpu::DispatchEpoch epoch = 1;
  psx::cpu::ImageCatalog catalog{epoch};
  std::string path = dir.file("reach/reach.json");
};

TEST(FunctionReach, WritesTheReportText) {
  Reach r;
  {
    FunctionReach reach(r.catalog, r.path);
    // The constructor writes the report at once, before any pc is observed.
    EXPECT_EQ(test_support::readText(r.path), "{\"complete\": false, \"unowned_dispatches\": 0, \"images\": [\n]}\n")
        << "no images and nothing unowned";
    // The quotes in the name check JSON escaping, and the content value is printed as sixteen hex
    // digits.
    r.catalog.activate("main \"exe\"", {0x10000, 0x20000}, 0xABCDEF);
    r.catalog.activate("overlay", {0x80000, 0x90000}, 0x1);
    // Unowned count: 0xBFC00000 twice adds 2 and 0x80100000 twice adds 1, giving 3. 0xA0010000
    // adds no entry of its own.
    for (const std::uint32_t pc : {0x80010100u, 0x80010000u, 0xA0010000u, 0x80080040u, 0xBFC00000u, 0xBFC00000u,
                                   0x80100000u, 0x80100000u}) {
      reach.observe(pc);
    }
  }
  // The destructor writes the final report with complete true. The pcs are sorted ascending, even
  // though 0x80010100 was observed first.
  EXPECT_EQ(test_support::readText(r.path),
            "{\"complete\": true, \"unowned_dispatches\": 3, \"images\": [\n"
            "  {\"name\": \"main \\\"exe\\\"\", \"content\": \"0x0000000000ABCDEF\", \"pcs\": [\"0x80010000\", "
            "\"0x80010100\"]},\n"
            "  {\"name\": \"overlay\", \"content\": \"0x0000000000000001\", \"pcs\": [\"0x80080040\"]}\n"
            "]}\n")
      << "an uncached alias shares its routine's bit; a BIOS pc counts every time, a RAM pc outside every image once";
}

// 0x80030000 is first counted as unowned. After the overlay covers it, observing it again files it
// under the overlay and leaves the count at 1.
TEST(FunctionReach, ClassifiesAgainWhenTheCatalogChanges) {
  Reach r;
  FunctionReach reach(r.catalog, r.path);
  reach.observe(0x80030000);
  EXPECT_EQ(reach.unowned(), 1u);
  r.catalog.activate("overlay", {0x30000, 0x40000}, 7);
  reach.observe(0x80030000);
  reach.observe(0x80030000);
  EXPECT_EQ(reach.unowned(), 1u) << "the pc once outside every image now belongs to the overlay";
  EXPECT_NE(reach.reportJson(false).find("{\"name\": \"overlay\", \"content\": \"0x0000000000000007\", \"pcs\": "
                                         "[\"0x80030000\"]}"),
            std::string::npos);
}

// The first 64 pcs run from 0x80010000 in steps of 4, so the 64th is 0x80010000 + 63·4 =
// 0x800100FC.
TEST(FunctionReach, WritesOncePerSixtyFourNewPcsAndAtACatalogChange) {
  Reach r;
  r.catalog.activate("main", {0x10000, 0x20000}, 1);
  FunctionReach reach(r.catalog, r.path);
  // This is the report the constructor wrote, used as the baseline for "nothing written".
  const std::string armed = test_support::readText(r.path);
  std::uint32_t pc = 0x80010000;
  for (int i = 0; i < 63; ++i, pc += 4) reach.observe(pc);
  EXPECT_EQ(test_support::readText(r.path), armed) << "the 63rd new pc writes nothing";
  reach.observe(pc);
  pc += 4;
  EXPECT_NE(test_support::readText(r.path).find("\"0x800100FC\"]"), std::string::npos) << "the 64th writes";
  const std::string afterBatch = test_support::readText(r.path);
  // A pc seen before adds nothing. The new pc 0x80010100 is held pending, one of the next batch of
  // 64.
  reach.observe(0x80010000);
  reach.observe(pc);
  EXPECT_EQ(test_support::readText(r.path), afterBatch);
  r.catalog.activate("overlay", {0x80000, 0x90000}, 2);
  // The catalog change is noticed on this observe, and the report is written before this pc is
  // recorded. So the pending pc appears but 0x80080000 does not until flush.
  reach.observe(0x80080000);
  EXPECT_NE(test_support::readText(r.path).find("\"0x80010100\"]"), std::string::npos)
      << "the pending pc is written at the catalog change";
  EXPECT_EQ(test_support::readText(r.path).find("0x80080000"), std::string::npos);
  reach.flush();
  EXPECT_NE(test_support::readText(r.path).find("0x80080000"), std::string::npos);
}

TEST(FunctionReach, RecordsWhatTheExecutorDispatches) {
  const test_support::TempDir dir;
  const std::string path = dir.file("reach.json");
  // The override has to be set before the Machine is built so that its executor opens the report.
  // It is cleared once the Machine exists so that machines built later do not write it.
  ASSERT_TRUE(psx::config::set_runtime("CORVANE_REACH_REPORT", path));
  std::uint32_t sumTo = 0;
  {
    cpu_test::Machine m;
    psx::config::clear_runtime("CORVANE_REACH_REPORT");
    sumTo = m.routine(ROUTINE_SUM_TO);
    // Leaving the scope destroys the Machine, which writes the complete report.
    ASSERT_EQ(m.call(ROUTINE_SUM_TO, {3}).reason, psx::cpu::ExecutionExitReason::kGuestReturn);
  }
  const std::string report = test_support::readText(path);
  // rfind with position 0 can only match at the start, so this is a prefix check.
  EXPECT_EQ(report.rfind("{\"complete\": true", 0), 0u) << report;
  EXPECT_NE(report.find(fmt::format("\"0x{:08X}\"", sumTo)), std::string::npos) << report;
}

}  // namespace
