/*
 * Tests MotionSet, which samples tracks of fixed-stride records from guest memory and pairs each
 * record of the newest sample with the same slot in the sample before. Records in the same slot
 * pair when their masked keys and incarnations agree and both are live. A set must be sampled
 * twice before it is paired. write then blends fields through a GuestRedraw, so memory changes
 * only inside it. settle(true) adds the interval to per-track totals, settle(false) adds nothing,
 * and forget drops the samples.
 */
#include "runtime/psx/present/motion_set.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "runtime/psx/cpu/executable_write.h"
#include "runtime/psx/present/guest_redraw.h"
#include "tests/runtime/psx/core/machine_fixture.h"

namespace {

using psx::present::Motion;
using psx::present::MotionCount;
using psx::present::MotionSet;
using psx::present::MotionTrack;

constexpr std::uint32_t kTable = 0x80050000;
constexpr std::uint32_t kStride = 16;
// Test writes to guest memory are tagged as native.
constexpr auto kNative = psx::cpu::ExecutableWriteSource::kNative;

// A record: key at 0, a position at 4, an angle pair at 8, the incarnation
// at 12 (its low byte also the live byte).
struct Record {
  std::uint32_t key;
  std::uint32_t position;
  std::uint32_t angles;
  std::uint32_t incarnation;
};

// Writes the four words of a record at slot * 16 from the table.
void place(Core& core, std::uint32_t slot, const Record& record) {
  const std::uint32_t at = kTable + slot * kStride;
  core.mem_w32(at, record.key, kNative);
  core.mem_w32(at + 4, record.position, kNative);
  core.mem_w32(at + 8, record.angles, kNative);
  core.mem_w32(at + 12, record.incarnation, kNative);
}

// Reads the incarnation as the whole word at offset 12.
class WordAt12 final : public psx::present::MotionIncarnation {
 public:
  std::uint32_t of(Core& core, std::uint32_t record) const override { return core.mem_r32(record + 12); }
};

// Eight 16-byte records. The position blends as a plain word and the angles as 12-bit angles, and
// the key is compared under 0xFFFF. The low byte at 12 decides liveness: in these tests 1 is live,
// while 0 and 0xFF are not.
MotionTrack track(const psx::present::MotionIncarnation* incarnation) {
  MotionTrack t;
  t.name = "things";
  t.base = kTable;
  t.fields = {{4, Motion::Word}, {8, Motion::Angles12}};
  t.keys = {{0, 0xFFFF}};
  t.stride = kStride;
  t.count = 8;
  t.live = psx::present::ByteWindow{12, 1, 0xFE};
  t.incarnation = incarnation;
  return t;
}

TEST(MotionSet, WritesOnlyRecordsThatPairAndCountsTheRest) {
  core_test::Machine m;
  const WordAt12 incarnation;
  const std::array<MotionTrack, 1> tracks = {track(&incarnation)};
  MotionSet set(tracks, {});

  // Slot 0 moves; slot 1 vanishes; slot 2's key keeps its low half; slot 3
  // is a new object with an equal key; slot 4 spawns; slot 5 is not live.
  place(m.core, 0, {0x11, 100, 4000, 1});
  place(m.core, 1, {0x22, 100, 0, 1});
  place(m.core, 2, {0xAAAA0033, 10, 0, 1});
  place(m.core, 3, {0x44, 10, 0, 1});
  // Slots 4, 6 and 7 are left zero, which is not live.
  place(m.core, 5, {0x66, 10, 0, 0xFF});
  set.sample(m.core);
  // A single sample pairs nothing.
  EXPECT_FALSE(set.paired());
  place(m.core, 0, {0x11, 200, 100, 1});
  place(m.core, 1, {0x22, 100, 0, 0});
  place(m.core, 2, {0xBBBB0033, 30, 0, 1});
  place(m.core, 3, {0x44, 30, 0, 2});
  place(m.core, 4, {0x55, 30, 0, 1});
  place(m.core, 5, {0x66, 30, 0, 0xFF});
  set.sample(m.core);
  ASSERT_TRUE(set.paired());

  {
    psx::present::GuestRedraw redraw(m.core);
    set.write(redraw, 0.5f);
    // 100 to 200 at 0.5 gives 150, and 4000 to 100 gives 4098.
    EXPECT_EQ(m.core.mem_r32(kTable + 4), 150u);
    EXPECT_EQ(m.core.mem_r32(kTable + 8), 4098u) << "forward through 4096, not reduced";
    EXPECT_EQ(m.core.mem_r32(kTable + 2 * kStride + 4), 20u) << "masked key bits may differ";
    EXPECT_EQ(m.core.mem_r32(kTable + 3 * kStride + 4), 30u) << "another incarnation is not paired";
    EXPECT_EQ(m.core.mem_r32(kTable + 4 * kStride + 4), 30u) << "a spawned record is left as drawn";
    EXPECT_EQ(m.core.mem_r32(kTable + 5 * kStride + 4), 30u) << "a record that is not live";
  }
  EXPECT_EQ(m.core.mem_r32(kTable + 4), 200u) << "the sandbox rolled the blend back";

  set.settle(true);
  // Current records: slots 0, 2, 3, 4; paired: 0 and 2.
  EXPECT_EQ(set.totals()[0].total, 4u);
  EXPECT_EQ(set.totals()[0].unpaired, 2u);
  {
    psx::present::GuestRedraw redraw(m.core);
    set.write(redraw, 0.25f);
  }
  set.settle(false);
  EXPECT_EQ(set.totals()[0].total, 4u) << "an interval not kept adds nothing";

  // forget drops both samples, so two more samples are needed before a write blends anything.
  set.forget();
  EXPECT_FALSE(set.paired());
}

TEST(MotionSet, AnswersTheSampledFieldsOfOnePairedRecord) {
  core_test::Machine m;
  const WordAt12 incarnation;
  MotionTrack first = track(&incarnation);
  first.count = 4;
  // The second track has no incarnation and no live window, and its one record is slot 4.
  MotionTrack second = track(nullptr);
  second.base = kTable + 4 * kStride;
  second.live.reset();
  second.count = 1;
  const std::array<MotionTrack, 2> tracks = {first, second};
  MotionSet set(tracks, {});
  const auto slot = [](std::uint32_t n) { return kTable + n * kStride; };

  // Slot 0 moves; slot 1 vanishes; slot 2 changes its key; slot 3 is a new
  // incarnation; slot 4 (the second track's one record) moves.
  const Record samples[2][5] = {
      {{0x11, 100, 4000, 1}, {0x22, 100, 0, 1}, {0x33, 10, 0, 1}, {0x44, 10, 0, 1}, {0x55, 7, 8, 1}},
      {{0x11, 200, 100, 1}, {0x22, 100, 0, 0}, {0x34, 30, 0, 1}, {0x44, 30, 0, 2}, {0x55, 9, 10, 1}},
  };
  for (const auto& records : samples) {
    // Checked before each sample, so neither zero samples nor one sample gives a pair.
    EXPECT_FALSE(set.pairedRecord(0, slot(0))) << "fewer than two samples pair nothing";
    for (std::uint32_t n = 0; n < 5; ++n) place(m.core, n, records[n]);
    set.sample(m.core);
  }

  struct Case {
    std::size_t track;
    std::uint32_t address;
    std::vector<std::uint32_t> previous;  // empty: no paired record
    std::vector<std::uint32_t> current;
  };
  // A record answers only at its exact start address and only in its own track. A changed key, a
  // vanished record and a new incarnation give nothing.
  const Case cases[] = {
      {0, slot(0), {100, 4000}, {200, 100}},
      {0, slot(1), {}, {}},
      {0, slot(2), {}, {}},
      {0, slot(3), {}, {}},
      {0, slot(0) + 4, {}, {}},
      {0, slot(4), {}, {}},  // past the first track's four records
      {1, slot(4), {7, 8}, {9, 10}},
      {1, slot(0), {}, {}},
      {2, slot(0), {}, {}},  // no such track
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("track {} record 0x{:08X}", c.track, c.address));
    const std::optional<psx::present::MotionRule::Samples> samples = set.pairedRecord(c.track, c.address);
    ASSERT_EQ(samples.has_value(), !c.previous.empty());
    if (!samples) continue;
    EXPECT_EQ(samples->record, c.address);
    // previous and current hold the field values in field order: position, then angles.
    EXPECT_EQ(std::vector<std::uint32_t>(samples->previous.begin(), samples->previous.end()), c.previous);
    EXPECT_EQ(std::vector<std::uint32_t>(samples->current.begin(), samples->current.end()), c.current);
  }
}

TEST(MotionSet, StopsATrackAtTheFirstRecordInItsStopRange) {
  core_test::Machine m;
  MotionTrack stopping = track(nullptr);
  stopping.live.reset();
  // The scan stops at the first record whose byte at 12 is 0x80, so slot 2 is neither blended nor
  // counted.
  stopping.stop = psx::present::ByteWindow{12, 0x80, 0x80};
  const std::array<MotionTrack, 1> tracks = {stopping};
  MotionSet set(tracks, {});
  for (const std::uint32_t position : {100u, 200u}) {
    place(m.core, 0, {0x11, position, 0, 1});
    place(m.core, 1, {0x22, position, 0, 0x80});
    place(m.core, 2, {0x33, position, 0, 1});
    set.sample(m.core);
  }
  psx::present::GuestRedraw redraw(m.core);
  set.write(redraw, 0.5f);
  EXPECT_EQ(m.core.mem_r32(kTable + 4), 150u);
  // 200 is the value placed last, untouched by the blend.
  EXPECT_EQ(m.core.mem_r32(kTable + 2 * kStride + 4), 200u) << "past the stop record";
  set.settle(true);
  EXPECT_EQ(set.totals()[0].total, 1u);
}

TEST(MotionSet, EndsAScanAtRecordsOutsideGuestStorage) {
  core_test::Machine m;
  MotionTrack last = track(nullptr);
  last.live.reset();
  last.base = 0x807FFFF0;  // one record fits before the end of the last RAM mirror
  const std::array<MotionTrack, 1> tracks = {last};
  MotionSet set(tracks, {});
  // Sampling at the end of storage must end the scan after the one record that fits, which the
  // total of 1 shows.
  set.sample(m.core);
  set.sample(m.core);
  psx::present::GuestRedraw redraw(m.core);
  set.write(redraw, 0.5f);
  set.settle(true);
  EXPECT_EQ(set.totals()[0].total, 1u);
}

}  // namespace
