/*
 * Tests FramePresenter through the Stage harness. Each commitRecord hands over a record, seals it
 * and presents the fields that fall due. The tests read the log channels captured by ChannelLog
 * through the shows, dues and findings helpers, and check the presenter's counters and lookups.
 * Together they cover when in-between pictures are blended and every reason one is refused,
 * undrawn writes over the display, latency and stalls, and screen keys taken at sealing. They also
 * cover field numbers that wrap at 32 bits, how slots are reused, dumping presented pictures to
 * disk with its cap, and the fatal error on a commit without a game.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "runtime/psx/config/runtime_override.h"
#include "runtime/psx/frame/frame_presenter.h"
#include "runtime/psx/frame/timing.h"
#include "runtime/psx/gpu/record_geometry.h"
#include "runtime/psx/present/render_path.h"
#include "tests/runtime/psx/core/machine_fixture.h"
#include "tests/runtime/psx/frame/presenter_stage.h"
#include "tests/support/temp_dir.h"

namespace {

using core_test::ChannelLog;
using presenter_test::dues;
using presenter_test::findings;
using presenter_test::kBufferA;
using presenter_test::kBufferB;
using presenter_test::shows;
using presenter_test::sprite;
using presenter_test::Stage;
using presenter_test::upload;
using psx::frame::FramePresenter;
using Lines = std::vector<std::string>;
using Stability = FramePresenter::Stability;

// The displayed area that shownRecord and latestDrawing are asked about: 320 wide, running from
// kBufferA to kBufferA + 240.
constexpr psx::gpu::RecordRect kRectA{0, kBufferA, 320, kBufferA + 240};
// Every machine announces its first picture.
constexpr const char* kFirstPicture = "[wide] native picture: aspect=0 native_width=320 render_width=320";

TEST(FramePresenter, BlendsEachNewRecordFromTheOneShownBefore) {
  Stage stage;
  // The game's frame number shows up as logic=41 on every picture line.
  stage.game.frameNumber = 41;
  ChannelLog log("presentseq,owners");
  for (std::uint64_t sequence = 2; sequence <= 4; ++sequence) stage.commitRecord(sequence, {sprite(kBufferA)});
  const Lines lines = log.take();
  // The first record is shown alone with no previous record. Each record after it gives two
  // pictures: one in between at t=0.500 built from the record before, then the record itself at
  // t=1.000.
  EXPECT_EQ(shows(lines), (Lines{
                              "fence=1 shown=2 from=-1 t=1.000 n=0 fields=2/1 composed=0 cut=0 logic=41",
                              "fence=2 shown=3 from=2 t=0.500 n=2 fields=2/2 composed=1 cut=0 logic=41",
                              "fence=2 shown=3 from=-1 t=1.000 n=2 fields=2/2 composed=0 cut=0 logic=41",
                              "fence=3 shown=4 from=3 t=0.500 n=2 fields=2/2 composed=1 cut=0 logic=41",
                              "fence=3 shown=4 from=-1 t=1.000 n=2 fields=2/2 composed=0 cut=0 logic=41",
                          }));
  // One interval of two fields, then two pictures per interval.
  EXPECT_EQ(dues(lines), (Lines{"1033.435", "1050.153", "1066.871", "1083.588", "1100.306"}));
  // Only the very first presentation loses its in-between picture, because nothing was shown
  // before it.
  EXPECT_EQ(findings(lines), (Lines{"IntervalHeld/no-previous lost=1"}));
  EXPECT_EQ(stage.replay.asked, (Lines{"3<-2@1", "4<-3@1"}));
  EXPECT_EQ(stage.replay.sealedLog, (Lines{"2", "3", "4"}));
  EXPECT_EQ(stage.presenter.stability(), (Stability{.presents = 3, .inBetweens = 2, .withoutInBetween = 1}));
  EXPECT_EQ(stage.presenter.latency(), 1);
  EXPECT_EQ(stage.presenter.lastBase(), 4);
  EXPECT_EQ(stage.presenter.commits(), 3u);
  // Three records at the default cadence of two fields each reach field 6.
  EXPECT_EQ(stage.field(), 6u);
}

TEST(FramePresenter, ShowsRecordsAsDrawnWhenInBetweenFramesDoNotApply) {
  // Each setup turns off in-between pictures in its own way: one by turning off the fps60 mod, the
  // other by picking the device render path.
  const std::function<void(Stage&)> setups[] = {
      [](Stage& stage) { stage.game.mods().fps60 = false; },
      [](Stage& stage) { stage.core.renderPath = psx::present::RenderPath::kDevice; },
  };
  for (const auto& setup : setups) {
    Stage stage;
    setup(stage);
    stage.title.cutNext = true;
    ChannelLog log("presentseq,owners");
    for (std::uint64_t sequence = 2; sequence <= 3; ++sequence) stage.commitRecord(sequence, {sprite(kBufferA)});
    const Lines lines = log.take();
    EXPECT_EQ(shows(lines), (Lines{
                                "fence=1 shown=2 from=-1 t=1.000 n=0 fields=2/1 composed=0 cut=0 logic=0",
                                "fence=2 shown=3 from=-1 t=1.000 n=0 fields=2/1 composed=0 cut=0 logic=0",
                            }));
    // 1066.871 - 1033.435 = 33.436, two fields per picture, with nothing placed between them.
    EXPECT_EQ(dues(lines), (Lines{"1033.435", "1066.871"}));
    EXPECT_TRUE(findings(lines).empty());
    // The cut flag is not consumed on this path, so it is still set afterwards.
    EXPECT_TRUE(stage.title.cutNext) << "the title is asked about cuts only for in-between frames";
    EXPECT_EQ(stage.replay.sealedLog, (Lines{"2", "3"}));
    EXPECT_EQ(stage.presenter.stability(), Stability{});
    // presented() and lastShown() stay unset when no in-between path ran, even though both records
    // were shown.
    EXPECT_FALSE(stage.presenter.presented());
    EXPECT_EQ(stage.presenter.lastShown(), std::nullopt);
    EXPECT_EQ(stage.presenter.currentRecord()->sequence(), 3u);
  }
}

TEST(FramePresenter, CadenceOfOneFieldNeverBlends) {
  Stage stage;
  ChannelLog log("presentseq,owners");
  // A cadence of one field leaves no field between two records for a blended picture to fill.
  for (std::uint64_t sequence = 2; sequence <= 4; ++sequence) stage.commitRecord(sequence, {sprite(kBufferA)}, 1);
  const Lines lines = log.take();
  EXPECT_EQ(shows(lines), (Lines{
                              "fence=1 shown=2 from=-1 t=1.000 n=0 fields=1/1 composed=0 cut=0 logic=0",
                              "fence=2 shown=3 from=-1 t=1.000 n=0 fields=1/1 composed=0 cut=0 logic=0",
                              "fence=3 shown=4 from=-1 t=1.000 n=0 fields=1/1 composed=0 cut=0 logic=0",
                          }));
  // No finding is logged because no in-between picture was due to be lost.
  EXPECT_TRUE(findings(lines).empty());
  EXPECT_TRUE(stage.replay.asked.empty());
  EXPECT_EQ(stage.presenter.stability(), Stability{.presents = 3});
}

// Each script ends in the step whose refusal it shows.
TEST(FramePresenter, RefusesToBlendForEachReason) {
  // Each case holds the findings logged and the stability counters expected after its script runs.
  struct Case {
    const char* name;
    std::function<void(Stage&)> script;
    Lines findings;
    Stability stability;
  };
  const Case cases[] = {
      {"first presentation", [](Stage& s) { s.commitRecord(2, {sprite(kBufferA)}); },
       {"IntervalHeld/no-previous lost=1"}, {.presents = 1, .withoutInBetween = 1}},
      {"nothing drew the displayed buffer",
       [](Stage& s) {
         // Both records draw only into kBufferB, while the display stays on kBufferA.
         s.commitRecord(2, {sprite(kBufferB)});
         s.commitRecord(3, {sprite(kBufferB)});
       },
       {"IntervalHeld/stale-shown lost=1", "IntervalHeld/stale-shown lost=1"},
       {.presents = 2, .withoutInBetween = 2}},
      {"a gap in the sequence",
       [](Stage& s) {
         s.commitRecord(2, {sprite(kBufferA)});
         // Skipping sequence 3 breaks the chain from 2 to 4.
         s.commitRecord(4, {sprite(kBufferA)});
       },
       {"IntervalHeld/no-previous lost=1", "IntervalHeld/chain-break lost=1"},
       {.presents = 2, .withoutInBetween = 2}},
      {"an incomplete record between",
       [](Stage& s) {
         s.commitRecord(2, {sprite(kBufferA)});
         s.recordedIncomplete(3);
         // The incomplete record 3 is committed directly, so it takes a commit of its own and
         // counts as a repeat of record 2.
         s.presenter.commit(s.core, 2);
         s.commitRecord(4, {sprite(kBufferA)});
       },
       {"IntervalHeld/no-previous lost=1", "IntervalHeld/chain-break lost=1", "IntervalHeld/chain-break lost=1"},
       {.presents = 3, .withoutInBetween = 3, .repeats = 1}},
      {"the same record shown again",
       [](Stage& s) {
         s.commitRecord(2, {sprite(kBufferA)});
         // Record 3 draws nothing, so record 2 is shown again and counts as a repeat.
         s.commitRecord(3, {});
       },
       {"IntervalHeld/no-previous lost=1", "IntervalHeld/chain-break lost=1"},
       {.presents = 2, .withoutInBetween = 2, .repeats = 1}},
      {"a replay that does not cover the interval",
       [](Stage& s) {
         // With the replay unable to cover the interval, the in-between is counted but no replay
         // is asked for, and the loss is logged as not-replayed.
         s.replay.coversAll = false;
         s.commitRecord(2, {sprite(kBufferA)});
         s.commitRecord(3, {sprite(kBufferA)});
       },
       {"IntervalHeld/no-previous lost=1", "IntervalHeld/not-replayed lost=1"},
       {.presents = 2, .inBetweens = 1, .withoutInBetween = 1}},
      {"a cut",
       [](Stage& s) {
         s.commitRecord(2, {sprite(kBufferA)});
         s.title.cutNext = true;
         // A cut still counts an in-between picture but logs lost=0, since the picture is shown
         // rather than dropped.
         s.commitRecord(3, {sprite(kBufferA)});
       },
       {"IntervalHeld/no-previous lost=1", "IntervalHeld/cut lost=0"},
       {.presents = 2, .inBetweens = 1, .withoutInBetween = 1}},
      {"a cut declared on a record that drew nothing",
       [](Stage& s) {
         s.commitRecord(2, {sprite(kBufferA)});
         s.title.cutNext = true;
         s.commitRecord(3, {upload(400, 0, 16, 16)});
         // The cut declared on record 3, which drew nothing, carries over to record 4.
         s.commitRecord(4, {sprite(kBufferA)});
       },
       {"IntervalHeld/no-previous lost=1", "IntervalHeld/chain-break lost=1", "IntervalHeld/cut lost=0"},
       {.presents = 3, .inBetweens = 1, .withoutInBetween = 2, .repeats = 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stage stage;
    ChannelLog log("presentseq,owners");
    c.script(stage);
    const Lines lines = log.take();
    EXPECT_EQ(findings(lines), c.findings);
    EXPECT_EQ(stage.presenter.stability(), c.stability);
    // No case reaches a replay request, and no picture in any case is composed.
    EXPECT_TRUE(stage.replay.asked.empty());
    for (const std::string& show : shows(lines)) EXPECT_NE(show.find("composed=0"), std::string::npos) << show;
  }
}

TEST(FramePresenter, CutShowsItsInBetweenPicturesAsDrawnAndBlendsFromNothing) {
  Stage stage;
  stage.commitRecord(2, {sprite(kBufferA)});
  stage.title.cutNext = true;
  ChannelLog log("presentseq");
  stage.commitRecord(3, {sprite(kBufferA)});
  // Even across a cut the in-between picture at t=0.500 is built, but as drawn (composed=0) with
  // cut=1.
  EXPECT_EQ(shows(log.take()), (Lines{
                                   "fence=2 shown=3 from=2 t=0.500 n=2 fields=2/2 composed=0 cut=1 logic=0",
                                   "fence=2 shown=3 from=-1 t=1.000 n=2 fields=2/2 composed=0 cut=1 logic=0",
                               }));
  EXPECT_EQ(stage.presenter.latency(), 1);
}

TEST(FramePresenter, WithoutAReplayTheOwnershipVerdictDecides) {
  Stage stage;
  // Without a replay, the ownership verdict alone decides whether the interval may be blended.
  stage.title.replay = nullptr;
  ChannelLog log("presentseq,owners,verdict");
  stage.commitRecord(2, {sprite(kBufferA)});
  stage.commitRecord(3, {sprite(kBufferA)});
  const Lines lines = log.take();
  // Exactly one verdict is logged, for the step from record 2 to 3.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "[verdict] record=2->3: 1 group(s), 0 finding(s), still=true"), 1);
  // The verdict passes: the interval is blended, its pictures built as drawn.
  EXPECT_EQ(shows(lines), (Lines{
                              "fence=1 shown=2 from=-1 t=1.000 n=0 fields=2/1 composed=0 cut=0 logic=0",
                              "fence=2 shown=3 from=2 t=0.500 n=2 fields=2/2 composed=0 cut=0 logic=0",
                              "fence=2 shown=3 from=-1 t=1.000 n=2 fields=2/2 composed=0 cut=0 logic=0",
                          }));
  EXPECT_EQ(stage.presenter.stability(), (Stability{.presents = 2, .inBetweens = 1, .withoutInBetween = 1}));
}

TEST(FramePresenter, ARecordDrawnOffScreenIsShownWhenTheDisplayTurnsToIt) {
  Stage stage;
  ChannelLog log("presentseq,owners");
  stage.commitRecord(2, {sprite(kBufferB)});
  stage.display(kBufferB);
  // Once the display has turned to kBufferB, record 2 counts as shown. Record 3 draws into
  // kBufferA while it is not yet displayed.
  stage.commitRecord(3, {sprite(kBufferA)});
  stage.display(kBufferA);
  stage.commitRecord(4, {sprite(kBufferB)});
  const Lines lines = log.take();
  // The first picture shows nothing (shown=-1), because record 2 drew off-screen. Only after the
  // display turns back to kBufferA is 3 blended from 2.
  EXPECT_EQ(shows(lines), (Lines{
                              "fence=1 shown=-1 from=-1 t=1.000 n=0 fields=2/1 composed=0 cut=0 logic=0",
                              "fence=2 shown=2 from=-1 t=1.000 n=0 fields=2/1 composed=0 cut=0 logic=0",
                              "fence=3 shown=3 from=2 t=0.500 n=2 fields=2/2 composed=1 cut=0 logic=0",
                              "fence=3 shown=3 from=-1 t=1.000 n=2 fields=2/2 composed=0 cut=0 logic=0",
                          }));
  EXPECT_EQ(findings(lines), (Lines{"IntervalHeld/stale-shown lost=1", "IntervalHeld/no-previous lost=1"}));
  EXPECT_EQ(stage.replay.asked, (Lines{"3<-2@1"}));
}

TEST(FramePresenter, UploadOverTheDisplayShowsNoRecordUntilANewerOneDrawsThere) {
  Stage stage;
  stage.commitRecord(2, {sprite(kBufferA)});
  stage.commitRecord(3, {upload(600, 0, 16, 16)});
  // An upload outside kRectA leaves record 2 as the one shown there.
  EXPECT_EQ(stage.presenter.shownRecord(kRectA)->record->sequence(), 2u) << "an upload elsewhere changes nothing";

  // A movie frame over the displayed buffer, twice at the same place.
  stage.commitRecord(4, {upload(0, 0, 320, 240)});
  stage.commitRecord(5, {upload(0, 0, 320, 240), upload(600, 0, 16, 16)});
  // A full-screen upload over the displayed area means no record is shown there, while record 2 is
  // still the latest one that drew there.
  EXPECT_EQ(stage.presenter.shownRecord(kRectA), nullptr);
  EXPECT_EQ(stage.presenter.latestDrawing(kRectA)->record->sequence(), 2u);
  using Write = FramePresenter::UndrawnWrite;
  const std::vector<Write> held(stage.presenter.undrawnWrites().begin(), stage.presenter.undrawnWrites().end());
  // Only record 5's two writes are held, in this order, and nothing from record 4's write to the
  // same place is kept.
  EXPECT_EQ(held, (std::vector<Write>{{600, 0, 16, 16, 5}, {0, 0, 320, 240, 5}}));

  stage.commitRecord(6, {sprite(kBufferA)});
  EXPECT_EQ(stage.presenter.shownRecord(kRectA)->record->sequence(), 6u);
  // Once three newer records drew, the writes of records older than all of
  // them are forgotten.
  stage.commitRecord(7, {sprite(kBufferA)});
  // After record 7 the writes tagged 5 are still held.
  EXPECT_EQ(stage.presenter.undrawnWrites().size(), 2u);
  stage.commitRecord(8, {sprite(kBufferA)});
  // Once 6, 7 and 8 have all drawn, the writes from record 5, older than all three, are dropped.
  EXPECT_TRUE(stage.presenter.undrawnWrites().empty());
}

// Records past the bounds of their footprint are searched entry by entry,
// to the same answers.
TEST(FramePresenter, DecidesAlikeForRecordsPastTheirFootprint) {
  std::vector<psx::present::RecordEntry> manyAreas;
  // One draw area more than kMaxDrawAreas, which puts record 2 past the bounds of its footprint.
  // The last area is the displayed one.
  for (std::int32_t i = 0; i < static_cast<std::int32_t>(psx::present::FrameRecord::kMaxDrawAreas); ++i) {
    manyAreas.push_back(sprite(kBufferB + i));
  }
  manyAreas.push_back(sprite(kBufferA));
  for (const bool overwrites : {false, true}) {
    SCOPED_TRACE(overwrites ? "overwritten" : "left alone");
    Stage stage;
    stage.commitRecord(2, manyAreas);
    EXPECT_EQ(stage.presenter.shownRecord(kRectA)->record->sequence(), 2u);
    std::vector<psx::present::RecordEntry> manyTransfers{sprite(kBufferB)};
    // kMaxTransferEntries + 1 one-pixel uploads away from the display push record 3 past its
    // transfer bounds.
    for (std::size_t i = 0; i <= psx::present::FrameRecord::kMaxTransferEntries; ++i) {
      manyTransfers.push_back(upload(600, 0, 1, 1));
    }
    if (overwrites) manyTransfers.push_back(upload(0, 0, 16, 16));
    stage.commitRecord(3, manyTransfers);
    const FramePresenter::SealedRecord* shown = stage.presenter.shownRecord(kRectA);
    // Without the covering upload, record 2 stays shown. With it, nothing is shown.
    EXPECT_EQ(shown ? shown->record->sequence() : 0, overwrites ? 0u : 2u);
  }
}

TEST(FramePresenter, CountsRepeatsAndStepsBackwards) {
  Stage stage;
  stage.commitRecord(2, {sprite(kBufferA)});
  stage.commitRecord(3, {sprite(kBufferB)});  // still showing 2
  stage.display(kBufferB);
  stage.commitRecord(4, {});  // shows 3, blended from 2
  stage.display(kBufferA);
  // Returning to an older record counts once as backwards. Record 3 drawing only off-screen
  // earlier counted as the one repeat.
  stage.commitRecord(5, {});  // back to 2
  EXPECT_EQ(stage.presenter.stability(),
            (Stability{.presents = 4, .inBetweens = 1, .withoutInBetween = 3, .repeats = 1, .backwards = 1}));
  EXPECT_EQ(stage.replay.asked, (Lines{"3<-2@1"}));
}

// The guest ran two fields long on record 3: the display falls behind by
// more fields, builds the current picture from an in-between record, and
// keeps the gained latency while the interval allows.
TEST(FramePresenter, LateRecordRaisesLatencyAndTheCurrentPictureIsSynthesized) {
  Stage stage;
  stage.commitRecord(2, {sprite(kBufferA)});
  stage.recorded(3, {sprite(kBufferA)});
  // Moves the display two fields further past record 3 before it is committed, which makes it
  // late.
  stage.game.timing().advanceDisplayFields({2, 1}, 59'817);
  ChannelLog log("presentseq");
  stage.presenter.commit(stage.core, 2);
  // The late record raises latency to 3 at once.
  EXPECT_EQ(stage.presenter.latency(), 3);
  stage.commitRecord(4, {sprite(kBufferA)});
  EXPECT_EQ(stage.presenter.latency(), 3);
  stage.commitRecord(5, {sprite(kBufferA)});
  EXPECT_EQ(stage.presenter.latency(), 2);
  // Record 4's two pictures are both built from 3, at t=0.250 and t=0.500, so its own picture is
  // synthesized instead of shown as drawn. Record 5 then starts from 4 at t=0.000 and drops
  // latency back to 2.
  EXPECT_EQ(shows(log.take()), (Lines{
                                   "fence=2 shown=3 from=2 t=0.500 n=2 fields=2/2 composed=1 cut=0 logic=0",
                                   "fence=2 shown=3 from=-1 t=1.000 n=2 fields=2/2 composed=0 cut=0 logic=0",
                                   "fence=3 shown=4 from=3 t=0.250 n=4 fields=2/2 composed=1 cut=0 logic=0",
                                   "fence=3 shown=4 from=3 t=0.500 n=4 fields=2/2 composed=1 cut=0 logic=0",
                                   "fence=4 shown=5 from=4 t=0.000 n=2 fields=2/2 composed=0 cut=0 logic=0",
                                   "fence=4 shown=5 from=4 t=0.500 n=2 fields=2/2 composed=1 cut=0 logic=0",
                               }));
  // The replay is asked for 4 from 3 at two offsets, @2 and @1, one for each synthesized picture
  // of record 4.
  EXPECT_EQ(stage.replay.asked, (Lines{"3<-2@1", "4<-3@2", "4<-3@1", "5<-4@1"}));
  EXPECT_EQ(stage.presenter.lastBase(), 7);
}

TEST(FramePresenter, ComposedRecordIsSetOnlyWhileItsPictureIsBuilt) {
  Stage stage;
  stage.commitRecord(2, {sprite(kBufferA)});
  // Appends the composed record's sequence, or '-', to every line logged on the present channel.
  ChannelLog log("present", [&stage] {
    const psx::present::FrameRecord* composed = stage.presenter.composedRecord();
    return composed ? fmt::format("{}", composed->sequence()) : "-";
  });
  stage.commitRecord(3, {sprite(kBufferA)});
  Lines builds;
  for (const std::string& line : log.take()) {
    if (line.starts_with("[present] build")) builds.push_back(line);
  }
  // The record is set while the in-between picture is built and clear while the field's own
  // picture is built.
  EXPECT_EQ(builds, (Lines{"[present] buildInBetween | 3001", "[present] build 0 | -"}));
  EXPECT_EQ(stage.presenter.composedRecord(), nullptr);
}

// The record rasterizer advances over the current record after drawing a
// composed one only for the field's own picture: the pictures between
// still come before it.
TEST(FramePresenter, OnlyTheFieldsOwnPictureAdvancesAfterItsComposedRecord) {
  Stage stage;
  stage.commitRecord(2, {sprite(kBufferA)});
  stage.recorded(3, {sprite(kBufferA)});
  // As in the late-record test, the display runs two fields past record 3 so that record 4's own
  // picture is synthesized.
  stage.game.timing().advanceDisplayFields({2, 1}, 59'817);
  ChannelLog log("present", [&stage] {
    const psx::present::FrameRecord* composed = stage.presenter.composedRecord();
    return fmt::format("{} {}", composed ? fmt::format("{}", composed->sequence()) : "-",
                       stage.presenter.composedAdvances());
  });
  stage.presenter.commit(stage.core, 2);
  // Throws away the lines from record 3's commit, so only record 4's builds are checked.
  log.take();
  stage.commitRecord(4, {sprite(kBufferA)});
  Lines builds;
  for (const std::string& line : log.take()) {
    if (line.starts_with("[present] build")) builds.push_back(line);
  }
  // Only the field's own picture reports composedAdvances true. The in-between one before it
  // reports false.
  EXPECT_EQ(builds, (Lines{"[present] buildInBetween | 4001 false", "[present] build 0 | 4002 true"}));
  EXPECT_FALSE(stage.presenter.composedAdvances());
}

TEST(FramePresenter, FailedSynthesisShowsTheStepAsDrawn) {
  Stage stage;
  // The replay fails at the first step it is asked for, so synthesis fails.
  stage.replay.failsAt = 1;
  stage.commitRecord(2, {sprite(kBufferA)});
  ChannelLog log("presentseq");
  stage.commitRecord(3, {sprite(kBufferA)});
  EXPECT_EQ(shows(log.take()), (Lines{
                                   "fence=2 shown=3 from=2 t=0.500 n=2 fields=2/2 composed=0 cut=0 logic=0",
                                   "fence=2 shown=3 from=-1 t=1.000 n=2 fields=2/2 composed=0 cut=0 logic=0",
                               }));
  EXPECT_EQ(stage.replay.asked, (Lines{"3<-2@1"}));
  // lastBase stays at 2 after the failed synthesis, and the failure is not counted as a stall.
  EXPECT_EQ(stage.presenter.lastBase(), 2);
  EXPECT_EQ(stage.presenter.stability().stalled, 0u);
}

// Records drawn one field apart but shown three fields apart: nothing lies
// between them, and the current picture cannot move on.
TEST(FramePresenter, CountsAStallWhenThePictureCannotAdvance) {
  Stage stage;
  // Record 2 is committed at a cadence of three fields.
  stage.commitRecord(2, {sprite(kBufferA)}, 3);
  // Record 3 is marked as drawn only one field after record 2, though the next commit covers three
  // fields.
  stage.recorded(3, {sprite(kBufferA)}, stage.field() - 2);
  ChannelLog log("presentseq");
  stage.presenter.commit(stage.core, 3);
  // All three pictures show 3 from 2 at t=1.000 with n=1, so the picture never moves between them.
  EXPECT_EQ(shows(log.take()), (Lines{
                                   "fence=2 shown=3 from=2 t=1.000 n=1 fields=3/3 composed=0 cut=0 logic=0",
                                   "fence=2 shown=3 from=2 t=1.000 n=1 fields=3/3 composed=0 cut=0 logic=0",
                                   "fence=2 shown=3 from=-1 t=1.000 n=1 fields=3/3 composed=0 cut=0 logic=0",
                               }));
  EXPECT_EQ(stage.presenter.stability().stalled, 1u);
  EXPECT_TRUE(stage.replay.asked.empty());
}

TEST(FramePresenter, ScreenKeysComeFromTheTitleAtSealing) {
  Stage stage;
  std::uint64_t screen = 7;
  // The title reports whatever screen holds when asked, so changing it between commits shows when
  // the key is read.
  stage.title.debugMenu().screen([&screen](Core&) { return screen; }, {});
  ChannelLog log("owners");
  // The journal names each screen the first time a shown record is on it.
  const auto screensNamed = [&log] {
    Lines named;
    for (const std::string& line : log.take()) {
      if (line.starts_with("[owners] screen ")) named.push_back(line);
    }
    return named;
  };
  stage.commitRecord(2, {sprite(kBufferA)});
  EXPECT_EQ(screensNamed(), (Lines{"[owners] screen 0 (key 0x7): (no route)"}));
  screen = 8;
  // Record 3 is sealed while screen is 8, but nothing new is named because 2 is still the one
  // shown.
  stage.commitRecord(3, {sprite(kBufferB)});  // still showing 2, sealed on screen 7
  EXPECT_EQ(screensNamed(), Lines{});
  // Turns the display to kBufferA with a second argument of 512. The trailing note says no record
  // drew there.
  stage.display(kBufferA, 512);  // no record drew there
  stage.commitRecord(4, {});
  EXPECT_EQ(screensNamed(), (Lines{"[owners] screen 1 (key 0x8): (no route)"}));
  // Record 3 keeps the key it was given when sealed.
  EXPECT_EQ(stage.presenter.sealed(3)->screenKey, 8u);
}

TEST(FramePresenter, RecordedFieldsStayComparableAcrossTheirWrap) {
  Stage stage;
  // Two fields before recorded fields wrap at 32 bits.
  psx::frame::Timing::ClockSnapshot snapshot = stage.game.timing().clockSnapshot();
  const psx::frame::Time field = (psx::frame::kFieldAt1mHz + 59'816) / 59'817;
  // Places the clock at field 2^32 - 2, two fields before recorded fields wrap.
  snapshot.now = snapshot.boundary = field * ((psx::frame::Time{1} << 32) - 2);
  std::string error;
  ASSERT_TRUE(stage.game.timing().restoreClockSnapshot(snapshot, error)) << error;
  ASSERT_EQ(stage.field(), (std::uint64_t{1} << 32) - 2);
  ChannelLog log("presentseq");
  for (std::uint64_t sequence = 2; sequence <= 4; ++sequence) {
    stage.game.timing().advanceDisplayFields({1, 1}, 59'817);  // three fields between records
    stage.commitRecord(sequence, {sprite(kBufferA)});
  }
  const Lines pictures = shows(log.take());
  ASSERT_EQ(pictures.size(), 5u);
  // The in-between pictures of records 3 and 4 report n=3 even after the wrap, so field
  // differences stay right across it.
  EXPECT_NE(pictures[2].find(" n=3 "), std::string::npos) << pictures[2];
  EXPECT_NE(pictures[4].find(" n=3 "), std::string::npos) << pictures[4];
  // lastBase keeps counting past 2^32 instead of wrapping back.
  EXPECT_GT(stage.presenter.lastBase(), std::int64_t{1} << 32);
}

TEST(FramePresenter, SealingMovesTheRecordIntoItsSlot) {
  Stage stage;
  psx::present::FrameRecord record;
  record.reset(2, true);
  for (int i = 0; i < 100; ++i) record.append(sprite(kBufferA));
  // Notes where the 100 entries live before the record is handed over.
  const psx::present::RecordEntry* storage = record.entries().data();
  stage.handOver(std::move(record));
  stage.presenter.commit(stage.core, 2);
  // The current record still uses the same storage, so sealing moved the entries rather than
  // copying them.
  EXPECT_EQ(stage.presenter.currentRecord()->entries().data(), storage);
}

// Records that draw, records that do not and broken ones, in every order the
// slots can see: a commit always finds a slot, and at most four are held.
TEST(FramePresenter, FiveSlotsServeEveryMixOfRecords) {
  Stage stage;
  std::uint64_t sequence = 2;
  // 81 = 3^4 patterns. Each base-3 digit picks one of three kinds of commit for four commits in a
  // row: drawing, uploading or incomplete.
  for (unsigned pattern = 0; pattern < 81; ++pattern) {
    unsigned digits = pattern;
    for (int i = 0; i < 4; ++i, digits /= 3) {
      switch (digits % 3) {
        case 0: stage.commitRecord(sequence, {sprite(kBufferA)}); break;
        case 1: stage.commitRecord(sequence, {upload(0, 0, 16, 16)}); break;
        default:
          stage.recordedIncomplete(sequence);
          // An incomplete record is committed directly, as it is not taken through commitRecord.
          stage.presenter.commit(stage.core, 2);
      }
      ASSERT_LE(stage.presenter.heldRecords().size(), 4u);
      ASSERT_EQ(stage.presenter.currentRecord()->sequence(), sequence);
      ++sequence;
    }
  }
  // 81 patterns × 4 commits = 324.
  EXPECT_EQ(stage.presenter.commits(), 324u);
}

TEST(FramePresenter, HeldRecordsAreTheSealedOnesAndTheCurrentBySequence) {
  Stage stage;
  EXPECT_TRUE(stage.presenter.heldRecords().empty());
  for (std::uint64_t sequence = 2; sequence <= 5; ++sequence) stage.commitRecord(sequence, {sprite(kBufferA)});
  // Record 6 draws nothing, yet it is held as the current record.
  stage.commitRecord(6, {});
  std::vector<std::uint64_t> held;
  for (const psx::present::FrameRecord* record : stage.presenter.heldRecords()) held.push_back(record->sequence());
  // Record 2 has been dropped so that at most four are held, in sequence order.
  EXPECT_EQ(held, (std::vector<std::uint64_t>{3, 4, 5, 6}));
}

TEST(FramePresenter, CommitUnpresentedAdvancesOnlyTheFence) {
  Stage stage;
  ChannelLog log("presentseq");
  // Advances only the fence: no record becomes current and nothing is logged.
  stage.presenter.commitUnpresented();
  EXPECT_EQ(stage.presenter.commits(), 1u);
  EXPECT_EQ(stage.presenter.currentRecord(), nullptr);
  EXPECT_TRUE(log.take().empty());
}

TEST(FramePresenter, ReportsItsStabilityCounters) {
  Stage stage;
  for (std::uint64_t sequence = 2; sequence <= 3; ++sequence) stage.commitRecord(sequence, {sprite(kBufferA)});
  ChannelLog log("");
  stage.presenter.reportStability();
  EXPECT_EQ(log.take(), (Lines{"[playcheck] records: presents=2 in_betweens=1 without_in_between=1 repeats=0 "
                               "backwards=0 stalled=0"}));
}

// Runs the test in a fresh working directory, where frame dumps land.
class InFreshDirectory {
 public:
  // dir_ is built before previous_ is read, and the working directory is changed only after the
  // old one has been saved.
  InFreshDirectory() : previous_(std::filesystem::current_path()) { std::filesystem::current_path(dir_.path()); }
  // The destructor body runs before dir_ is destroyed, so the temporary directory is no longer the
  // working one when it goes away.
  ~InFreshDirectory() { std::filesystem::current_path(previous_); }

 private:
  test_support::TempDir dir_;
  std::filesystem::path previous_;
};

Lines framedump() {
  Lines names;
  std::error_code ec;
  // The error_code overload leaves the list empty when the directory is missing, instead of
  // throwing.
  for (const auto& entry : std::filesystem::directory_iterator("scratch/framedump", ec)) {
    names.push_back(entry.path().filename().string());
  }
  // Sorted so the dumped file names can be compared in order.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(FramePresenter, DumpsEveryPresentedPictureWhileItsChannelIsOn) {
  InFreshDirectory here;
  Stage stage;
  ChannelLog log("fps60dump");
  for (std::uint64_t sequence = 2; sequence <= 3; ++sequence) stage.commitRecord(sequence, {sprite(kBufferA)});
  // Names pair the fence with a running dump index and say whether the picture is an in-between
  // (interp) or a record as drawn (real).
  EXPECT_EQ(framedump(), (Lines{"f000001_0000_real.png", "f000002_0001_interp.png", "f000002_0002_real.png"}));
  EXPECT_EQ(stage.presenter.dumpCount(), 3);
  for (const std::string& line : log.take()) {
    EXPECT_TRUE(line.find(":warn]") == std::string::npos && line.find(":error]") == std::string::npos) << line;
  }
}

TEST(FramePresenter, DumpsFromTheConfiguredFenceAndRestartWithTheChannel) {
  InFreshDirectory here;
  Stage stage;
  stage.game.mods().fps60 = false;
  // Dumping starts only from fence 3, so of the fences 1 to 4 only 3 and 4 are written.
  ASSERT_TRUE(psx::config::set_runtime("CORVANE_FPS60_DUMP_FROM", "3"));
  {
    ChannelLog log("fps60dump");
    for (std::uint64_t sequence = 2; sequence <= 5; ++sequence) stage.commitRecord(sequence, {sprite(kBufferA)});
  }
  // The dump index starts at 0000 from the first dumped fence, not from fence 1.
  EXPECT_EQ(framedump(), (Lines{"f000003_0000_real.png", "f000004_0001_real.png"}));
  // The ChannelLog has gone out of scope, so the channel is off for this commit.
  stage.commitRecord(6, {sprite(kBufferA)});
  EXPECT_EQ(stage.presenter.dumpCount(), 0) << "a channel turned off forgets the count";
  // Clears the override so later tests dump from the start again.
  ASSERT_TRUE(psx::config::clear_runtime("CORVANE_FPS60_DUMP_FROM"));
}

TEST(FramePresenter, DumpThatCannotBeWrittenIsReportedAndNotCounted) {
  InFreshDirectory here;
  Stage stage;
  stage.game.mods().fps60 = false;
  ChannelLog log("fps60dump");
  std::filesystem::create_directory("scratch");
  // A plain file where the dump directory should be makes its creation fail.
  test_support::writeText("scratch/framedump", "not a directory");
  stage.commitRecord(2, {sprite(kBufferA)});
  EXPECT_EQ(log.take(), (Lines{kFirstPicture, "[fps60dump:warn] cannot create the parent directory of "
                                              "scratch/framedump/f000001_0000_real.png; frame not dumped"}));
  EXPECT_EQ(stage.presenter.dumpCount(), 0);

  std::filesystem::remove("scratch/framedump");
  // A directory sitting at the target file's path makes writing that picture fail.
  std::filesystem::create_directories("scratch/framedump/f000002_0000_real.png/taken");
  stage.commitRecord(3, {sprite(kBufferA)});
  const Lines refused = log.take();
  ASSERT_FALSE(refused.empty());
  // The shot says why, the dump that it was not written.
  EXPECT_NE(std::find_if(refused.begin(), refused.end(),
                         [](const std::string& line) {
                           return line.starts_with(
                               "[gpu_shot:error] nothing captured for scratch/framedump/f000002_0000_real.png");
                         }),
            refused.end())
      << testing::PrintToString(refused);
  // The dump's own warning comes last, after the capture error.
  EXPECT_EQ(refused.back(), "[fps60dump:warn] frame not dumped: nothing was written to "
                            "scratch/framedump/f000002_0000_real.png");
  EXPECT_EQ(stage.presenter.dumpCount(), 0);

  stage.commitRecord(4, {sprite(kBufferA)});
  // The failed dumps were not counted, so index 0000 is used again at fence 3.
  EXPECT_TRUE(std::filesystem::is_regular_file("scratch/framedump/f000003_0000_real.png"));
  EXPECT_EQ(stage.presenter.dumpCount(), 1);
}

TEST(FramePresenter, StopsDumpingAtItsCap) {
  InFreshDirectory here;
  Stage stage;
  stage.game.mods().fps60 = false;
  ChannelLog log("fps60dump");
  // Five records beyond kDumpCap, to show that capture stops at the cap and stays stopped.
  for (std::uint64_t sequence = 2; sequence < 2 + FramePresenter::kDumpCap + 5; ++sequence) {
    stage.commitRecord(sequence, {});
  }
  Lines dumps;
  for (const std::string& line : log.take()) {
    if (line.starts_with("[fps60dump")) dumps.push_back(line);
  }
  // The cap message is logged once, not once for every record past it.
  EXPECT_EQ(dumps, (Lines{"[fps60dump] cap (600 files) reached, capture stopped"}));
  EXPECT_EQ(framedump().size(), 600u);
  // The 600th file has fence 600 and index 0599, and nothing is written after it.
  EXPECT_EQ(framedump().back(), "f000600_0599_real.png");
  // dumpCount reads -1 once the cap has stopped capture.
  EXPECT_EQ(stage.presenter.dumpCount(), -1);
}

TEST(FramePresenterDeathTest, CommitWithoutAGameIsFatal) {
  EXPECT_DEATH(
      {
        presenter_test::ScriptedTitle title;
        Core core(title);
        FramePresenter presenter;
        presenter.commit(core, 1);
      },
      "FramePresenter::commit requires a bound Core/Game");
}

}  // namespace
