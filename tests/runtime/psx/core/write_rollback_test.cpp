/*
 * Tests WriteRollback against a 256-byte host array. A run opened by arm() notes each store before
 * it happens, and keep() marks ranges whose stores outlive a roll-back. rollBack() restores the
 * pre-images of the stores not kept and closes the run. Runs nest. The tests read the public
 * entries, saved, kept and runs members to check how pre-images and kept ranges are laid out after
 * settling and after an inner run closes.
 */
#include "runtime/psx/core/write_rollback.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <utility>
#include <vector>

namespace {

using psx::WriteRollback;

// Host bytes standing in for guest memory; stores are noted, then written.
class RollbackFixture : public testing::Test {
 protected:
  // The 0xAA fill marks every byte not yet stored to, so restored bytes can be told apart from
  // stored values.
  RollbackFixture() { memory.fill(0xAA); }

  bool store(std::size_t offset, std::size_t length, std::uint8_t value) {
    // note() runs before the memset so it can record the pre-image. Its answer says whether the
    // store is kept.
    const bool kept = rollback.note(at(offset), static_cast<std::uint32_t>(length));
    std::memset(at(offset), value, length);
    return kept;
  }
  void keep(std::size_t begin, std::size_t end) { rollback.keep(at(begin), at(end)); }
  std::uint8_t* at(std::size_t offset) { return memory.data() + offset; }

  std::array<std::uint8_t, 256> memory{};
  WriteRollback rollback;
};

TEST_F(RollbackFixture, RunWithoutKeptRangesRollsEveryStoreBack) {
  rollback.arm();
  EXPECT_FALSE(store(0, 4, 0x01));
  EXPECT_FALSE(store(2, 4, 0x02));
  EXPECT_FALSE(store(2, 1, 0x03));
  rollback.rollBack();
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(memory[i], 0xAA) << i;
  EXPECT_FALSE(rollback.armed());
  EXPECT_TRUE(rollback.entries.empty());
  EXPECT_TRUE(rollback.saved.empty());
}

TEST_F(RollbackFixture, KeptRangesMergeWhenTheyOverlapOrTouch) {
  struct Case {
    std::vector<std::pair<std::size_t, std::size_t>> kept;
    std::size_t begin;
    std::size_t end;
    bool keeps;
  };
  // Touching ranges merge: [16,24) and [24,32) cover [20,28) in either order, but [16,23) leaves
  // byte 23 uncovered. Likewise [0,10), [5,42) and [40,50) chain into [0,50), so [8,45) is kept
  // while [45,51) runs one byte past it.
  const Case cases[] = {
      {{{16, 24}, {24, 32}}, 20, 28, true},
      {{{24, 32}, {16, 24}}, 20, 28, true},
      {{{16, 23}, {24, 32}}, 20, 28, false},
      {{{40, 50}, {0, 10}, {5, 42}}, 8, 45, true},
      {{{40, 50}, {0, 10}, {5, 42}}, 45, 51, false},
      {{{16, 32}}, 16, 32, true},
      {{{16, 32}}, 15, 20, false},
      {{{16, 32}, {18, 20}}, 30, 32, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("[{},{})", c.begin, c.end));
    WriteRollback fresh;
    fresh.arm();
    for (const auto& [begin, end] : c.kept) fresh.keep(at(begin), at(end));
    EXPECT_EQ(fresh.keeps(0, at(c.begin), at(c.end)), c.keeps);
    // Asking keeps() settles the run, so settled reads 1 however many ranges were added.
    EXPECT_EQ(fresh.runs[0].settled, 1);
  }
}

TEST_F(RollbackFixture, KeptStoresSurviveTheRollBack) {
  rollback.arm();
  keep(16, 24);
  keep(24, 32);
  // [20,28) lies inside the merged [16,32). [30,34) runs past 32, and [0,4) is outside every kept
  // range.
  EXPECT_TRUE(store(20, 8, 0x01));
  EXPECT_FALSE(store(30, 4, 0x02));
  EXPECT_FALSE(store(0, 4, 0x03));
  rollback.rollBack();
  EXPECT_EQ(memory[20], 0x01);
  EXPECT_EQ(memory[27], 0x01);
  // Kept or not is decided per store as a whole, so the straddling one goes.
  EXPECT_EQ(memory[28], 0xAA);
  EXPECT_EQ(memory[33], 0xAA);
  EXPECT_EQ(memory[0], 0xAA);
}

TEST_F(RollbackFixture, RunThatKeepsNothingRollsBackItsKeptRangesToo) {
  rollback.arm();
  keep(0, 64);
  // With keepsRanges cleared, the run ignores its kept ranges, so a store inside [0,64) is still
  // noted as transient.
  rollback.runs.back().keepsRanges = 0;
  EXPECT_FALSE(store(8, 4, 0x01));
  rollback.rollBack();
  EXPECT_EQ(memory[8], 0xAA);
}

TEST_F(RollbackFixture, InnerRunHandsItsKeptStoresToTheOuterRun) {
  std::memset(at(32), 0x77, 8);
  rollback.arm();
  keep(100, 110);
  EXPECT_TRUE(store(100, 4, 0x05));
  EXPECT_FALSE(store(0, 4, 0x01));
  rollback.arm();
  keep(32, 40);
  // Kept by the inner run only: transient while the outer run is open.
  EXPECT_FALSE(store(32, 4, 0x02));
  EXPECT_FALSE(store(64, 2, 0x03));
  EXPECT_FALSE(store(36, 4, 0x04));

  rollback.rollBack();
  // Closing the inner run restores only its store at 64. The stores at 32 and 36 stay because the
  // inner run kept them, and their pre-images pass to the outer run.
  EXPECT_EQ(memory[32], 0x02);
  EXPECT_EQ(memory[36], 0x04);
  EXPECT_EQ(memory[64], 0xAA);
  EXPECT_EQ(rollback.run(), 1u);
  EXPECT_EQ(rollback.runs.size(), 1u);
  EXPECT_EQ(rollback.kept.size(), 1u);
  // The outer run's stores, then the inner run's kept ones with their
  // pre-images moved down behind them.
  ASSERT_EQ(rollback.entries.size(), 4u);
  EXPECT_EQ(rollback.entries[2].host, at(32));
  // Offsets index into saved. The outer run's two 4-byte pre-images fill bytes 0 to 7, so the
  // inner ones sit at 8 and 12, 16 bytes in all.
  EXPECT_EQ(rollback.entries[2].offset, 8u);
  EXPECT_EQ(rollback.entries[3].host, at(36));
  EXPECT_EQ(rollback.entries[3].offset, 12u);
  EXPECT_EQ(rollback.saved.size(), 16u);

  // The outer roll-back restores [0,4) and the 0x77 bytes under 32 to 39, while its own kept range
  // [100,110) keeps 0x05.
  rollback.rollBack();
  EXPECT_EQ(memory[0], 0xAA);
  EXPECT_EQ(memory[32], 0x77);
  EXPECT_EQ(memory[39], 0x77);
  EXPECT_EQ(memory[100], 0x05);
  EXPECT_FALSE(rollback.armed());
}

TEST_F(RollbackFixture, ArmingSettlesTheRunItEncloses) {
  rollback.arm();
  keep(40, 50);
  keep(0, 10);
  keep(5, 20);
  // Arming a nested run settles the open one: [0,10) and [5,20) merge into [0,20), sorted ahead of
  // [40,50). The new run's kept ranges then start after those two.
  rollback.arm();
  EXPECT_EQ(rollback.runs[0].settled, 1);
  ASSERT_EQ(rollback.kept.size(), 2u);
  EXPECT_EQ(rollback.kept[0].begin, at(0));
  EXPECT_EQ(rollback.kept[0].end, at(20));
  EXPECT_EQ(rollback.runs[1].firstKept, 2u);
}

TEST_F(RollbackFixture, EveryRunGetsANewId) {
  // run() is 0 with nothing open. Ids keep counting after roll-backs, so arming after two
  // roll-backs gives 3 rather than reusing 1.
  EXPECT_EQ(rollback.run(), 0u);
  EXPECT_EQ(rollback.arm(), 1u);
  EXPECT_EQ(rollback.arm(), 2u);
  EXPECT_EQ(rollback.run(), 2u);
  rollback.rollBack();
  EXPECT_EQ(rollback.run(), 1u);
  rollback.rollBack();
  EXPECT_EQ(rollback.run(), 0u);
  EXPECT_EQ(rollback.arm(), 3u);
}

TEST_F(RollbackFixture, RollBackWithNoRunOpenDoesNothing) {
  memory[0] = 0x01;
  // With no run open, rollBack() touches no memory and leaves nothing armed.
  rollback.rollBack();
  EXPECT_EQ(memory[0], 0x01);
  EXPECT_FALSE(rollback.armed());
}

}  // namespace
