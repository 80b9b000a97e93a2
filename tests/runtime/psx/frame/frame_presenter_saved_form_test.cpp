/*
 * Tests that a FramePresenter's saved form carries its whole state. The state is written through
 * BlobWriter and read back through BlobReader into a second Stage. A round trip must give back the
 * held records, their sealing decisions, the counters and the pending undrawn writes, and saving
 * again must give the same bytes. Damaged or shortened blocks must be refused with a named error,
 * and a refused load must leave the presenter's own saved bytes unchanged.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/psx/frame/frame_presenter.h"
#include "runtime/psx/frame/timing.h"
#include "runtime/psx/platform/blob.h"
#include "tests/runtime/psx/core/machine_fixture.h"
#include "tests/runtime/psx/frame/presenter_stage.h"

namespace {

using core_test::ChannelLog;
using presenter_test::kBufferA;
using presenter_test::shows;
using presenter_test::sprite;
using presenter_test::Stage;
using presenter_test::upload;
using psx::frame::FramePresenter;
using psx::present::FrameRecord;
using Bytes = std::vector<std::uint8_t>;
using Lines = std::vector<std::string>;

// Serializes the presenter into a fresh writer and hands back its bytes, so two presenters can be
// compared byte for byte.
Bytes saved(const FramePresenter& presenter) {
  psx::platform::BlobWriter writer;
  presenter.save(writer);
  return writer.take();
}

// Loads from a heap copy of exactly the bytes, so that a read past the end
// shows under the address sanitizer.
bool loadBytes(FramePresenter& presenter, const Bytes& bytes, std::string& error) {
  const std::vector<std::uint8_t> copy(bytes);
  psx::platform::BlobReader reader(copy);
  return presenter.load(reader, error);
}

// Lists the sequence numbers of the held records in the order heldRecords gives them.
std::vector<std::uint64_t> heldSequences(const FramePresenter& presenter) {
  std::vector<std::uint64_t> sequences;
  for (const FrameRecord* record : presenter.heldRecords()) sequences.push_back(record->sequence());
  return sequences;
}

// Three records held, the current one drew nothing, a cut and a write
// pending, and a presentation running two fields behind.
void play(Stage& stage) {
  // Records 2 to 4 each draw into the displayed buffer, so 4 is sealed as shown and each step
  // after the first is blended.
  for (std::uint64_t sequence = 2; sequence <= 4; ++sequence) stage.commitRecord(sequence, {sprite(kBufferA)});
  stage.title.cutNext = true;
  // This upload lands away from the display at x=600, so record 5 draws nothing shown and leaves
  // one undrawn write and the cut pending.
  stage.commitRecord(5, {upload(600, 0, 16, 16)});
}

TEST(FramePresenterSavedForm, RoundTripCarriesTheTwoNewestRecordsAndEveryDecision) {
  Stage first;
  play(first);
  const Bytes bytes = saved(first.presenter);

  Stage second;
  std::string error;
  ASSERT_TRUE(loadBytes(second.presenter, bytes, error)) << error;
  // Only 3, 4 and 5 come back: 3 and 4 as sealed records and 5 as the current one. Record 2 is not
  // in the saved form.
  EXPECT_EQ(heldSequences(second.presenter), (std::vector<std::uint64_t>{3, 4, 5}));
  for (const std::uint64_t sequence : {3u, 4u}) {
    const FramePresenter::SealedRecord& was = *first.presenter.sealed(sequence);
    const FramePresenter::SealedRecord& is = *second.presenter.sealed(sequence);
    EXPECT_EQ(*is.record, *was.record);
    EXPECT_EQ(is.cut, was.cut);
    EXPECT_EQ(is.continues, was.continues);
    EXPECT_EQ(is.screenKey, was.screenKey);
  }
  EXPECT_EQ(*second.presenter.currentRecord(), *first.presenter.currentRecord());
  EXPECT_EQ(second.presenter.lastShown(), first.presenter.lastShown());
  EXPECT_EQ(second.presenter.lastBase(), first.presenter.lastBase());
  EXPECT_EQ(second.presenter.latency(), first.presenter.latency());
  EXPECT_TRUE(second.presenter.presented());
  EXPECT_EQ(second.presenter.undrawnWrites().size(), 1u);
  // Saving the loaded presenter must give exactly the bytes it was loaded from.
  EXPECT_EQ(saved(second.presenter), bytes);

  // Both go on to present the next record alike: the pending cut included.
  ASSERT_TRUE(second.game.timing().restoreClockSnapshot(first.game.timing().clockSnapshot(), error)) << error;
  // Brings the second presenter's commit count up to the first's, so both use the same fence
  // numbers on the next commit.
  for (std::uint64_t i = 0; i < first.presenter.commits(); ++i) second.presenter.commitUnpresented();
  Lines pictures[2];
  for (Stage* stage : {&first, &second}) {
    ChannelLog log("presentseq");
    stage->commitRecord(6, {sprite(kBufferA)});
    // Indexes by the comparison, so the first stage's pictures go to slot 0 and the second's to
    // slot 1.
    pictures[stage == &second] = shows(log.take());
  }
  EXPECT_EQ(pictures[1], pictures[0]);
  // The pending cut from record 5 must reach record 6's pictures after the load, not only in the
  // presenter that saw it.
  EXPECT_NE(pictures[0].back().find("cut=1"), std::string::npos) << pictures[0].back();
}

TEST(FramePresenterSavedForm, FreshPresenterRoundTripsToNothingSealed) {
  Stage first;
  Stage second;
  // Gives the second presenter state of its own, so the test shows that loading an empty form
  // clears it rather than merging into it.
  second.commitRecord(2, {sprite(kBufferA)});
  std::string error;
  ASSERT_TRUE(loadBytes(second.presenter, saved(first.presenter), error)) << error;
  EXPECT_EQ(second.presenter.currentRecord(), nullptr);
  EXPECT_TRUE(second.presenter.heldRecords().empty());
  EXPECT_FALSE(second.presenter.presented());
  EXPECT_EQ(saved(second.presenter), saved(first.presenter));
}

TEST(FramePresenterSavedForm, LastBaseKeepsItsFullWidth) {
  Stage first;
  psx::frame::Timing::ClockSnapshot snapshot = first.game.timing().clockSnapshot();
  // One field in clock units, rounded up by adding 59'816 before dividing by 59'817.
  const psx::frame::Time field = (psx::frame::kFieldAt1mHz + 59'816) / 59'817;
  // Puts the clock at field (5 << 32) + 3, so the base reached by the next commit no longer fits
  // in 32 bits.
  snapshot.now = snapshot.boundary = field * ((psx::frame::Time{5} << 32) + 3);
  std::string error;
  ASSERT_TRUE(first.game.timing().restoreClockSnapshot(snapshot, error)) << error;
  first.commitRecord(2, {sprite(kBufferA)});
  ASSERT_EQ(first.presenter.lastBase(), (std::int64_t{5} << 32) + 3);

  Stage second;
  ASSERT_TRUE(loadBytes(second.presenter, saved(first.presenter), error)) << error;
  EXPECT_EQ(second.presenter.lastBase(), (std::int64_t{5} << 32) + 3);
}

TEST(FramePresenterSavedForm, RefusesADamagedBlockAndKeepsItsState) {
  Stage source;
  source.commitRecord(2, {sprite(kBufferA)});
  const Bytes good = saved(source.presenter);
  // What follows the current-record flag: the last sealed and last shown
  // numbers, presented, last base, latency, the two flags, the write count.
  constexpr std::size_t kTail = 9 + 9 + 1 + 8 + 4 + 2 + 4;
  Bytes countThree = good;
  // The first byte holds the drawing record count. A count of 3 is refused as not decoding.
  countThree[0] = 3;
  // A count of zero followed by a set current-record flag: a current record with no drawing record
  // behind it.
  Bytes heldWithoutRecords = {0, 1};
  Bytes phantomWrite = good;
  // A byte inside the trailing four-byte write count becomes 1, so one write is claimed but no
  // write bytes follow.
  phantomWrite[good.size() - 4] = 1;
  Bytes noFlags(good.begin(), good.end() - kTail);
  Bytes badEntry = good;
  // 1 + 2 + 8 + 8 + 1 + 1 + 4 + 16 + 4 = 45 is the offset named in the trailing note. Setting that
  // byte to 9 makes the entry's kind not decode.
  badEntry[1 + 2 + 8 + 8 + 1 + 1 + 4 + 16 + 4] = 9;  // the first entry's kind
  struct Case {
    const char* name;
    Bytes bytes;
    std::string error;
  };
  const Case cases[] = {
      {"empty", {}, "presenter: its drawing record count does not decode"},
      {"three drawing records", countThree, "presenter: its drawing record count does not decode"},
      {"current held with none", heldWithoutRecords, "presenter: the current record is held with no drawing record"},
      {"a write past the end", phantomWrite, "presenter: its undrawn writes do not decode"},
      {"cut before the last sealed", noFlags, "presenter: its state is truncated"},
      {"an entry of no kind", badEntry, "frame record: entry 0 of 1 does not decode"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stage stage;
    // Each case starts from a presenter that already holds record 7, so a partial load would show
    // up as changed bytes.
    stage.commitRecord(7, {sprite(kBufferA)});
    const Bytes before = saved(stage.presenter);
    std::string error;
    EXPECT_FALSE(loadBytes(stage.presenter, c.bytes, error));
    EXPECT_EQ(error, c.error);
    // A refused load must leave the presenter exactly as it was before the attempt.
    EXPECT_EQ(saved(stage.presenter), before);
  }
}

TEST(FramePresenterSavedForm, EveryShortenedBlockIsRefused) {
  Stage source;
  play(source);
  const Bytes good = saved(source.presenter);
  Stage stage;
  // Tries every strict prefix of a full saved block, from zero bytes up to one short of the end.
  for (std::size_t size = 0; size < good.size(); ++size) {
    std::string error;
    ASSERT_FALSE(loadBytes(stage.presenter, Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size)),
                           error))
        << size;
    // Each refusal names its layer: either the presenter's own fields or a frame record inside
    // them.
    ASSERT_TRUE(error.starts_with("presenter: ") || error.starts_with("frame record: ")) << size << ": " << error;
  }
  // After all the refused loads the fresh presenter still holds no current record.
  EXPECT_EQ(stage.presenter.currentRecord(), nullptr);
}

}  // namespace
