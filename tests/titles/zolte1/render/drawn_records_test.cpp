/*
 * Tests DrawnRecords, which names each 88-byte record the game fills into the queue slot by its
 * caller, the builder site around the fill, the builder entry count and the fill count within that
 * entry. During replay draws it also blends a queued record between the frame draw's copy of the
 * same name and its own values, by the replay time. Each test makes the calls in the game's order:
 * beginDraw for a Frame or Replay draw, enterBuilder and leaveBuilder around fills, filled for
 * each fill, and queued when the sprite queue draws a record. The replay time comes from the
 * title's ReplayFrame, which the tests set directly.
 */
#include <cstdint>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "runtime/psx/core/core.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/present/replay_frame.h"
#include "tests/support/bare_title.h"
#include "tests/support/native_harness.h"
#include "titles/zolte1/render/drawn_records.h"

namespace {

using test_support::peek32;
using test_support::peek8;
using test_support::poke16;
using test_support::poke32;
using test_support::poke8;
using zolte1::actors::DrawnRecords;
using Draw = DrawnRecords::Draw;
using Name = DrawnRecords::Name;

class TestReplay final : public psx::present::ReplayFrame {
 public:
  // Returns whatever the test stored, so a replay time is absent until a test assigns t.
  std::optional<float> replayTime() const override { return t; }
  std::optional<float> t;
};

class ReplayTitle final : public test_support::BareTitle {
 public:
  // Hands out the machine's own TestReplay, so a test sets the replay time through
  // m.runtime.replay.t.
  psx::present::ReplayFrame* replayFrame(Core&) override { return &replay; }
  TestReplay replay;
};

// The members must stay in this order: game is built from runtime, and core binds to the game's
// core, so each must follow what it uses.
struct Machine {
  ReplayTitle runtime;
  Game game{runtime};
  Core& core = *game.core;
  DrawnRecords records;

  // The game's fill of one whole record into the current queue slot.
  void fill(std::uint32_t record, std::uint32_t caller) {
    // The slot is written before filled is called, because filled names a record only while the
    // queue slot holds its address.
    poke32(core, DrawnRecords::kQueueSlot, record);
    // An 88-byte fill by the given caller: the one size filled accepts.
    records.filled(core, {record, 88, caller});
  }
};

constexpr std::uint32_t kRecord = 0x80100000;
constexpr std::uint32_t kCaller = 0x80018200;
constexpr std::uint32_t kOtherCaller = 0x80018300;
constexpr std::uint32_t kSite = 0x80020010;
constexpr std::uint32_t kInnerSite = 0x80020020;

TEST(DrawnRecords, NamesOnlyWholeRecordsFilledIntoTheQueueSlot) {
  struct Case { std::uint32_t bytes; bool inSlot; bool named; };
  // Only the first case is named; one byte short or over, or a whole record whose address is not
  // in the slot, gives no name.
  const Case cases[] = {{88, true, true}, {87, true, false}, {89, true, false}, {88, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} bytes {}", c.bytes, c.inSlot ? "into the slot" : "elsewhere"));
    Machine m;
    m.records.beginDraw(Draw::Frame);
    // For the "elsewhere" case the slot holds the next record's address, not the one filled.
    poke32(m.core, DrawnRecords::kQueueSlot, c.inSlot ? kRecord : kRecord + 88);
    m.records.filled(m.core, {kRecord, c.bytes, kCaller});
    EXPECT_EQ(m.records.nameOf(kRecord).has_value(), c.named);
  }
}

TEST(DrawnRecords, CountsBuilderEntriesPerDrawAndFillsWithinEach) {
  Machine m;
  // The same three entries are expected in the second draw too, so beginDraw restarts the entry
  // count at 0.
  for (const Draw draw : {Draw::Frame, Draw::Replay}) {
    m.records.beginDraw(draw);
    for (std::uint32_t entry = 0; entry < 3; ++entry) {
      const DrawnRecords::Builder outside = m.records.enterBuilder(kSite);
      for (std::uint32_t glyph = 0; glyph < 2; ++glyph) {
        // Records sit 88 bytes apart: entry 1, glyph 1 is the fourth record, at kRecord + 264.
        const std::uint32_t record = kRecord + 88 * (2 * entry + glyph);
        m.fill(record, kCaller);
        EXPECT_EQ(m.records.nameOf(record), (Name{kCaller, kSite, entry, glyph}));
      }
      m.records.leaveBuilder(outside);
    }
  }
}

TEST(DrawnRecords, ABuilderWithinABuilderFillsForTheOuterCall) {
  Machine m;
  m.records.beginDraw(Draw::Frame);
  const DrawnRecords::Builder outside = m.records.enterBuilder(kSite);
  m.fill(kRecord, kCaller);
  const DrawnRecords::Builder outer = m.records.enterBuilder(kInnerSite);
  m.fill(kRecord + 88, kCaller);
  m.records.leaveBuilder(outer);
  m.fill(kRecord + 176, kCaller);
  m.records.leaveBuilder(outside);
  m.fill(kRecord + 264, kCaller);
  // The fill inside the nested builder still names the outer site, entry 0, and continues its fill
  // count as glyph 1.
  EXPECT_EQ(m.records.nameOf(kRecord + 88), (Name{kCaller, kSite, 0, 1}));
  EXPECT_EQ(m.records.nameOf(kRecord + 176), (Name{kCaller, kSite, 0, 2}));
  // After the outer builder is left, a fill is named with site 0 and the caller's own count, which
  // starts at 0.
  EXPECT_EQ(m.records.nameOf(kRecord + 264), (Name{kCaller, 0, 0, 0}));
  // The inner site was never entered as a builder of its own.
  const DrawnRecords::Builder again = m.records.enterBuilder(kInnerSite);
  m.fill(kRecord, kCaller);
  EXPECT_EQ(m.records.nameOf(kRecord), (Name{kCaller, kInnerSite, 0, 0}));
  m.records.leaveBuilder(again);
}

TEST(DrawnRecords, CountsFillsOutsideBuildersPerCaller) {
  Machine m;
  m.records.beginDraw(Draw::Frame);
  m.fill(kRecord, kCaller);
  m.fill(kRecord + 88, kOtherCaller);
  m.fill(kRecord + 176, kCaller);
  EXPECT_EQ(m.records.nameOf(kRecord), (Name{kCaller, 0, 0, 0}));
  EXPECT_EQ(m.records.nameOf(kRecord + 88), (Name{kOtherCaller, 0, 0, 0}));
  EXPECT_EQ(m.records.nameOf(kRecord + 176), (Name{kCaller, 0, 1, 0}));
  // Filled again: the latest fill names it.
  m.fill(kRecord, kOtherCaller);
  // kOtherCaller's second fill outside builders, so its count is 1, and the name replaces the one
  // given to kRecord earlier.
  EXPECT_EQ(m.records.nameOf(kRecord), (Name{kOtherCaller, 0, 1, 0}));
}

// An 88-byte object record of class `mobileClass` at x with angle byte 68.
void placeRecord(Core& core, std::uint32_t record, std::uint16_t mobileClass, std::int32_t x, std::uint8_t angle) {
  // Zeroes all 22 words first, so that only the four fields written below differ from zero.
  for (std::uint32_t at = 0; at < 88; at += 4) poke32(core, record + at, 0);
  poke16(core, record + 54, mobileClass);
  poke32(core, record + 12, static_cast<std::uint32_t>(x));
  poke8(core, record + 68, angle);
  poke8(core, record + 71, 0x40);
}

// One draw of the game's HUD: a builder fills two records; the sprite queue
// then draws them.
std::vector<std::optional<std::uint32_t>> drawHud(Machine& m, Draw draw, std::int32_t x, std::uint16_t secondClass) {
  m.records.beginDraw(draw);
  const DrawnRecords::Builder outside = m.records.enterBuilder(kSite);
  placeRecord(m.core, kRecord, 3, x, 250);
  m.fill(kRecord, kCaller);
  placeRecord(m.core, kRecord + 88, secondClass, x, 0);
  m.fill(kRecord + 88, kCaller);
  m.records.leaveBuilder(outside);
  // The third record is queued but never filled, so it carries no name.
  placeRecord(m.core, kRecord + 176, 3, x, 0);  // drawn without a fill: no name
  return {m.records.queued(m.core, kRecord), m.records.queued(m.core, kRecord + 88),
          m.records.queued(m.core, kRecord + 176)};
}

TEST(DrawnRecords, BlendsARedrawnRecordWithTheFrameDrawsCopyOfTheSameName) {
  Machine m;
  const auto frame = drawHud(m, Draw::Frame, 100, 3);
  // A frame draw only records copies: queued returns nothing and leaves the record's x at 100.
  EXPECT_EQ(frame, (std::vector<std::optional<std::uint32_t>>{std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(peek32(m.core, kRecord + 12), 100u) << "a frame draw writes no guest memory";

  m.runtime.replay.t = 0.5f;
  // Both redraws give the same result, so each blend starts from the frame draw's copy and not
  // from an earlier redraw's output.
  for (int redraw = 0; redraw < 2; ++redraw) {
    SCOPED_TRACE(fmt::format("redraw {}", redraw));
    // The game moved the records on; the second is another object now.
    const auto between = drawHud(m, Draw::Replay, 200, 4);
    ASSERT_TRUE(between[0].has_value());
    EXPECT_EQ(peek32(m.core, kRecord + 12), 150u);
    EXPECT_EQ(peek8(m.core, kRecord + 68), 250u) << "an unmoved angle stays";
    EXPECT_EQ(peek8(m.core, kRecord + 71), 0x40u);
    // The angle is 250 in both draws, so queued reports 0 here.
    EXPECT_EQ(*between[0], 0u);
    EXPECT_FALSE(between[1].has_value()) << "a copy of another object";
    EXPECT_EQ(peek32(m.core, kRecord + 88 + 12), 200u);
    EXPECT_FALSE(between[2].has_value()) << "an unnamed record";
    EXPECT_EQ(peek32(m.core, kRecord + 176 + 12), 200u);
  }
}

// The frame draw fills nothing, so the replay draw finds no copy under the same name.
TEST(DrawnRecords, ARedrawFindsNoCopyWhereTheFrameDrawHadNone) {
  Machine m;
  m.records.beginDraw(Draw::Frame);
  m.runtime.replay.t = 0.25f;
  m.records.beginDraw(Draw::Replay);
  placeRecord(m.core, kRecord, 3, 100, 0);
  m.fill(kRecord, kCaller);
  EXPECT_FALSE(m.records.queued(m.core, kRecord).has_value());
  // Nor does the redraw's own record become a copy.
  m.records.beginDraw(Draw::Replay);
  placeRecord(m.core, kRecord, 3, 300, 0);
  m.fill(kRecord, kCaller);
  EXPECT_FALSE(m.records.queued(m.core, kRecord).has_value());
  // x stays 300 rather than moving toward the first redraw's 100, so one replay draw leaves no
  // copy for the next.
  EXPECT_EQ(peek32(m.core, kRecord + 12), 300u);
}

TEST(DrawnRecords, AnglesBlendTheShortWayWithTheirFractions) {
  Machine m;
  m.records.beginDraw(Draw::Frame);
  placeRecord(m.core, kRecord, 3, 0, 250);
  m.fill(kRecord, kCaller);
  m.records.queued(m.core, kRecord);
  m.runtime.replay.t = 0.25f;
  m.records.beginDraw(Draw::Replay);
  placeRecord(m.core, kRecord, 3, 0, 5);
  m.fill(kRecord, kCaller);
  // 250 to 261 (5 past the wrap), a quarter of the way: 252.75.
  EXPECT_EQ(m.records.queued(m.core, kRecord), 12u);
  EXPECT_EQ(peek8(m.core, kRecord + 68), 252u);
}

}  // namespace
