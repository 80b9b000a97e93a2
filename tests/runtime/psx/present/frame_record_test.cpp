/*
 * Exercises FrameRecord in memory: the entry and pool caps that empty a record, mark it incomplete
 * and log one warning, and how reset and markIncomplete treat storage and settings. Further cases
 * cover the entry count each mark records, lookups of CLUT and upload pixels bounded by the pools,
 * and the row parity of the last drawing entry. Splicing, assignPools and replaceEntries rebuild a
 * record from another, and the footprint of draw areas and transfer indices is gathered as entries
 * arrive. An incomplete record ignores every later append, mark and replacement, which several
 * cases check after the cap is hit.
 */
#include "runtime/psx/present/frame_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/runtime/psx/present/record_samples.h"
#include "tests/support/log_capture.h"

namespace {

using psx::present::ChainRun;
using psx::present::ChainSplice;
using psx::present::DrawPrimitive;
using psx::present::FrameRecord;
using psx::present::kNoClut;
using psx::present::OtSlot;
using psx::present::RecordDrawState;
using psx::present::RecordEntry;
using psx::present::VramCopy;
using psx::present::VramFill;
using psx::present::VramUpload;
using test_support::LogCapture;

// The caps are 262144 entries and 8388608 halfwords per pool, the numbers the warnings print.
constexpr std::size_t kMaxEntries = FrameRecord::kMaxEntries;
constexpr std::size_t kMaxPool = FrameRecord::kMaxPoolHalfwords;

// The x doubles as a tag, so later checks can tell fills apart by it.
VramFill fillAt(std::int32_t x) { return VramFill{.x = x, .width = 16, .height = 16}; }

// Sequence 9, begun complete, with fill i at x = i.
FrameRecord recordWithEntries(std::size_t count) {
  FrameRecord record;
  record.reset(9, true);
  for (std::size_t i = 0; i < count; ++i) record.append(fillAt(static_cast<std::int32_t>(i)));
  return record;
}

void expectEmptyAndIncomplete(const FrameRecord& record) {
  EXPECT_FALSE(record.complete());
  EXPECT_TRUE(record.entries().empty());
  EXPECT_TRUE(record.clutPool().empty());
  EXPECT_TRUE(record.uploadPool().empty());
  EXPECT_TRUE(record.slotStarts().empty());
  EXPECT_TRUE(record.tableExits().empty());
  EXPECT_TRUE(record.chainRuns().empty());
}

TEST(FrameRecord, EntryCapEmptiesTheRecordAndIgnoresEverythingAfter) {
  FrameRecord record = recordWithEntries(kMaxEntries);
  ASSERT_TRUE(record.complete());
  ASSERT_EQ(record.entries().size(), kMaxEntries);
  {
    LogCapture log;
    // Only the first append past the cap warns; the record is then emptied and incomplete, so the
    // second append is ignored silently.
    record.append(fillAt(1));
    record.append(fillAt(2));
    ASSERT_EQ(log.bodies(), std::vector<std::string>{
                                "[record:warn] record 9 reached 262144 entries; it is marked incomplete"});
  }
  expectEmptyAndIncomplete(record);
  const std::vector<std::uint16_t> clut(16, 7);
  // After the cap, a CLUT gets kNoClut and uploads and marks are dropped, yet the sequence
  // survives.
  EXPECT_EQ(record.appendClut(clut), kNoClut);
  record.appendUpload(VramUpload{.width = 4, .height = 4}, clut);
  record.beginSlot({1, 2}, false, {});
  record.exitTable(1, {});
  record.beginChain(0x80010000, {});
  record.endChain();
  expectEmptyAndIncomplete(record);
  EXPECT_EQ(record.sequence(), 9u);
}

TEST(FrameRecord, UploadThatFitsThePoolStillMeetsTheEntryCap) {
  FrameRecord record = recordWithEntries(kMaxEntries);
  LogCapture log;
  // The pool has room for the pixels, but the upload is also an entry, so the entry cap applies.
  record.appendUpload(VramUpload{.width = 2, .height = 2}, std::vector<std::uint16_t>(4, 1));
  ASSERT_EQ(log.bodies(), std::vector<std::string>{
                              "[record:warn] record 9 reached 262144 entries; it is marked incomplete"});
  expectEmptyAndIncomplete(record);
}

TEST(FrameRecord, ClutPoolAcceptsExactlyItsCapacity) {
  const std::vector<std::uint16_t> clut(16, 3);
  FrameRecord fits;
  fits.reset(4, true);
  // kMaxPool - 16 halfwords plus a 16-halfword CLUT fill the pool exactly; the CLUT gets offset
  // kMaxPool - 16 and the record stays complete.
  ASSERT_EQ(fits.appendClut(std::vector<std::uint16_t>(kMaxPool - 16, 1)), 0u);
  EXPECT_EQ(fits.appendClut(clut), kMaxPool - 16);
  EXPECT_TRUE(fits.complete());
  EXPECT_EQ(fits.clutPool().size(), kMaxPool);

  FrameRecord over;
  over.reset(5, true);
  // One more halfword than above, so the 16-halfword CLUT would make kMaxPool + 1.
  ASSERT_EQ(over.appendClut(std::vector<std::uint16_t>(kMaxPool - 15, 1)), 0u);
  LogCapture log;
  EXPECT_EQ(over.appendClut(clut), kNoClut);
  ASSERT_EQ(log.bodies(), std::vector<std::string>{
                              "[record:warn] record 5 CLUT pool reached 8388608 halfwords; it is marked incomplete"});
  expectEmptyAndIncomplete(over);
}

TEST(FrameRecord, UploadPoolOverflowMarksIncomplete) {
  FrameRecord record;
  record.reset(6, true);
  // The pool is left 8 halfwords short of its cap, so the next 9 overflow it by one.
  record.appendUpload(VramUpload{.width = 1024, .height = 512}, std::vector<std::uint16_t>(kMaxPool - 8, 1));
  ASSERT_TRUE(record.complete());
  LogCapture log;
  record.appendUpload(VramUpload{.width = 3, .height = 3}, std::vector<std::uint16_t>(9, 2));
  ASSERT_EQ(log.bodies(),
            std::vector<std::string>{
                "[record:warn] record 6 upload pool reached 8388608 halfwords; it is marked incomplete"});
  expectEmptyAndIncomplete(record);
}

TEST(FrameRecord, ResetKeepsStorageAndMarkIncompleteReleasesIt) {
  FrameRecord record = recordWithEntries(1000);
  record.appendClut(std::vector<std::uint16_t>(256, 1));
  const RecordEntry* before = record.entries().data();
  record.reset(10, true);
  EXPECT_EQ(record.sequence(), 10u);
  EXPECT_TRUE(record.entries().empty());
  EXPECT_TRUE(record.clutPool().empty());
  record.append(fillAt(0));
  // reset empties the entries but keeps their storage, so the next append lands at the same
  // address.
  EXPECT_EQ(record.entries().data(), before);

  record.noteDrawEntryField(12);
  record.setWindows({{1, 2}, {3, 4}});
  record.markIncomplete();
  // markIncomplete frees the entry storage but keeps the draw-entry field and the windows; only
  // the reset that follows clears them.
  EXPECT_EQ(record.entries().data(), nullptr);
  EXPECT_EQ(record.drawEntryField(), 12);
  EXPECT_EQ(record.windows().drawn.right, 4);
  record.reset(11, false);
  EXPECT_FALSE(record.drawEntryField().has_value());
  EXPECT_EQ(record.windows(), psx::present::RecordWindows{});
  // reset with false begins an incomplete record, so the append is ignored.
  record.append(fillAt(0));
  EXPECT_TRUE(record.entries().empty());
}

TEST(FrameRecord, DrawEntryFieldIsSetOnce) {
  FrameRecord record;
  // The first noted value wins, even on a default-built record.
  record.noteDrawEntryField(-3);
  record.noteDrawEntryField(8);
  EXPECT_EQ(record.drawEntryField(), -3);
}

TEST(FrameRecord, MarksCarryTheEntryCountOfTheirMoment) {
  FrameRecord record;
  record.reset(1, true);
  RecordDrawState state;
  state.offsetX = 5;
  // Ending a chain that was never begun records nothing.
  record.endChain();
  EXPECT_TRUE(record.chainRuns().empty());
  record.beginChain(0x80020000, state);
  record.beginSlot({3, 40}, true, state);
  record.append(fillAt(0));
  record.append(fillAt(16));
  record.exitTable(3, state);
  record.endChain();
  record.append(fillAt(32));

  ASSERT_EQ(record.slotStarts().size(), 1u);
  // The slot start holds entry count 0 and the table exit 2, the counts when each was made; the
  // chain run spans [0, 2), so the fill appended after endChain lies outside it.
  EXPECT_EQ(record.slotStarts()[0], (psx::present::SlotStart{{3, 40}, 0, true, state}));
  ASSERT_EQ(record.tableExits().size(), 1u);
  EXPECT_EQ(record.tableExits()[0], (psx::present::TableExit{3, 2, state}));
  ASSERT_EQ(record.chainRuns().size(), 1u);
  EXPECT_EQ(record.chainRuns()[0], (ChainRun{0x80020000, 0, 2, state}));
}

TEST(FrameRecord, LastAndDropLast) {
  FrameRecord record;
  // On an empty record last is null and dropLast does nothing.
  EXPECT_EQ(record.last(), nullptr);
  record.dropLast();
  EXPECT_TRUE(record.entries().empty());

  record.appendUpload(VramUpload{.width = 2, .height = 1}, std::vector<std::uint16_t>{5, 6});
  ASSERT_NE(record.last(), nullptr);
  EXPECT_EQ(std::get<VramUpload>(*record.last()).poolOffset, 0u);
  record.dropLast();
  EXPECT_TRUE(record.entries().empty());
  // dropLast removes the upload's entry, but its two halfwords stay in the pool.
  EXPECT_EQ(record.uploadPool().size(), 2u);
  // Works on an incomplete record too.
  record.markIncomplete();
  EXPECT_EQ(record.last(), nullptr);
}

TEST(FrameRecord, ClutAndPixelsAnswerOnlyWhatThePoolsHold) {
  FrameRecord record;
  std::vector<std::uint16_t> halfwords(300);
  for (std::size_t i = 0; i < halfwords.size(); ++i) halfwords[i] = static_cast<std::uint16_t>(i);
  // The pool holds halfwords 0 to 199 with each value equal to its index, so a CLUT's first value
  // shows its offset.
  ASSERT_EQ(record.appendClut(std::span(halfwords).first(200)), 0u);

  DrawPrimitive primitive;
  // A default primitive has no CLUT.
  EXPECT_TRUE(record.clut(primitive).empty());
  primitive.clutOffset = 10;
  primitive.state.textureMode = 0;
  ASSERT_EQ(record.clut(primitive).size(), 16u);
  EXPECT_EQ(record.clut(primitive)[0], 10);
  primitive.state.textureMode = 2;  // asks for 256, only 190 follow
  EXPECT_TRUE(record.clut(primitive).empty());
  // Mode 1 asks for 256 halfwords, more than the pool's 200 even from offset 0.
  primitive.clutOffset = 0;
  primitive.state.textureMode = 1;
  EXPECT_TRUE(record.clut(primitive).empty());

  // A 10 x 30 upload takes exactly the 300 halfwords appended, so offset 1 would need one past the
  // end.
  record.appendUpload(VramUpload{.width = 10, .height = 30}, halfwords);
  VramUpload upload = std::get<VramUpload>(*record.last());
  ASSERT_EQ(record.pixels(upload).size(), 300u);
  EXPECT_EQ(record.pixels(upload)[299], 299);
  upload.poolOffset = 1;
  EXPECT_TRUE(record.pixels(upload).empty());
  upload.width = -1;
  upload.poolOffset = 0;
  EXPECT_TRUE(record.pixels(upload).empty());
}

TEST(FrameRecord, UndrawnRowParityLooksAtTheLastDrawingEntry) {
  struct Case {
    const char* name;
    std::vector<RecordEntry> entries;
    std::optional<std::int32_t> parity;
  };
  DrawPrimitive odd;
  odd.state.skipParity = 1;
  DrawPrimitive none;
  VramFill evenFill = fillAt(0);
  evenFill.skipParity = 0;
  // Only fills and primitives count as drawing entries; the last one decides, so a later primitive
  // that skips no rows hides an earlier odd one.
  const Case cases[] = {
      {"empty", {}, std::nullopt},
      {"last primitive draws every row", {odd, none}, std::nullopt},
      {"last primitive skips odd rows", {none, odd}, 1},
      {"copies and uploads are passed over", {evenFill, VramCopy{}, VramUpload{}, psx::present::ReadBackTexture{}}, 0},
      {"only copies", {VramCopy{}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrameRecord record;
    for (const RecordEntry& entry : c.entries) record.append(entry);
    EXPECT_EQ(record.undrawnRowParity(), c.parity);
  }
}

TEST(FrameRecord, SpliceReplacesRunsAndDropsMarks) {
  // Six fills tagged x = 0 to 5, with a CLUT, draw-entry field, windows and open marks, none of
  // which reach the result but the CLUT, field and windows.
  FrameRecord source = recordWithEntries(6);
  source.appendClut(std::vector<std::uint16_t>(16, 4));
  source.noteDrawEntryField(77);
  source.setWindows({{5, 6}, {7, 8}});
  source.beginChain(0x1000, {});
  source.beginSlot({1, 1}, false, {});

  const std::vector<RecordEntry> first{fillAt(100)};
  const std::vector<RecordEntry> second{fillAt(200), fillAt(300), fillAt(400)};
  // Run [1, 3) becomes one fill and the empty run [4, 4) inserts three before entry 4, so 0 | 100
  // | 3 | 200 300 400 | 4 5.
  std::vector<ChainSplice> splices{{ChainRun{0, 1, 3, {}}, first}, {ChainRun{0, 4, 4, {}}, second}};

  // The result's own two entries and open chain are discarded by the splice.
  FrameRecord result = recordWithEntries(2);
  result.beginChain(0x2000, {});
  result.splice(source, splices);

  std::vector<std::int32_t> xs;
  for (const RecordEntry& entry : result.entries()) xs.push_back(std::get<VramFill>(entry).x);
  EXPECT_EQ(xs, (std::vector<std::int32_t>{0, 100, 3, 200, 300, 400, 4, 5}));
  // splice writes each splice's position in the result: the first replacement at 1, the second at
  // 3, after 0, 100 and 3.
  EXPECT_EQ(splices[0].at, 1u);
  EXPECT_EQ(splices[1].at, 3u);
  EXPECT_EQ(result.sequence(), source.sequence());
  EXPECT_EQ(result.drawEntryField(), 77);
  EXPECT_EQ(result.windows(), source.windows());
  EXPECT_EQ(std::vector<std::uint16_t>(result.clutPool().begin(), result.clutPool().end()),
            std::vector<std::uint16_t>(16, 4));
  EXPECT_TRUE(result.slotStarts().empty());
  EXPECT_TRUE(result.chainRuns().empty());

  FrameRecord copy;
  // With no splices the source's entries are copied whole and its marks still dropped.
  copy.splice(source, {});
  EXPECT_EQ(copy.entries().size(), 6u);
  EXPECT_TRUE(copy.chainRuns().empty());
}

TEST(FrameRecordDeathTest, SpliceOfARunPastTheSourceIsFatal) {
  const FrameRecord source = recordWithEntries(3);
  // The run ends at 5 but the source holds 3 entries.
  std::vector<ChainSplice> splices{{ChainRun{0, 2, 5, {}}, {}}};
  FrameRecord result;
  EXPECT_DEATH(result.splice(source, splices), "FATAL: splice of run \\[2, 5\\) after entry 0");
}

TEST(FrameRecord, AssignPoolsAndReplaceEntries) {
  FrameRecord source = recordWithEntries(2);
  source.appendUpload(VramUpload{.width = 1, .height = 1}, std::vector<std::uint16_t>{9});
  source.setWindows({{1, 1}, {2, 2}});

  FrameRecord target = recordWithEntries(4);
  target.noteDrawEntryField(3);
  target.beginChain(1, {});
  // assignPools takes sequence, windows and pools from source and empties entries and chain runs,
  // but keeps the target's own draw-entry field.
  target.assignPools(source);
  EXPECT_EQ(target.sequence(), source.sequence());
  EXPECT_EQ(target.windows(), source.windows());
  EXPECT_EQ(target.uploadPool().size(), 1u);
  EXPECT_TRUE(target.entries().empty());
  EXPECT_TRUE(target.chainRuns().empty());
  EXPECT_EQ(target.drawEntryField(), 3);

  target.beginChain(1, {});
  // The source's three entries are two fills and the upload; replacing them also drops the chain
  // run just begun.
  target.replaceEntries(source.entries());
  EXPECT_EQ(target.entries().size(), 3u);
  EXPECT_TRUE(target.chainRuns().empty());

  target.markIncomplete();
  // An incomplete record ignores the replacement.
  target.replaceEntries(source.entries());
  EXPECT_TRUE(target.entries().empty());
}

// A 320 x 240 drawing area at (left, top), with inclusive right and bottom edges.
DrawPrimitive drawnIn(std::int32_t left, std::int32_t top) {
  DrawPrimitive primitive;
  primitive.state.areaLeft = left;
  primitive.state.areaTop = top;
  primitive.state.areaRight = left + 319;
  primitive.state.areaBottom = top + 239;
  return primitive;
}

using Areas = std::vector<psx::present::DrawArea>;
using Indices = std::vector<std::uint32_t>;

Areas areasOf(FrameRecord& record) {
  const auto areas = record.drawAreas();
  // A record that has given up reports nullopt; the sentinel area keeps that apart from an empty
  // list.
  return areas ? Areas(areas->begin(), areas->end()) : Areas{{-1, -1, -1, -1}};
}

Indices transfersOf(FrameRecord& record) {
  const auto transfers = record.transferEntries();
  // Same for transfers, with an index no record reaches.
  return transfers ? Indices(transfers->begin(), transfers->end()) : Indices{0xFFFFFFFF};
}

TEST(FrameRecord, FootprintGathersDrawAreasAndTransfersAsEntriesComeIn) {
  FrameRecord record;
  record.reset(1, true);
  record.append(drawnIn(0, 0));
  record.append(fillAt(0));
  record.append(drawnIn(0, 240));
  record.append(drawnIn(0, 0));
  // Filled in place after it was admitted, as the recorder builds polygons.
  *record.emplace<DrawPrimitive>() = drawnIn(320, 0);
  // Repeated areas appear once, in first-seen order; the fill at index 1 is the only transfer.
  EXPECT_EQ(areasOf(record), (Areas{{0, 0, 319, 239}, {0, 240, 319, 479}, {320, 0, 639, 239}}));
  EXPECT_EQ(transfersOf(record), (Indices{1}));

  // A dropped entry that was already gathered leaves the footprint.
  record.dropLast();
  EXPECT_EQ(areasOf(record), (Areas{{0, 0, 319, 239}, {0, 240, 319, 479}}));

  record.reset(2, true);
  EXPECT_EQ(areasOf(record), Areas{});
  EXPECT_EQ(transfersOf(record), Indices{});
}

// Asking folds every entry so far; the entries after are each folded once.
TEST(FrameRecord, FootprintAskedForBetweenEntriesCountsEachEntryOnce) {
  FrameRecord record;
  record.reset(1, true);
  for (int i = 0; i < 16; ++i) record.append(fillAt(0));
  // Reset keeps the storage: what follows is appended with room to spare.
  record.reset(2, true);
  record.append(fillAt(0));
  EXPECT_EQ(transfersOf(record), (Indices{0}));
  record.append(fillAt(0));
  record.append(drawnIn(0, 0));
  EXPECT_EQ(transfersOf(record), (Indices{0, 1}));
  // Fills land at indices 3, 5, 7 and 9 between the primitives; asking twice before must not count
  // indices 0 and 1 again.
  for (const std::int32_t top : {240, 240, 0}) {
    record.append(fillAt(0));
    record.append(drawnIn(0, top));
  }
  record.append(fillAt(0));
  EXPECT_EQ(areasOf(record), (Areas{{0, 0, 319, 239}, {0, 240, 319, 479}}));
  EXPECT_EQ(transfersOf(record), (Indices{0, 1, 3, 5, 7, 9}));
}

TEST(FrameRecord, FootprintGivesUpPastItsBounds) {
  FrameRecord record;
  record.reset(1, true);
  // Each primitive's left edge differs, giving kMaxDrawAreas + 1 distinct areas, one past the
  // bound.
  for (std::int32_t i = 0; i <= static_cast<std::int32_t>(FrameRecord::kMaxDrawAreas); ++i) record.append(drawnIn(i, 0));
  for (std::size_t i = 0; i <= FrameRecord::kMaxTransferEntries; ++i) record.append(fillAt(0));
  EXPECT_FALSE(record.drawAreas().has_value());
  EXPECT_FALSE(record.transferEntries().has_value());
}

TEST(FrameRecord, FootprintFollowsLoadsSplicesAndReplacedEntries) {
  FrameRecord source = record_samples::sampleRecord();
  FrameRecord loaded;
  std::string error;
  ASSERT_TRUE(record_samples::loadBytes(loaded, record_samples::saved(source), error)) << error;
  EXPECT_EQ(areasOf(loaded), areasOf(source));
  EXPECT_EQ(transfersOf(loaded), transfersOf(source));

  // Replacing entries rebuilds the footprint from the new ones: the fill at index 0 and one area
  // from 64 to 383.
  const std::vector<RecordEntry> replacement{fillAt(0), drawnIn(64, 0)};
  loaded.replaceEntries(replacement);
  EXPECT_EQ(areasOf(loaded), (Areas{{64, 0, 383, 239}}));
  EXPECT_EQ(transfersOf(loaded), (Indices{0}));
}

TEST(FrameRecord, IsAValue) {
  FrameRecord a = record_samples::sampleRecord();
  FrameRecord b;
  // After the swap the sample sits in b and a holds the empty default.
  std::swap(a, b);
  EXPECT_EQ(b, record_samples::sampleRecord());
  EXPECT_TRUE(a.entries().empty());
  const FrameRecord c = b;
  EXPECT_EQ(c, b);
}

}  // namespace
