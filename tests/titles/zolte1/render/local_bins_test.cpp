/*
 * Tests LocalBins, the 8-byte pairs from LocalBins::kTable that chain packets by depth before they
 * reach the game's bin table. begin sets the table start and the packet cursor. link appends the
 * packet at the cursor to a pair and tracks the lowest and highest pairs used. merge moves the
 * pairs' chains into the game bins at a shift and depth and clears the pairs. Each test lays out
 * packets from kPackets, links or merges them, then reads back the pairs, links and game bins.
 */
#include "titles/zolte1/render/local_bins.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/native_harness.h"
#include "tests/titles/zolte1/render/emitter_fixture.h"

namespace {

using zolte1::actors::LocalBins;
using test_support::peek32;
using test_support::poke32;

constexpr std::uint32_t kPackets = emitter_test::kPackets;
constexpr std::uint32_t kGame = emitter_test::kGameBins;

// A pair's word at 0 names its chain's last packet and the word at 4 its first.
std::uint32_t pair(std::uint32_t bin) { return LocalBins::kTable + 8 * bin; }

// Lays out one-word packets (header 0x01000000) from kPackets on and links
// each into its bin, in order.
std::vector<std::uint32_t> linkPackets(Core& core, LocalBins& bins, const std::vector<std::uint32_t>& binsOf) {
  std::vector<std::uint32_t> packets;
  for (std::size_t i = 0; i < binsOf.size(); ++i) {
    // With its header, each one-word packet takes 8 bytes, so the i-th sits 8 * i past kPackets,
    // where the cursor reaches it in turn.
    const std::uint32_t p = kPackets + 8 * static_cast<std::uint32_t>(i);
    poke32(core, p, 0x01000000);
    packets.push_back(p);
    bins.link(pair(binsOf[i]));
  }
  return packets;
}

// A packet's first word keeps its next link in the low 24 bits, below the length byte.
std::uint32_t linkOf(Core& core, std::uint32_t packet) { return peek32(core, packet) & 0xFFFFFF; }

TEST(LocalBins, LinksAndTracksTheUsedRange) {
  emitter_test::Machine m;
  LocalBins bins(m.emit);
  bins.begin({LocalBins::kTable, kPackets});
  EXPECT_TRUE(bins.empty());
  // The top byte is the word count after the header: 9 words make 40 bytes, so linking this packet
  // moves the cursor from kPackets to kPackets + 40.
  poke32(m.core, kPackets, 0x09000000);
  poke32(m.core, kPackets + 40, 0x01000000);
  EXPECT_EQ(bins.link(0x8006FD04), static_cast<std::uint32_t>(-16));
  EXPECT_FALSE(bins.empty());
  EXPECT_EQ(bins.lowest, 0x8006FD04u);
  EXPECT_EQ(bins.highest, 0x8006FD04u);
  EXPECT_EQ(bins.cursor, kPackets + 40);
  // A second packet in the same bin joins its chain.
  EXPECT_EQ(bins.link(0x8006FD04), kPackets);
  EXPECT_EQ(bins.lowest, 0x8006FD04u);
  EXPECT_EQ(bins.highest, 0x8006FD04u);
  // The pair's word at 0 now names the newer packet and its word at 4 still the first, and the
  // first packet's link points on to the newer one.
  EXPECT_EQ(peek32(m.core, 0x8006FD04), kPackets + 40);
  EXPECT_EQ(peek32(m.core, 0x8006FD08), kPackets);
  EXPECT_EQ(linkOf(m.core, kPackets), (kPackets + 40) & 0xFFFFFF);
  // kPackets + 48 is the end of the second packet, 8 bytes after kPackets + 40.
  EXPECT_EQ(bins.take(), kPackets + 48);
}

TEST(LocalBins, HoldsAPairOutsideTheTableAtItsEnds) {
  emitter_test::Machine m;
  // The word just after the table must survive links aimed at and past the table's end.
  const std::uint32_t depthTableWord = LocalBins::kTableEnd;
  poke32(m.core, depthTableWord, 0xCAFEF00D);
  LocalBins bins(m.emit);
  bins.begin({LocalBins::kTable, kPackets});
  // Bins kPairs and kPairs + 40 both lie past the last pair, so both go to pair kPairs - 1, whose
  // first packet is the earlier one.
  linkPackets(m.core, bins, {LocalBins::kPairs, LocalBins::kPairs + 40});
  EXPECT_EQ(peek32(m.core, depthTableWord), 0xCAFEF00Du);
  EXPECT_EQ(peek32(m.core, pair(LocalBins::kPairs - 1) + 4), kPackets);
  EXPECT_EQ(bins.highest, pair(LocalBins::kPairs - 1));
}

// A start far past the table (a depth base the guest's words push there)
// is held at its end like the pairs: the merge walks the table's pairs only,
// not the RAM between the start and the table.
TEST(LocalBins, AStartPastTheTableKeepsTheMergeInsideIt) {
  emitter_test::Machine m;
  const std::uint32_t farStart = LocalBins::kTable + 8 * 100000;
  poke32(m.core, farStart, 0xCAFEF00D);
  poke32(m.core, farStart + 4, 0xCAFEF00D);
  LocalBins bins(m.emit);
  bins.begin({farStart, kPackets});
  EXPECT_TRUE(bins.empty());
  // Bin 100000 counted from the far start is also held in the table's last pair.
  const auto p = linkPackets(m.core, bins, {100000});
  EXPECT_EQ(bins.highest, pair(LocalBins::kPairs - 1));
  ASSERT_TRUE(bins.merge({.shift = 5, .depth = 130, .table = kGame}));
  EXPECT_EQ(peek32(m.core, farStart), 0xCAFEF00Du);
  EXPECT_EQ(peek32(m.core, farStart + 4), 0xCAFEF00Du);
  EXPECT_EQ(peek32(m.core, pair(LocalBins::kPairs - 1) + 4), 0u) << "the held pair was merged";
  bool merged = false;
  // Any game bin may take the packet, so the whole 2048-pair table is scanned for it.
  for (std::uint32_t at = kGame; at < kGame + 8 * 2048; at += 8) merged = merged || peek32(m.core, at + 4) == p[0];
  EXPECT_TRUE(merged);
}

TEST(LocalBins, MergesOneGameBinPerPairAtShiftFive) {
  emitter_test::Machine m;
  LocalBins bins(m.emit);
  bins.begin({LocalBins::kTable, kPackets});
  const auto p = linkPackets(m.core, bins, {0, 1});
  // adj = 0x7F8, so the first game bin is 8 * depth - 1024 bytes in.
  ASSERT_TRUE(bins.merge({.shift = 5, .depth = 130, .table = kGame}));
  // 8 * 130 - 1024 is 16. Pair 1's packet lands in the game bin 16 bytes in and pair 0's in the
  // bin below it, each as both first and last of its chain.
  EXPECT_EQ(peek32(m.core, kGame + 16), p[1]);
  EXPECT_EQ(peek32(m.core, kGame + 20), p[1]);
  EXPECT_EQ(peek32(m.core, kGame + 8), p[0]);
  EXPECT_EQ(peek32(m.core, kGame + 12), p[0]);
  // Merged pairs are left cleared.
  for (std::uint32_t b = 0; b < 2; ++b) {
    EXPECT_EQ(peek32(m.core, pair(b)), 0u);
    EXPECT_EQ(peek32(m.core, pair(b) + 4), 0u);
  }
}

TEST(LocalBins, MergeNeverMovesBelowTheGameTable) {
  emitter_test::Machine m;
  LocalBins bins(m.emit);
  bins.begin({LocalBins::kTable, kPackets});
  const auto p = linkPackets(m.core, bins, {0, 1, 2});
  // A guard word just below the game table, which a start at depth 0 would reach.
  poke32(m.core, kGame - 8, 0xDEADBEEF);
  // Depth 0 puts the start below the table: every group lands in bin 0, in
  // order of decreasing local bin.
  ASSERT_TRUE(bins.merge({.shift = 5, .depth = 0, .table = kGame}));
  EXPECT_EQ(peek32(m.core, kGame - 8), 0xDEADBEEFu);
  EXPECT_EQ(peek32(m.core, kGame + 4), p[2]);
  // Local bin 2's packet leads and links on to bin 1's and then bin 0's; the game bin's word at 0
  // names the last, p[0].
  EXPECT_EQ(linkOf(m.core, p[2]), p[1] & 0xFFFFFF);
  EXPECT_EQ(linkOf(m.core, p[1]), p[0] & 0xFFFFFF);
  EXPECT_EQ(peek32(m.core, kGame), p[0]);
}

TEST(LocalBins, MergeAppendsGroupsAfterTheGameBinsChains) {
  emitter_test::Machine m;
  struct Case {
    std::uint32_t held;  // the game bin's packet before the merge; 0: empty
  };
  for (const Case c : {Case{0}, Case{0x80125000}}) {
    SCOPED_TRACE(c.held);
    LocalBins bins(m.emit);
    bins.begin({LocalBins::kTable, kPackets});
    const auto p = linkPackets(m.core, bins, {3, 1, 1});
    // Shift 0: 32 pairs feed one game bin. adj = 56, so the bin is
    // 8 * depth - 32 bytes in.
    const std::uint32_t gameBin = kGame + 48;
    poke32(m.core, gameBin, c.held);
    poke32(m.core, gameBin + 4, c.held);
    // The link 0xFFFFFF marks the held packet as the end of its chain; the merge rewrites that
    // link to reach p[0].
    if (c.held != 0) poke32(m.core, c.held, 0x00FFFFFF);
    ASSERT_TRUE(bins.merge({.shift = 0, .depth = 10, .table = kGame}));
    EXPECT_EQ(peek32(m.core, gameBin + 4), c.held != 0 ? c.held : p[0]);
    if (c.held != 0) {
      EXPECT_EQ(linkOf(m.core, c.held), p[0] & 0xFFFFFF);
    }
    // Bin 3's p[0] goes first and bin 1's chain of p[1] then p[2] follows it: decreasing local
    // bin, after any held packet.
    EXPECT_EQ(linkOf(m.core, p[0]), p[1] & 0xFFFFFF);
    EXPECT_EQ(linkOf(m.core, p[1]), p[2] & 0xFFFFFF);
    EXPECT_EQ(peek32(m.core, gameBin), p[2]);
  }
}

TEST(LocalBins, MergeUsesNoAdjustmentAboveTheReferencePair) {
  emitter_test::Machine m;
  LocalBins bins(m.emit);
  bins.begin({LocalBins::kTable, kPackets});
  // Four pairs above the reference pair.
  const std::uint32_t bin = (LocalBins::kMergeReference - LocalBins::kTable) / 8 + 4;
  const auto p = linkPackets(m.core, bins, {bin});
  ASSERT_TRUE(bins.merge({.shift = 5, .depth = 2, .table = kGame}));
  // off = 1024 + 16 - 0 - 8.
  EXPECT_EQ(peek32(m.core, kGame + 1032 + 4), p[0]);
}

TEST(LocalBins, RefusesAShiftAboveFiveAndEmptiesTheBins) {
  emitter_test::Machine m;
  LocalBins bins(m.emit);
  bins.begin({LocalBins::kTable, kPackets});
  linkPackets(m.core, bins, {0, 2});
  // Shift 6 is refused.
  EXPECT_FALSE(bins.merge({.shift = 6, .depth = 130, .table = kGame}));
  // A refused merge still clears the pairs and writes nothing into the first 2048 bytes of game
  // bins.
  for (std::uint32_t b = 0; b < 3; ++b) EXPECT_EQ(peek32(m.core, pair(b) + 4), 0u);
  for (std::uint32_t at = kGame; at < kGame + 2048; at += 4) ASSERT_EQ(peek32(m.core, at), 0u) << at;
}

}  // namespace
