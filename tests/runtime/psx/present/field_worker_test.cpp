#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <vector>

#include "runtime/psx/present/field_generator.h"
#include "runtime/psx/present/field_worker.h"
#include "tests/runtime/psx/present/outline_samples.h"
#include "tests/support/log_capture.h"

namespace {

using psx::present::FieldGenerator;
using psx::present::FieldJob;
using psx::present::FieldResult;
using psx::present::FieldWorker;
using outline_samples::anyLineContains;
using outline_samples::FontAssets;
using outline_samples::kSettle;

int median(const std::uint8_t* rgb) {
  return std::max(std::min(rgb[0], rgb[1]), std::min(std::max(rgb[0], rgb[1]), rgb[2]));
}

// A 12 x 9 cell whose ink fills texels 2..10 x 1..8.
FieldJob job(std::uint64_t glyph, std::uint32_t codePoint, int width = 12, int height = 9) {
  FieldJob j;
  j.key = {.generation = 1, .font = 0, .glyph = glyph, .codePoint = codePoint, .face = 0,
           .x0 = 2, .y0 = 1, .x1 = width - 2, .y1 = height - 1};
  j.file = "DejaVuSans.ttf";
  j.cellWidth = width;
  j.cellHeight = height;
  return j;
}

TEST(FieldWorker, AnswersEveryJobInTheOrderAsked) {
  const FontAssets assets;
  FieldWorker worker;
  const char32_t letters[] = {U'A', U'b', U'C', U'd', U'E', U'f'};
  for (std::uint64_t i = 0; i < std::size(letters); ++i) worker.ask(job(i, letters[i]));
  ASSERT_TRUE(worker.waitIdle(kSettle));
  const std::vector<FieldResult> results = worker.take();
  ASSERT_EQ(results.size(), std::size(letters));
  for (std::uint64_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(results[i].key.glyph, i);
    EXPECT_EQ(results[i].bytes.size(), 48u * 36 * 4);
  }
}

TEST(FieldWorker, ForgetsQueuedJobsOfOlderGenerations) {
  const FontAssets assets;
  FieldWorker worker;
  worker.hold(true);
  for (std::uint64_t i = 0; i < 50; ++i) worker.ask(job(i, U'W', 120, 90));
  worker.forgetBefore(2);
  FieldJob newer = job(99, U'A');
  newer.key.generation = 2;
  worker.ask(newer);
  worker.hold(false);
  ASSERT_TRUE(worker.waitIdle(kSettle));
  const std::vector<FieldResult> results = worker.take();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].key.generation, 2u);
}

// A field that cannot be made ends the worker, not the process from the
// worker's thread: the failure waits for the frame loop's next take, and no
// later job is done.
TEST(FieldWorker, RaisesAFailedFieldOnTheTakingThread) {
  const FontAssets assets;
  test_support::LogCapture log;
  FieldWorker worker;
  worker.hold(true);
  worker.ask(job(0, U'A'));
  // No cell is this size: its field's bytes are more than a vector can hold.
  worker.ask(job(1, U'B', -1));
  // Done, it would say it has no outline.
  FieldJob space = job(2, U' ');
  space.cellX = 77;
  worker.ask(space);
  worker.hold(false);
  ASSERT_TRUE(worker.waitIdle(kSettle));
  EXPECT_THROW(worker.take(), std::length_error);
  EXPECT_THROW(worker.take(), std::length_error) << "the failure stays";
  EXPECT_FALSE(anyLineContains(log.lines, "no outline for the glyph at (77, 0)"));
}

// Ending the worker abandons what is queued rather than working through it:
// a space asked last would say it has no outline, were it ever made.
TEST(FieldWorker, StopsWithJobsQueuedLeavingThemUndone) {
  const FontAssets assets;
  test_support::LogCapture log;
  {
    FieldWorker worker;
    // Some seconds of work, were it all done.
    for (std::uint64_t i = 0; i < 300; ++i) worker.ask(job(i, U'@', 36, 27));
    FieldJob space = job(300, U' ');
    space.cellX = 77;
    worker.ask(space);
  }
  EXPECT_FALSE(anyLineContains(log.lines, "no outline for the glyph at (77, 0)"));
}

TEST(FieldGenerator, PutsTheShadowFourPixelsPerTexelAway) {
  const FontAssets assets;
  FieldGenerator generator;
  FieldJob shadowed = job(0, U'H');
  shadowed.key.shadowed = true;
  shadowed.key.x1 = 9;
  shadowed.key.y1 = 7;
  shadowed.shadowDx = 1;
  shadowed.shadowDy = 1;
  const FieldResult result = generator.draw(shadowed);
  ASSERT_EQ(result.bytes.size(), 48u * 36 * 4);
  const auto at = [&](int x, int y) { return &result.bytes[(static_cast<std::size_t>(y) * 48 + x) * 4]; };
  int compared = 0;
  int inside = 0;
  for (int y = 4; y < 36; ++y) {
    for (int x = 4; x < 48; ++x) {
      const std::uint8_t* source = at(x - 4, y - 4);
      if (source[0] == 0 && source[1] == 0 && source[2] == 0) continue;  // outside the generated region
      EXPECT_NEAR(at(x, y)[3], median(source), 1) << x << "," << y;
      ++compared;
      inside += at(x, y)[3] > 128;
    }
  }
  EXPECT_GT(compared, 500);
  EXPECT_GT(inside, 50);

  const FieldResult plain = generator.draw(job(0, U'H'));
  ASSERT_FALSE(plain.bytes.empty());
  for (std::size_t i = 3; i < plain.bytes.size(); i += 4) ASSERT_EQ(plain.bytes[i], 0);
}

// A glyph without an outline keeps its bitmap. Without its file a face has
// none: the asset set names the missing file once, at the face's first job.
TEST(FieldGenerator, LandsGlyphsWithoutAnOutlineEmpty) {
  struct Case {
    const char* name;
    std::uint32_t codePoint;
    const char* file;
    bool reportsMissing;
  };
  const Case cases[] = {{"space", 0x20, "DejaVuSans.ttf", false},
                        {"code point the face lacks", 0x10FFFD, "DejaVuSans.ttf", false},
                        {"font file missing", 'A', "Missing.ttf", true},
                        {"another glyph of that font", 'B', "Missing.ttf", false}};
  const FontAssets assets;
  FieldGenerator generator;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::LogCapture log;
    FieldJob j = job(0, c.codePoint);
    j.file = c.file;
    j.cellX = 24;
    j.cellY = 9;
    EXPECT_TRUE(generator.draw(j).bytes.empty());
    const std::string line =
        fmt::format("no outline for the glyph at (24, 9) (U+{:04X}); it draws its bitmap", c.codePoint);
    EXPECT_TRUE(anyLineContains(log.lines, line));
    const std::string missing = fmt::format("asset MISSING: {}", assets.path(c.file).string());
    EXPECT_EQ(anyLineContains(log.lines, missing), c.reportsMissing);
  }
}

TEST(FieldGenerator, ReportsAMissingWeightAxisOnceAndStillMakesTheGlyph) {
  const FontAssets assets;
  FieldGenerator generator;
  test_support::LogCapture log;
  FieldJob heavy = job(0, U'A');
  heavy.weight = 700;
  EXPECT_FALSE(generator.draw(heavy).bytes.empty());
  EXPECT_FALSE(generator.draw(heavy).bytes.empty());
  int reports = 0;
  for (const std::string& line : log.lines) {
    reports += line.find("has no weight axis to set to 700") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(reports, 1);
}

TEST(FieldGenerator, FitsTheOutlineToTheInkBox) {
  const FontAssets assets;
  FieldGenerator generator;
  const FieldResult result = generator.draw(job(0, U'I'));  // ink over texels 2..10 x 1..8
  ASSERT_FALSE(result.bytes.empty());
  const auto medianAt = [&](int x, int y) { return median(&result.bytes[(static_cast<std::size_t>(y) * 48 + x) * 4]); };
  // The stretched bar fills the box and nothing past it.
  EXPECT_GT(medianAt(24, 18), 128);
  EXPECT_GT(medianAt(10, 6), 128);
  EXPECT_GT(medianAt(37, 29), 128);
  EXPECT_LT(medianAt(5, 18), 128);
  EXPECT_LT(medianAt(43, 18), 128);
  EXPECT_LT(medianAt(24, 1), 128);
  EXPECT_LT(medianAt(24, 34), 128);
}

// The titles' outline face, Fredoka with its weight axis, found as the
// titles name it in an asset directory of the test's own.
class FredokaFields : public testing::Test {
 protected:
  void SetUp() override {
    const std::filesystem::path installed = std::filesystem::path(ZOLTE_FONT_DIR) / "Fredoka.ttf";
    if (!std::filesystem::exists(installed)) GTEST_SKIP() << installed << " is not installed (the bootstrap fetches it)";
    assets_.add(installed);
  }

  static FieldJob fredoka(std::uint32_t codePoint, double weight, bool proportional) {
    FieldJob j = job(0, codePoint);
    j.file = "Fredoka.ttf";
    j.weight = weight;
    j.proportional = proportional;
    return j;
  }
  // The field pixels inside the outline, and the columns that hold any.
  struct Ink {
    int pixels = 0;
    int firstColumn = 48;
    int lastColumn = -1;
  };
  static Ink inkOf(const FieldResult& result) {
    Ink ink;
    for (int y = 0; y < 36; ++y) {
      for (int x = 0; x < 48; ++x) {
        if (median(&result.bytes[(static_cast<std::size_t>(y) * 48 + x) * 4]) <= 128) continue;
        ++ink.pixels;
        ink.firstColumn = std::min(ink.firstColumn, x);
        ink.lastColumn = std::max(ink.lastColumn, x);
      }
    }
    return ink;
  }

  FontAssets assets_;
};

TEST_F(FredokaFields, TheHeavierWeightInksMore) {
  FieldGenerator generator;
  test_support::LogCapture log;
  const FieldResult medium = generator.draw(fredoka(U'O', 500, false));
  const FieldResult bold = generator.draw(fredoka(U'O', 700, false));
  ASSERT_FALSE(medium.bytes.empty());
  ASSERT_FALSE(bold.bytes.empty());
  EXPECT_GT(inkOf(bold).pixels, inkOf(medium).pixels * 11 / 10);
  EXPECT_FALSE(anyLineContains(log.lines, "weight axis")) << "the face has one";
  EXPECT_FALSE(anyLineContains(log.lines, "MISSING")) << "the face is found by its name";
}

// A narrow glyph fitted proportionally keeps its shape, centred in the ink
// box; fitted to the box it is stretched across all of it.
TEST_F(FredokaFields, ProportionalFittingKeepsANarrowGlyphNarrow) {
  FieldGenerator generator;
  const Ink stretched = inkOf(generator.draw(fredoka(U'I', 600, false)));
  const Ink fitted = inkOf(generator.draw(fredoka(U'I', 600, true)));
  ASSERT_GT(fitted.pixels, 0);
  EXPECT_LE(stretched.firstColumn, 9);
  EXPECT_GE(stretched.lastColumn, 38) << "the ink box runs over field columns 8 to 39";
  EXPECT_LT(fitted.lastColumn - fitted.firstColumn, (stretched.lastColumn - stretched.firstColumn) / 2);
  EXPECT_NEAR((fitted.firstColumn + fitted.lastColumn) / 2.0, 23.5, 2.0) << "centred in the box";
}

}  // namespace
